/*
 * A selection made without an event replaces the old one with whole rows; mouse and key events
 * keep the table's handling.
 */
#include "app/TaskListView.h"

namespace tarvik {

QItemSelectionModel::SelectionFlags TTaskListView::selectionCommand(const QModelIndex& AIndex,
                                                                    const QEvent* AEvent) const {
  if (!AEvent) return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
  return QTableWidget::selectionCommand(AIndex, AEvent);
}

}  // namespace tarvik
