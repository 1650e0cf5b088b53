#include "app/DownLoaderTest.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDropEvent>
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

#include "app/DownLoadComboBox.h"
#include "app/TextFormats.h"
#include "control/ksMultiDownLoader.h"
#include "platform/SysUtils.h"
#include "platform/XdgFolders.h"
#include "progress/ksProgressBar.h"

namespace tarvik {

namespace {

// Indexed by TksProcessStatus.
constexpr const char* kStatusWords[] = {"Ready",    "Done",    "Failed",
                                        "Warnings", "Process", "Stopped"};
// A download that ended well without fetching data: the size limits or the file-exists answer.
constexpr const char* kSkippedWord = "Skipped";
// Indexed by TksProcessPriority.
constexpr const char* kPriorityTexts[] = {"Lower", "Normal", "Higher"};

constexpr int kItemRole = Qt::UserRole;

// Sets a flag for the lifetime of the guard and gives it back its previous value afterwards.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& AFlag) : FFlag(AFlag), FPrevious(AFlag) { FFlag = true; }
  ~TFlagGuard() { FFlag = FPrevious; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
  const bool FPrevious;
};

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

TDownLoaderTest::TDownLoaderTest(const TAppLinks& ALinks, QWidget* AParent)
    : QWidget(AParent), FLinks(ALinks) {
  TFlagGuard loading(FIsLoading);
  FConfirmStop = [] {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"),
                    QStringLiteral("Downloading is in progress. Do you wish to stop the process?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
  };
  CreateControls();
  FormCreate();
  ConnectControls();
  // The options page shows the values in force from the start, not placeholder texts.
  FillOptions();
}

TDownLoaderTest::~TDownLoaderTest() {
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
  // The busy event only tells when the first run starts and the last one ends; the end of
  // every other run changes what the selected row's buttons may do as well.
  d.SetOnProcessCompleted([this](TObject*, TksInternetItem*) { UpdateControls(); });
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
    FksMultiDownLoader->WriteRegistry(kSettingsKeyPath);
  } catch (const std::exception& e) {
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
  }
  UpdateControls();
}

void TDownLoaderTest::closeEvent(QCloseEvent* AEvent) {
  if (FormCloseQuery())
    AEvent->accept();
  else
    AEvent->ignore();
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
  TksDownLoadItem* item = FksMultiDownLoader->DownLoadList().Add();
  SelectRow(AddRow(item));
  FIsNewItem = true;
  FNewItem = item;
  ListViewDblClick();
}

void TDownLoaderTest::btnDeleteClick() {
  TksDownLoadItem* item = GetSelectedItem();
  if (!item || item->IsBusy()) return;
  DeleteItemAndRow(item);
  UpdateControls();
}

void TDownLoaderTest::btnGetInfoClick() {
  if (TksDownLoadItem* item = GetSelectedItem()) FksMultiDownLoader->GetResourceInfo(item, true);
  UpdateControls();
}

void TDownLoaderTest::btnDownLoadClick() {
  if (TksDownLoadItem* item = GetSelectedItem()) FksMultiDownLoader->Start(item, true);
  UpdateControls();
}

void TDownLoaderTest::btnStopClick() {
  // Without an item the downloader would stop every task.
  if (TksDownLoadItem* item = GetSelectedItem()) FksMultiDownLoader->Stop(item);
  UpdateControls();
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
  close();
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
  SelectRow(AddRow(item));
  UpdateControls();
  return true;
}

void TDownLoaderTest::AddTasksFromClipboard() {
  AddTasksFromTexts(QGuiApplication::clipboard()->text().split(QLatin1Char('\n')));
}

void TDownLoaderTest::AddTasksFromTexts(const QStringList& ATexts) {
  try {
    for (const QString& text : ATexts) AddTaskWithURL(text);
  } catch (const std::exception& e) {
    ShowError(e);
  }
}

// Details page handlers

void TDownLoaderTest::edtURLChange() {
  if (FIsLoading) return;
  TksDownLoadItem* item = GetSelectedItem();
  if (!item) return;
  item->SetURL(edtURL->text().toStdString());
  SetCellText(FindRow(item), colURL, GetItemCaption(item->URL()));
}

void TDownLoaderTest::edtFileChange() {
  if (FIsLoading) return;
  if (TksDownLoadItem* item = GetSelectedItem()) item->SetLocalFile(edtFile->text().toStdString());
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

// A port field that holds no number (only while it is empty, as it takes digits only) keeps
// the previous port.
void TDownLoaderTest::edtHttpPortChange() {
  if (FIsLoading) return;
  bool isNumber = false;
  const int port = edtHttpPort->text().toInt(&isNumber, 10);
  if (isNumber) FksMultiDownLoader->HttpProxySettings().SetPort(port);
}

void TDownLoaderTest::edtFtpProxyChange() {
  if (!FIsLoading)
    FksMultiDownLoader->FtpProxySettings().SetServer(edtFtpProxy->text().toStdString());
}

void TDownLoaderTest::edtFtpPortChange() {
  if (FIsLoading) return;
  bool isNumber = false;
  const int port = edtFtpPort->text().toInt(&isNumber, 10);
  if (isNumber) FksMultiDownLoader->FtpProxySettings().SetPort(port);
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
  RefreshItemInfo(Item);
  if (FIsLoading) return;
  TFlagGuard loading(FIsLoading);
  FillOptions();
}

void TDownLoaderTest::ksMultiDownLoaderIsBusyChanged(TObject*) {
  UpdateControls();
}

void TDownLoaderTest::ksMultiDownLoaderGetResourceInfo(TObject*, TksInternetItem* Item,
                                                       TksResourceInfo*) {
  RefreshItemInfo(Item);
}

void TDownLoaderTest::ksMultiDownLoaderError(TObject*, TksInternetItem* Item, const std::string&,
                                             int32_t) {
  RefreshItemInfo(Item);
}

void TDownLoaderTest::ksMultiDownLoaderDataTextProceed(TObject*, TksDownLoadItem* Item, TStrings&) {
  RefreshItemInfo(Item);
}

void TDownLoaderTest::ksMultiDownLoaderStatusChanged(TObject*, TksInternetItem* Item,
                                                     TksProcessStatus Status) {
  const int row = FindRow(Item);
  if (row < 0) return;
  {
    TFlagGuard loading(FIsLoading);
    const bool skipped =
        Status == psSuccess && static_cast<TksDownLoadItem*>(Item)->DownloadSkipped();
    SetCellText(row, colStatus, QLatin1String(skipped ? kSkippedWord : kStatusWords[Status]));
  }
  // A queued task that was admitted, or a run that ended, changes what its buttons may do.
  if (Item == GetSelectedItem()) UpdateControls();
}

void TDownLoaderTest::ksMultiDownLoaderDataItemProceed(TObject*, TksInternetItem* Item,
                                                       TksResourceInfo*, TksResourceStateItem*,
                                                       const char*, int32_t) {
  const int row = FindRow(Item);
  if (row < 0) return;
  TFlagGuard loading(FIsLoading);
  const TksResourceStateList& state = Item->ResourceState();
  SetCellText(row, colProceed, GetBytesText(static_cast<double>(state.BytesProceed())));
  SetCellText(row, colSpeed, GetBytesText(state.Speed()) + QStringLiteral("/s"));
  SetCellText(row, colElapsed, GetTimeText(state.ElapsedTime()));
  SetCellText(row, colRemained, GetTimeText(state.RemainingTime()));
}

void TDownLoaderTest::ksProgressBarChanged(TObject*) {
  InvalidateProgressCells();
}

// Algorithms

void TDownLoaderTest::FillListView() {
  ListView->setUpdatesEnabled(false);
  ListView->setRowCount(0);
  const TksDownLoadList& list = FksMultiDownLoader->DownLoadList();
  for (int i = 0; i < list.Count(); ++i) AddRow(list.Items(i));
  ListView->setUpdatesEnabled(true);
}

int TDownLoaderTest::AddRow(TksDownLoadItem* AItem) {
  const int row = ListView->rowCount();
  ListView->insertRow(row);
  auto* caption = new QTableWidgetItem(GetItemCaption(AItem->URL()));
  caption->setData(kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(AItem)));
  ListView->setItem(row, colURL, caption);
  for (int column = colProceed; column <= colProgress; ++column)
    ListView->setItem(row, column, new QTableWidgetItem);
  // A task whose download an earlier run of the program left unfinished shows as stopped, with
  // the bytes it has.
  const TksResourceStateList& state = AItem->ResourceState();
  ListView->item(row, colStatus)->setText(QLatin1String(kStatusWords[state.LastStatus()]));
  if (state.BytesProceed() > 0)
    ListView->item(row, colProceed)
        ->setText(GetBytesText(static_cast<double>(state.BytesProceed())));
  return row;
}

TksDownLoadItem* TDownLoaderTest::RowItem(int ARow) const {
  const QTableWidgetItem* caption = ListView->item(ARow, colURL);
  if (!caption) return nullptr;
  return reinterpret_cast<TksDownLoadItem*>(caption->data(kItemRole).value<quintptr>());
}

int TDownLoaderTest::FindRow(const TksInternetItem* AItem) const {
  if (!AItem) return -1;
  for (int row = 0; row < ListView->rowCount(); ++row)
    if (RowItem(row) == AItem) return row;
  return -1;
}

TksDownLoadItem* TDownLoaderTest::GetSelectedItem() const {
  const QModelIndexList rows = ListView->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : RowItem(rows.first().row());
}

void TDownLoaderTest::SelectRow(int ARow) {
  ListView->setCurrentCell(ARow, colURL);
  ListView->selectRow(ARow);
}

void TDownLoaderTest::DeleteItemAndRow(TksDownLoadItem* AItem) {
  if (AItem == FNewItem) FNewItem = nullptr;
  // The row goes first, so that no row ever points at an item that is gone.
  if (const int row = FindRow(AItem); row >= 0) ListView->removeRow(row);
  FksMultiDownLoader->DownLoadList().Delete(AItem->Index());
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
  btnDelete->setEnabled(idle);
  btnDownLoad->setEnabled(idle);
  btnStop->setEnabled(busy);
  btnGetInfo->setEnabled(idle);
  btnDownload1->setEnabled(idle);
  btnStop1->setEnabled(busy);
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
