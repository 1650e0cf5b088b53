// The window on the desktop: the schedule, the clipboard watch, the tray menu, the file manager,
// the look and the keyring.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimeEdit>
#include <memory>
#include <string>

#include "AppTestSupport.h"
#include "app/ClipboardWatcher.h"
#include "app/DownLoaderTest.h"
#include "app/Scheduler.h"
#include "app/TrayIcon.h"
#include "control/ksMultiDownLoader.h"
#include "desktop/FileManagerLink.h"
#include "desktop/SecretStore.h"
#include "platform/Registry.h"
#include "qtloop/MainThreadQueue.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/SessionBus.h"

namespace tarvik {
namespace {

using test::Child;
using test::WaitUntil;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultStep;
using testing::TempDir;

// The upper bound for each WaitUntil; a wait returns as soon as its condition holds.
constexpr int kWaitMs = 60000;

// A local date-time with zero seconds, as used by the schedule cases and the test clocks.
QDateTime At(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

// 2026-12-14 is a Monday.
TEST(ScheduleTest, HoursCoverTheChosenDaysAndRunOverMidnight) {
  // One moment checked against one schedule; Days is a mask built from DayBit values.
  struct TCase {
    const char* Name;
    QTime Start, Stop;
    unsigned Days;
    QDateTime Moment;
    bool Covered;
  };
  const unsigned monday = TSchedule::DayBit(Qt::Monday);
  const unsigned sunday = TSchedule::DayBit(Qt::Sunday);
  // The cases pin down the rules. The start minute is inside the hours and the stop minute is not.
  // Hours whose stop comes before their start run past midnight and belong to the day they began
  // on, so Monday at 5:59 is covered by Sunday's 23:00 to 6:00 but not by Monday's. Equal start
  // and stop cover the whole day.
  const TCase cases[] = {
      {"inside on a chosen day", QTime(1, 0), QTime(7, 0), monday, At(2026, 12, 14, 3, 0), true},
      {"start is inside", QTime(1, 0), QTime(7, 0), monday, At(2026, 12, 14, 1, 0), true},
      {"stop is outside", QTime(1, 0), QTime(7, 0), monday, At(2026, 12, 14, 7, 0), false},
      {"before the start", QTime(1, 0), QTime(7, 0), monday, At(2026, 12, 14, 0, 59), false},
      {"a day not chosen", QTime(1, 0), QTime(7, 0), sunday, At(2026, 12, 14, 3, 0), false},
      {"night hours begun on the chosen day", QTime(23, 0), QTime(6, 0), sunday,
       At(2026, 12, 13, 23, 30), true},
      {"night hours go on after midnight", QTime(23, 0), QTime(6, 0), sunday,
       At(2026, 12, 14, 5, 59), true},
      {"night hours that began on a day not chosen", QTime(23, 0), QTime(6, 0), monday,
       At(2026, 12, 14, 5, 0), false},
      {"night hours end at the stop", QTime(23, 0), QTime(6, 0), sunday, At(2026, 12, 14, 6, 0),
       false},
      {"equal times: the whole day", QTime(8, 0), QTime(8, 0), monday, At(2026, 12, 14, 0, 0),
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSchedule schedule;
    schedule.Enabled = true;
    schedule.StartAt = c.Start;
    schedule.StopAt = c.Stop;
    schedule.Days = c.Days;
    EXPECT_EQ(schedule.Covers(c.Moment), c.Covered);
    // Once the schedule is disabled, the same moment is never covered.
    schedule.Enabled = false;
    EXPECT_FALSE(schedule.Covers(c.Moment));
  }
}

// Only the edges act, each once, whatever the clock does in between.
TEST(ScheduleTest, TheSchedulerReportsEachEdgeOnce) {
  // This starts before the hours the steps below expect.
  QDateTime now = At(2026, 12, 14, 0, 30);
  // The clock reads now by reference, so each step moves time just by assigning to it.
  TScheduler scheduler([&] { return now; });
  QSignalSpy began(&scheduler, &TScheduler::HoursBegan);
  QSignalSpy ended(&scheduler, &TScheduler::HoursEnded);
  // Only Enabled is set; the steps expect the default hours to run from 1:00 to 7:00 and to
  // include Monday and the following Tuesday.
  TSchedule schedule;
  schedule.Enabled = true;
  scheduler.SetSchedule(schedule);
  // Began and Ended are running totals of the signals after each step. 1:00 fires began once, 4:00
  // adds nothing, 7:00 fires ended, 8:00 adds nothing, and the next day's 1:30 begins the hours
  // again although no check fell on that day's 1:00.
  const struct {
    QDateTime Moment;
    int Began, Ended;
  } steps[] = {
      {At(2026, 12, 14, 0, 59), 0, 0}, {At(2026, 12, 14, 1, 0), 1, 0},
      {At(2026, 12, 14, 4, 0), 1, 0},  {At(2026, 12, 14, 7, 0), 1, 1},
      {At(2026, 12, 14, 8, 0), 1, 1},  {At(2026, 12, 15, 1, 30), 2, 1},
  };
  for (const auto& step : steps) {
    now = step.Moment;
    scheduler.Check();
    EXPECT_EQ(began.count(), step.Began) << step.Moment.toString().toStdString();
    EXPECT_EQ(ended.count(), step.Ended) << step.Moment.toString().toStdString();
  }
  // Switched off inside the hours: they end.
  schedule.Enabled = false;
  // Disabling the schedule while inside the next day's hours counts as their end, which brings
  // ended to 2.
  scheduler.SetSchedule(schedule);
  EXPECT_EQ(ended.count(), 2);
}

// Each case shows a rule. Surrounding whitespace is ignored, and the type matches regardless of
// case and ahead of a query. A last path segment that merely equals a type name does not count. A
// file URL, text around the URL, several lines and empty text are never offered.
TEST(ClipboardWatcherTest, OnlyAURLOfAWatchedTypeIsOffered) {
  struct TCase {
    const char* Text;
    bool Offered;
  };
  const TCase cases[] = {
      {"https://example.org/files/tool-1.2.zip", true},
      {"  http://example.org/ISO/debian.ISO \n", true},
      {"ftp://example.org/pub/archive.tar.gz", true},
      {"https://example.org/get.zip?mirror=3", true},
      {"https://example.org/page.html", false},
      {"https://example.org/zip", false},
      {"file:///home/anna/a.zip", false},
      {"see https://example.org/a.zip", false},
      {"https://example.org/a.zip\nhttps://example.org/b.zip", false},
      {"", false},
  };
  TClipboardWatcher watcher(*QGuiApplication::clipboard());
  // Types are given without the dot.
  watcher.SetWatchedTypes({QStringLiteral("zip"), QStringLiteral("iso"), QStringLiteral("gz")});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(!watcher.WatchedURL(QString::fromUtf8(c.Text)).isEmpty(), c.Offered);
  }
}

class ComfortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetSavedSettings();
    setenv("XDG_DOWNLOAD_DIR", FDownloads.Path().c_str(), 1);
    // Clearing the clipboard keeps text from an earlier test from being offered to the new window.
    QGuiApplication::clipboard()->clear();
  }
  // The window's other tests start from no preferences either.
  void TearDown() override {
    ForgetSavedSettings();
    unsetenv("XDG_DOWNLOAD_DIR");
  }

  static void ForgetSavedSettings() {
    TRegistry registry;
    if (!registry.OpenKey(kSettingsKeyPath, false)) return;
    // Preferences is forgotten too, because the schedule and the other choices these tests change
    // are kept there.
    for (const char* value : {"Data", "Window", "Preferences"}) registry.DeleteValue(value);
  }

  // A null store opens the window without a keyring, which the last test relies on.
  std::unique_ptr<TDownLoaderTest> OpenWindow(std::unique_ptr<TSecretStore> store = nullptr) {
    auto window = std::make_unique<TDownLoaderTest>(TAppLinks{}, std::move(store));
    window->show();
    return window;
  }

  static QString Status(const TDownLoaderTest& w, int row) {
    // Column 5 holds the task's status text, and a missing cell reads as empty.
    const QTableWidgetItem* cell = Child<QTableWidget>(w, "ListView")->item(row, 5);
    return cell ? cell->text() : QString();
  }
  static TksDownLoadItem* Item(const TDownLoaderTest& w, int index) {
    return w.DownLoader().DownLoadList().Items(index);
  }
  // Tray actions are found by object name in the tray icon's menu; a missing tray or action fails
  // the test and returns null.
  static QAction* TrayAction(const TDownLoaderTest& w, const char* name) {
    auto* tray = w.findChild<TTrayIcon*>(QStringLiteral("TrayIcon"));
    EXPECT_NE(tray, nullptr);
    auto* action = tray ? tray->Menu().findChild<QAction*>(QLatin1String(name)) : nullptr;
    EXPECT_NE(action, nullptr) << name;
    return action;
  }

  // A resource that sends a little and then stalls, so that its task stays running.
  static std::string StallingResource(FaultHttpServer& server, const std::string& path) {
    // Every request stalls, the information request too: a file one connection fetches takes
    // its data from that first answer.
    server.SetResource(path,
                       FaultResource::Of(std::string(200000, 'x'), {FaultStep::StallAfter(1000)}));
    return server.Url(path);
  }

  TempDir FDownloads{"downloads"};
  TMainThreadQueueServer FQueueServer;
};

TEST_F(ComfortsTest, ScheduledHoursStartAndStopTheQueueWithTheirOwnLimit) {
  FaultHttpServer server;
  auto w = OpenWindow();
  // One minute before the hours set below, so nothing runs yet.
  QDateTime now = At(2026, 12, 14, 0, 59);
  w->SetClock([&] { return now; });
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(StallingResource(server, "/a.bin"))));
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(StallingResource(server, "/b.bin"))));
  // This is the user's own limit. The spin boxes are in KiB and the downloader's limit is in
  // bytes, so 500 becomes 512,000.
  Child<QSpinBox>(*w, "edtMaxSpeed")->setValue(500);
  Child<QTimeEdit>(*w, "tmeScheduleStart")->setTime(QTime(1, 0));
  Child<QTimeEdit>(*w, "tmeScheduleStop")->setTime(QTime(2, 0));
  Child<QSpinBox>(*w, "edtScheduleSpeed")->setValue(64);
  Child<QCheckBox>(*w, "chkSchedule")->setChecked(true);
  // Unticks days 2 to 7 and leaves only day 1, which the steps below expect to cover the Monday
  // the clock shows.
  for (int day = 2; day <= 7; ++day)
    Child<QCheckBox>(*w, QStringLiteral("chkScheduleDay%1").arg(day).toLatin1().constData())
        ->setChecked(false);
  auto* scheduler = w->findChild<TScheduler*>(QStringLiteral("Scheduler"));
  ASSERT_NE(scheduler, nullptr);
  EXPECT_FALSE(w->DownLoader().IsBusy());

  // At the start minute, one check starts both tasks and applies the schedule's limit, 64 × 1024 =
  // 65,536 bytes.
  now = At(2026, 12, 14, 1, 0);
  scheduler->Check();
  EXPECT_TRUE(Item(*w, 0)->IsBusy());
  EXPECT_TRUE(Item(*w, 1)->IsBusy());
  EXPECT_EQ(w->DownLoader().MaxSpeed(), 64 * 1024);

  // The stop minute lies outside the hours, so the check stops the queue and restores both the
  // user's limit and its spin box value.
  now = At(2026, 12, 14, 2, 0);
  scheduler->Check();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kWaitMs));
  EXPECT_EQ(Status(*w, 0), QStringLiteral("Stopped"));
  EXPECT_EQ(w->DownLoader().MaxSpeed(), 500 * 1024);
  EXPECT_EQ(Child<QSpinBox>(*w, "edtMaxSpeed")->value(), 500);

  // The schedule is kept with the window's preferences. With no day ticked, the clock of the
  // machine cannot start the hours in the window opened next.
  Child<QCheckBox>(*w, "chkScheduleDay1")->setChecked(false);
  // Closing the window saves the schedule with the preferences. The next window restores it but,
  // with no day ticked, stays on the user's limit.
  w.reset();
  w = OpenWindow();
  EXPECT_TRUE(Child<QCheckBox>(*w, "chkSchedule")->isChecked());
  EXPECT_EQ(Child<QTimeEdit>(*w, "tmeScheduleStart")->time(), QTime(1, 0));
  EXPECT_EQ(Child<QSpinBox>(*w, "edtScheduleSpeed")->value(), 64);
  EXPECT_FALSE(Child<QCheckBox>(*w, "chkScheduleDay1")->isChecked());
  EXPECT_EQ(w->DownLoader().MaxSpeed(), 500 * 1024);
}

// The limit of the hours is the schedule's, not the user's: a window closed inside them saves
// the user's own limit.
TEST_F(ComfortsTest, AWindowClosedInsideTheHoursKeepsTheUsersOwnLimit) {
  auto w = OpenWindow();
  // The clock stands at 3:00 on a Monday, inside the default hours, so enabling the schedule
  // applies its limit at once.
  w->SetClock([] { return At(2026, 12, 14, 3, 0); });
  Child<QSpinBox>(*w, "edtMaxSpeed")->setValue(300);
  Child<QSpinBox>(*w, "edtScheduleSpeed")->setValue(32);
  Child<QCheckBox>(*w, "chkSchedule")->setChecked(true);
  EXPECT_EQ(w->DownLoader().MaxSpeed(), 32 * 1024);
  // While inside the hours, the spin box also shows the schedule's limit.
  EXPECT_EQ(Child<QSpinBox>(*w, "edtMaxSpeed")->value(), 32);
  w.reset();

  // A fresh downloader reading the saved settings finds 300 KiB, the user's limit, not 32.
  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(kSettingsKeyPath);
  EXPECT_EQ(stored.MaxSpeed(), 300 * 1024);
}

TEST_F(ComfortsTest, ACopiedURLOfAWatchedTypeIsOfferedOnlyWhileWatching) {
  auto w = OpenWindow();
  QStringList offered;
  // This decides what the confirmation answers; it is switched to false before the last URL to
  // produce a declined offer.
  bool accept = true;
  w->SetConfirmAddCopiedURL([&](const QString& url) {
    offered << url;
    return accept;
  });
  QClipboard& clipboard = *QGuiApplication::clipboard();
  // Copied before watching is switched on, so it is neither offered nor added.
  clipboard.setText(QStringLiteral("https://example.org/before.zip"));
  EXPECT_TRUE(offered.isEmpty()) << "watching is off by default";
  EXPECT_FALSE(Child<QCheckBox>(*w, "chkWatchClipboard")->isChecked());

  Child<QCheckBox>(*w, "chkWatchClipboard")->setChecked(true);
  // Of the four copies, only the .zip (offered once although copied twice) and the .iso reach the
  // confirmation, because a page is not a watched type.
  clipboard.setText(QStringLiteral("https://example.org/page.html"));
  clipboard.setText(QStringLiteral("https://example.org/tool.zip"));
  clipboard.setText(QStringLiteral("https://example.org/tool.zip"));
  accept = false;
  clipboard.setText(QStringLiteral("https://example.org/disc.iso"));
  EXPECT_EQ(offered, (QStringList{QStringLiteral("https://example.org/tool.zip"),
                                  QStringLiteral("https://example.org/disc.iso")}));
  // Only the accepted URL became a task; the declined one was offered but not added.
  ASSERT_EQ(w->DownLoader().DownLoadList().Count(), 1);
  EXPECT_EQ(Item(*w, 0)->URL(), "https://example.org/tool.zip");

  Child<QCheckBox>(*w, "chkWatchClipboard")->setChecked(false);
  // With watching switched off again, nothing more is offered.
  clipboard.setText(QStringLiteral("https://example.org/after.zip"));
  EXPECT_EQ(offered.size(), 2);
}

TEST_F(ComfortsTest, TheTrayMenuAddsStartsStopsAndExits) {
  FaultHttpServer server;
  auto w = OpenWindow();
  const QString url = QString::fromStdString(StallingResource(server, "/tray.bin"));
  // The tray's add action takes its URL from the clipboard.
  QGuiApplication::clipboard()->setText(url);
  TrayAction(*w, "actTrayAddFromClipboard")->trigger();
  ASSERT_EQ(w->DownLoader().DownLoadList().Count(), 1);
  EXPECT_EQ(Item(*w, 0)->URL(), url.toStdString());

  auto* tray = w->findChild<TTrayIcon*>(QStringLiteral("TrayIcon"));
  TrayAction(*w, "actTrayStartAll")->trigger();
  EXPECT_TRUE(Item(*w, 0)->IsBusy());
  // The tooltip is polled rather than read at once: one running task shows as "1 running", and no
  // tasks as "no downloads".
  ASSERT_TRUE(
      WaitUntil([&] { return tray->ToolTip().contains(QStringLiteral("1 running")); }, kWaitMs))
      << tray->ToolTip().toStdString();
  TrayAction(*w, "actTrayStopAll")->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kWaitMs));
  EXPECT_EQ(Status(*w, 0), QStringLiteral("Stopped"));
  EXPECT_TRUE(
      WaitUntil([&] { return tray->ToolTip().contains(QStringLiteral("no downloads")); }, kWaitMs))
      << tray->ToolTip().toStdString();

  QSignalSpy closed(w.get(), &TDownLoaderTest::Closed);
  // The window is hidden first so that the show action can be seen to bring it back.
  w->hide();
  TrayAction(*w, "actTrayShow")->trigger();
  EXPECT_TRUE(w->isVisible());
  // Exit emits Closed exactly once and leaves the window hidden.
  TrayAction(*w, "actTrayExit")->trigger();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(w->isVisible());
}

// Without a tray on the desktop (as offscreen), "Close to tray" cannot hide the window where no
// one could bring it back: closing ends the program as before.
TEST_F(ComfortsTest, WithoutATrayClosingEndsTheProgramAsBefore) {
  // The offscreen platform reports no tray, and this case depends on that.
  ASSERT_FALSE(TTrayIcon::IsTrayAvailable());
  auto w = OpenWindow();
  Child<QCheckBox>(*w, "chkCloseToTray")->setChecked(true);
  QSignalSpy closed(w.get(), &TDownLoaderTest::Closed);
  // The close is accepted and Closed is emitted despite the close-to-tray choice.
  EXPECT_TRUE(w->close());
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(ComfortsTest, AFolderNoProgramCouldShowIsToldToTheUser) {
  auto w = OpenWindow();
  QStringList reported;
  // Errors are collected here instead of being shown.
  w->SetReportError([&](const QString& text) { reported << text; });
  QStringList opened;
  // A bus connection that never connected: no file manager; the folder fails to open too.
  w->SetFileManagerLink(std::make_unique<TFileManagerLink>(
      QDBusConnection(QStringLiteral("tarvik-test-no-bus")), [&](const QString& folder) {
        // Records the folder and returns false, as if no program could open it.
        opened << folder;
        return false;
      }));
  ASSERT_TRUE(w->AddTaskWithURL(QStringLiteral("https://example.org/report.pdf")));
  // The task's local file, which the error message must name.
  const QString file = QString::fromStdString(Item(*w, 0)->LocalFile());
  Child<QAction>(*w, "actOpenFolder")->trigger();
  // The fallback is asked to open the download folder, the folder holding the task's file.
  EXPECT_EQ(opened, QStringList{QString::fromStdString(FDownloads.Path().string())});
  ASSERT_EQ(reported.size(), 1);
  EXPECT_TRUE(reported[0].contains(file)) << reported[0].toStdString();
}

// The colour the Progress cell of a task with nothing done shows.
QColor EmptyProgressColour(TDownLoaderTest& w) {
  auto* list = Child<QTableWidget>(w, "ListView");
  // Row 0, column 6 is the Progress cell of the only task.
  const QRect cell = list->visualRect(list->model()->index(0, 6));
  const QImage image = list->viewport()->grab(cell).toImage();
  // The centre pixel lies inside the cell, away from its border.
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_F(ComfortsTest, TheDarkSkinIsAChoiceAndEmptyProgressCellsTakeTheListsColour) {
  auto w = OpenWindow();
  ASSERT_TRUE(w->AddTaskWithURL(QStringLiteral("https://example.org/empty.bin")));
  auto* dark = Child<QCheckBox>(*w, "chkDarkSkin");
  // The offscreen desktop asks for no dark colours.
  EXPECT_FALSE(dark->isChecked());
  // Lightness runs from 0 to 255; above 128 counts as light and below as dark.
  EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);

  // Ticking the box changes the application palette at once, including the list's base colour.
  dark->setChecked(true);
  const QColor base = Child<QTableWidget>(*w, "ListView")->palette().color(QPalette::Base);
  EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
  EXPECT_LT(base.lightness(), 128);
  // A task with no progress shows the list's base colour in its Progress cell.
  EXPECT_EQ(EmptyProgressColour(*w).rgb(), base.rgb());

  w.reset();
  // The dark choice is kept for the next window, and unticking it brings the light palette back.
  w = OpenWindow();
  EXPECT_TRUE(Child<QCheckBox>(*w, "chkDarkSkin")->isChecked());
  Child<QCheckBox>(*w, "chkDarkSkin")->setChecked(false);
  EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
}

// What the stored list holds for a task's password, read as another program reads it.
std::string StoredTaskPassword() {
  // A downloader with no window and no keyring reads the stored list, as another program would.
  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(kSettingsKeyPath);
  // "?" stands for an empty list, so it cannot be mistaken for an empty password.
  return stored.DownLoadList().Count() > 0 ? stored.DownLoadList().Items(0)->Password() : "?";
}

std::string StoredProxyPassword() {
  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(kSettingsKeyPath);
  return stored.HttpProxySettings().Password();
}

// A list with its passwords in the private file, as the program wrote it so far.
void WriteListWithPasswords(const std::string& url) {
  // A downloader without a keyring writes the passwords into the stored list itself.
  TksMultiDownLoader old(nullptr);
  TksDownLoadItem* item = old.DownLoadList().Add();
  item->SetURL(url);
  item->SetUserName("anna");
  item->SetPassword("task secret");
  old.HttpProxySettings().SetServer("proxy.example");
  old.HttpProxySettings().SetUserName("bert");
  old.HttpProxySettings().SetPassword("proxy secret");
  old.WriteRegistry(kSettingsKeyPath);
}

TEST_F(ComfortsTest, PasswordsMoveFromThePrivateFileToARealKeyringAndComeBack) {
  // The test is skipped where no keyring session can be started.
  if (!testing::SharedKeyringSession()) GTEST_SKIP() << "gnome-keyring or dbus-daemon is missing";
  ASSERT_TRUE(TDesktopKeyring::IsReachable());
  const std::string url = "https://example.org/private/keyring.bin";
  WriteListWithPasswords(url);

  // Opening with the keyring moves the passwords into it: the page names the keyring, and the task
  // and the proxy still have their passwords.
  auto w = OpenWindow(std::make_unique<TDesktopKeyring>());
  EXPECT_TRUE(Child<QLabel>(*w, "lblPasswordPlace")->text().contains(QStringLiteral("keyring")));
  EXPECT_EQ(Item(*w, 0)->Password(), "task secret");
  EXPECT_EQ(Child<QLineEdit>(*w, "edtProxyPassword")->text(), QStringLiteral("proxy secret"));
  w.reset();

  // After closing, the stored list holds empty passwords and the keyring holds them under kind,
  // address and user. The proxy address gains port 8080 although only the server name was set.
  EXPECT_EQ(StoredTaskPassword(), "");
  EXPECT_EQ(StoredProxyPassword(), "");
  TDesktopKeyring keyring;
  EXPECT_EQ(keyring.Lookup({"task", url, "anna"}), "task secret");
  EXPECT_EQ(keyring.Lookup({"http-proxy", "proxy.example:8080", "bert"}), "proxy secret");

  w = OpenWindow(std::make_unique<TDesktopKeyring>());
  EXPECT_EQ(Item(*w, 0)->Password(), "task secret");
  EXPECT_EQ(w->DownLoader().HttpProxySettings().Password(), "proxy secret");
  // A password the user clears does not come back from the keyring.
  Item(*w, 0)->SetPassword("");
  // Closing after the password was cleared deletes the task's keyring entry, so the next window's
  // task has no password.
  w.reset();
  EXPECT_EQ(keyring.Lookup({"task", url, "anna"}), std::nullopt);
  w = OpenWindow(std::make_unique<TDesktopKeyring>());
  EXPECT_EQ(Item(*w, 0)->Password(), "");
  w.reset();
  // Removes the proxy entry so that no entry from this test stays in the shared keyring.
  keyring.Clear({"http-proxy", "proxy.example:8080", "bert"});
}

TEST_F(ComfortsTest, WithoutAKeyringPasswordsStayInThePrivateFileAndThePageSaysSo) {
  const std::string url = "https://example.org/private/file.bin";
  WriteListWithPasswords(url);
  // With no store, the page names the private file and its path, and closing writes the passwords
  // back into the stored list.
  auto w = OpenWindow(nullptr);
  auto* place = Child<QLabel>(*w, "lblPasswordPlace");
  EXPECT_TRUE(place->text().contains(QStringLiteral("private file")))
      << place->text().toStdString();
  EXPECT_TRUE(place->toolTip().contains(QStringLiteral("/Software/orreltools/Tarvik/Data")));
  EXPECT_EQ(Item(*w, 0)->Password(), "task secret");
  w.reset();
  EXPECT_EQ(StoredTaskPassword(), "task secret");
  EXPECT_EQ(StoredProxyPassword(), "proxy secret");
}

}  // namespace
}  // namespace tarvik
