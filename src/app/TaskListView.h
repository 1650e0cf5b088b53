// The task list's table: several rows may be selected with the mouse and the keys, while a row
// the program selects (a task just added, the row under the menu) is selected alone, whatever
// modifier keys are held at that moment (Ctrl of Ctrl+N would otherwise add it to the
// selection, or take it out).
#pragma once

#include <QTableWidget>

namespace tarvik {

class TTaskListView : public QTableWidget {
 public:
  TTaskListView(int ARows, int AColumns, QWidget* AParent)
      : QTableWidget(ARows, AColumns, AParent) {}

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& AIndex,
                                                       const QEvent* AEvent) const override;
};

}  // namespace tarvik
