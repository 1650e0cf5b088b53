// Paints the Progress cells of the task list with the hidden progress bar.
#pragma once

#include <QStyledItemDelegate>

namespace tarvik {

class TksProgressBar;

class TProgressCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // The item of a row is the pointer kept under Qt::UserRole in the row's first column.
  TProgressCellDelegate(TksProgressBar& ABar, QObject* AParent);

  void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
             const QModelIndex& AIndex) const override;

 private:
  TksProgressBar& FBar;
};

}  // namespace tarvik
