/*
 * Shows each handed-over item's download URL as a checkable row, all checked at first, with Check
 * All and Check None buttons and the OK button relabelled DownLoad. ChosenItems turns the checked
 * rows back into items by row index, which works because the rows are added in FItems' order and
 * are never reordered or removed.
 */
#include "app/BrowserLinksDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarvik {

TBrowserLinksDialog::TBrowserLinksDialog(QList<TBrowserItem> AItems, QWidget* AParent)
    : QDialog(AParent), FItems(std::move(AItems)) {
  setWindowTitle(QStringLiteral("Download Links - Tarvik"));
  auto* layout = new QVBoxLayout(this);
  auto* caption = new QLabel(
      QStringLiteral("%1 links of the page. Check those to download:").arg(FItems.size()), this);
  layout->addWidget(caption);
  lstLinks = new QListWidget(this);
  lstLinks->setObjectName(QStringLiteral("lstLinks"));
  for (const TBrowserItem& item : FItems) {
    // The row is created straight inside lstLinks, so row i stays paired with FItems[i], which
    // ChosenItems relies on.
    auto* row = new QListWidgetItem(item.DownloadURL(), lstLinks);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // Every link starts checked, so accepting at once downloads all of them.
    row->setCheckState(Qt::Checked);
    row->setToolTip(item.DownloadURL());
  }
  layout->addWidget(lstLinks);

  auto* selection = new QHBoxLayout;
  auto* btnCheckAll = new QPushButton(QStringLiteral("Check All"), this);
  btnCheckAll->setObjectName(QStringLiteral("btnCheckAll"));
  auto* btnCheckNone = new QPushButton(QStringLiteral("Check None"), this);
  btnCheckNone->setObjectName(QStringLiteral("btnCheckNone"));
  connect(btnCheckAll, &QPushButton::clicked, this, [this] { CheckAll(Qt::Checked); });
  connect(btnCheckNone, &QPushButton::clicked, this, [this] { CheckAll(Qt::Unchecked); });
  selection->addWidget(btnCheckAll);
  selection->addWidget(btnCheckNone);
  selection->addStretch();
  layout->addLayout(selection);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("DownLoad"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(640, 420);
}

QList<TBrowserItem> TBrowserLinksDialog::ChosenItems() const {
  QList<TBrowserItem> chosen;
  for (int row = 0; row < lstLinks->count(); ++row)
    if (lstLinks->item(row)->checkState() == Qt::Checked) chosen.append(FItems[row]);
  return chosen;
}

void TBrowserLinksDialog::CheckAll(Qt::CheckState AState) {
  for (int row = 0; row < lstLinks->count(); ++row) lstLinks->item(row)->setCheckState(AState);
}

}  // namespace tarvik
