// The downloads a browser hands over, and the option that says whether they start at once.
#include <QCheckBox>

#include "app/BrowserItems.h"
#include "app/BrowserLinksDialog.h"
#include "app/DownLoaderTest.h"
#include "platform/Registry.h"

namespace tarvik {

namespace {

// Kept only when the user unchecked the option, so that a list written by this version reads the
// same in versions without it.
constexpr const char* kStartBrowserDownloadsValue = "StartBrowserDownloads";

}  // namespace

void TDownLoaderTest::ReceiveBrowserRequest(const TBrowserRequest& ARequest) {
  showNormal();
  raise();
  activateWindow();
  if (ARequest.Kind == TBrowserRequestKind::brDownload) {
    AddBrowserItems(ARequest.Items);
    return;
  }
  // Opened without a loop of its own: the hand-over that brought the links is still being
  // answered, and more may come while the user chooses.
  auto* dialog = new TBrowserLinksDialog(ARequest.Items, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, [this, dialog] {
    RunGuarded([this, chosen = dialog->ChosenItems()] { AddBrowserItems(chosen); });
  });
  dialog->open();
}

void TDownLoaderTest::AddBrowserItems(const QList<TBrowserItem>& AItems) {
  RunGuarded([this, &AItems] {
    for (const TBrowserItem& browserItem : AItems) {
      TksDownLoadItem* item = FksMultiDownLoader->DownLoadList().Add();
      ApplyBrowserItem(browserItem, *item);
      SelectRow(AddRow(item));
      if (chkStartBrowserDownloads->isChecked()) {
        FDownloadsStarted.insert(item);
        FksMultiDownLoader->Start(item, true);
      }
    }
    UpdateControls();
  });
}

void TDownLoaderTest::RunGuarded(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TDownLoaderTest::CreateBrowserOption(QWidget* APage) {
  chkStartBrowserDownloads =
      new QCheckBox(QStringLiteral("Start downloads from the browser at once"), APage);
  chkStartBrowserDownloads->setObjectName(QStringLiteral("chkStartBrowserDownloads"));
  chkStartBrowserDownloads->setToolTip(
      QStringLiteral("Unchecked, downloads the browser hands over are only added to the list"));
  // Under the last row of the settings, above the desktop's row.
  chkStartBrowserDownloads->setGeometry(12, 199, 360, 17);
  chkStartBrowserDownloads->setChecked(true);
}

void TDownLoaderTest::LoadBrowserOption() {
  try {
    TRegistry registry;
    if (registry.OpenKey(kSettingsKeyPath, false) &&
        registry.ValueExists(kStartBrowserDownloadsValue))
      chkStartBrowserDownloads->setChecked(false);
  } catch (const std::exception& e) {
    qWarning("Tarvik: the browser option could not be read: %s", e.what());
  }
  connect(chkStartBrowserDownloads, &QCheckBox::toggled, this,
          [this] { RunHandler(&TDownLoaderTest::chkStartBrowserDownloadsClick); });
}

void TDownLoaderTest::chkStartBrowserDownloadsClick() {
  TRegistry registry;
  if (!registry.OpenKey(kSettingsKeyPath, true)) return;
  if (chkStartBrowserDownloads->isChecked()) {
    registry.DeleteValue(kStartBrowserDownloadsValue);
  } else {
    registry.WriteBinaryData(kStartBrowserDownloadsValue, "0", 1);
  }
}

}  // namespace tarvik
