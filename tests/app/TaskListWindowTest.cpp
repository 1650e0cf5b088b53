// The task list at work on many tasks: selection, the admission queue's "Queued", the status
// filter, the keys, pasted blocks, folders by kind, and the states a restarted window shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/DownLoaderTest.h"
#include "app/KindFolders.h"
#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "platform/Registry.h"
#include "qtloop/MainThreadQueue.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

using test::Child;
using test::WaitUntil;
using testing::NginxServer;
using testing::TempDir;

// Bounds every wait in this file, and is also handed to SetTimeOut in the tests that download from
// a SilentServer.
constexpr int kWaitMs = 60000;

// Column indexes of the task list, in table order: colURL is 0, colProceed 1 and colStatus 5.
enum Column { colURL, colProceed, colSpeed, colElapsed, colRemained, colStatus, colProgress };

// Reads the whole file as raw bytes, so downloaded content compares byte for byte with what the
// server was given.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Returns the stored list's raw bytes, or an empty string when the settings key or its Data value
// does not exist yet.
std::string StoredBytes() {
  TRegistry registry;
  if (!registry.OpenKey(kSettingsKeyPath, false) || !registry.ValueExists("Data")) return {};
  const std::vector<uint8_t> data = registry.ReadBinaryData("Data");
  return std::string(data.begin(), data.end());
}

// Writes a hand-built list in place of the one the window stores, creating the key if needed. The
// ASSERT ends only this helper, not the calling test.
void StoreBytes(const std::string& bytes) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kSettingsKeyPath, true));
  registry.WriteBinaryData("Data", bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Prefixes the text with one byte holding its length, so "URL" becomes "\x03URL". The length has
// to fit in a char, so only texts shorter than 256 bytes keep a true length.
std::string ShortText(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

// A port that takes connections (the system completes them) and never answers: a download of
// it runs until it is stopped, which keeps it in the admission queue's count.
class SilentServer {
 public:
  // FPort must stay declared above FSocket. Members are initialized in declaration order, so FPort
  // already holds 0 when it is handed to ListenOnLoopback, and Url later reads FPort.
  SilentServer() : FSocket(testing::ListenOnLoopback(FPort, "silent server")) {}
  // Each test declares its SilentServer before its window, so the window and its downloads of this
  // port are destroyed before the socket closes.
  ~SilentServer() { close(FSocket); }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(FPort) + path;
  }

 private:
  uint16_t FPort = 0;
  int FSocket;
};

class TaskListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed English locale makes the expected size texts, such as "12.06 Kb" and "400.00 b", use
    // a dot for decimals.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Removes any list, window or kind-folder settings left by an earlier run, so the window opens
    // empty. Pointing XDG_DOWNLOAD_DIR at the temporary folder makes new tasks' files land where
    // the tests read them.
    ForgetSavedSettings();
    setenv("XDG_DOWNLOAD_DIR", FDownloads.Path().c_str(), 1);
  }
  void TearDown() override {
    // Cleared again after the test, because windows closed during it store their state under the
    // same key that the next test's window reads.
    ForgetSavedSettings();
    unsetenv("XDG_DOWNLOAD_DIR");
  }

  static void ForgetSavedSettings() {
    TRegistry registry;
    // There is nothing to delete when the key has never been created.
    if (!registry.OpenKey(kSettingsKeyPath, false)) return;
    for (const char* value : {"Data", "Window", "KindFolders"}) registry.DeleteValue(value);
  }

  std::unique_ptr<TDownLoaderTest> OpenWindow() {
    // Built with empty links. Stop confirmation always answers yes, so Stop and Stop All never
    // wait on a dialog, and rejected pasted lines are gathered into FRejected.
    auto window = std::make_unique<TDownLoaderTest>(TAppLinks{});
    window->SetConfirmStop([] { return true; });
    window->SetReportRejectedLines([this](const QStringList& lines) { FRejected << lines; });
    window->show();
    // Keys reach the window's shortcuts only in the active window.
    QApplication::setActiveWindow(window.get());
    return window;
  }

  static QTableWidget* List(const TDownLoaderTest& w) { return Child<QTableWidget>(w, "ListView"); }
  // A row or column without an item gives an empty string rather than a null dereference.
  static QString Cell(const TDownLoaderTest& w, int row, int column) {
    const QTableWidgetItem* cell = List(w)->item(row, column);
    return cell ? cell->text() : QString();
  }
  // Reads every row, hidden ones included, so a status filter that is still set does not change
  // the result.
  static QStringList Statuses(const TDownLoaderTest& w) {
    QStringList statuses;
    for (int row = 0; row < List(w)->rowCount(); ++row) statuses << Cell(w, row, colStatus);
    return statuses;
  }
  // Unlike Statuses, this skips the rows the status filter hides, which is how the filter tests
  // see the filter's effect.
  static QStringList ShownURLs(const TDownLoaderTest& w) {
    QStringList urls;
    for (int row = 0; row < List(w)->rowCount(); ++row)
      if (!List(w)->isRowHidden(row)) urls << Cell(w, row, colURL);
    return urls;
  }
  // Clears first, so the selection is exactly the given rows; the Rows flag widens each index to
  // its whole row.
  static void SelectRows(const TDownLoaderTest& w, const std::vector<int>& rows) {
    QItemSelectionModel* selection = List(w)->selectionModel();
    selection->clearSelection();
    for (const int row : rows)
      selection->select(List(w)->model()->index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Triggers the named action directly, without going through a menu or a shortcut.
  static void TriggerMenu(const TDownLoaderTest& w, const char* action) {
    Child<QAction>(w, action)->trigger();
  }
  // Returns the object name of the tab being shown, such as "tabTasks".
  static QString ActivePage(const TDownLoaderTest& w) {
    return Child<QTabWidget>(w, "PageControl")->currentWidget()->objectName();
  }
  // True once the downloader reports no busy task within kWaitMs, false if the wait runs out.
  static bool WaitIdle(const TDownLoaderTest& w) {
    return WaitUntil([&] { return !w.DownLoader().IsBusy(); }, kWaitMs);
  }

  // The temporary download folder that SetUp exports as XDG_DOWNLOAD_DIR.
  TempDir FDownloads{"downloads"};
  // Serves the main thread's message queue for the fixture's lifetime, so calls posted to it run
  // while a test waits in WaitUntil, as MainThreadQueueTest checks.
  TMainThreadQueueServer FQueueServer;
  // Lines passed to the rejected-lines callback, in arrival order, across every window the test
  // opens.
  QStringList FRejected;
};

// Beyond MaxStartedItems a started task waits, and its row says so until it runs or is stopped;
// DownLoad and Stop act on every selected row, never on one that is not selected.
TEST_F(TaskListTest, DownLoadAndStopActOnEverySelectedRowThroughTheQueue) {
  SilentServer silent;
  auto w = OpenWindow();
  // With one started item at a time, row 0 of the three selected rows runs and rows 1 and 2 wait
  // as "Queued". Row 3 is not selected and stays "Ready".
  w->DownLoader().SetMaxStartedItems(1);
  w->DownLoader().SetTimeOut(kWaitMs);
  for (const char* name : {"/a.bin", "/b.bin", "/c.bin", "/d.bin"})
    ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(silent.Url(name))));
  SelectRows(*w, {0, 1, 2});
  Child<QPushButton>(*w, "btnDownLoad")->click();
  EXPECT_TRUE(w->DownLoader().DownLoadList().Items(0)->IsBusy());
  EXPECT_EQ(Statuses(*w).mid(1), (QStringList{"Queued", "Queued", "Ready"}));
  // After the click, focus goes back to the list, so keys typed next act on the rows.
  EXPECT_EQ(QApplication::focusWidget(), List(*w));

  auto* filter = Child<QComboBox>(*w, "cmbStatusFilter");
  // "Queued" shows b and c, the two waiting tasks; "Active" shows only a, the one running.
  filter->setCurrentText("Queued");
  EXPECT_EQ(ShownURLs(*w), (QStringList{QString::fromStdString(silent.Url("/b.bin")),
                                        QString::fromStdString(silent.Url("/c.bin"))}));
  filter->setCurrentText("Active");
  EXPECT_EQ(ShownURLs(*w), QStringList{QString::fromStdString(silent.Url("/a.bin"))});
  // Back to All, so every row is visible for the selections that follow.
  filter->setCurrentText("All");

  // Stopping a waiting task takes it out of the queue; the running one goes on.
  SelectRows(*w, {1});
  Child<QPushButton>(*w, "btnStop")->click();
  // A task stopped before it ever ran goes back to "Ready", not "Stopped", and row 2 keeps
  // waiting.
  EXPECT_EQ(Statuses(*w)[1], "Ready");
  EXPECT_EQ(Statuses(*w)[2], "Queued");
  EXPECT_FALSE(w->DownLoader().IsQueued(w->DownLoader().DownLoadList().Items(1)));
  EXPECT_TRUE(w->DownLoader().DownLoadList().Items(0)->IsBusy());

  // The running task's end admits the one still waiting.
  SelectRows(*w, {0});
  Child<QPushButton>(*w, "btnStop")->click();
  // Stopping row 0 frees the single slot, which the queue gives to row 2, the only task still
  // waiting.
  EXPECT_TRUE(
      WaitUntil([&] { return w->DownLoader().DownLoadList().Items(2)->IsBusy(); }, kWaitMs));
  EXPECT_NE(Statuses(*w)[2], "Queued");
  TriggerMenu(*w, "actStopAll");
  EXPECT_TRUE(WaitIdle(*w));
  // Row 3 was never selected, so neither DownLoad nor the queue ever started it.
  EXPECT_FALSE(w->DownLoader().DownLoadList().Items(3)->IsBusy());
  EXPECT_EQ(Statuses(*w)[3], "Ready");
}

TEST_F(TaskListTest, CtrlAThenDeleteRemovesEverySelectedIdleTask) {
  SilentServer silent;
  auto w = OpenWindow();
  w->DownLoader().SetTimeOut(kWaitMs);
  for (const char* name : {"/a.bin", "/b.bin", "/c.bin"})
    ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(silent.Url(name))));
  // Row 1 starts. After Ctrl+A selects all three rows, Delete removes only the idle rows 0 and 2,
  // from both the table and the download list.
  SelectRows(*w, {1});
  Child<QPushButton>(*w, "btnDownLoad")->click();
  List(*w)->setFocus();
  QTest::keyClick(List(*w), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(List(*w)->selectionModel()->selectedRows().size(), 3);
  QTest::keyClick(List(*w), Qt::Key_Delete);
  // The running task stays.
  ASSERT_EQ(List(*w)->rowCount(), 1);
  EXPECT_EQ(Cell(*w, 0, colURL).toStdString(), silent.Url("/b.bin"));
  EXPECT_EQ(w->DownLoader().DownLoadList().Count(), 1);
}

// Start All takes every unfinished task of the list, the admission queue decides what runs;
// Remove Finished drops the done tasks and keeps their files.
TEST_F(TaskListTest, StartAllRunsTheUnfinishedAndRemoveFinishedKeepsTheFiles) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("one.bin", std::string(3000, 'a'));
  server.WriteFile("two.bin", std::string(5000, 'b'));
  auto w = OpenWindow();
  // With one slot, Start All leaves rows 1 and 2 "Queued" at once. missing.bin is not on the
  // server, so the server answers it with an error and that row ends "Failed".
  w->DownLoader().SetMaxStartedItems(1);
  for (const char* name : {"/one.bin", "/missing.bin", "/two.bin"})
    ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl(name))));
  TriggerMenu(*w, "actStartAll");
  EXPECT_EQ(Statuses(*w).mid(1), (QStringList{"Queued", "Queued"}));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Statuses(*w) == QStringList{"Done", "Failed", "Done"};
      },
      kWaitMs))
      << Statuses(*w).join(',').toStdString();
  ASSERT_TRUE(WaitIdle(*w));

  // A second Start All leaves the finished tasks alone and tries the failed one again.
  const size_t requests = server.AccessLog().size();
  TriggerMenu(*w, "actStartAll");
  ASSERT_TRUE(WaitIdle(*w));
  // nginx logs a request once it is done with it, which may be a moment after the client.
  ASSERT_TRUE(WaitUntil([&] { return server.AccessLog().size() > requests; }, kWaitMs));
  const std::vector<testing::NginxLoggedRequest> log = server.AccessLog();
  ASSERT_GT(log.size(), requests);
  for (size_t i = requests; i < log.size(); ++i)
    EXPECT_NE(log[i].RequestLine.find("missing.bin"), std::string::npos) << log[i].RequestLine;

  // Two rows are Done and one is Failed.
  Child<QComboBox>(*w, "cmbStatusFilter")->setCurrentText("Done");
  EXPECT_EQ(ShownURLs(*w).size(), 2);
  Child<QComboBox>(*w, "cmbStatusFilter")->setCurrentText("Failed");
  EXPECT_EQ(ShownURLs(*w), QStringList{QString::fromStdString(server.HttpUrl("/missing.bin"))});
  Child<QComboBox>(*w, "cmbStatusFilter")->setCurrentText("All");
  // Remove Finished drops the two Done rows and leaves the Failed one. The downloaded files stay
  // in the folder with their full contents.
  TriggerMenu(*w, "actRemoveFinished");
  ASSERT_EQ(List(*w)->rowCount(), 1);
  EXPECT_EQ(Cell(*w, 0, colStatus), "Failed");
  EXPECT_EQ(ReadFile(FDownloads.Path() / "one.bin"), std::string(3000, 'a'));
  EXPECT_EQ(ReadFile(FDownloads.Path() / "two.bin"), std::string(5000, 'b'));
}

// Each task shows after a restart what it was: done with its size and date, failed with its
// error, stopped, queued; a task that never ran stays ready and stores nothing new.
TEST_F(TaskListTest, ARestartedWindowShowsWhatEachTaskWas) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("done.bin", std::string(12345, 'd'));
  SilentServer silent;
  {
    auto w = OpenWindow();
    // With one slot, rows 0 and 1 finish first. Then row 2 runs against the silent server while
    // row 3 waits behind it, and row 4 is never started.
    w->DownLoader().SetMaxStartedItems(1);
    w->DownLoader().SetTimeOut(kWaitMs);
    for (const std::string& url :
         {server.HttpUrl("/done.bin"), server.HttpUrl("/gone.bin"), silent.Url("/stopped.bin"),
          silent.Url("/queued.bin"), silent.Url("/never.bin")})
      ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(url)));
    SelectRows(*w, {0, 1});
    Child<QPushButton>(*w, "btnDownLoad")->click();
    ASSERT_TRUE(WaitUntil(
        [&] {
          return Statuses(*w).mid(0, 2) == QStringList{"Done", "Failed"};
        },
        kWaitMs));
    ASSERT_TRUE(WaitIdle(*w));
    SelectRows(*w, {2, 3});
    Child<QPushButton>(*w, "btnDownLoad")->click();
    // This is an ASSERT because the restart below only checks a queued task if row 3 was still
    // waiting when the window closed.
    ASSERT_EQ(Statuses(*w)[3], "Queued");
    // The window goes while a download runs and another waits, as at a logout.
  }
  // A new window reads the list that the closed one stored under kSettingsKeyPath; SetUp cleared
  // that key only before the first window.
  auto w = OpenWindow();
  EXPECT_EQ(Statuses(*w), (QStringList{"Done", "Failed", "Stopped", "Queued", "Ready"}));
  // 12345 bytes / 1024 = 12.055..., which shows with two decimals as "12.06 Kb".
  EXPECT_EQ(Cell(*w, 0, colProceed).toStdString(), "12.06 Kb");
  const QString doneTip = List(*w)->item(0, colStatus)->toolTip();
  EXPECT_TRUE(doneTip.startsWith("Finished ")) << doneTip.toStdString();
  EXPECT_TRUE(doneTip.endsWith(", 12.06 Kb")) << doneTip.toStdString();
  // The server answers gone.bin with 404, and the failed row's tooltip keeps that code.
  EXPECT_TRUE(List(*w)->item(1, colStatus)->toolTip().contains("404"))
      << List(*w)->item(1, colStatus)->toolTip().toStdString();
  Child<QComboBox>(*w, "cmbStatusFilter")->setCurrentText("Queued");
  EXPECT_EQ(ShownURLs(*w), QStringList{QString::fromStdString(silent.Url("/queued.bin"))});

  // The task that never ran stored nothing beyond what the list always held.
  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(kSettingsKeyPath);
  ASSERT_EQ(stored.DownLoadList().Count(), 5);
  EXPECT_EQ(stored.DownLoadList().Items(4)->TaskState(), tkNone);
  const std::string bytes = StoredBytes();
  // The task that never ran has state tkNone, and that name must not appear as a length-prefixed
  // string in the stored bytes.
  EXPECT_EQ(bytes.find(ShortText("tkNone")), std::string::npos);
}

// A list that today's code stored (URL and file, nothing of how a task ended) reads as it
// always did: ready tasks, and the one with an unfinished file stopped with its bytes.
TEST_F(TaskListTest, AListStoredWithoutTaskStatesStillReads) {
  const std::string folder = FDownloads.Path().string();
  const std::string unfinished = folder + "/half.bin";
  {
    // An unfinished file of 1000 bytes, with a download state written beside it under the name
    // DownloadStateFileName gives.
    std::ofstream file(unfinished, std::ios::binary);
    file << std::string(1000, 'h');
  }
  TksDownloadState state;
  state.URL = "http://127.0.0.1:1/half.bin";
  state.Size = 1000;
  state.Segments = {{0, 1000, 400}};
  WriteDownloadState(DownloadStateFileName(unfinished), state);
  // A string holding one zero byte. std::string("\0") alone would be empty, because that
  // constructor stops at the first zero.
  const std::string end("\0", 1);
  // Builds one list item from length-prefixed names and values: its URL and its local file, with
  // nothing about how the task ended.
  const auto item = [&](const std::string& url, const std::string& file) {
    return "\x01" + ShortText("URL") + "\x06" + ShortText(url) + ShortText("LocalFile") + "\x06" +
           ShortText(file) + end;
  };
  // Written before any window opens, so the window below reads these bytes in place of a list of
  // its own.
  StoreBytes("TPF0" + ShortText("TksMultiDownLoader") + ShortText("") + ShortText("DownLoadList") +
             "\x0E" + item("http://127.0.0.1:1/new.bin", folder + "/new.bin") +
             item("http://127.0.0.1:1/half.bin", unfinished) + end + ShortText("LocalFolder") +
             "\x06" + ShortText(folder) + end + end);
  auto w = OpenWindow();
  EXPECT_EQ(Statuses(*w), (QStringList{"Ready", "Stopped"}));
  // The proceeded cell shows 400 bytes, not the file's 1000, so the stopped task's count comes
  // from the state stored beside the file rather than from the file's length.
  EXPECT_EQ(Cell(*w, 1, colProceed).toStdString(), "400.00 b");
}

TEST_F(TaskListTest, KeysOfTheListAndOfANewTask) {
  SilentServer silent;
  const QString url = QString::fromStdString(silent.Url("/k.bin"));
  // Each case names what it checks, gives the keys typed after Add, and states the row count and
  // tab page it expects.
  struct TCase {
    const char* Name;
    std::function<void(TDownLoaderTest&)> Keys;
    int Rows;
    const char* Page;
  };
  const std::vector<TCase> cases = {
      {"Enter in the URL field keeps the typed task and shows the list",
       [&](TDownLoaderTest& w) {
         QTest::keyClicks(Child<QLineEdit>(w, "edtURL"), url);
         QTest::keyClick(Child<QLineEdit>(w, "edtURL"), Qt::Key_Return);
       },
       1, "tabTasks"},
      {"Enter in an empty URL field leaves no blank task",
       [](TDownLoaderTest& w) { QTest::keyClick(Child<QLineEdit>(w, "edtURL"), Qt::Key_Return); },
       0, "tabTasks"},
      {"Escape drops the new task, even with a URL typed",
       [&](TDownLoaderTest& w) {
         QTest::keyClicks(Child<QLineEdit>(w, "edtURL"), url);
         QTest::keyClick(Child<QLineEdit>(w, "edtURL"), Qt::Key_Escape);
       },
       0, "tabTasks"},
      {"Escape on a blank new task leaves no Undefined row",
       [](TDownLoaderTest& w) { QTest::keyClick(Child<QLineEdit>(w, "edtUser"), Qt::Key_Escape); },
       0, "tabTasks"},
  };
  // Each case opens its own window and clicks Add so that a new task is being edited. It then
  // types its keys and checks the table, the download list, the page and focus.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto w = OpenWindow();
    Child<QPushButton>(*w, "btnAdd")->click();
    c.Keys(*w);
    EXPECT_EQ(List(*w)->rowCount(), c.Rows);
    EXPECT_EQ(w->DownLoader().DownLoadList().Count(), c.Rows);
    EXPECT_EQ(ActivePage(*w).toStdString(), c.Page);
    EXPECT_EQ(QApplication::focusWidget(), List(*w));
    // Closing the window stores its list, so settings are cleared here; otherwise the next case's
    // window would read that list back.
    w.reset();
    ForgetSavedSettings();
  }
}

TEST_F(TaskListTest, EnterAndTheShortcutsStartAndStopTheSelectedTasks) {
  SilentServer silent;
  auto w = OpenWindow();
  w->DownLoader().SetTimeOut(kWaitMs);
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(silent.Url("/a.bin"))));
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(silent.Url("/b.bin"))));
  const TksDownLoadList& tasks = w->DownLoader().DownLoadList();
  List(*w)->setFocus();
  SelectRows(*w, {0});
  // Enter on the list starts only the selected row 0; Ctrl+D then starts row 1.
  QTest::keyClick(List(*w), Qt::Key_Return);
  EXPECT_TRUE(tasks.Items(0)->IsBusy());
  EXPECT_FALSE(tasks.Items(1)->IsBusy());
  SelectRows(*w, {1});
  QTest::keyClick(List(*w), Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(tasks.Items(1)->IsBusy());
  SelectRows(*w, {0, 1});
  // Ctrl+T stops both. Tasks that had started end "Stopped", unlike a waiting task that is stopped
  // before it runs.
  QTest::keyClick(List(*w), Qt::Key_T, Qt::ControlModifier);
  EXPECT_TRUE(WaitIdle(*w));
  EXPECT_EQ(Statuses(*w), (QStringList{"Stopped", "Stopped"}));
  EXPECT_EQ(QApplication::focusWidget(), List(*w));
}

TEST_F(TaskListTest, LinesThatAreNoURLsAreListedNotDropped) {
  auto w = OpenWindow();
  w->AddTasksFromTexts({"http://127.0.0.1:1/a.bin", "  not a url ", "", "file:///etc/passwd",
                        "ftp://127.0.0.1:1/b.iso", "   "});
  EXPECT_EQ(List(*w)->rowCount(), 2);
  EXPECT_EQ(FRejected, (QStringList{"not a url", "file:///etc/passwd"}));
  FRejected.clear();
  // A call with no bad line does not invoke the reporter, so FRejected stays empty.
  w->AddTasksFromTexts({"https://127.0.0.1:1/c.bin", ""});
  EXPECT_TRUE(FRejected.isEmpty());
}

TEST_F(TaskListTest, FoldersByKindTakeNewTasksAndAreKept) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("clip.webm", std::string(2000, 'v'));
  const std::filesystem::path folder = FDownloads.Path();
  {
    // The first window adds before.mp4 while kind folders are off, then turns them on; the
    // restarted window must read that choice back.
    auto w = OpenWindow();
    ASSERT_TRUE(w->AddTaskWithURL("http://127.0.0.1:1/before.mp4"));
    Child<QCheckBox>(*w, "chkKindFolders")->setChecked(true);
  }
  auto w = OpenWindow();
  EXPECT_TRUE(Child<QCheckBox>(*w, "chkKindFolders")->isChecked());
  // Each new task goes into a folder chosen by its ending, whatever its case: MKV to Video, the
  // last ending gz to Archives, no ending to Other and deb to Programs.
  for (const char* url : {"http://127.0.0.1:1/film.MKV", "http://127.0.0.1:1/a.tar.gz",
                          "http://127.0.0.1:1/notes", "ftp://127.0.0.1:1/setup.deb"})
    ASSERT_TRUE(w->AddTaskWithURL(url));
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl("/clip.webm"))));
  const TksDownLoadList& tasks = w->DownLoader().DownLoadList();
  ASSERT_EQ(tasks.Count(), 6);
  // A task added before stays where it was.
  EXPECT_EQ(tasks.Items(0)->LocalFile(), (folder / "before.mp4").string());
  EXPECT_EQ(tasks.Items(1)->LocalFile(), (folder / "Video" / "film.MKV").string());
  EXPECT_EQ(tasks.Items(2)->LocalFile(), (folder / "Archives" / "a.tar.gz").string());
  EXPECT_EQ(tasks.Items(3)->LocalFile(), (folder / "Other" / "notes").string());
  EXPECT_EQ(tasks.Items(4)->LocalFile(), (folder / "Programs" / "setup.deb").string());
  // Downloading row 5 must leave the file, with its full content, in the Video subfolder.
  SelectRows(*w, {5});
  Child<QPushButton>(*w, "btnDownLoad")->click();
  ASSERT_TRUE(WaitUntil([&] { return Cell(*w, 5, colStatus) == "Done"; }, kWaitMs));
  EXPECT_EQ(ReadFile(folder / "Video" / "clip.webm"), std::string(2000, 'v'));
}

// True when the widget inherits one of the listed classes, checked by class name through Qt's
// meta-object system.
bool IsControl(const QWidget* widget) {
  for (const char* type :
       {"QLabel", "QLineEdit", "QAbstractSpinBox", "QAbstractButton", "QComboBox"})
    if (widget->inherits(type)) return true;
  return false;
}

// The controls added to the fixed pages sit in free space: none covers another.
TEST_F(TaskListTest, NoControlOfAPageCoversAnother) {
  auto w = OpenWindow();
  for (const char* pageName : {"tabTasks", "tabOptions"}) {
    QWidget* page = Child<QWidget>(*w, pageName);
    Child<QTabWidget>(*w, "PageControl")->setCurrentWidget(page);
    QList<QWidget*> controls;
    // The parts of a spin box or a combo box are not controls of the page.
    for (QWidget* control : page->findChildren<QWidget*>())
      if (control->isVisibleTo(page) && IsControl(control) && !IsControl(control->parentWidget()))
        controls << control;
    for (int i = 0; i < controls.size(); ++i) {
      for (int j = i + 1; j < controls.size(); ++j) {
        // Geometries are relative to the parent widget, so only controls that share a parent can
        // be compared.
        if (controls[i]->parentWidget() != controls[j]->parentWidget()) continue;
        EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
            << pageName << ": " << controls[i]->objectName().toStdString() << " ("
            << controls[i]->metaObject()->className() << ") and "
            << controls[j]->objectName().toStdString() << " ("
            << controls[j]->metaObject()->className() << ")";
      }
    }
  }
}

TEST(KindFolders, SortsByTheLastEndingWithListsTheUserEdits) {
  TKindFolders folders;
  // Extensions are split on commas, semicolons and spaces, stripped of "*." and ".", and
  // lowercased, so this text becomes "mp3 flac wav ogg".
  folders.SetExtensions("Music", "*.MP3, .flac;wav  ogg");
  EXPECT_EQ(folders.ExtensionsText("Music"), "mp3 flac wav ogg");
  struct TCase {
    const char* File;
    const char* Kind;
  };
  // Only the last ending counts, so movie.mp4.part is Other for "part". A name that is just a dot
  // and an ending stays Other, and talk.m4a is Other because no kind now lists m4a.
  for (const TCase& c : std::vector<TCase>{{"song.Mp3", "Music"},
                                           {"backup.tar.gz", "Archives"},
                                           {"movie.mp4.part", "Other"},
                                           {"README", "Other"},
                                           {".flac", "Other"},
                                           {"talk.m4a", "Other"},
                                           {"paper.pdf", "Documents"}}) {
    SCOPED_TRACE(c.File);
    EXPECT_EQ(folders.KindOf(c.File).toStdString(), c.Kind);
  }
  // A file inside the download folder moves into its kind's subfolder, with or without a trailing
  // slash on the folder. A file outside that folder is returned unchanged.
  EXPECT_EQ(folders.PlaceOf("/dl/", "/dl/song.mp3"), "/dl/Music/song.mp3");
  EXPECT_EQ(folders.PlaceOf("/dl", "/elsewhere/song.mp3"), "/elsewhere/song.mp3");

  folders.SetEnabled(true);
  // Reading the text back ignores an unknown kind and a line with no "=". It keeps the enabled
  // flag and the edited Music list, and Video keeps its default list.
  const TKindFolders read = TKindFolders::FromText(folders.ToText() + "Unknown=x\nbroken\n");
  EXPECT_TRUE(read.Enabled());
  EXPECT_EQ(read.ExtensionsText("Music"), "mp3 flac wav ogg");
  EXPECT_EQ(read.ExtensionsText("Video"), TKindFolders().ExtensionsText("Video"));
}

TEST(WindowProgram, HelpPrintsTheUsageAndStartsNoWindow) {
  TempDir output("help");
  // Runs the built program with --help and captures its output in a file.
  testing::ChildProcess help({TARVIK_PROGRAM, "--help"}, output.Path() / "out.txt");
  ASSERT_TRUE(help.Started());
  QTimer tick;
  tick.start(20);
  ASSERT_TRUE(WaitUntil([&] { return !help.Running(); }, kWaitMs));
  EXPECT_EQ(help.ExitStatus(), 0);
  const std::string text = ReadFile(output.Path() / "out.txt");
  // rfind starting at position 0 can only match at the start, so this checks that the output
  // begins with the usage line.
  EXPECT_EQ(text.rfind("Usage: tarvik [URL...]\n", 0), 0u) << text;
  EXPECT_NE(text.find("--help"), std::string::npos);
}

}  // namespace
}  // namespace tarvik
