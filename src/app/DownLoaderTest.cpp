#include "app/DownLoaderTest.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>

#include "app/DesktopNotifier.h"
#include "app/DownLoadComboBox.h"
#include "app/FileExistsDialog.h"
#include "app/FlagGuard.h"
#include "app/KeyringPasswords.h"
#include "app/TextFormats.h"
#include "app/UrlListDialog.h"
#include "control/ksMultiDownLoader.h"
#include "desktop/FileManagerLink.h"
#include "desktop/SecretStore.h"
#include "platform/MessageQueue.h"
#include "platform/SysUtils.h"
#include "platform/XdgFolders.h"
#include "progress/ksProgressBar.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// Indexed by TksProcessStatus.
constexpr const char* kStatusWords[] = {"Ready",    "Done",    "Failed",
                                        "Warnings", "Process", "Stopped"};
// A download that ended well without fetching data: the size limits or the file-exists answer.
constexpr const char* kSkippedWord = "Skipped";
// A task waiting for its turn in the admission queue.
constexpr const char* kQueuedWord = "Queued";
// Indexed by TksProcessPriority.
constexpr const char* kPriorityTexts[] = {"Lower", "Normal", "Higher"};

constexpr int kItemRole = Qt::UserRole;
constexpr int kRowRefreshMs = 100;
constexpr int kRetryCountdownMs = 1000;
// Several programs replace the stored list in a few steps; one merge after the last is enough.
constexpr int kStoreSettleMs = 200;
// Changes are saved this long after the first one of a batch: a few saves a second at most,
// whatever the user types or the downloads report.
constexpr int kSaveDelayMs = 300;
// How often the downloads' calls are served while a question waits for the user.
constexpr int kServeWhileAskingMs = 5;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

QString ToQString(const std::string& AText) {
  return QString::fromStdString(AText);
}

// Lines kept with CR LF terminators, as a memo shows them.
QString LinesText(const std::string& ACrLfText) {
  QString text = ToQString(ACrLfText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

// Changing an edit's text moves its cursor; an unchanged text is left alone, so that a value
// coming back from the downloader while the user types does not disturb the typing.
void SetEditText(QLineEdit* AEdit, const std::string& AText) {
  const QString text = ToQString(AText);
  if (AEdit->text() != text) AEdit->setText(text);
}

void SetMemoText(QPlainTextEdit* AMemo, const QString& AText) {
  if (AMemo->toPlainText() != AText) AMemo->setPlainText(AText);
}

QString DateTimeText(TDateTime ADate, const QLocale& ALocale) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(ADate, year, month, day);
  DecodeTime(ADate, hour, minute, second, msec);
  return ALocale.toString(QDate(year, month, day), QLocale::ShortFormat) + QLatin1Char(' ') +
         ALocale.toString(QTime(hour, minute, second), QStringLiteral("hh:mm:ss"));
}

QString ResourceInfoText(const TksResourceInfo& AInfo) {
  const QLocale locale;
  QStringList lines = {
      QStringLiteral("Resource ") + ToQString(AInfo.Name()),
      QStringLiteral("Size ") + locale.toString(static_cast<double>(AInfo.Size()), 'f', 2) +
          QStringLiteral(" Bytes"),
      QStringLiteral("Date ") + DateTimeText(AInfo.Date(), locale),
      QStringLiteral("Type ") + ToQString(AInfo.ContentType()),
  };
  if (AInfo.Compressed()) lines << QStringLiteral("Compressed");
  return lines.join(QLatin1Char('\n'));
}

// The last error of a run: what the user wants to know about a failed task.
QString LastErrorText(const TksInternetItem& AItem) {
  const TksErrorList& errors = AItem.Errors();
  return errors.Count() > 0 ? ToQString(errors.Errors(errors.Count() - 1)) : QString();
}

// A port field that holds no port (empty, 0, or above 65535) leaves the setting alone.
void SetPortFromText(const QString& AText, const std::function<void(int)>& ASetPort) {
  bool isNumber = false;
  const int port = AText.toInt(&isNumber, 10);
  if (isNumber && port >= kMinPort && port <= kMaxPort) ASetPort(port);
}

bool IsTransferURL(const QString& AText) {
  const QUrl url(AText, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
          scheme == QLatin1String("ftp"));
}

}  // namespace

TAppLinks ConfiguredAppLinks() {
  return {QStringLiteral(TARVIK_PROJECT_URL), QStringLiteral(TARVIK_DONATE_URL)};
}

TDownLoaderTest::TDownLoaderTest(const TAppLinks& ALinks,
                                 std::unique_ptr<TSecretStore> ASecretStore, QWidget* AParent)
    : QWidget(AParent), FLinks(ALinks) {
  TFlagGuard loading(FIsLoading);
  FConfirmStop = [] {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Downloading is in progress. Do you wish to stop the process?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
  };
  FConfirmDeleteFile = [this](const QString& AFileName) {
    return QMessageBox::question(this, QStringLiteral("Delete"),
                                 QStringLiteral("Delete the task and its file %1?").arg(AFileName),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  };
  // The list holds up neither the window nor a hand-over waiting for its answer.
  FReportRejectedLines = [this](const QStringList& ALines) {
    auto* dialog = new TUrlListDialog(ALines, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
  };
  // The window may be gone already, so the box has no owner.
  FReportError = [](const QString& AText) {
    QMessageBox::critical(nullptr, QStringLiteral("Tarvik"), AText);
  };
  FRowRefreshTimer.setInterval(kRowRefreshMs);
  connect(&FRowRefreshTimer, &QTimer::timeout, this, [this] { RefreshDirtyRows(); });
  FRetryTimer.setInterval(kRetryCountdownMs);
  connect(&FRetryTimer, &QTimer::timeout, this, [this] { ShowRetryWaits(); });
  FStoreChangeTimer.setSingleShot(true);
  FStoreChangeTimer.setInterval(kStoreSettleMs);
  connect(&FStoreChangeTimer, &QTimer::timeout, this,
          [this] { RunHandler(&TDownLoaderTest::MergeStoredTasks); });
  FSaveTimer.setSingleShot(true);
  FSaveTimer.setInterval(kSaveDelayMs);
  connect(&FSaveTimer, &QTimer::timeout, this, [this] { SavePendingChanges(); });
  // The session manager may end the program right after asking it to save its data, and a
  // program leaving its loop may not get to destroy the window.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { SavePendingChanges(); });
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    if (FSaveTimer.isActive()) SavePendingChanges();
  });
  FNotifier = std::make_unique<TDesktopNotifier>();
  CreateDesktopServices(std::move(ASecretStore));
  CreateControls();
  FormCreate();
  ConnectControls();
  LoadBrowserOption();
  ConnectDesktopOptions();
  // The options page shows the values in force from the start, not placeholder texts.
  FillOptions();
  RememberStoredTasks();
  WatchStoredTasks();
}

TDownLoaderTest::~TDownLoaderTest() {
  FStoreWatcher.reset();
  FStoreChangeTimer.stop();
  FSaveTimer.stop();
  FRowRefreshTimer.stop();
  FRetryTimer.stop();
  // The limit of scheduled hours is not the user's own.
  if (FLimitBeforeSchedule) FksMultiDownLoader->SetMaxSpeed(*FLimitBeforeSchedule);
  SaveWindowState();
  SaveSettings();
  // Nothing may reach the controls any more: a download still running is stopped while the
  // downloader goes away, and its events find no handler.
  ListView->setItemDelegateForColumn(colProgress, nullptr);
  DetachDownLoaderEvents();
  ksProgressBar.reset();
  FksMultiDownLoader.reset();
}

void TDownLoaderTest::RunHandler(THandler AHandler) {
  try {
    (this->*AHandler)();
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

void TDownLoaderTest::ShowError(const std::exception& AError) {
  QMessageBox::critical(this, QStringLiteral("Tarvik"), QString::fromUtf8(AError.what()));
}

// Start-up and shutdown

void TDownLoaderTest::FormCreate() {
  FksMultiDownLoader = std::make_unique<TksMultiDownLoader>(nullptr);
  FksMultiDownLoader->SetLocalFolder(UserDownloadFolder());
  FksMultiDownLoader->SetInternetAgent(SksDefaultInternetAgent);
  FksMultiDownLoader->SetPasswordKeeper(FKeyringPasswords.get());
  AttachDownLoaderEvents();

  ksProgressBar = std::make_unique<TksProgressBar>(pnlBottom);
  ksProgressBar->setGeometry(44, 12, 150, 16);
  ksProgressBar->SetProgressSplit(50);
  ksProgressBar->SetInternetControl(FksMultiDownLoader.get());
  ksProgressBar->hide();
  ksProgressBar->SetOnChanged([this](TObject* Sender) { ksProgressBarChanged(Sender); });

  for (const char* text : kPriorityTexts) FcmbPriority->addItem(QLatin1String(text));
  FcmbPriority->setCurrentIndex(-1);

  LoadSettings();
  LoadKindFolders();
  // A block of a few bytes makes a download many times slower; a list saved with one gets the
  // smallest block the Buffer Size field offers.
  if (FksMultiDownLoader->BatchSize() < kMinBatchSize)
    FksMultiDownLoader->SetBatchSize(kMinBatchSize);
}

void TDownLoaderTest::AttachDownLoaderEvents() {
  TksMultiDownLoader& d = *FksMultiDownLoader;
  d.SetOnChanged([this](TObject* S, TksInternetItem* I) { ksMultiDownLoaderChanged(S, I); });
  d.SetOnIsBusyChanged([this](TObject* S) { ksMultiDownLoaderIsBusyChanged(S); });
  d.SetOnGetResourceInfo([this](TObject* S, TksInternetItem* I, TksResourceInfo* R) {
    ksMultiDownLoaderGetResourceInfo(S, I, R);
  });
  d.SetOnError([this](TObject* S, TksInternetItem* I, const std::string& E, int32_t C) {
    ksMultiDownLoaderError(S, I, E, C);
  });
  d.SetOnDataTextProceed([this](TObject* S, TksDownLoadItem* I, TStrings& T) {
    ksMultiDownLoaderDataTextProceed(S, I, T);
  });
  d.SetOnStatusChanged([this](TObject* S, TksInternetItem* I, TksProcessStatus St) {
    ksMultiDownLoaderStatusChanged(S, I, St);
  });
  d.SetOnDataItemProceed([this](TObject* S, TksInternetItem* I, TksResourceInfo* R,
                                TksResourceStateItem* A, const char* D,
                                int32_t N) { ksMultiDownLoaderDataItemProceed(S, I, R, A, D, N); });
  d.SetOnProcessCompleted(
      [this](TObject* S, TksInternetItem* I) { ksMultiDownLoaderProcessCompleted(S, I); });
  d.SetOnFileExists([this](TObject* S, const std::string& F, std::string& N,
                           TksFileExistsAction& A) { ksMultiDownLoaderFileExists(S, F, N, A); });
  d.SetOnRetryWait([this](TObject* S, TksInternetItem* I) { ksMultiDownLoaderRetryWait(S, I); });
}

void TDownLoaderTest::DetachDownLoaderEvents() {
  TksMultiDownLoader& d = *FksMultiDownLoader;
  d.SetOnChanged(nullptr);
  d.SetOnIsBusyChanged(nullptr);
  d.SetOnGetResourceInfo(nullptr);
  d.SetOnError(nullptr);
  d.SetOnDataTextProceed(nullptr);
  d.SetOnStatusChanged(nullptr);
  d.SetOnDataItemProceed(nullptr);
  d.SetOnProcessCompleted(nullptr);
  d.SetOnFileExists(nullptr);
  d.SetOnRetryWait(nullptr);
  ksProgressBar->SetOnChanged(nullptr);
}

void TDownLoaderTest::LoadSettings() {
  try {
    FksMultiDownLoader->ReadRegistry(kSettingsKeyPath);
  } catch (const std::exception& e) {
    qWarning("Tarvik: the saved settings and tasks could not be read: %s", e.what());
  }
}

void TDownLoaderTest::SaveSettings() {
  try {
    StoreTaskList();
  } catch (const std::exception& e) {
    qWarning("Tarvik: the settings and tasks could not be saved: %s", e.what());
    FReportError(QStringLiteral("The settings and the task list could not be saved:\n%1")
                     .arg(QString::fromUtf8(e.what())));
  }
}

void TDownLoaderTest::ScheduleSave() {
  // While the window fills its own controls nothing changes; a batch already waiting takes
  // this change too.
  if (FIsLoading || FSaveTimer.isActive()) return;
  FSaveTimer.start();
}

void TDownLoaderTest::SavePendingChanges() {
  FSaveTimer.stop();
  try {
    StoreTaskList();
  } catch (const std::exception& e) {
    // The next change, or the window's end, tries again; the user hears of it then.
    qWarning("Tarvik: the settings and tasks could not be saved: %s", e.what());
  }
}

void TDownLoaderTest::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  if (FIsShown) return;
  FIsShown = true;
  if (const QScreen* desktop = screen())
    move(desktop->availableGeometry().center() - rect().center());
  FormShow();
}

void TDownLoaderTest::FormShow() {
  {
    TFlagGuard loading(FIsLoading);
    ShowPage(tabTasks);
    FillListView();
    RestoreWindowState();
  }
  FillItemInfo(GetSelectedItem());
  UpdateControls();
}

void TDownLoaderTest::closeEvent(QCloseEvent* AEvent) {
  if (ClosesToTray()) {
    hide();
    AEvent->ignore();
    return;
  }
  if (FormCloseQuery()) {
    AEvent->accept();
    emit Closed();
  } else {
    AEvent->ignore();
  }
}

bool TDownLoaderTest::FormCloseQuery() {
  if (!FksMultiDownLoader->IsBusy()) return true;
  // A second close request while the first one waits changes nothing.
  if (FIsWaitingToClose || !FConfirmStop()) return false;
  TFlagGuard waiting(FIsWaitingToClose);
  FksMultiDownLoader->Stop(nullptr);
  // The workers' last events arrive through the main thread's queue, which the event loop
  // serves; the user's input waits, so that nothing new is started meanwhile.
  while (FksMultiDownLoader->IsBusy())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                    QEventLoop::ExcludeUserInputEvents);
  return true;
}

// Window and list handlers

void TDownLoaderTest::PageControlChange() {
  FillItemInfo(GetSelectedItem());
  UpdateControls();
}

void TDownLoaderTest::ListViewChange() {
  UpdateControls();
}

void TDownLoaderTest::ListViewDblClick() {
  {
    TFlagGuard loading(FIsLoading);
    ShowPage(tabDetails);
  }
  PageControlChange();
}

void TDownLoaderTest::btnAddClick() {
  // A task added a moment ago and still without a URL is the one to fill in; a second blank
  // task would only be left behind.
  const bool reuseBlank = FIsNewItem && FNewItem && Trim(FNewItem->URL()).empty() &&
                          !FNewItem->IsBusy() && FindRow(FNewItem) >= 0;
  TksDownLoadItem* item = reuseBlank ? FNewItem : FksMultiDownLoader->DownLoadList().Add();
  SelectRow(reuseBlank ? FindRow(item) : AddRow(item));
  FIsNewItem = true;
  FNewItem = item;
  FDraftItem = item;
  ListViewDblClick();
  // The button that was pressed is on the page just left: without this the keys typed next
  // would go nowhere.
  edtURL->setFocus(Qt::OtherFocusReason);
  edtURL->selectAll();
}

void TDownLoaderTest::btnDeleteClick() {
  const QList<TksDownLoadItem*> items = SelectedItems();
  // From the last row up, so that the rows still to go stay where they are.
  for (auto it = items.crbegin(); it != items.crend(); ++it)
    if (!(*it)->IsBusy()) DeleteItemAndRow(*it);
  UpdateControls();
}

void TDownLoaderTest::btnGetInfoClick() {
  if (TksDownLoadItem* item = GetSelectedItem()) FksMultiDownLoader->GetResourceInfo(item, true);
  UpdateControls();
}

void TDownLoaderTest::btnDownLoadClick() {
  for (TksDownLoadItem* item : SelectedItems()) {
    if (item->IsBusy()) continue;
    if (item == FDraftItem) FDraftItem = nullptr;
    FDownloadsStarted.insert(item);
    FksMultiDownLoader->Start(item, true);
    // Beyond MaxStartedItems the run waits for its turn, and nothing else would say so.
    if (const int row = FindRow(item); row >= 0) ShowRowStatus(row, *item);
  }
  UpdateControls();
  // The button just pressed may now be disabled, which would pass the focus on to Exit.
  if (PageControl->currentWidget() == tabTasks) ListView->setFocus(Qt::OtherFocusReason);
}

void TDownLoaderTest::btnStopClick() {
  // Never without an item: the downloader would stop every task.
  for (TksDownLoadItem* item : SelectedItems()) {
    FksMultiDownLoader->Stop(item);
    // A task that was waiting for its turn waits no more.
    if (item->TaskState() == tkQueued) item->SetTaskState(tkNone);
  }
  RefreshQueuedRows();
  UpdateControls();
  if (PageControl->currentWidget() == tabTasks) ListView->setFocus(Qt::OtherFocusReason);
}

void TDownLoaderTest::btnCancelClick() {
  TksDownLoadItem* item = GetSelectedItem();
  if (!FIsNewItem || !item || item != FNewItem || item->IsBusy()) return;
  DeleteItemAndRow(item);
  FIsNewItem = false;
  ShowPage(tabTasks);
  UpdateControls();
}

void TDownLoaderTest::btnExitClick() {
  ExitProgram();
}

void TDownLoaderTest::lbl3Click() {
  if (!FLinks.ProjectUrl.isEmpty()) QDesktopServices::openUrl(QUrl(FLinks.ProjectUrl));
}

void TDownLoaderTest::img1Click() {
  if (!FLinks.DonateUrl.isEmpty()) QDesktopServices::openUrl(QUrl(FLinks.DonateUrl));
}

bool TDownLoaderTest::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == ListView->viewport()) {
    switch (AEvent->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(AEvent);
        if (drag->mimeData()->hasUrls() || drag->mimeData()->hasText())
          drag->acceptProposedAction();
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(AEvent);
        QStringList texts;
        for (const QUrl& url : drop->mimeData()->urls()) texts << url.toString();
        if (texts.isEmpty()) texts = drop->mimeData()->text().split(QLatin1Char('\n'));
        drop->acceptProposedAction();
        AddTasksFromTexts(texts);
        return true;
      }
      default:
        break;
    }
  }
  // After the field's own handling, which may still correct what was typed.
  if (AEvent->type() == QEvent::FocusOut && AWatched->parent() == tabOptions)
    QMetaObject::invokeMethod(
        this, [this] { ShowOptionsInEffect(); }, Qt::QueuedConnection);
  if (AEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
    if (AWatched == lbl3) RunHandler(&TDownLoaderTest::lbl3Click);
    if (AWatched == img1) RunHandler(&TDownLoaderTest::img1Click);
  }
  return QWidget::eventFilter(AWatched, AEvent);
}

bool TDownLoaderTest::AddTaskWithURL(const QString& AURL) {
  const QString text = AURL.trimmed();
  if (!IsTransferURL(text)) return false;
  TksDownLoadItem* item = FksMultiDownLoader->DownLoadList().Add();
  item->SetURL(text.toStdString());
  PlaceInKindFolder(item);
  SelectRow(AddRow(item));
  UpdateControls();
  return true;
}

void TDownLoaderTest::AddTasksFromClipboard() {
  AddTasksFromTexts(QGuiApplication::clipboard()->text().split(QLatin1Char('\n')));
}

void TDownLoaderTest::AddTasksFromTexts(const QStringList& ATexts) {
  QStringList rejected;
  try {
    for (const QString& text : ATexts)
      if (!AddTaskWithURL(text) && !text.trimmed().isEmpty()) rejected << text.trimmed();
  } catch (const std::exception& e) {
    ShowError(e);
  }
  if (!rejected.isEmpty()) FReportRejectedLines(rejected);
}

// Details page handlers

void TDownLoaderTest::edtURLChange() {
  if (FIsLoading) return;
  TksDownLoadItem* item = GetSelectedItem();
  if (!item) return;
  const std::string before = item->URL();
  item->SetURL(edtURL->text().toStdString());
  if (item->URL() != before) PlaceInKindFolder(item);
  const int row = FindRow(item);
  SetCellText(row, colURL, GetItemCaption(item->URL()));
  if (item->URL() == before || row < 0) return;
  // The figures were those of the old address.
  FDirtyRows.remove(item);
  TFlagGuard loading(FIsLoading);
  ClearRowFigures(row, true);
  FRowStatus.insert(item, psUnknown);
  ShowRowStatus(row, *item);
  UpdateRowToolTips(row, *item);
}

void TDownLoaderTest::edtFileChange() {
  if (FIsLoading) return;
  TksDownLoadItem* item = GetSelectedItem();
  if (!item) return;
  item->SetLocalFile(edtFile->text().toStdString());
  UpdateRowToolTips(FindRow(item), *item);
}

void TDownLoaderTest::edtUserChange() {
  if (FIsLoading) return;
  if (TksDownLoadItem* item = GetSelectedItem()) item->SetUserName(edtUser->text().toStdString());
}

void TDownLoaderTest::edtPasswordChange() {
  if (FIsLoading) return;
  if (TksDownLoadItem* item = GetSelectedItem())
    item->SetPassword(edtPassword->text().toStdString());
}

void TDownLoaderTest::edtThreadCountChange() {
  if (FIsLoading) return;
  if (TksDownLoadItem* item = GetSelectedItem()) item->SetThreadCount(edtThreadCount->value());
}

void TDownLoaderTest::cmbPriorityChange() {
  if (FIsLoading) return;
  TksDownLoadItem* item = GetSelectedItem();
  const int index = FcmbPriority->currentIndex();
  if (item && index >= 0) item->SetPriority(static_cast<TksProcessPriority>(index));
}

// Options page handlers

void TDownLoaderTest::edtDirectoryChange() {
  if (!FIsLoading) FksMultiDownLoader->SetLocalFolder(edtDirectory->text().toStdString());
}

void TDownLoaderTest::edtTimeOutChange() {
  if (!FIsLoading) FksMultiDownLoader->SetTimeOut(edtTimeOut->value() * 1000);
}

void TDownLoaderTest::edtReconnectAfterChange() {
  if (!FIsLoading) FksMultiDownLoader->SetReconnectAfter(edtReconnectAfter->value() * 1000);
}

void TDownLoaderTest::edtPreviewCharCountChange() {
  if (!FIsLoading) FksMultiDownLoader->SetPreviewCharCount(edtPreviewCharCount->value());
}

void TDownLoaderTest::edtTryCountChange() {
  if (!FIsLoading) FksMultiDownLoader->SetTryCount(edtTryCount->value());
}

void TDownLoaderTest::edtBatchSizeChange() {
  if (!FIsLoading) FksMultiDownLoader->SetBatchSize(edtBatchSize->value());
}

void TDownLoaderTest::edtMaxSpeedChange() {
  if (!FIsLoading) FksMultiDownLoader->SetMaxSpeed(int64_t{edtMaxSpeed->value()} * 1024);
}

void TDownLoaderTest::edtHttpProxyChange() {
  if (!FIsLoading)
    FksMultiDownLoader->HttpProxySettings().SetServer(edtHttpProxy->text().toStdString());
}

void TDownLoaderTest::edtHttpPortChange() {
  if (FIsLoading) return;
  SetPortFromText(edtHttpPort->text(),
                  [this](int APort) { FksMultiDownLoader->HttpProxySettings().SetPort(APort); });
}

void TDownLoaderTest::edtFtpProxyChange() {
  if (!FIsLoading)
    FksMultiDownLoader->FtpProxySettings().SetServer(edtFtpProxy->text().toStdString());
}

void TDownLoaderTest::edtFtpPortChange() {
  if (FIsLoading) return;
  SetPortFromText(edtFtpPort->text(),
                  [this](int APort) { FksMultiDownLoader->FtpProxySettings().SetPort(APort); });
}

void TDownLoaderTest::edtProxyBypassChange() {
  if (!FIsLoading)
    FksMultiDownLoader->ProxyBypass().SetText(Trim(edtProxyBypass->text().toStdString()));
}

void TDownLoaderTest::edtProxyUserChange() {
  if (!FIsLoading)
    FksMultiDownLoader->HttpProxySettings().SetUserName(edtProxyUser->text().toStdString());
}

void TDownLoaderTest::edtProxyPasswordChange() {
  if (!FIsLoading)
    FksMultiDownLoader->HttpProxySettings().SetPassword(edtProxyPassword->text().toStdString());
}

void TDownLoaderTest::chkPassiveFTPModeClick() {
  if (!FIsLoading) FksMultiDownLoader->SetPassiveFTPMode(chkPassiveFTPMode->isChecked());
}

// Downloader and progress bar events

void TDownLoaderTest::ksMultiDownLoaderChanged(TObject*, TksInternetItem* Item) {
  const bool wasNewItem = FIsNewItem;
  FIsNewItem = false;
  FNewItem = nullptr;
  // Cancel is offered only for a new task.
  if (wasNewItem) UpdateControls();
  if (const int row = FindRow(Item); row >= 0) UpdateRowToolTips(row, *Item);
  RefreshItemInfo(Item);
  ScheduleSave();
  if (FIsLoading) return;
  TFlagGuard loading(FIsLoading);
  FillOptions();
}

void TDownLoaderTest::ksMultiDownLoaderIsBusyChanged(TObject*) {
  if (!FksMultiDownLoader->IsBusy()) FFileExistsAnswerForRest.reset();
  UpdateControls();
  UpdateProgressTitle();
}

void TDownLoaderTest::ksMultiDownLoaderGetResourceInfo(TObject*, TksInternetItem* Item,
                                                       TksResourceInfo*) {
  RefreshItemInfo(Item);
}

void TDownLoaderTest::ksMultiDownLoaderError(TObject*, TksInternetItem* Item, const std::string&,
                                             int32_t) {
  if (const int row = FindRow(Item); row >= 0) UpdateRowToolTips(row, *Item);
  RefreshItemInfo(Item);
}

void TDownLoaderTest::ksMultiDownLoaderDataTextProceed(TObject*, TksDownLoadItem* Item, TStrings&) {
  RefreshItemInfo(Item);
}

void TDownLoaderTest::ksMultiDownLoaderStatusChanged(TObject*, TksInternetItem* Item,
                                                     TksProcessStatus Status) {
  const int row = FindRow(Item);
  if (row < 0) return;
  FRowStatus.insert(Item, Status);
  {
    TFlagGuard loading(FIsLoading);
    ShowRowStatus(row, *static_cast<TksDownLoadItem*>(Item));
    // Figures still waiting to be shown belong to the run that just ended or began.
    if (FDirtyRows.remove(Item)) ShowRowFigures(row, *Item);
    if (Status == psTerminated || Status == psFailed) ClearRowFigures(row, false);
    UpdateRowToolTips(row, *Item);
  }
  // A queued task that was admitted, or a run that ended, changes what its buttons may do.
  if (ListView->selectionModel()->isRowSelected(row, QModelIndex())) UpdateControls();
  // The answer about an existing file may have renamed the task's file.
  ScheduleSave();
}

// Called for every block of every download: it only marks the row, and the timer shows the
// figures of all marked rows together.
void TDownLoaderTest::ksMultiDownLoaderDataItemProceed(TObject*, TksInternetItem* Item,
                                                       TksResourceInfo*, TksResourceStateItem*,
                                                       const char*, int32_t) {
  if (!Item || !FRows.contains(Item)) return;
  FDirtyRows.insert(Item);
  if (!FRowRefreshTimer.isActive()) FRowRefreshTimer.start();
}

void TDownLoaderTest::ksMultiDownLoaderProcessCompleted(TObject*, TksInternetItem* Item) {
  // The busy event only tells when the first run starts and the last one ends; the end of
  // every other run changes what the selected row's buttons may do as well.
  // The end of a run admits the next waiting one.
  RefreshQueuedRows();
  if (const int row = FindRow(Item); row >= 0)
    UpdateRowVisibility(row, *static_cast<TksDownLoadItem*>(Item));
  UpdateControls();
  UpdateProgressTitle();
  // Only the end of a download is worth a notification, not that of an information request.
  if (!FDownloadsStarted.remove(Item)) return;
  // The final status of the run is reported right after its end.
  QMetaObject::invokeMethod(
      this, [this, Item] { NotifyDownloadEnded(Item); }, Qt::QueuedConnection);
}

void TDownLoaderTest::ksMultiDownLoaderRetryWait(TObject*, TksInternetItem* Item) {
  if (!FRows.contains(Item)) return;
  FRetryRows.insert(Item);
  ShowRetryWaits();
  if (!FRetryTimer.isActive()) FRetryTimer.start();
}

void TDownLoaderTest::ShowRetryWaits() {
  TFlagGuard loading(FIsLoading);
  for (auto it = FRetryRows.begin(); it != FRetryRows.end();) {
    const TksInternetItem* item = *it;
    const int row = FindRow(item);
    const std::string wait = row >= 0 ? item->RetryStatusText() : std::string();
    if (row >= 0 && wait.empty())
      ShowRowStatus(row, *static_cast<const TksDownLoadItem*>(item));
    else if (row >= 0)
      SetCellText(row, colStatus, ToQString(wait));
    it = wait.empty() ? FRetryRows.erase(it) : std::next(it);
  }
  if (FRetryRows.isEmpty()) FRetryTimer.stop();
}

void TDownLoaderTest::NotifyDownloadEnded(const TksInternetItem* AItem) {
  if (!FRows.contains(AItem)) return;
  switch (FRowStatus.value(AItem, psUnknown)) {
    case psSuccess:
    case psErrors:
      FNotifier->Notify(QStringLiteral("Download finished"),
                        QFileInfo(ToQString(AItem->LocalFile())).fileName());
      break;
    case psFailed:
      FNotifier->Notify(QStringLiteral("Download failed"),
                        ToQString(AItem->URL()) + QLatin1Char('\n') + LastErrorText(*AItem));
      break;
    default:
      break;
  }
}

// A file that an earlier run of this task left unfinished is resumed without a question (the
// downloader asks only about files without a state file): any other file there is the user's.
void TDownLoaderTest::ksMultiDownLoaderFileExists(TObject*, const std::string& AFileName,
                                                  std::string& ANewName,
                                                  TksFileExistsAction& Action) {
  WaitForOpenFileExistsQuestion();
  const std::string freeName = FindFreeFileName(AFileName);
  Action =
      FFileExistsAnswerForRest ? *FFileExistsAnswerForRest : AskFileExists(AFileName, freeName);
  if (Action == faRename) ANewName = freeName;
}

// The downloads go on while the question is open, and another one may find its file existing:
// its question waits for the open one's answer, which may be meant for it too.
void TDownLoaderTest::WaitForOpenFileExistsQuestion() {
  if (!FOpenFileExistsDialog) return;
  QEventLoop answered;
  connect(FOpenFileExistsDialog, &QDialog::finished, &answered, &QEventLoop::quit);
  answered.exec();
}

TksFileExistsAction TDownLoaderTest::AskFileExists(const std::string& AFileName,
                                                   const std::string& AFreeName) {
  TFileExistsDialog dialog(ToQString(AFileName), ToQString(AFreeName), this);
  // Taken as soon as the user answers: the questions waiting for this one go on from there,
  // before this call returns.
  connect(&dialog, &QDialog::finished, this, [this, &dialog] {
    FOpenFileExistsDialog = nullptr;
    if (!dialog.ForRest()) return;
    FFileExistsAnswerForRest = dialog.Action();
    // An answer that ends the only run there is has no rest to apply to, and nothing else would
    // tell that the downloader is idle.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (!FksMultiDownLoader->IsBusy()) FFileExistsAnswerForRest.reset();
        },
        Qt::QueuedConnection);
  });
  // The question is asked inside a call from the downloads' queue, whose server waits below for
  // it to return and wakes for nothing new meanwhile: without this the downloads stand still,
  // and their servers may give up, until the user answers.
  QTimer serveDownloads;
  serveDownloads.setInterval(kServeWhileAskingMs);
  connect(&serveDownloads, &QTimer::timeout, this,
          [] { TMessageQueue::Current()->ProcessMessages(); });
  serveDownloads.start();
  FOpenFileExistsDialog = &dialog;
  dialog.exec();
  FOpenFileExistsDialog = nullptr;
  return dialog.Action();
}

void TDownLoaderTest::ksProgressBarChanged(TObject*) {
  // The bar changes with every block too; the next refresh of the rows repaints the cells.
  FProgressCellsDirty = true;
  if (!FRowRefreshTimer.isActive()) FRowRefreshTimer.start();
}

// Algorithms

void TDownLoaderTest::FillListView() {
  ListView->setUpdatesEnabled(false);
  ListView->setRowCount(0);
  FRows.clear();
  FDirtyRows.clear();
  FRetryRows.clear();
  FRowStatus.clear();
  FQueuedRows.clear();
  // All rows at once: each row inserted alone costs a pass over the rows already there.
  const TksDownLoadList& list = FksMultiDownLoader->DownLoadList();
  ListView->setRowCount(list.Count());
  for (int i = 0; i < list.Count(); ++i) FillRow(i, list.Items(i));
  ListView->setUpdatesEnabled(true);
}

int TDownLoaderTest::AddRow(TksDownLoadItem* AItem) {
  const int row = ListView->rowCount();
  ListView->insertRow(row);
  FillRow(row, AItem);
  ScheduleSave();
  return row;
}

void TDownLoaderTest::FillRow(int ARow, TksDownLoadItem* AItem) {
  auto* caption = new QTableWidgetItem(GetItemCaption(AItem->URL()));
  caption->setData(kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(AItem)));
  ListView->setItem(ARow, colURL, caption);
  for (int column = colProceed; column <= colProgress; ++column)
    ListView->setItem(ARow, column, new QTableWidgetItem);
  FRows.insert(AItem, QPersistentModelIndex(ListView->model()->index(ARow, colURL)));
  FRowStatus.insert(AItem, StoredRowStatus(*AItem));
  ShowStoredFigures(ARow, *AItem);
  ShowRowStatus(ARow, *AItem);
  UpdateRowToolTips(ARow, *AItem);
}

TksDownLoadItem* TDownLoaderTest::RowItem(int ARow) const {
  const QTableWidgetItem* caption = ListView->item(ARow, colURL);
  if (!caption) return nullptr;
  return reinterpret_cast<TksDownLoadItem*>(caption->data(kItemRole).value<quintptr>());
}

int TDownLoaderTest::FindRow(const TksInternetItem* AItem) const {
  const auto found = FRows.constFind(AItem);
  return found != FRows.cend() && found->isValid() ? found->row() : -1;
}

void TDownLoaderTest::ForgetRow(const TksInternetItem* AItem) {
  FRows.remove(AItem);
  FQueuedRows.remove(AItem);
  FDirtyRows.remove(AItem);
  FRetryRows.remove(AItem);
  FDownloadsStarted.remove(AItem);
  FRowStatus.remove(AItem);
}

TksDownLoadItem* TDownLoaderTest::GetSelectedItem() const {
  const int current = ListView->currentRow();
  if (current >= 0 && !ListView->isRowHidden(current) &&
      ListView->selectionModel()->isRowSelected(current, QModelIndex()))
    return RowItem(current);
  const QList<TksDownLoadItem*> items = SelectedItems();
  return items.isEmpty() ? nullptr : items.first();
}

QList<TksDownLoadItem*> TDownLoaderTest::SelectedItems() const {
  QList<int> rows;
  for (const QModelIndex& index : ListView->selectionModel()->selectedRows())
    if (!ListView->isRowHidden(index.row())) rows << index.row();
  std::sort(rows.begin(), rows.end());
  QList<TksDownLoadItem*> items;
  items.reserve(rows.size());
  for (const int row : rows)
    if (TksDownLoadItem* item = RowItem(row)) items << item;
  return items;
}

// A task added or picked is shown even when the filter would hide it.
void TDownLoaderTest::SelectRow(int ARow) {
  if (ListView->isRowHidden(ARow)) cmbStatusFilter->setCurrentIndex(0);
  ListView->setCurrentCell(ARow, colURL);
  ListView->selectRow(ARow);
}

bool TDownLoaderTest::IsQueuedTask(const TksDownLoadItem& AItem) const {
  return !AItem.IsBusy() && AItem.TaskState() == tkQueued;
}

TTaskCategory TDownLoaderTest::RowCategory(const TksDownLoadItem& AItem) const {
  if (AItem.IsBusy()) return TTaskCategory::Active;
  if (IsQueuedTask(AItem)) return TTaskCategory::Queued;
  switch (FRowStatus.value(&AItem, psUnknown)) {
    case psSuccess:
    case psErrors:
      return TTaskCategory::Done;
    case psFailed:
      return TTaskCategory::Failed;
    default:
      return TTaskCategory::Idle;
  }
}

void TDownLoaderTest::ShowRowStatus(int ARow, const TksDownLoadItem& AItem) {
  const TksProcessStatus status = FRowStatus.value(&AItem, psUnknown);
  const bool queued = IsQueuedTask(AItem);
  const bool skipped = status == psSuccess && AItem.DownloadSkipped();
  if (queued)
    FQueuedRows.insert(&AItem);
  else
    FQueuedRows.remove(&AItem);
  SetCellText(ARow, colStatus,
              QLatin1String(queued    ? kQueuedWord
                            : skipped ? kSkippedWord
                                      : kStatusWords[status]));
  UpdateRowVisibility(ARow, AItem);
}

void TDownLoaderTest::UpdateRowVisibility(int ARow, const TksDownLoadItem& AItem) {
  const bool hidden = !FilterShows(FStatusFilter, RowCategory(AItem));
  if (ListView->isRowHidden(ARow) != hidden) ListView->setRowHidden(ARow, hidden);
}

void TDownLoaderTest::RefreshQueuedRows() {
  const QList<const TksInternetItem*> rows(FQueuedRows.cbegin(), FQueuedRows.cend());
  TFlagGuard loading(FIsLoading);
  for (const TksInternetItem* item : rows)
    if (const int row = FindRow(item); row >= 0)
      ShowRowStatus(row, *static_cast<const TksDownLoadItem*>(item));
}

// A task whose download an earlier run of the program left unfinished shows as stopped, with
// the bytes it has; otherwise it shows how its last download ended.
TksProcessStatus TDownLoaderTest::StoredRowStatus(const TksDownLoadItem& AItem) const {
  const TksProcessStatus unfinished = AItem.ResourceState().LastStatus();
  if (unfinished != psUnknown) return unfinished;
  switch (AItem.TaskState()) {
    case tkDone:
      return psSuccess;
    case tkFailed:
      return psFailed;
    case tkStopped:
      return psTerminated;
    default:
      return psUnknown;
  }
}

void TDownLoaderTest::DeleteItemAndRow(TksDownLoadItem* AItem) {
  if (AItem == FNewItem) FNewItem = nullptr;
  if (AItem == FDraftItem) FDraftItem = nullptr;
  // The row goes first, so that no row ever points at an item that is gone.
  if (const int row = FindRow(AItem); row >= 0) ListView->removeRow(row);
  ForgetRow(AItem);
  FksMultiDownLoader->DownLoadList().Delete(AItem->Index());
  ScheduleSave();
}

void TDownLoaderTest::ShowPage(QWidget* APage) {
  TFlagGuard switching(FIsSwitchingPage);
  PageControl->setCurrentWidget(APage);
}

void TDownLoaderTest::RefreshItemInfo(TksInternetItem* AItem) {
  TksDownLoadItem* selected = GetSelectedItem();
  if (!AItem || AItem == selected) FillItemInfo(selected);
}

void TDownLoaderTest::FillItemInfo(TksDownLoadItem* AItem) {
  if (PageControl->currentWidget() != tabDetails || FIsLoading) return;
  TFlagGuard loading(FIsLoading);
  if (!AItem) {
    for (QLineEdit* edit : {edtURL, edtFile, edtUser, edtPassword}) edit->clear();
    FcmbPriority->setCurrentIndex(-1);
    for (QPlainTextEdit* memo : {memInfo, memPreview, memErrors}) memo->clear();
    edtThreadCount->setValue(edtThreadCount->minimum());
    return;
  }
  SetEditText(edtURL, AItem->URL());
  SetEditText(edtFile, AItem->LocalFile());
  SetEditText(edtUser, AItem->UserName());
  SetEditText(edtPassword, AItem->Password());
  FcmbPriority->setCurrentIndex(AItem->Priority());
  edtThreadCount->setValue(AItem->ThreadCount());
  SetMemoText(memInfo, AItem->ResourceInfo() ? ResourceInfoText(*AItem->ResourceInfo())
                                             : QStringLiteral("There are no any info available."));
  SetMemoText(memPreview, LinesText(AItem->Preview().Text()));
  SetMemoText(memErrors, LinesText(AItem->Errors().Text()));
}

void TDownLoaderTest::FillOptions() {
  const TksMultiDownLoader& d = *FksMultiDownLoader;
  SetEditText(edtDirectory, d.LocalFolder());
  edtTimeOut->setValue(d.TimeOut() / 1000);
  edtPreviewCharCount->setValue(d.PreviewCharCount());
  chkPassiveFTPMode->setChecked(d.PassiveFTPMode());
  chkKindFolders->setChecked(FKindFolders.Enabled());
  SetEditText(edtHttpProxy, d.HttpProxySettings().Server());
  SetEditText(edtProxyBypass, Trim(d.ProxyBypass().Text()));
  SetEditText(edtProxyUser, d.HttpProxySettings().UserName());
  SetEditText(edtProxyPassword, d.HttpProxySettings().Password());
  SetEditText(edtHttpPort, IntToStr(d.HttpProxySettings().Port()));
  SetEditText(edtFtpProxy, d.FtpProxySettings().Server());
  SetEditText(edtFtpPort, IntToStr(d.FtpProxySettings().Port()));
  edtBatchSize->setValue(d.BatchSize());
  edtMaxSpeed->setValue(
      static_cast<int>(std::min<int64_t>(d.MaxSpeed() / 1024, edtMaxSpeed->maximum())));
  edtReconnectAfter->setValue(d.ReconnectAfter() / 1000);
  edtTryCount->setValue(d.TryCount());
}

void TDownLoaderTest::UpdateControls() {
  const TksDownLoadItem* item = GetSelectedItem();
  const bool busy = item && item->IsBusy();
  const bool idle = item && !busy;
  // DownLoad, Stop and Delete act on every selected task that they can.
  bool anyIdle = false;
  bool anyStoppable = false;
  for (const TksDownLoadItem* selected : SelectedItems()) {
    anyIdle = anyIdle || !selected->IsBusy();
    anyStoppable = anyStoppable || selected->IsBusy() || IsQueuedTask(*selected);
    if (anyIdle && anyStoppable) break;
  }
  const QFileInfo file(item ? ToQString(item->LocalFile()) : QString());
  actDownLoad->setEnabled(anyIdle);
  actStop->setEnabled(anyStoppable);
  actGetInfo->setEnabled(idle);
  actDelete->setEnabled(anyIdle);
  actDeleteWithFile->setEnabled(idle);
  // A file still being written is not opened.
  actOpenFile->setEnabled(idle && file.isFile());
  actOpenFolder->setEnabled(item && !item->LocalFile().empty() && file.dir().exists());
  actCopyURL->setEnabled(item && !Trim(item->URL()).empty());
  btnDelete->setEnabled(anyIdle);
  btnDownLoad->setEnabled(anyIdle);
  btnStop->setEnabled(anyStoppable);
  btnGetInfo->setEnabled(idle);
  btnDownload1->setEnabled(anyIdle);
  btnStop1->setEnabled(anyStoppable);
  btnCancel->setEnabled(idle && FIsNewItem && item == FNewItem);
  for (QWidget* control :
       std::initializer_list<QWidget*>{edtURL, edtFile, edtUser, edtPassword, FcmbPriority.get(),
                                       edtThreadCount, memInfo, memPreview, memErrors})
    control->setEnabled(idle);
}

void TDownLoaderTest::SetCellText(int ARow, int AColumn, const QString& AText) {
  if (QTableWidgetItem* cell = ListView->item(ARow, AColumn)) cell->setText(AText);
}

void TDownLoaderTest::InvalidateProgressCells() {
  QWidget* viewport = ListView->viewport();
  viewport->update(ListView->columnViewportPosition(colProgress), 0,
                   ListView->columnWidth(colProgress), viewport->height());
}

}  // namespace tarvik
