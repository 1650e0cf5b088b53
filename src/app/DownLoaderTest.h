// The main window: the task list with its progress cells, the details of one task and the
// options, over one multi downloader that holds every task and setting. The window keeps no
// download state of its own: rows point at the downloader's items, fields write straight into
// the selected item or the downloader, and the downloader's events repaint the rows.
#pragma once

#include <QHash>
#include <QPersistentModelIndex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/KindFolders.h"
#include "app/TaskStatusFilter.h"
#include "app/WindowPreferences.h"
#include "control/ksMultiDownLoader.h"
#include "host/BrowserItem.h"
#include "transfer/ksDC.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QFileSystemWatcher;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QTimeEdit;

namespace tarvik {

class TObject;
class TStrings;
class TksInternetItem;
class TksDownLoadItem;
class TksMultiDownLoader;
class TksProgressBar;
class TksResourceInfo;
class TksResourceStateItem;
class TDownLoadComboBox;
class TDesktopNotifier;
class TClipboardWatcher;
class TFileManagerLink;
class TKeyringPasswords;
class TScheduler;
class TSecretStore;
class TTrayIcon;

// The key under the current user's hive that keeps the settings and the task list.
inline constexpr const char* kSettingsKeyPath = "\\Software\\orreltools\\Tarvik";

// The web pages the Options page links to; an empty address hides its control.
struct TAppLinks {
  QString ProjectUrl;
  QString DonateUrl;
};
// The addresses this build was configured with.
TAppLinks ConfiguredAppLinks();

// The smallest read block the Buffer Size field takes: smaller blocks cost a call to the main
// thread for every few bytes and make a download many times slower.
inline constexpr int kMinBatchSize = 1024;

class TDownLoaderTest : public QWidget {
  Q_OBJECT

 public:
  // Asks whether the downloads in progress may be stopped so that the window can close; true
  // for OK. The default shows a warning box with OK and Cancel.
  using TConfirmStop = std::function<bool()>;
  // Asks whether the local file named may be removed together with its task; true for yes.
  using TConfirmDeleteFile = std::function<bool(const QString& AFileName)>;
  // Tells the user of a failure that no control of the window can show, such as settings that
  // could not be saved when the window goes away. The default shows an error box.
  using TReportError = std::function<void(const QString& AText)>;
  // Shows the lines of a pasted or dropped block that were not taken as tasks. The default
  // shows them in a dialog.
  using TReportRejectedLines = std::function<void(const QStringList& ALines)>;
  // Asks whether a URL just copied to the clipboard is to be added; true for yes.
  using TConfirmAddCopiedURL = std::function<bool(const QString& AURL)>;

  // ASecretStore is the keyring the passwords of the stored list go to; none keeps them in the
  // private file. The default is the desktop's keyring when one answers.
  explicit TDownLoaderTest(const TAppLinks& ALinks = ConfiguredAppLinks(),
                           QWidget* AParent = nullptr);
  TDownLoaderTest(const TAppLinks& ALinks, std::unique_ptr<TSecretStore> ASecretStore,
                  QWidget* AParent = nullptr);
  // Saves the settings and the task list.
  ~TDownLoaderTest() override;

  TksMultiDownLoader& DownLoader() const { return *FksMultiDownLoader; }
  void SetConfirmStop(TConfirmStop AConfirmStop) { FConfirmStop = std::move(AConfirmStop); }
  void SetConfirmDeleteFile(TConfirmDeleteFile AConfirm) {
    FConfirmDeleteFile = std::move(AConfirm);
  }
  void SetReportError(TReportError AReportError) { FReportError = std::move(AReportError); }
  void SetReportRejectedLines(TReportRejectedLines AReport) {
    FReportRejectedLines = std::move(AReport);
  }
  void SetConfirmAddCopiedURL(TConfirmAddCopiedURL AConfirm) {
    FConfirmAddCopiedURL = std::move(AConfirm);
  }
  // How files are shown in the file manager; the desktop's by default.
  void SetFileManagerLink(std::unique_ptr<TFileManagerLink> ALink);
  // The clock the schedule is read from; the system's local time by default.
  void SetClock(std::function<QDateTime()> AClock);

  // Adds a task for a URL handed over from outside (the command line, the clipboard, a drop)
  // and selects it; only http, https and ftp URLs are taken. False when the text is none.
  bool AddTaskWithURL(const QString& AURL);
  // Adds every http, https or ftp URL among the texts as a task; the other lines that are not
  // blank are reported.
  void AddTasksFromTexts(const QStringList& ATexts);
  // Downloads a browser handed over: added and started at once unless the user chose to only
  // add them; the links of a page are first shown for choosing.
  void ReceiveBrowserRequest(const TBrowserRequest& ARequest);

 signals:
  // The window closed for good (not into the tray): the program ends.
  void Closed();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  enum TaskColumn { colURL, colProceed, colSpeed, colElapsed, colRemained, colStatus, colProgress };
  using THandler = void (TDownLoaderTest::*)();

  // Runs a handler of a control; what it raises is shown in an error box, as the application
  // shows every error that reaches it.
  void RunHandler(THandler AHandler);
  void RunGuarded(const std::function<void()>& AAction);
  void ShowError(const std::exception& AError);

  // Building the controls.
  void CreateControls();
  QWidget* CreateTasksPage();
  void ShowSelectionWithoutFocus();
  QWidget* CreateDetailsPage();
  QWidget* CreateOptionsPage(const TAppLinks& ALinks);
  void CreateBottomPanel();
  void CreateShortcuts();
  void CreateTaskMenu();
  void CreateBrowserOption(QWidget* APage);
  void LoadBrowserOption();
  void AddBrowserItems(const QList<TBrowserItem>& AItems);
  void chkStartBrowserDownloadsClick();
  void ConnectControls();
  // The desktop's conveniences (DownLoaderTest_Desktop.cpp): the tray, the clipboard watch, the
  // schedule, the look, the keyring, and their row of the Options page.
  void CreateDesktopOptions(QWidget* APage);
  void CreateDesktopServices(std::unique_ptr<TSecretStore> ASecretStore);
  void ConnectDesktopOptions();
  void ShowPreferences();
  void TakePreferencesFromControls();
  void ApplyPreferences();
  void ApplyTheme();
  void ShowPasswordPlace();
  bool ClosesToTray() const;
  void ShowFromTray();
  void ExitProgram();
  void StartAllTasks();
  void StopAllTasks();
  void ScheduledHoursBegan();
  void ScheduledHoursEnded();
  void OfferCopiedURL(const QString& AURL);
  void AddTaskFromClipboard();
  void UpdateTrayToolTip(const QString& ATitle);
  void UsePaletteForEmptyProgress();
  void ExplainBufferSize();

  // Start-up and shutdown.
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void LoadSettings();
  // The last save, when the window goes away: a failure is shown to the user.
  void SaveSettings();
  // Every change of the tasks or settings is saved a moment later, several changes at once, so
  // that a crash or a kill loses little and typing does not write the list for every key.
  void ScheduleSave();
  void SavePendingChanges();
  // Merges what other programs added to the stored list and writes the window's list over it,
  // as one step for every program that takes the list's lock.
  void StoreTaskList();
  // Tasks that another program (tarvik-cli --queue) added to the stored list while the window
  // runs become tasks of the window; the stored list is watched for that.
  void WatchStoredTasks();
  void MergeStoredTasks();
  void RememberStoredTasks();
  // Column widths and the page shown, kept beside the stored settings.
  void RestoreWindowState();
  void SaveWindowState();
  void AttachDownLoaderEvents();
  void DetachDownLoaderEvents();

  // Window and list handlers.
  void PageControlChange();
  void ListViewChange();
  void ListViewDblClick();
  void btnAddClick();
  void btnDeleteClick();
  void btnGetInfoClick();
  void btnDownLoadClick();
  void btnStopClick();
  void btnCancelClick();
  void btnExitClick();
  void lbl3Click();
  void img1Click();

  // Every selected row at once, and the whole list.
  void StartRows(bool AShownOnly);
  void StopRows(bool AShownOnly);
  void StartAll();
  void StopAll();
  void RemoveFinished();
  // Enter on a row: a finished file opens, any other task starts.
  void ListViewEnter();
  // Enter in the URL field: the task is taken as it is and the list shows it; Escape on the
  // details page drops a new task. A new task left without a URL is dropped either way.
  void ConfirmNewTask();
  void CancelNewTask();
  void cmbStatusFilterChange();
  void chkKindFoldersClick();
  void btnKindFoldersClick();
  // The file of a task whose URL was just set goes into the folder of its kind.
  void PlaceInKindFolder(TksDownLoadItem* AItem);
  void LoadKindFolders();
  void SaveKindFolders();

  // Task list menu.
  void ShowTaskMenu(const QPoint& APosition);
  void DeleteTaskAndFile();
  void OpenFile();
  void OpenContainingFolder();
  void CopyURL();

  // Details page handlers: each writes one value into the selected item.
  void edtURLChange();
  void edtFileChange();
  void edtUserChange();
  void edtPasswordChange();
  void edtThreadCountChange();
  void cmbPriorityChange();

  // Options page handlers: each writes one value into the downloader.
  void edtDirectoryChange();
  void edtTimeOutChange();
  void edtReconnectAfterChange();
  void edtPreviewCharCountChange();
  void edtTryCountChange();
  void edtBatchSizeChange();
  void edtMaxSpeedChange();
  void edtHttpProxyChange();
  void edtHttpPortChange();
  void edtFtpProxyChange();
  void edtFtpPortChange();
  void edtProxyBypassChange();
  void edtProxyUserChange();
  void edtProxyPasswordChange();
  void chkPassiveFTPModeClick();

  // Downloader and progress bar events.
  void ksMultiDownLoaderChanged(TObject* Sender, TksInternetItem* Item);
  void ksMultiDownLoaderIsBusyChanged(TObject* Sender);
  void ksMultiDownLoaderGetResourceInfo(TObject* Sender, TksInternetItem* Item,
                                        TksResourceInfo* ResourceInfo);
  void ksMultiDownLoaderError(TObject* Sender, TksInternetItem* Item, const std::string& Error,
                              int32_t ErrorCode);
  void ksMultiDownLoaderDataTextProceed(TObject* Sender, TksDownLoadItem* Item, TStrings& Text);
  void ksMultiDownLoaderStatusChanged(TObject* Sender, TksInternetItem* Item,
                                      TksProcessStatus Status);
  void ksMultiDownLoaderDataItemProceed(TObject* Sender, TksInternetItem* Item,
                                        TksResourceInfo* ResourceInfo,
                                        TksResourceStateItem* AStateItem, const char* CurrentData,
                                        int32_t CurrentDataSize);
  void ksMultiDownLoaderProcessCompleted(TObject* Sender, TksInternetItem* Item);
  void ksMultiDownLoaderFileExists(TObject* Sender, const std::string& AFileName,
                                   std::string& ANewName, TksFileExistsAction& Action);
  void WaitForOpenFileExistsQuestion();
  TksFileExistsAction AskFileExists(const std::string& AFileName, const std::string& AFreeName);
  void ksMultiDownLoaderRetryWait(TObject* Sender, TksInternetItem* Item);
  void ksProgressBarChanged(TObject* Sender);
  void NotifyDownloadEnded(const TksInternetItem* AItem);

  // Algorithms.
  void FillListView();
  int AddRow(TksDownLoadItem* AItem);
  void FillRow(int ARow, TksDownLoadItem* AItem);
  int FindRow(const TksInternetItem* AItem) const;
  void ForgetRow(const TksInternetItem* AItem);
  TksDownLoadItem* RowItem(int ARow) const;
  // The task the details page shows: the current row when it is selected, else the first
  // selected one.
  TksDownLoadItem* GetSelectedItem() const;
  // Every selected task that the filter shows, in list order.
  QList<TksDownLoadItem*> SelectedItems() const;
  // Waits for its turn in the admission queue, or was waiting when the program last ended.
  bool IsQueuedTask(const TksDownLoadItem& AItem) const;
  // The status a task brought from an earlier start of the program.
  TksProcessStatus StoredRowStatus(const TksDownLoadItem& AItem) const;
  TTaskCategory RowCategory(const TksDownLoadItem& AItem) const;
  // The Status cell and, under a filter, whether the row shows.
  void ShowRowStatus(int ARow, const TksDownLoadItem& AItem);
  void UpdateRowVisibility(int ARow, const TksDownLoadItem& AItem);
  // Rows that show "Queued" are shown again when the queue moves or a task is stopped.
  void RefreshQueuedRows();
  void ApplyStatusFilter();
  void SelectRow(int ARow);
  void DeleteItemAndRow(TksDownLoadItem* AItem);
  // Switches pages the way the program does, which is not a page change by the user.
  void ShowPage(QWidget* APage);
  void AddTasksFromClipboard();
  // Shows the reported item on the details page when it is the selected one: the details
  // fields always write into the selected item, so they must never show another one.
  void RefreshItemInfo(TksInternetItem* AItem);
  void FillItemInfo(TksDownLoadItem* AItem);
  void FillOptions();
  void UpdateControls();
  void SetCellText(int ARow, int AColumn, const QString& AText);
  void InvalidateProgressCells();
  // The figures of a row are repainted at most every kRowRefreshMs: a fast download reports
  // thousands of blocks a second, which no one can read.
  void RefreshDirtyRows();
  void ShowRowFigures(int ARow, const TksInternetItem& AItem);
  void ClearRowFigures(int ARow, bool AAll);
  void UpdateRowToolTips(int ARow, const TksInternetItem& AItem);
  // The figures a task kept from its last run in an earlier start of the program.
  void ShowStoredFigures(int ARow, const TksDownLoadItem& AItem);
  // While a task waits before another attempt, its Status cell says why and for how long, and
  // counts down every second; then it shows the task's status again.
  void ShowRetryWaits();
  void UpdateProgressTitle();
  // Shows the value each option field's setting has, replacing whatever the user left there.
  void ShowOptionsInEffect();

  std::unique_ptr<TksMultiDownLoader> FksMultiDownLoader;
  // Never shown: it paints the Progress cells.
  std::unique_ptr<TksProgressBar> ksProgressBar;
  std::unique_ptr<TDownLoadComboBox> FcmbPriority;
  bool FIsLoading = false;
  // The new-item mark, tied to the item the last Add New... created, so that Cancel can only
  // ever remove that one.
  bool FIsNewItem = false;
  TksDownLoadItem* FNewItem = nullptr;
  // The task the last Add New... made, until Enter takes it or it is started: Escape drops it
  // even after a URL was typed.
  TksDownLoadItem* FDraftItem = nullptr;
  bool FIsShown = false;
  bool FIsSwitchingPage = false;
  bool FIsWaitingToClose = false;
  TConfirmStop FConfirmStop;
  TConfirmDeleteFile FConfirmDeleteFile;
  TReportError FReportError;
  TReportRejectedLines FReportRejectedLines;
  TTaskStatusFilter FStatusFilter = TTaskStatusFilter::All;
  // Tasks whose Status cell says "Queued".
  QSet<const TksInternetItem*> FQueuedRows;
  TKindFolders FKindFolders;
  // The row of each item, kept by Qt when rows above it go.
  QHash<const TksInternetItem*, QPersistentModelIndex> FRows;
  QSet<const TksInternetItem*> FDirtyRows;
  bool FProgressCellsDirty = false;
  // The status each row shows.
  QHash<const TksInternetItem*, TksProcessStatus> FRowStatus;
  // Downloads the user started, whose end the desktop is told of.
  QSet<const TksInternetItem*> FDownloadsStarted;
  QTimer FRowRefreshTimer;
  // Tasks whose Status cell shows a wait before another attempt.
  QSet<const TksInternetItem*> FRetryRows;
  QTimer FRetryTimer;
  // Tasks of the stored list that the window has taken or written, by URL and file; any other
  // task found there was added by someone else.
  QSet<QString> FKnownStoredTasks;
  std::unique_ptr<QFileSystemWatcher> FStoreWatcher;
  QTimer FStoreChangeTimer;
  QTimer FSaveTimer;
  // The answer the user gave for every file found existing while the downloads then running go
  // on; none once the downloader is idle.
  std::optional<TksFileExistsAction> FFileExistsAnswerForRest;
  // The question about an existing file that waits for the user's answer, if any.
  QDialog* FOpenFileExistsDialog = nullptr;
  std::unique_ptr<TDesktopNotifier> FNotifier;
  TAppLinks FLinks;
  TConfirmAddCopiedURL FConfirmAddCopiedURL;
  TWindowPreferences FPreferences;
  std::unique_ptr<TKeyringPasswords> FKeyringPasswords;
  std::unique_ptr<TFileManagerLink> FFileManagerLink;
  TTrayIcon* FTrayIcon = nullptr;
  TClipboardWatcher* FClipboardWatcher = nullptr;
  TScheduler* FScheduler = nullptr;
  // The overall limit the user set, given back when the scheduled hours end.
  std::optional<int64_t> FLimitBeforeSchedule;
  // Exit, from the button or the tray, ends the program even when closing goes to the tray.
  bool FIsExiting = false;

  QTabWidget* PageControl = nullptr;
  QWidget* tabTasks = nullptr;
  QWidget* tabDetails = nullptr;
  QWidget* tabOptions = nullptr;
  QWidget* pnlBottom = nullptr;
  QPushButton* btnExit = nullptr;

  QTableWidget* ListView = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnDownLoad = nullptr;
  QPushButton* btnStop = nullptr;
  QComboBox* cmbStatusFilter = nullptr;
  QMenu* FTaskMenu = nullptr;
  QAction* actStartAll = nullptr;
  QAction* actStopAll = nullptr;
  QAction* actRemoveFinished = nullptr;
  QAction* actDownLoad = nullptr;
  QAction* actStop = nullptr;
  QAction* actGetInfo = nullptr;
  QAction* actDelete = nullptr;
  QAction* actDeleteWithFile = nullptr;
  QAction* actOpenFile = nullptr;
  QAction* actOpenFolder = nullptr;
  QAction* actCopyURL = nullptr;

  QLineEdit* edtURL = nullptr;
  QLineEdit* edtFile = nullptr;
  QLineEdit* edtUser = nullptr;
  QLineEdit* edtPassword = nullptr;
  QSpinBox* edtThreadCount = nullptr;
  QPlainTextEdit* memInfo = nullptr;
  QPlainTextEdit* memPreview = nullptr;
  QPlainTextEdit* memErrors = nullptr;
  QPushButton* btnGetInfo = nullptr;
  QPushButton* btnStop1 = nullptr;
  QPushButton* btnAdd1 = nullptr;
  QPushButton* btnDownload1 = nullptr;
  QPushButton* btnCancel = nullptr;

  QLineEdit* edtDirectory = nullptr;
  QSpinBox* edtTimeOut = nullptr;
  QSpinBox* edtReconnectAfter = nullptr;
  QSpinBox* edtPreviewCharCount = nullptr;
  QSpinBox* edtTryCount = nullptr;
  QSpinBox* edtBatchSize = nullptr;
  // The downloader's overall speed limit in KiB a second; 0 for none.
  QSpinBox* edtMaxSpeed = nullptr;
  QLineEdit* edtHttpProxy = nullptr;
  QLineEdit* edtHttpPort = nullptr;
  QLineEdit* edtFtpProxy = nullptr;
  QLineEdit* edtFtpPort = nullptr;
  QLineEdit* edtProxyBypass = nullptr;
  QLineEdit* edtProxyUser = nullptr;
  QLineEdit* edtProxyPassword = nullptr;
  QCheckBox* chkPassiveFTPMode = nullptr;
  QCheckBox* chkKindFolders = nullptr;
  QPushButton* btnKindFolders = nullptr;
  // Whether the browser's downloads start as they arrive; else they wait in the list.
  QCheckBox* chkStartBrowserDownloads = nullptr;
  QCheckBox* chkCloseToTray = nullptr;
  QCheckBox* chkWatchClipboard = nullptr;
  QCheckBox* chkDarkSkin = nullptr;
  QLabel* lblPasswordPlace = nullptr;
  QCheckBox* chkSchedule = nullptr;
  QTimeEdit* tmeScheduleStart = nullptr;
  QTimeEdit* tmeScheduleStop = nullptr;
  QCheckBox* chkScheduleDays[7] = {};
  QSpinBox* edtScheduleSpeed = nullptr;
  QGroupBox* grpCredits = nullptr;
  QLabel* lbl1 = nullptr;
  QLabel* lbl3 = nullptr;
  QWidget* shp1 = nullptr;
  QLabel* img1 = nullptr;
};

}  // namespace tarvik
