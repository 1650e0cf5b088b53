// The links of a page the browser handed over with "Download all links": the user picks which to
// download before any starts.
#pragma once

#include <QDialog>
#include <QList>

#include "host/BrowserItem.h"

class QListWidget;

namespace tarvik {

class TBrowserLinksDialog : public QDialog {
  Q_OBJECT

 public:
  TBrowserLinksDialog(QList<TBrowserItem> AItems, QWidget* AParent = nullptr);

  // The items whose box is checked, in the page's order.
  QList<TBrowserItem> ChosenItems() const;

 private:
  void CheckAll(Qt::CheckState AState);

  QList<TBrowserItem> FItems;
  QListWidget* lstLinks = nullptr;
};

}  // namespace tarvik
