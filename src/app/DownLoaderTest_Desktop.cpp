// The window's place on the desktop: the tray icon, the clipboard watch, the schedule, the look,
// the keyring for passwords, and the file manager.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <QUrl>

#include "app/ClipboardWatcher.h"
#include "app/DarkSkin.h"
#include "app/DownLoaderTest.h"
#include "app/FlagGuard.h"
#include "app/KeyringPasswords.h"
#include "app/Scheduler.h"
#include "app/TrayIcon.h"
#include "control/ksMultiDownLoader.h"
#include "desktop/FileManagerLink.h"
#include "desktop/SecretStore.h"
#include "platform/Registry.h"
#include "progress/ksProgressBar.h"

namespace tarvik {

namespace {

// Text rows and spin boxes are 21 pixels high and check boxes 17, so a check box placed 2 pixels
// lower than its row sits centred against the row's other controls: (21 - 17) / 2 = 2.
constexpr int kRowHeight = 21;
constexpr int kCheckHeight = 17;
// The largest scheduled limit, as for the overall one: 1 GiB a second in KiB.
constexpr int kMaxScheduledKiB = 1024 * 1024;
// Index 0 is Monday: the loops below map index day to TSchedule::DayBit(day + 1), so "Mo" is bit 1
// and "Su" is bit 7.
constexpr const char* kDayNames[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};

// Only red, green and blue are carried over; the alpha of the QColor is dropped.
TColor ToTColor(const QColor& AColor) {
  return RGB(static_cast<uint8_t>(AColor.red()), static_cast<uint8_t>(AColor.green()),
             static_cast<uint8_t>(AColor.blue()));
}

QCheckBox* AddCheck(QWidget* AParent, const char* AName, const QString& ACaption, int AX, int AY,
                    int AWidth) {
  auto* check = new QCheckBox(ACaption, AParent);
  check->setObjectName(QLatin1String(AName));
  check->setGeometry(AX, AY, AWidth, kCheckHeight);
  return check;
}

QTimeEdit* AddTimeEdit(QWidget* AParent, const char* AName, int AX, int AY) {
  auto* edit = new QTimeEdit(AParent);
  edit->setObjectName(QLatin1String(AName));
  edit->setDisplayFormat(QStringLiteral("HH:mm"));
  edit->setGeometry(AX, AY, 60, kRowHeight);
  return edit;
}

QLabel* AddText(QWidget* AParent, const QString& AText, int AX, int AY, int AWidth) {
  auto* label = new QLabel(AText, AParent);
  label->setGeometry(AX, AY, AWidth, kRowHeight);
  return label;
}

// Returns null when no keyring answers; CreateDesktopServices then leaves FKeyringPasswords empty,
// and ShowPasswordPlace names the private file instead.
std::unique_ptr<TSecretStore> DesktopSecretStore() {
  if (!TDesktopKeyring::IsReachable()) return nullptr;
  return std::make_unique<TDesktopKeyring>();
}

}  // namespace

// Delegates to the constructor that takes a secret store, so a keyring probe happens once per
// window, at construction.
TDownLoaderTest::TDownLoaderTest(const TAppLinks& ALinks, QWidget* AParent)
    : TDownLoaderTest(ALinks, DesktopSecretStore(), AParent) {}

// Two rows in the free space of the Options page: one between the settings and the credits, one
// below the credits.
void TDownLoaderTest::CreateDesktopOptions(QWidget* APage) {
  constexpr int kUpperRow = 220;
  constexpr int kLowerRow = 366;
  chkCloseToTray =
      AddCheck(APage, "chkCloseToTray", QStringLiteral("Close to tray"), 12, kUpperRow, 100);
  // Where the desktop has no tray, a hidden window could not be brought back.
  chkCloseToTray->setEnabled(TTrayIcon::IsTrayAvailable());
  chkCloseToTray->setToolTip(
      TTrayIcon::IsTrayAvailable()
          ? QStringLiteral("Closing the window keeps Tarvik running in the tray; Exit ends it")
          : QStringLiteral("This desktop has no tray: closing the window ends Tarvik"));
  chkWatchClipboard =
      AddCheck(APage, "chkWatchClipboard", QStringLiteral("Watch clipboard"), 118, kUpperRow, 115);
  chkDarkSkin = AddCheck(APage, "chkDarkSkin", QStringLiteral("Dark skin"), 238, kUpperRow, 90);
  chkDarkSkin->setToolTip(QStringLiteral("Off: the colours follow the desktop's light or dark"));
  // Left empty here and filled by ShowPasswordPlace, because its text depends on whether a keyring
  // was found; lifted 2 pixels so its text lines up with the check boxes' captions.
  lblPasswordPlace = AddText(APage, QString(), 400, kUpperRow - 2, 340);
  lblPasswordPlace->setObjectName(QStringLiteral("lblPasswordPlace"));

  // The check box is 2 pixels below the time edits beside it, which centres it against their
  // 21-pixel height.
  chkSchedule =
      AddCheck(APage, "chkSchedule", QStringLiteral("Schedule from"), 12, kLowerRow + 2, 100);
  chkSchedule->setToolTip(
      QStringLiteral("Starts every unfinished task at the first time and stops them at the "
                     "second, on the days ticked"));
  tmeScheduleStart = AddTimeEdit(APage, "tmeScheduleStart", 112, kLowerRow);
  AddText(APage, QStringLiteral("to"), 177, kLowerRow, 16);
  tmeScheduleStop = AddTimeEdit(APage, "tmeScheduleStop", 195, kLowerRow);
  // Seven boxes 42 pixels apart: the last starts at 264 + 6 * 42 = 516 and ends at 558, just left
  // of the "Limit" label at 562.
  for (int day = 0; day < 7; ++day) {
    const QString name = QStringLiteral("chkScheduleDay%1").arg(day + 1);
    chkScheduleDays[day] =
        AddCheck(APage, name.toLatin1().constData(), QLatin1String(kDayNames[day]), 264 + day * 42,
                 kLowerRow + 2, 42);
  }
  AddText(APage, QStringLiteral("Limit"), 562, kLowerRow, 32);
  edtScheduleSpeed = new QSpinBox(APage);
  edtScheduleSpeed->setObjectName(QStringLiteral("edtScheduleSpeed"));
  edtScheduleSpeed->setGeometry(596, kLowerRow, 110, kRowHeight);
  // The minimum 0 shows as "No limit"; ScheduledHoursBegan treats 0 as leaving the overall limit
  // untouched.
  edtScheduleSpeed->setRange(0, kMaxScheduledKiB);
  edtScheduleSpeed->setSuffix(QStringLiteral(" KB/s"));
  edtScheduleSpeed->setSpecialValueText(QStringLiteral("No limit"));
  edtScheduleSpeed->setToolTip(QStringLiteral("The overall speed limit while the hours last"));
  // Needs edtBatchSize to exist already, since only its tool tip is set here.
  ExplainBufferSize();
}

// Before the downloader reads the stored list: its passwords may be in the keyring.
// Measured on loopback (256 MiB, five connections, tarvik-cli): blocks of 1 KiB, 8 KiB, 64 KiB
// and 1 MiB took the same time and processor time within the noise, since the Internet layer
// buffers underneath. What the size does change is said in the tool tip.
void TDownLoaderTest::ExplainBufferSize() {
  edtBatchSize->setToolTip(
      QStringLiteral("Bytes handed to a download per read (1024 or more). It barely changes the "
                     "speed: the network layer has its own buffers. No segment is made smaller "
                     "than this, so a very large value gives small files fewer connections."));
}

// A null store leaves FKeyringPasswords empty rather than creating a keyring wrapper around
// nothing.
void TDownLoaderTest::CreateDesktopServices(std::unique_ptr<TSecretStore> ASecretStore) {
  if (ASecretStore)
    FKeyringPasswords = std::make_unique<TKeyringPasswords>(std::move(ASecretStore));
  // The lambda opens the folder itself through QDesktopServices and returns whether that open
  // succeeded.
  FFileManagerLink =
      std::make_unique<TFileManagerLink>(QDBusConnection::sessionBus(), [](const QString& AFolder) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(AFolder));
      });

  FTrayIcon = new TTrayIcon(this);
  // Showing the window and exiting are connected directly; the other tray actions go through
  // RunHandler.
  connect(FTrayIcon, &TTrayIcon::ShowRequested, this, [this] { ShowFromTray(); });
  connect(FTrayIcon, &TTrayIcon::StartAllRequested, this,
          [this] { RunHandler(&TDownLoaderTest::StartAllTasks); });
  connect(FTrayIcon, &TTrayIcon::StopAllRequested, this,
          [this] { RunHandler(&TDownLoaderTest::StopAllTasks); });
  connect(FTrayIcon, &TTrayIcon::AddFromClipboardRequested, this,
          [this] { RunHandler(&TDownLoaderTest::AddTaskFromClipboard); });
  connect(FTrayIcon, &TTrayIcon::ExitRequested, this, [this] { ExitProgram(); });

  FClipboardWatcher = new TClipboardWatcher(*QGuiApplication::clipboard(), this);
  connect(FClipboardWatcher, &TClipboardWatcher::URLCopied, this,
          [this](const QString& AURL) { OfferCopiedURL(AURL); });
  // Kept as a replaceable function so the question can be answered without a dialog; while the
  // window is hidden in the tray the box gets no parent, so it does not belong to the invisible
  // window.
  FConfirmAddCopiedURL = [this](const QString& AURL) {
    return QMessageBox::question(
               isVisible() ? this : nullptr, QStringLiteral("Tarvik"),
               QStringLiteral("Add the copied URL to the downloads?\n%1").arg(AURL)) ==
           QMessageBox::Yes;
  };

  // The clock is injected so SetClock can later replace it.
  FScheduler = new TScheduler([] { return QDateTime::currentDateTime(); }, this);
  FScheduler->setObjectName(QStringLiteral("Scheduler"));
  connect(FScheduler, &TScheduler::HoursBegan, this,
          [this] { RunHandler(&TDownLoaderTest::ScheduledHoursBegan); });
  connect(FScheduler, &TScheduler::HoursEnded, this,
          [this] { RunHandler(&TDownLoaderTest::ScheduledHoursEnded); });

  // Read last, after every service exists; the controls only show these values once
  // ConnectDesktopOptions calls ShowPreferences.
  FPreferences = ReadWindowPreferences(kSettingsKeyPath);
}

// Order matters: the handlers are connected before ShowPreferences fills the controls, and the
// FIsLoading check in changed is what stops that filling from writing the preferences straight
// back.
void TDownLoaderTest::ConnectDesktopOptions() {
  const auto changed = [this] {
    if (!FIsLoading) TakePreferencesFromControls();
  };
  for (QCheckBox* check : {chkCloseToTray, chkWatchClipboard, chkDarkSkin, chkSchedule})
    connect(check, &QCheckBox::toggled, this, changed);
  for (QCheckBox* check : chkScheduleDays) connect(check, &QCheckBox::toggled, this, changed);
  for (QTimeEdit* edit : {tmeScheduleStart, tmeScheduleStop})
    connect(edit, &QTimeEdit::timeChanged, this, changed);
  connect(edtScheduleSpeed, &QSpinBox::valueChanged, this, changed);
  ShowPreferences();
  ApplyTheme();
  ApplyPreferences();
  FTrayIcon->Show();
}

void TDownLoaderTest::ShowPreferences() {
  // While this guard lives FIsLoading is set, so each setChecked or setTime below fires its
  // toggled or timeChanged handler without reaching TakePreferencesFromControls.
  TFlagGuard loading(FIsLoading);
  const TSchedule& schedule = FPreferences.Schedule;
  chkCloseToTray->setChecked(FPreferences.CloseToTray);
  chkWatchClipboard->setChecked(FPreferences.WatchClipboard);
  chkWatchClipboard->setToolTip(QStringLiteral("Offers to add a copied URL of a file ending in ") +
                                FPreferences.WatchedTypes.join(QStringLiteral(", ")));
  chkDarkSkin->setChecked(FPreferences.DarkSkin);
  chkSchedule->setChecked(schedule.Enabled);
  tmeScheduleStart->setTime(schedule.StartAt);
  tmeScheduleStop->setTime(schedule.StopAt);
  // Each box reflects one bit: Days holding DayBit(1) | DayBit(7) ticks only Mo and Su.
  for (int day = 0; day < 7; ++day)
    chkScheduleDays[day]->setChecked((schedule.Days & TSchedule::DayBit(day + 1)) != 0);
  edtScheduleSpeed->setValue(schedule.SpeedLimitKiB);
  ShowPasswordPlace();
}

void TDownLoaderTest::TakePreferencesFromControls() {
  // Works on a copy so the result can be compared with what is stored; an unchanged set of values
  // writes nothing and reapplies nothing.
  TWindowPreferences preferences = FPreferences;
  preferences.CloseToTray = chkCloseToTray->isChecked();
  preferences.WatchClipboard = chkWatchClipboard->isChecked();
  preferences.DarkSkin = chkDarkSkin->isChecked();
  TSchedule& schedule = preferences.Schedule;
  schedule.Enabled = chkSchedule->isChecked();
  schedule.StartAt = tmeScheduleStart->time();
  schedule.StopAt = tmeScheduleStop->time();
  schedule.Days = 0;
  for (int day = 0; day < 7; ++day)
    if (chkScheduleDays[day]->isChecked()) schedule.Days |= TSchedule::DayBit(day + 1);
  schedule.SpeedLimitKiB = edtScheduleSpeed->value();
  if (preferences == FPreferences) return;
  // Taken before FPreferences is overwritten, since afterwards both sides of the comparison would
  // be equal.
  const bool lookChanged = preferences.DarkSkin != FPreferences.DarkSkin;
  FPreferences = preferences;
  // Stored before anything is applied, so the saved preferences match the controls even if
  // applying them fails.
  WriteWindowPreferences(kSettingsKeyPath, FPreferences);
  if (lookChanged) ApplyTheme();
  ApplyPreferences();
}

void TDownLoaderTest::ApplyPreferences() {
  // The watched types are pushed every time; enabling is touched only when it actually differs.
  FClipboardWatcher->SetWatchedTypes(FPreferences.WatchedTypes);
  if (FClipboardWatcher->IsEnabled() != FPreferences.WatchClipboard)
    FClipboardWatcher->SetEnabled(FPreferences.WatchClipboard);
  // The scheduler is given a new schedule only when it differs, so toggling an unrelated option
  // such as the dark skin leaves the running schedule alone.
  if (!(FScheduler->Schedule() == FPreferences.Schedule))
    FScheduler->SetSchedule(FPreferences.Schedule);
}

void TDownLoaderTest::ApplyTheme() {
  if (FPreferences.DarkSkin)
    ApplyDarkSkin(*qApp);
  else
    ApplyDesktopColors(*qApp);
  // Both follow the palette just set on the application, so they must run after it changes.
  ShowSelectionWithoutFocus();
  UsePaletteForEmptyProgress();
}

// The bar's own background is white, which glares in a dark list: a cell with nothing done yet
// takes the list's colour.
void TDownLoaderTest::UsePaletteForEmptyProgress() {
  // The progress bar may not exist yet, and this is also reached from changeEvent.
  if (!ksProgressBar) return;
  ksProgressBar->Colors().SetBackGround(ToTColor(ListView->palette().color(QPalette::Base)));
  InvalidateProgressCells();
}

void TDownLoaderTest::changeEvent(QEvent* AEvent) {
  // The base class handles the event first; a palette change, such as the desktop switching
  // between light and dark, then recolours the empty progress cells.
  QWidget::changeEvent(AEvent);
  if (AEvent->type() == QEvent::PaletteChange) UsePaletteForEmptyProgress();
}

void TDownLoaderTest::ShowPasswordPlace() {
  if (FKeyringPasswords) {
    lblPasswordPlace->setText(QStringLiteral("Passwords are kept in the desktop keyring"));
    lblPasswordPlace->setToolTip(QString());
    return;
  }
  // The path shown in the tool tip is built from the registry's root folder, so it follows
  // wherever TRegistry keeps its data.
  const QString file = QString::fromStdString(TRegistry::RootFolder()) +
                       QStringLiteral("/Software/orreltools/Tarvik/Data");
  lblPasswordPlace->setText(QStringLiteral("Passwords are kept in a private file (no keyring)"));
  lblPasswordPlace->setToolTip(
      QStringLiteral("%1\nreadable by you alone; a desktop keyring (Secret Service) is used when "
                     "one is running")
          .arg(file));
}

void TDownLoaderTest::SetFileManagerLink(std::unique_ptr<TFileManagerLink> ALink) {
  FFileManagerLink = std::move(ALink);
}

// FScheduler must already exist, so this is only valid after CreateDesktopServices.
void TDownLoaderTest::SetClock(std::function<QDateTime()> AClock) {
  FScheduler->SetClock(std::move(AClock));
}

// Tray

bool TDownLoaderTest::ClosesToTray() const {
  // All three must hold: the preference is on, no exit is under way, and a tray exists to bring
  // the window back from.
  return FPreferences.CloseToTray && !FIsExiting && TTrayIcon::IsTrayAvailable();
}

void TDownLoaderTest::ShowFromTray() {
  showNormal();
  raise();
  activateWindow();
}

void TDownLoaderTest::ExitProgram() {
  // FIsExiting is set only for the length of close(), so ClosesToTray answers false during that
  // close and the window really ends.
  TFlagGuard exiting(FIsExiting);
  close();
}

void TDownLoaderTest::AddTaskFromClipboard() {
  AddTasksFromClipboard();
  ShowFromTray();
}

void TDownLoaderTest::UpdateTrayToolTip(const QString& ATitle) {
  // Counts busy items on each call; for example, a title "x" with 2 busy of 5 gives "x\n2 running
  // of 5 tasks", while 0 busy gives the fixed text and ignores the title.
  int running = 0;
  const TksDownLoadList& list = FksMultiDownLoader->DownLoadList();
  for (int i = 0; i < list.Count(); ++i)
    if (list.Items(i)->IsBusy()) ++running;
  FTrayIcon->SetToolTip(running == 0 ? QStringLiteral("Tarvik: no downloads running")
                                     : QStringLiteral("%1\n%2 running of %3 tasks")
                                           .arg(ATitle)
                                           .arg(running)
                                           .arg(list.Count()));
}

// Schedule

void TDownLoaderTest::ScheduledHoursBegan() {
  // A limit of 0 changes no speed and saves nothing, so ScheduledHoursEnded finds
  // FLimitBeforeSchedule empty and restores nothing.
  const int limitKiB = FPreferences.Schedule.SpeedLimitKiB;
  if (limitKiB > 0) {
    // The overall limit in force is saved so the end of the hours can put it back.
    FLimitBeforeSchedule = FksMultiDownLoader->MaxSpeed();
    // KiB to bytes: 512 becomes 512 * 1024 = 524288.
    FksMultiDownLoader->SetMaxSpeed(int64_t{limitKiB} * 1024);
    ShowOptionsInEffect();
  }
  StartAllTasks();
}

void TDownLoaderTest::ScheduledHoursEnded() {
  // Tasks are stopped before the saved limit is restored.
  StopAllTasks();
  if (FLimitBeforeSchedule) {
    FksMultiDownLoader->SetMaxSpeed(*FLimitBeforeSchedule);
    FLimitBeforeSchedule.reset();
    ShowOptionsInEffect();
  }
}

// Clipboard

void TDownLoaderTest::OfferCopiedURL(const QString& AURL) {
  // Adds the task only when the confirmation answers true; FConfirmAddCopiedURL is set in
  // CreateDesktopServices.
  if (FConfirmAddCopiedURL(AURL)) AddTaskWithURL(AURL);
}

}  // namespace tarvik
