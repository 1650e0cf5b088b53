/*
 * Reads the row's item pointer from column 0's UserRole and has the shared bar draw that item's
 * resource state into the cell's rectangle.
 */
#include "app/ProgressCellDelegate.h"

#include "control/ksMultiDownLoader.h"
#include "progress/ksProgressBar.h"

namespace tarvik {

TProgressCellDelegate::TProgressCellDelegate(TksProgressBar& ABar, QObject* AParent)
    : QStyledItemDelegate(AParent), FBar(ABar) {}

void TProgressCellDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                                  const QModelIndex& AIndex) const {
  const auto* item = reinterpret_cast<TksDownLoadItem*>(
      AIndex.siblingAtColumn(0).data(Qt::UserRole).value<quintptr>());
  // A row with no stored pointer reads as null and gets the default painting.
  if (!item) {
    QStyledItemDelegate::paint(APainter, AOption, AIndex);
    return;
  }
  FBar.Draw(&item->ResourceState(), *APainter, AOption.rect);
}

}  // namespace tarvik
