#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/DownLoaderTest.h"
#include "app/SingleInstance.h"
#include "app/TextFormats.h"
#include "control/ksMultiDownLoader.h"
#include "platform/Registry.h"
#include "progress/ksProgressBar.h"
#include "qtloop/MainThreadQueue.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"
#include "support/QtTestApplication.h"
#include "support/SanitizerReports.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using test::Child;
using test::WaitUntil;
using testing::ChildProcess;
using testing::NginxServer;
using testing::SanitizerReportIn;
using testing::TempDir;

constexpr int kTransferTimeoutMs = 60000;

enum Column { colURL, colProceed, colSpeed, colElapsed, colRemained, colStatus, colProgress };

std::string RandomBytes(size_t size) {
  std::mt19937 generator(12345);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The URLs of the stored task list, as another program reads it.
std::vector<std::string> StoredURLs() {
  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(kSettingsKeyPath);
  std::vector<std::string> urls;
  for (int i = 0; i < stored.DownLoadList().Count(); ++i)
    urls.push_back(stored.DownLoadList().Items(i)->URL());
  return urls;
}

std::filesystem::path StoredValue(const char* name) {
  return std::filesystem::path(TRegistry::RootFolder()) / "Software/orreltools/Tarvik" / name;
}

// How many descriptors of this process have the file open.
int DescriptorsOpenOn(const std::filesystem::path& file) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;
    if (std::filesystem::read_symlink(entry.path(), gone) == file) ++count;
  }
  return count;
}

// Receives what the window hands to the desktop to open, instead of a browser.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> Opened;

 public slots:
  void open(const QUrl& url) { Opened << url; }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ForgetSavedSettings();
    setenv("XDG_DOWNLOAD_DIR", FDownloads.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_DOWNLOAD_DIR"); }

  static void ForgetSavedSettings() {
    TRegistry registry;
    if (!registry.OpenKey(kSettingsKeyPath, false)) return;
    registry.DeleteValue("Data");
    registry.DeleteValue("Window");
  }

  std::unique_ptr<TDownLoaderTest> OpenWindow(const TAppLinks& links = {}) {
    auto window = std::make_unique<TDownLoaderTest>(links);
    window->show();
    return window;
  }

  static QTableWidget* List(const TDownLoaderTest& w) { return Child<QTableWidget>(w, "ListView"); }
  static QString Cell(const TDownLoaderTest& w, int row, int column) {
    const QTableWidgetItem* cell = List(w)->item(row, column);
    return cell ? cell->text() : QString();
  }
  static QString ActivePage(const TDownLoaderTest& w) {
    return Child<QTabWidget>(w, "PageControl")->currentWidget()->objectName();
  }
  static void Click(const TDownLoaderTest& w, const char* button) {
    Child<QPushButton>(w, button)->click();
  }
  static bool IsEnabled(const TDownLoaderTest& w, const char* control) {
    return Child<QWidget>(w, control)->isEnabled();
  }
  static void SelectRow(const TDownLoaderTest& w, int row) { List(w)->selectRow(row); }

  // Add New..., then the URL typed key by key.
  static void AddTask(TDownLoaderTest& w, const std::string& url) {
    Click(w, "btnAdd");
    QTest::keyClicks(Child<QLineEdit>(w, "edtURL"), QString::fromStdString(url));
  }

  static bool WaitForStatus(const TDownLoaderTest& w, int row, const char* status) {
    return WaitUntil([&] { return Cell(w, row, colStatus) == QLatin1String(status); },
                     kTransferTimeoutMs);
  }

  TempDir FDownloads{"downloads"};
  TMainThreadQueueServer FQueueServer;
};

TEST_F(WindowTest, ANewTaskIsUndefinedUntilAURLIsTyped) {
  auto w = OpenWindow();
  EXPECT_EQ(ActivePage(*w), "tabTasks");
  Click(*w, "btnAdd");
  EXPECT_EQ(ActivePage(*w), "tabDetails");
  ASSERT_EQ(List(*w)->rowCount(), 1);
  EXPECT_EQ(Cell(*w, 0, colURL), "Undefined");
  EXPECT_EQ(Cell(*w, 0, colStatus), "Ready");
  EXPECT_TRUE(IsEnabled(*w, "btnCancel"));

  auto* url = Child<QLineEdit>(*w, "edtURL");
  QTest::keyClicks(url, "   ");
  EXPECT_EQ(Cell(*w, 0, colURL), "Undefined");
  url->clear();
  const std::string typed = "http://joe:secret@127.0.0.1:1/dir/file.bin";
  QTest::keyClicks(url, QString::fromStdString(typed));
  EXPECT_EQ(Cell(*w, 0, colURL).toStdString(), typed);
  EXPECT_EQ(Child<QLineEdit>(*w, "edtUser")->text(), "joe");
  EXPECT_EQ(Child<QLineEdit>(*w, "edtPassword")->text(), "secret");
  EXPECT_EQ(Child<QLineEdit>(*w, "edtFile")->text().toStdString(),
            (FDownloads.Path() / "file.bin").string());
  // The typed URL was a change of the task: it is no longer new, so Cancel keeps it.
  EXPECT_FALSE(IsEnabled(*w, "btnCancel"));
  Click(*w, "btnCancel");
  EXPECT_EQ(List(*w)->rowCount(), 1);
}

// A query does not name the file: the last path segment does, and the data arrives there.
TEST_F(WindowTest, AURLWithAQueryIsSavedUnderItsLastPathSegment) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string content = RandomBytes(20000);
  server.WriteFile("get.php", content);

  auto w = OpenWindow();
  AddTask(*w, server.HttpUrl("/get.php?id=7"));
  const std::string expected = (FDownloads.Path() / "get.php").string();
  EXPECT_EQ(Child<QLineEdit>(*w, "edtFile")->text().toStdString(), expected);
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Done")) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  EXPECT_EQ(ReadFile(expected), content);
}

TEST_F(WindowTest, CancelRemovesOnlyTheTaskJustAdded) {
  auto w = OpenWindow();
  AddTask(*w, "http://127.0.0.1:1/kept.bin");
  Click(*w, "btnAdd");
  ASSERT_EQ(List(*w)->rowCount(), 2);
  Click(*w, "btnCancel");
  EXPECT_EQ(ActivePage(*w), "tabTasks");
  ASSERT_EQ(List(*w)->rowCount(), 1);
  EXPECT_EQ(w->DownLoader().DownLoadList().Count(), 1);
  EXPECT_EQ(Cell(*w, 0, colURL), "http://127.0.0.1:1/kept.bin");
}

TEST_F(WindowTest, DetailFieldsWriteIntoTheSelectedTask) {
  auto w = OpenWindow();
  AddTask(*w, "http://127.0.0.1:1/a.bin");
  TksDownLoadItem* item = w->DownLoader().DownLoadList().Items(0);
  QTest::keyClicks(Child<QLineEdit>(*w, "edtUser"), "ann");
  QTest::keyClicks(Child<QLineEdit>(*w, "edtPassword"), "pw");
  auto* file = Child<QLineEdit>(*w, "edtFile");
  file->clear();
  QTest::keyClicks(file, "/tmp/elsewhere.bin");
  Child<QSpinBox>(*w, "edtThreadCount")->setValue(7);
  Child<QComboBox>(*w, "FcmbPriority")->setCurrentIndex(ppHigher);
  EXPECT_EQ(item->UserName(), "ann");
  EXPECT_EQ(item->Password(), "pw");
  EXPECT_EQ(item->LocalFile(), "/tmp/elsewhere.bin");
  EXPECT_EQ(item->ThreadCount(), 7);
  EXPECT_EQ(item->Priority(), ppHigher);
  EXPECT_EQ(Child<QLineEdit>(*w, "edtPassword")->echoMode(), QLineEdit::Password);
}

TEST_F(WindowTest, DownloadEndsDoneWithSizeAndSuccessColouredBar) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string content = RandomBytes(300000);
  server.WriteFile("file.bin", content);

  auto w = OpenWindow();
  AddTask(*w, server.HttpUrl("/file.bin"));
  Click(*w, "btnGetInfo");
  auto* info = Child<QPlainTextEdit>(*w, "memInfo");
  EXPECT_TRUE(WaitUntil([&] { return info->toPlainText().contains("Size"); }, kTransferTimeoutMs));
  EXPECT_TRUE(info->toPlainText().startsWith("Resource "));
  EXPECT_TRUE(info->toPlainText().contains("Size 300,000.00 Bytes"))
      << info->toPlainText().toStdString();
  EXPECT_FALSE(info->toPlainText().contains("Compressed"));

  ASSERT_TRUE(WaitUntil([&] { return IsEnabled(*w, "btnDownload1"); }, kTransferTimeoutMs));
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Done")) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  TksDownLoadItem* item = w->DownLoader().DownLoadList().Items(0);
  EXPECT_EQ(ReadFile(item->LocalFile()), content);
  EXPECT_EQ(Cell(*w, 0, colProceed), GetBytesText(300000));
  EXPECT_EQ(Cell(*w, 0, colProceed), "292.97 Kb");
  EXPECT_TRUE(Cell(*w, 0, colSpeed).endsWith(" Kb/s") || Cell(*w, 0, colSpeed).endsWith(" Mb/s"));

  // The first row inside the bar's frame belongs to the total band, lit by the 3D shading.
  Child<QTabWidget>(*w, "PageControl")->setCurrentIndex(0);
  QTableWidget* list = List(*w);
  const QRect cell = list->visualRect(list->model()->index(0, colProgress));
  const QImage picture = list->viewport()->grab().toImage();
  TksProgressBar reference;
  const TColor lit = ShiftColor(reference.Colors().TotalColors().StatusSuccess(), 30);
  for (int x = cell.left() + 1; x < cell.left() + cell.width() - 2; ++x) {
    const QRgb pixel = picture.pixel(x, cell.top() + 1);
    ASSERT_EQ(RGB(qRed(pixel), qGreen(pixel), qBlue(pixel)), lit) << "column " << x - cell.left();
  }

  // A restart shows the task as it ended, with its size.
  w.reset();
  auto reopened = OpenWindow();
  ASSERT_EQ(List(*reopened)->rowCount(), 1);
  EXPECT_EQ(Cell(*reopened, 0, colStatus), "Done");
  EXPECT_EQ(Cell(*reopened, 0, colProceed), "292.97 Kb");
}

// The fewest bytes an item's segments held at any change of them: a transfer that starts over
// drops its segments and shows zero; one that resumes never goes below what it had.
class TLowestProgress : public TksControlNotifier {
 public:
  TLowestProgress(TksCustomInternetControl* AControl, TksInternetItem* AItem)
      : TksControlNotifier(AControl),
        FItem(AItem),
        FLowest(AItem->ResourceState().BytesProceed()) {}
  void ResourceStateChanged(TksInternetItem* Item) override {
    if (Item == FItem) FLowest = std::min(FLowest, Item->ResourceState().BytesProceed());
  }
  int64_t Lowest() const { return FLowest; }

 private:
  TksInternetItem* FItem;
  int64_t FLowest;
};

TEST_F(WindowTest, StopShowsStoppedAndDownLoadResumes) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string content = RandomBytes(600000);
  server.WriteFile("big.bin", content);

  auto w = OpenWindow();
  AddTask(*w, server.HttpUrl("/slow/big.bin"));
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitUntil([&] { return !Cell(*w, 0, colProceed).isEmpty(); }, kTransferTimeoutMs));
  EXPECT_TRUE(IsEnabled(*w, "btnStop1"));
  EXPECT_FALSE(IsEnabled(*w, "btnDownload1"));
  EXPECT_FALSE(IsEnabled(*w, "edtURL"));
  Click(*w, "btnStop1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Stopped")) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return IsEnabled(*w, "btnDownload1"); }, kTransferTimeoutMs));
  TksDownLoadItem* item = w->DownLoader().DownLoadList().Items(0);
  const int64_t doneBeforeResume = item->ResourceState().BytesProceed();
  EXPECT_GT(doneBeforeResume, 0);
  EXPECT_LT(doneBeforeResume, static_cast<int64_t>(content.size()));

  TLowestProgress progress(&w->DownLoader(), item);
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Done")) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  EXPECT_EQ(ReadFile(item->LocalFile()), content);
  EXPECT_GE(progress.Lowest(), doneBeforeResume) << "the transfer started over";
}

// The program ended in the middle of a download: opened again, the window shows the task as
// stopped with the bytes it has, and DownLoad fetches only the rest.
TEST_F(WindowTest, AnUnfinishedTaskIsStoppedAfterARestartAndResumes) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string content = RandomBytes(600000);
  server.WriteFile("big.bin", content);
  int64_t doneBeforeRestart = 0;
  int segments = 0;
  // The requests that continue each unfinished segment begin with these.
  std::vector<std::string> restRanges;
  {
    auto w = OpenWindow();
    AddTask(*w, server.HttpUrl("/slow/big.bin"));
    Click(*w, "btnDownload1");
    // Every segment has some data, so the rest of each is a range the first run never asked.
    const TksResourceStateList& state = w->DownLoader().DownLoadList().Items(0)->ResourceState();
    const auto everySegmentBegun = [&] {
      for (int i = 0; i < state.Count(); ++i)
        if (state.Items(i)->BytesProceed() == 0) return false;
      return state.Count() > 0;
    };
    ASSERT_TRUE(WaitUntil(everySegmentBegun, kTransferTimeoutMs));
    Click(*w, "btnStop1");
    ASSERT_TRUE(WaitForStatus(*w, 0, "Stopped")) << Cell(*w, 0, colStatus).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
    doneBeforeRestart = state.BytesProceed();
    segments = state.Count();
    for (int i = 0; i < segments; ++i) {
      const TksResourceStateItem* segment = state.Items(i);
      if (segment->BytesProceed() < segment->BytesToProceed())
        restRanges.push_back(
            "bytes=" + std::to_string(segment->ResourcePos() + segment->BytesProceed()) + "-");
    }
    EXPECT_TRUE(w->close());
  }
  ASSERT_GT(doneBeforeRestart, 0);
  // nginx logs the requests the stop cut off once it notices, and is then done with their
  // connections; from then on what it logs belongs to the second run.
  ASSERT_TRUE(testing::WaitUntil([&] {
    return testing::ServerConnectionsOpen(server.HttpPort()) == 0;
  })) << "nginx still serves the first run";
  const size_t loggedBefore = server.AccessLog().size();

  auto w = OpenWindow();
  ASSERT_EQ(List(*w)->rowCount(), 1);
  EXPECT_EQ(Cell(*w, 0, colStatus), "Stopped");
  EXPECT_EQ(Cell(*w, 0, colProceed), GetBytesText(static_cast<double>(doneBeforeRestart)));
  TksDownLoadItem* item = w->DownLoader().DownLoadList().Items(0);
  EXPECT_EQ(item->ResourceState().BytesProceed(), doneBeforeRestart);
  EXPECT_EQ(item->ResourceState().Count(), segments);

  SelectRow(*w, 0);
  TLowestProgress progress(&w->DownLoader(), item);
  Click(*w, "btnDownLoad");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Done")) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  EXPECT_TRUE(ReadFile(item->LocalFile()) == content);
  EXPECT_GE(progress.Lowest(), doneBeforeRestart) << "the transfer started over";
  EXPECT_FALSE(item->HasUnfinishedFile());

  // The second run's data requests: each segment's rest may come in several pieces, the first
  // of which begins where the segment stopped. nginx logs a request once it is done with it,
  // which brings no event to wait on: its log is looked at again and again, for a bounded time.
  const auto dataRequests = [&] {
    const std::vector<testing::NginxLoggedRequest> log = server.AccessLog();
    std::vector<testing::NginxLoggedRequest> found;
    for (size_t i = loggedBefore; i < log.size(); ++i)
      if (log[i].Range != "-") found.push_back(log[i]);
    return found;
  };
  const auto bytesSent = [](const std::vector<testing::NginxLoggedRequest>& requests) {
    int64_t sent = 0;
    for (const testing::NginxLoggedRequest& request : requests) sent += request.BytesSent;
    return sent;
  };
  const int64_t missing = static_cast<int64_t>(content.size()) - doneBeforeRestart;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (bytesSent(dataRequests()) < missing && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<testing::NginxLoggedRequest> requests = dataRequests();
  for (const std::string& range : restRanges) {
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [&](const testing::NginxLoggedRequest& request) {
                              return request.Range.rfind(range, 0) == 0;
                            }))
        << range;
  }
  const int64_t sent = bytesSent(requests);
  // Heads included, which take well below a kilobyte each.
  EXPECT_GE(sent, missing);
  std::string listed;
  for (const testing::NginxLoggedRequest& request : requests)
    listed += request.Range + ": " + std::to_string(request.BytesSent) + "\n";
  EXPECT_LE(sent, missing + static_cast<int64_t>(requests.size()) * 1024) << listed;
}

// Typing another output folder, key by key, must not cost a stopped task its resumable progress:
// that task keeps its file and segments and resumes there, while a task that has not started yet
// moves to the new folder.
TEST_F(WindowTest, TypingTheOutputFolderKeepsAStoppedTasksProgress) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string content = RandomBytes(600000);
  server.WriteFile("big.bin", content);
  TempDir otherFolder("other-downloads");

  auto w = OpenWindow();
  AddTask(*w, server.HttpUrl("/slow/big.bin"));
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitUntil([&] { return !Cell(*w, 0, colProceed).isEmpty(); }, kTransferTimeoutMs));
  Click(*w, "btnStop1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Stopped")) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  TksDownLoadItem* stopped = w->DownLoader().DownLoadList().Items(0);
  const std::string stoppedFile = stopped->LocalFile();
  const int64_t doneBeforeResume = stopped->ResourceState().BytesProceed();
  ASSERT_GT(doneBeforeResume, 0);
  AddTask(*w, server.HttpUrl("/other.bin"));
  TksDownLoadItem* fresh = w->DownLoader().DownLoadList().Items(1);

  auto* directory = Child<QLineEdit>(*w, "edtDirectory");
  directory->clear();
  QTest::keyClicks(directory, QString::fromStdString(otherFolder.Path().string()));
  EXPECT_EQ(w->DownLoader().LocalFolder(), otherFolder.Path().string());
  EXPECT_EQ(fresh->LocalFile(), (otherFolder.Path() / "other.bin").string());
  EXPECT_EQ(stopped->LocalFile(), stoppedFile);
  EXPECT_EQ(stopped->ResourceState().BytesProceed(), doneBeforeResume);

  SelectRow(*w, 0);
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Done")) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  EXPECT_EQ(stopped->LocalFile(), stoppedFile);
  EXPECT_TRUE(ReadFile(stoppedFile) == content);
}

TEST_F(WindowTest, FailedTransferShowsItsErrors) {
  auto w = OpenWindow();
  w->DownLoader().SetTryCount(1);
  AddTask(*w, "http://127.0.0.1:1/nothing.bin");
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Failed")) << Cell(*w, 0, colStatus).toStdString();
  auto* errors = Child<QPlainTextEdit>(*w, "memErrors");
  EXPECT_TRUE(WaitUntil([&] { return !errors->toPlainText().isEmpty(); }, kTransferTimeoutMs));
}

TEST_F(WindowTest, AWaitBeforeAnotherAttemptShowsWhatFailedAndWhenTheNextComes) {
  testing::FaultHttpServer server;
  server.SetResource("/busy.bin",
                     testing::FaultResource::Of("x", {testing::FaultStep::Status(503)}));
  auto w = OpenWindow();
  w->DownLoader().SetTryCount(3);
  w->DownLoader().SetReconnectAfter(3000);
  AddTask(*w, server.Url("/busy.bin"));
  Click(*w, "btnDownload1");
  const QString waiting = QStringLiteral("503 Service Unavailable, attempt 2 of 3 in ");
  ASSERT_TRUE(
      WaitUntil([&] { return Cell(*w, 0, colStatus).startsWith(waiting); }, kTransferTimeoutMs))
      << Cell(*w, 0, colStatus).toStdString();
  EXPECT_TRUE(Cell(*w, 0, colStatus).endsWith(QStringLiteral(" s")));
  ASSERT_TRUE(WaitForStatus(*w, 0, "Failed")) << Cell(*w, 0, colStatus).toStdString();
}

TEST_F(WindowTest, OptionFieldsWriteTheDownloaderSettings) {
  auto w = OpenWindow();
  TksMultiDownLoader& d = w->DownLoader();
  struct SpinCase {
    const char* field;
    int value;
    std::function<int()> setting;
    int expected;
  };
  const SpinCase spins[] = {
      {"edtTimeOut", 7, [&] { return d.TimeOut(); }, 7000},
      {"edtReconnectAfter", 3, [&] { return d.ReconnectAfter(); }, 3000},
      {"edtTryCount", 9, [&] { return d.TryCount(); }, 9},
      {"edtBatchSize", 4096, [&] { return d.BatchSize(); }, 4096},
      {"edtPreviewCharCount", 100, [&] { return d.PreviewCharCount(); }, 100},
      {"edtPreviewCharCount", 0, [&] { return d.PreviewCharCount(); }, 0},
      {"edtMaxSpeed", 512, [&] { return static_cast<int>(d.MaxSpeed()); }, 512 * 1024},
      {"edtMaxSpeed", 0, [&] { return static_cast<int>(d.MaxSpeed()); }, 0},
  };
  for (const SpinCase& c : spins) {
    SCOPED_TRACE(std::string(c.field) + " := " + std::to_string(c.value));
    Child<QSpinBox>(*w, c.field)->setValue(c.value);
    EXPECT_EQ(c.setting(), c.expected);
  }

  struct TextCase {
    const char* field;
    const char* text;
    std::function<std::string()> setting;
    const char* expected;
  };
  const TextCase texts[] = {
      {"edtDirectory", "/tmp/dl", [&] { return d.LocalFolder(); }, "/tmp/dl"},
      {"edtHttpProxy", "proxy.test", [&] { return d.HttpProxySettings().Server(); }, "proxy.test"},
      {"edtHttpPort", "3128", [&] { return std::to_string(d.HttpProxySettings().Port()); }, "3128"},
      {"edtHttpPort", "", [&] { return std::to_string(d.HttpProxySettings().Port()); }, "3128"},
      {"edtFtpProxy", "ftp.test", [&] { return d.FtpProxySettings().Server(); }, "ftp.test"},
      {"edtFtpPort", "2121", [&] { return std::to_string(d.FtpProxySettings().Port()); }, "2121"},
      {"edtProxyBypass", "  a.test  ", [&] { return d.ProxyBypass().Text(); }, "a.test\r\n"},
      {"edtProxyUser", "pu", [&] { return d.HttpProxySettings().UserName(); }, "pu"},
      {"edtProxyPassword", "pp", [&] { return d.HttpProxySettings().Password(); }, "pp"},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(std::string(c.field) + " := '" + c.text + "'");
    auto* edit = Child<QLineEdit>(*w, c.field);
    edit->clear();
    QTest::keyClicks(edit, c.text);
    EXPECT_EQ(c.setting(), c.expected);
  }
  // Port fields take digits only.
  QTest::keyClicks(Child<QLineEdit>(*w, "edtFtpPort"), "x");
  EXPECT_EQ(Child<QLineEdit>(*w, "edtFtpPort")->text(), "2121");

  auto* passive = Child<QCheckBox>(*w, "chkPassiveFTPMode");
  const bool before = d.PassiveFTPMode();
  EXPECT_EQ(passive->isChecked(), before);
  passive->click();
  EXPECT_EQ(d.PassiveFTPMode(), !before);
}

TEST_F(WindowTest, TasksAndOptionsSurviveReopening) {
  {
    auto w = OpenWindow();
    AddTask(*w, "http://127.0.0.1:1/one.bin");
    AddTask(*w, "http://127.0.0.1:1/two.bin");
    Child<QSpinBox>(*w, "edtTimeOut")->setValue(9);
    QTest::keyClicks(Child<QLineEdit>(*w, "edtHttpProxy"), "proxy.test");
    EXPECT_TRUE(w->close());
  }
  auto w = OpenWindow();
  ASSERT_EQ(List(*w)->rowCount(), 2);
  EXPECT_EQ(Cell(*w, 0, colURL), "http://127.0.0.1:1/one.bin");
  EXPECT_EQ(Cell(*w, 1, colURL), "http://127.0.0.1:1/two.bin");
  EXPECT_EQ(Child<QSpinBox>(*w, "edtTimeOut")->value(), 9);
  EXPECT_EQ(Child<QLineEdit>(*w, "edtHttpProxy")->text(), "proxy.test");
  EXPECT_EQ(w->DownLoader().TimeOut(), 9000);
}

TEST_F(WindowTest, ClosingWhileBusyAsksAndWaits) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("big.bin", RandomBytes(2000000));

  auto w = OpenWindow();
  int asked = 0;
  bool answer = false;
  w->SetConfirmStop([&] {
    ++asked;
    return answer;
  });
  EXPECT_TRUE(w->close());
  EXPECT_EQ(asked, 0);
  w->show();

  AddTask(*w, server.HttpUrl("/slow/big.bin"));
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitUntil([&] { return !Cell(*w, 0, colProceed).isEmpty(); }, kTransferTimeoutMs));
  EXPECT_FALSE(w->close());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->DownLoader().IsBusy());

  answer = true;
  EXPECT_TRUE(w->close());
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(w->DownLoader().IsBusy());
  EXPECT_EQ(Cell(*w, 0, colStatus), "Stopped");
  w.reset();
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kSettingsKeyPath, false));
  EXPECT_GT(registry.GetDataSize("Data"), 0);
}

TEST_F(WindowTest, OnlyIdleTasksAreDeleted) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("big.bin", RandomBytes(2000000));
  auto w = OpenWindow();
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl("/slow/big.bin"))));
  ASSERT_TRUE(w->AddTaskWithURL("http://127.0.0.1:1/idle.bin"));
  ASSERT_EQ(List(*w)->rowCount(), 2);

  SelectRow(*w, 0);
  Click(*w, "btnDownLoad");
  ASSERT_TRUE(WaitUntil([&] { return IsEnabled(*w, "btnStop"); }, kTransferTimeoutMs));
  EXPECT_FALSE(IsEnabled(*w, "btnDelete"));
  Click(*w, "btnDelete");
  EXPECT_EQ(List(*w)->rowCount(), 2);
  // The Delete key on the list does what the button does.
  List(*w)->setFocus();
  QApplication::setActiveWindow(w.get());
  QTest::keySequence(List(*w), QKeySequence::Delete);
  EXPECT_EQ(List(*w)->rowCount(), 2);

  SelectRow(*w, 1);
  EXPECT_TRUE(IsEnabled(*w, "btnDelete"));
  QTest::keySequence(List(*w), QKeySequence::Delete);
  ASSERT_EQ(List(*w)->rowCount(), 1);
  EXPECT_EQ(w->DownLoader().DownLoadList().Count(), 1);

  SelectRow(*w, 0);
  Click(*w, "btnStop");
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  ASSERT_TRUE(IsEnabled(*w, "btnDelete"));
  Click(*w, "btnDelete");
  EXPECT_EQ(List(*w)->rowCount(), 0);
  EXPECT_TRUE(List(*w)->selectionModel()->selectedRows().isEmpty());
  for (const char* button : {"btnDelete", "btnDownLoad", "btnStop"})
    EXPECT_FALSE(IsEnabled(*w, button)) << button;
}

TEST_F(WindowTest, PastedAndDroppedURLsBecomeTasks) {
  auto w = OpenWindow();
  QTableWidget* list = List(*w);
  QApplication::clipboard()->setText(
      "http://127.0.0.1:1/pasted.bin\nnot a url\nfile:///etc/passwd\nftp://127.0.0.1:1/f.txt\n");
  list->setFocus();
  QApplication::setActiveWindow(w.get());
  QTest::keySequence(list, QKeySequence::Paste);
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(Cell(*w, 0, colURL), "http://127.0.0.1:1/pasted.bin");
  EXPECT_EQ(Cell(*w, 1, colURL), "ftp://127.0.0.1:1/f.txt");

  QMimeData dropped;
  dropped.setUrls({QUrl("https://127.0.0.1:1/dropped.iso")});
  // A drop goes to the widget that accepted the drag when it entered.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &drop);
  ASSERT_EQ(list->rowCount(), 3);
  EXPECT_EQ(Cell(*w, 2, colURL), "https://127.0.0.1:1/dropped.iso");
  EXPECT_EQ(w->DownLoader().DownLoadList().Items(2)->URL(), "https://127.0.0.1:1/dropped.iso");

  QTest::keySequence(w.get(), QKeySequence::New);
  EXPECT_EQ(list->rowCount(), 4);
  EXPECT_EQ(ActivePage(*w), "tabDetails");
}

TEST_F(WindowTest, LinksShowOnlyWhenConfigured) {
  {
    auto w = OpenWindow();
    EXPECT_FALSE(Child<QLabel>(*w, "lbl3")->isVisibleTo(w.get()));
    EXPECT_FALSE(Child<QLabel>(*w, "img1")->isVisibleTo(w.get()));
  }
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  auto w = OpenWindow({"https://tarvik.test/", "https://tarvik.test/donate"});
  Child<QTabWidget>(*w, "PageControl")->setCurrentIndex(2);
  auto* link = Child<QLabel>(*w, "lbl3");
  EXPECT_TRUE(link->isVisible());
  EXPECT_EQ(link->text(), "https://tarvik.test/");
  QTest::mouseClick(link, Qt::LeftButton);
  QTest::mouseClick(Child<QLabel>(*w, "img1"), Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.Opened.size(), 2);
  EXPECT_EQ(catcher.Opened[0], QUrl("https://tarvik.test/"));
  EXPECT_EQ(catcher.Opened[1], QUrl("https://tarvik.test/donate"));
}

// A child's end brings no event to the loop; a timer wakes it to look.
// A sanitizer report of the program fails the test, whatever else the test expects of it.
bool WaitForChildEnd(ChildProcess& child, const std::filesystem::path& output) {
  QTimer tick;
  tick.start(20);
  if (!WaitUntil([&] { return !child.Running(); }, kTransferTimeoutMs)) return false;
  const std::string report = SanitizerReportIn(child.ExitStatus(), ReadFile(output));
  EXPECT_EQ(report, "") << ReadFile(output);
  return true;
}

// Lets the event loop run for a while, for changes that come later or never (a coalesced
// refresh that must not bring back what was cleared).
void ServeEventsFor(int ms) {
  WaitUntil([] { return false; }, ms);
}

// What the user typed into an option field, and what the field shows once the focus has left
// it: the value in effect, which is the old one when the typed one cannot be taken.
TEST_F(WindowTest, OptionFieldsShowTheValueInEffectWhenFocusLeaves) {
  auto w = OpenWindow();
  QApplication::setActiveWindow(w.get());
  Child<QTabWidget>(*w, "PageControl")->setCurrentIndex(2);
  TksMultiDownLoader& d = w->DownLoader();
  struct Case {
    const char* field;
    const char* typed;
    const char* shown;
    std::function<int64_t()> setting;
    int64_t expected;
  };
  const Case cases[] = {
      {"edtTimeOut", "0", "5", [&] { return d.TimeOut(); }, 5000},
      {"edtTimeOut", "12", "12", [&] { return d.TimeOut(); }, 12000},
      {"edtReconnectAfter", "0", "5", [&] { return d.ReconnectAfter(); }, 5000},
      {"edtTryCount", "0", "5", [&] { return d.TryCount(); }, 5},
      {"edtBatchSize", "5", "8192", [&] { return d.BatchSize(); }, 8192},
      {"edtBatchSize", "2048", "2048", [&] { return d.BatchSize(); }, 2048},
      {"edtPreviewCharCount", "0", "0", [&] { return d.PreviewCharCount(); }, 0},
      {"edtHttpPort", "0", "8080", [&] { return d.HttpProxySettings().Port(); }, 8080},
      {"edtHttpPort", "", "8080", [&] { return d.HttpProxySettings().Port(); }, 8080},
      // The fifth digit of a port above 65535 is refused as it is typed.
      {"edtHttpPort", "99999", "9999", [&] { return d.HttpProxySettings().Port(); }, 9999},
      {"edtHttpPort", "3128", "3128", [&] { return d.HttpProxySettings().Port(); }, 3128},
      {"edtFtpPort", "0", "21", [&] { return d.FtpProxySettings().Port(); }, 21},
      {"edtFtpPort", "65536", "6553", [&] { return d.FtpProxySettings().Port(); }, 6553},
      {"edtFtpPort", "65535", "65535", [&] { return d.FtpProxySettings().Port(); }, 65535},
  };
  auto* elsewhere = Child<QLineEdit>(*w, "edtProxyUser");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " typed '" + c.typed + "'");
    auto* field = Child<QWidget>(*w, c.field);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, c.typed);
    elsewhere->setFocus();
    ServeEventsFor(50);
    const auto* spin = qobject_cast<QSpinBox*>(field);
    EXPECT_EQ(spin ? spin->text() : static_cast<QLineEdit*>(field)->text(), c.shown);
    EXPECT_EQ(c.setting(), c.expected);
  }

  // Leaving the page shows the value in effect as well, while the field still has the focus.
  auto* port = Child<QLineEdit>(*w, "edtHttpPort");
  port->setFocus();
  port->clear();
  QTest::keyClicks(port, "0");
  Child<QTabWidget>(*w, "PageControl")->setCurrentIndex(0);
  ServeEventsFor(50);
  EXPECT_EQ(port->text(), "3128");
  EXPECT_EQ(d.HttpProxySettings().Port(), 3128);
}

// A list saved with a read block of a few bytes is read with the smallest block the field takes.
TEST_F(WindowTest, AStoredTinyBufferSizeIsRaised) {
  {
    TksMultiDownLoader stored(nullptr);
    stored.SetBatchSize(5);
    stored.WriteRegistry(kSettingsKeyPath);
  }
  auto w = OpenWindow();
  EXPECT_EQ(w->DownLoader().BatchSize(), kMinBatchSize);
  EXPECT_EQ(Child<QSpinBox>(*w, "edtBatchSize")->value(), kMinBatchSize);
}

TEST_F(WindowTest, KeysLandInTheURLFieldAfterAddNewAndTabLeavesTheList) {
  auto w = OpenWindow();
  QApplication::setActiveWindow(w.get());
  auto* url = Child<QLineEdit>(*w, "edtURL");
  const auto typeIntoFocus = [](const char* text) {
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), text);
  };

  Child<QPushButton>(*w, "btnAdd")->setFocus();
  Click(*w, "btnAdd");
  EXPECT_EQ(QApplication::focusWidget(), url);
  typeIntoFocus("http://127.0.0.1:1/first.bin");
  EXPECT_EQ(Cell(*w, 0, colURL), "http://127.0.0.1:1/first.bin");

  QTest::keySequence(w.get(), QKeySequence::New);
  EXPECT_EQ(QApplication::focusWidget(), url);
  EXPECT_TRUE(url->text().isEmpty());
  ASSERT_EQ(List(*w)->rowCount(), 2);
  // Another Ctrl+N before anything was typed leaves no second blank task behind.
  QTest::keySequence(w.get(), QKeySequence::New);
  EXPECT_EQ(QApplication::focusWidget(), url);
  ASSERT_EQ(List(*w)->rowCount(), 2);
  typeIntoFocus("http://127.0.0.1:1/second.bin");
  EXPECT_EQ(Cell(*w, 1, colURL), "http://127.0.0.1:1/second.bin");
  EXPECT_EQ(Cell(*w, 0, colURL), "http://127.0.0.1:1/first.bin");

  // The list is one stop of the Tab key: the next one is the first enabled button.
  Child<QTabWidget>(*w, "PageControl")->setCurrentIndex(0);
  SelectRow(*w, 0);
  List(*w)->setFocus();
  QTest::keyClick(List(*w), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(*w, "btnAdd"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Child<QPushButton>(*w, "btnDelete"));
}

TEST_F(WindowTest, StoppedRowsAndChangedURLsShowNoOldFigures) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("big.bin", RandomBytes(2000000));
  server.WriteFile("notes.bin", std::string(4000, 'n'));

  auto w = OpenWindow();
  AddTask(*w, server.HttpUrl("/slow/big.bin"));
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitUntil([&] { return !Cell(*w, 0, colSpeed).isEmpty(); }, kTransferTimeoutMs));
  // The title sums up the downloads that run.
  EXPECT_TRUE(QRegularExpression("^\\d+% - Tarvik$").match(w->windowTitle()).hasMatch())
      << w->windowTitle().toStdString();
  Click(*w, "btnStop1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Stopped"));
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  ServeEventsFor(300);
  EXPECT_FALSE(Cell(*w, 0, colProceed).isEmpty());
  EXPECT_EQ(Cell(*w, 0, colSpeed), "");
  EXPECT_EQ(Cell(*w, 0, colRemained), "");
  EXPECT_EQ(w->windowTitle(), "Tarvik");

  // A finished download with a preview, then another address.
  auto* url = Child<QLineEdit>(*w, "edtURL");
  url->clear();
  QTest::keyClicks(url, QString::fromStdString(server.HttpUrl("/notes.bin")));
  Click(*w, "btnDownload1");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Done"));
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  auto* preview = Child<QPlainTextEdit>(*w, "memPreview");
  ASSERT_TRUE(
      WaitUntil([&] { return preview->toPlainText().startsWith("nnn"); }, kTransferTimeoutMs));
  QTest::keyClicks(url, "?v=2");
  ServeEventsFor(300);
  for (const int column : {colProceed, colSpeed, colElapsed, colRemained})
    EXPECT_EQ(Cell(*w, 0, column), "") << "column " << column;
  EXPECT_EQ(Cell(*w, 0, colStatus), "Ready");
  EXPECT_EQ(preview->toPlainText(), "");
  EXPECT_EQ(Child<QPlainTextEdit>(*w, "memInfo")->toPlainText(),
            "There are no any info available.");
}

TEST_F(WindowTest, ATypedSaveToFileSurvivesAFolderChange) {
  TempDir chosen("chosen");
  TempDir otherFolder("other-downloads");
  auto w = OpenWindow();
  AddTask(*w, "http://127.0.0.1:1/typed.bin");
  const std::string typed = (chosen.Path() / "mine.bin").string();
  auto* file = Child<QLineEdit>(*w, "edtFile");
  file->clear();
  QTest::keyClicks(file, QString::fromStdString(typed));
  AddTask(*w, "http://127.0.0.1:1/derived.bin");

  auto* directory = Child<QLineEdit>(*w, "edtDirectory");
  directory->clear();
  QTest::keyClicks(directory, QString::fromStdString(otherFolder.Path().string()));
  EXPECT_EQ(w->DownLoader().DownLoadList().Items(0)->LocalFile(), typed);
  EXPECT_EQ(w->DownLoader().DownLoadList().Items(1)->LocalFile(),
            (otherFolder.Path() / "derived.bin").string());
}

#ifdef TARVIK_CLI_PROGRAM
TEST_F(WindowTest, ATaskQueuedWhileTheWindowRunsIsKept) {
  auto w = OpenWindow();
  AddTask(*w, "http://127.0.0.1:1/mine.bin");
  TempDir output("queue");
  ChildProcess queue({TARVIK_CLI_PROGRAM, "--queue", "-q", "http://127.0.0.1:1/queued.bin"},
                     output.Path() / "output.log");
  ASSERT_TRUE(queue.Started());
  ASSERT_TRUE(WaitForChildEnd(queue, output.Path() / "output.log"))
      << ReadFile(output.Path() / "output.log");
  EXPECT_TRUE(WaitUntil([&] { return List(*w)->rowCount() == 2; }, 10000));
  EXPECT_TRUE(w->close());
  w.reset();

  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(kSettingsKeyPath);
  std::vector<std::string> urls;
  for (int i = 0; i < stored.DownLoadList().Count(); ++i)
    urls.push_back(stored.DownLoadList().Items(i)->URL());
  EXPECT_EQ(urls, (std::vector<std::string>{"http://127.0.0.1:1/mine.bin",
                                            "http://127.0.0.1:1/queued.bin"}));
}
#endif

// What the desktop is asked to open is caught here instead of starting a program.
struct DesktopCatcher {
  DesktopCatcher() { QDesktopServices::setUrlHandler("file", &FCatcher, "open"); }
  ~DesktopCatcher() { QDesktopServices::unsetUrlHandler("file"); }
  UrlCatcher FCatcher;
};

TEST_F(WindowTest, TheTaskMenuActsOnAFinishedTask) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string content = RandomBytes(30000);
  server.WriteFile("menu.bin", content);
  auto w = OpenWindow();
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl("/menu.bin"))));
  Click(*w, "btnDownLoad");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Done"));
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  const QString localFile =
      QString::fromStdString(w->DownLoader().DownLoadList().Items(0)->LocalFile());
  ASSERT_EQ(ReadFile(localFile.toStdString()), content);

  // A right click on the row opens the menu.
  QTableWidget* list = List(*w);
  list->clearSelection();
  const QPoint onRow = list->visualRect(list->model()->index(0, colURL)).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, onRow, list->viewport()->mapToGlobal(onRow));
  QCoreApplication::sendEvent(list->viewport(), &click);
  auto* menu = Child<QMenu>(*w, "TaskMenu");
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
  menu->hide();
  const auto action = [&](const char* name) { return Child<QAction>(*w, name); };
  EXPECT_TRUE(action("actDownLoad")->isEnabled());
  EXPECT_FALSE(action("actStop")->isEnabled());

  DesktopCatcher desktop;
  action("actOpenFile")->trigger();
  action("actOpenFolder")->trigger();
  list->setFocus();
  QTest::keyClick(list, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(list, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  const QUrl fileUrl = QUrl::fromLocalFile(localFile);
  const QUrl folderUrl = QUrl::fromLocalFile(QFileInfo(localFile).absolutePath());
  EXPECT_EQ(desktop.FCatcher.Opened, (QList<QUrl>{fileUrl, folderUrl, fileUrl, folderUrl}));

  action("actCopyURL")->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), server.HttpUrl("/menu.bin"));

  QString asked;
  bool answer = false;
  w->SetConfirmDeleteFile([&](const QString& file) {
    asked = file;
    return answer;
  });
  action("actDeleteWithFile")->trigger();
  EXPECT_EQ(asked, localFile);
  EXPECT_EQ(list->rowCount(), 1);
  EXPECT_TRUE(QFileInfo::exists(localFile));
  answer = true;
  action("actDeleteWithFile")->trigger();
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_EQ(w->DownLoader().DownLoadList().Count(), 0);
  EXPECT_FALSE(QFileInfo::exists(localFile));
}

TEST_F(WindowTest, TheStatusToolTipGivesTheFailureAndTheURLToolTipTheFile) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  auto w = OpenWindow();
  w->DownLoader().SetTryCount(1);
  const std::string url = server.HttpUrl("/missing.bin");
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(url)));
  Click(*w, "btnDownLoad");
  ASSERT_TRUE(WaitForStatus(*w, 0, "Failed"));
  const TksDownLoadItem& item = *w->DownLoader().DownLoadList().Items(0);
  ASSERT_GT(item.Errors().Count(), 0);
  const QString tip = List(*w)->item(0, colStatus)->toolTip();
  EXPECT_EQ(tip.toStdString(), item.Errors().Errors(item.Errors().Count() - 1));
  EXPECT_TRUE(tip.contains("404")) << tip.toStdString();
  EXPECT_EQ(List(*w)->item(0, colURL)->toolTip().toStdString(), url + "\n" + item.LocalFile());
}

TEST_F(WindowTest, AFailedSaveIsShownToTheUser) {
  auto w = OpenWindow();
  QStringList reported;
  w->SetReportError([&](const QString& text) { reported << text; });
  // A folder where the stored list belongs: no file can be renamed over it.
  const std::filesystem::path value =
      std::filesystem::path(TRegistry::RootFolder()) / "Software/orreltools/Tarvik/Data";
  std::filesystem::remove(value);
  std::filesystem::create_directory(value);
  w.reset();
  std::filesystem::remove(value);
  ASSERT_EQ(reported.size(), 1);
  EXPECT_TRUE(reported[0].startsWith("The settings and the task list could not be saved"))
      << reported[0].toStdString();
}

TEST_F(WindowTest, ColumnWidthsAndThePageAreKept) {
  {
    auto w = OpenWindow();
    List(*w)->setColumnWidth(colURL, 260);
    List(*w)->setColumnWidth(colStatus, 90);
    Child<QTabWidget>(*w, "PageControl")->setCurrentIndex(2);
  }
  auto w = OpenWindow();
  EXPECT_EQ(List(*w)->columnWidth(colURL), 260);
  EXPECT_EQ(List(*w)->columnWidth(colStatus), 90);
  EXPECT_EQ(List(*w)->columnWidth(colProgress), 190);
  EXPECT_EQ(ActivePage(*w), "tabOptions");
}

TEST_F(WindowTest, ASecondStartHandsItsURLsToTheFirst) {
  auto w = OpenWindow();
  TSingleInstance instance([&](const QStringList& urls) { w->AddTasksFromTexts(urls); });
  ASSERT_TRUE(instance.Listen());
  TempDir output("second");
  ChildProcess second({TARVIK_PROGRAM, "http://127.0.0.1:1/handed.iso"},
                      output.Path() / "output.log");
  ASSERT_TRUE(second.Started());
  EXPECT_TRUE(WaitUntil([&] { return List(*w)->rowCount() == 1; }, kTransferTimeoutMs));
  EXPECT_EQ(Cell(*w, 0, colURL), "http://127.0.0.1:1/handed.iso");
  // It hands over and ends, without a window of its own.
  EXPECT_TRUE(WaitForChildEnd(second, output.Path() / "output.log"))
      << ReadFile(output.Path() / "output.log");
}

using Urls = std::vector<std::string>;

TEST_F(WindowTest, ChangesAreSavedWhileTheWindowRuns) {
  auto w = OpenWindow();
  ASSERT_TRUE(w->AddTaskWithURL("http://127.0.0.1:1/one.bin"));
  ASSERT_TRUE(w->AddTaskWithURL("http://127.0.0.1:1/two.bin"));
  EXPECT_TRUE(WaitUntil(
      [] {
        return StoredURLs() == Urls{"http://127.0.0.1:1/one.bin", "http://127.0.0.1:1/two.bin"};
      },
      kTransferTimeoutMs));

  Child<QSpinBox>(*w, "edtTimeOut")->setValue(9);
  EXPECT_TRUE(WaitUntil(
      [] {
        TksMultiDownLoader stored(nullptr);
        stored.ReadRegistry(kSettingsKeyPath);
        return stored.TimeOut() == 9000;
      },
      kTransferTimeoutMs));

  SelectRow(*w, 0);
  Click(*w, "btnDelete");
  EXPECT_TRUE(WaitUntil([] { return StoredURLs() == Urls{"http://127.0.0.1:1/two.bin"}; },
                        kTransferTimeoutMs));
}

// Another program holds the stored list's lock when the window saves: the window waits, then
// merges what that program wrote and writes both programs' tasks.
TEST_F(WindowTest, ASaveWaitsForAnotherWriterAndKeepsItsTasks) {
  const char* const otherKey = "\\Software\\orreltools\\Other";
  {
    TksMultiDownLoader other(nullptr);
    other.DownLoadList().Add()->SetURL("http://127.0.0.1:1/other.bin");
    other.WriteRegistry(otherKey);
  }
  TRegistry otherRegistry;
  ASSERT_TRUE(otherRegistry.OpenKey(otherKey, false));
  const std::vector<uint8_t> otherList = otherRegistry.ReadBinaryData("Data");
  otherRegistry.DeleteValue("Data");

  auto w = OpenWindow();
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kSettingsKeyPath, true));
  std::atomic<bool> locked{false};
  std::atomic<bool> sawWindowWait{false};
  std::thread otherProgram([&] {
    const TRegistryValueLock lock(registry, "Data");
    locked = true;
    // The window waits on a lock file descriptor of its own.
    sawWindowWait =
        testing::WaitUntil([] { return DescriptorsOpenOn(StoredValue("Data.lock")) >= 2; });
    registry.WriteBinaryData("Data", otherList.data(), static_cast<int64_t>(otherList.size()));
  });
  ASSERT_TRUE(testing::WaitUntil([&] { return locked.load(); }));
  ASSERT_TRUE(w->AddTaskWithURL("http://127.0.0.1:1/mine.bin"));
  const bool stored = WaitUntil(
      [] {
        return StoredURLs() == Urls{"http://127.0.0.1:1/mine.bin", "http://127.0.0.1:1/other.bin"};
      },
      kTransferTimeoutMs);
  otherProgram.join();
  EXPECT_TRUE(sawWindowWait) << "the window saved without waiting for the lock";
  EXPECT_TRUE(stored);
  ASSERT_EQ(List(*w)->rowCount(), 2);
  EXPECT_EQ(Cell(*w, 1, colURL), "http://127.0.0.1:1/other.bin");
}

TEST_F(WindowTest, TheProgramSavesAndEndsWhenAskedToStop) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ForgetSavedSettings();
    TempDir output("stop");
    const std::filesystem::path log = output.Path() / "output.log";
    ChildProcess program({TARVIK_PROGRAM, "http://127.0.0.1:1/kept.iso"}, log);
    ASSERT_TRUE(program.Started());
    // Saved while the program runs, before anything asks it to end.
    ASSERT_TRUE(testing::WaitUntil([] {
      return StoredURLs() == Urls{"http://127.0.0.1:1/kept.iso"};
    })) << ReadFile(log);
    ASSERT_FALSE(std::filesystem::exists(StoredValue("Window")));
    kill(program.Pid(), signal);
    ASSERT_TRUE(WaitForChildEnd(program, log)) << ReadFile(log);
    EXPECT_EQ(program.ExitStatus(), 0) << ReadFile(log);
    // Written only by a window that goes away the normal way.
    EXPECT_TRUE(std::filesystem::exists(StoredValue("Window")));
  }
}

// Answers the window's question about an existing file whenever one is open: the question runs
// an event loop of its own, in which this timer goes on firing.
class FileExistsAnswerer {
 public:
  // AButton names the button to press; empty closes the question with Escape. The answer
  // waits until AReady holds.
  FileExistsAnswerer(
      const char* AButton, bool AForRest, std::function<bool()> AReady = [] { return true; })
      : FButton(AButton), FForRest(AForRest), FReady(std::move(AReady)) {
    FTimer.setInterval(10);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { AnswerOpenQuestion(); });
    FTimer.start();
  }

  QStringList Questions;
  bool QuestionOpen = false;

 private:
  void AnswerOpenQuestion() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (!dialog || !dialog->isVisible() || dialog->objectName() != "FileExistsDialog") continue;
      QuestionOpen = true;
      if (!FReady()) return;
      Questions << Child<QLabel>(*dialog, "lblQuestion")->text() + "\n" +
                       Child<QLabel>(*dialog, "lblChoices")->text();
      Child<QCheckBox>(*dialog, "chkForRest")->setChecked(FForRest);
      if (FButton.isEmpty())
        QTest::keyClick(dialog, Qt::Key_Escape);
      else
        Child<QPushButton>(*dialog, FButton.toLatin1().constData())->click();
      return;
    }
  }

  QString FButton;
  bool FForRest;
  std::function<bool()> FReady;
  QTimer FTimer;
};

struct FileExistsRow {
  const char* name;
  const char* button;  // empty: the question is closed unanswered
  const char* status;
  bool replaced;  // the user's file holds the download afterwards
  bool renamed;   // the download went to a free name beside it
};

class WindowFileExistsTest : public WindowTest,
                             public ::testing::WithParamInterface<FileExistsRow> {};

TEST_P(WindowFileExistsTest, AFileTarvikDidNotMakeIsReplacedOnlyWhenTheUserSaysSo) {
  const FileExistsRow& row = GetParam();
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const std::string content = RandomBytes(40000);
  server.WriteFile("exists.bin", content);
  const std::filesystem::path mine = FDownloads.Path() / "exists.bin";
  const std::filesystem::path freeName = FDownloads.Path() / "exists1.bin";
  std::ofstream(mine) << "the user's own file";

  auto w = OpenWindow();
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl("/exists.bin"))));
  FileExistsAnswerer answerer(row.button, false);
  Click(*w, "btnDownLoad");
  ASSERT_TRUE(WaitForStatus(*w, 0, row.status)) << Cell(*w, 0, colStatus).toStdString();
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));

  EXPECT_EQ(answerer.Questions,
            QStringList{QStringLiteral("exists.bin is already in %1, and Tarvik did not download "
                                       "it.\nReplace it with the download, keep it and save the "
                                       "download as exists1.bin, or skip this download?")
                            .arg(QString::fromStdString(FDownloads.Path().string()))});
  EXPECT_EQ(ReadFile(mine), row.replaced ? content : "the user's own file");
  EXPECT_EQ(std::filesystem::exists(freeName), row.renamed);
  if (row.renamed) {
    EXPECT_EQ(ReadFile(freeName), content);
  }
  EXPECT_EQ(w->DownLoader().DownLoadList().Items(0)->LocalFile(),
            (row.renamed ? freeName : mine).string());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WindowFileExistsTest,
    ::testing::Values(FileExistsRow{"Replace", "btnReplace", "Done", true, false},
                      FileExistsRow{"Rename", "btnRename", "Done", false, true},
                      FileExistsRow{"Skip", "btnSkip", "Skipped", false, false},
                      FileExistsRow{"ClosedUnanswered", "", "Skipped", false, false}),
    [](const ::testing::TestParamInfo<FileExistsRow>& info) { return info.param.name; });

TEST_F(WindowTest, AnAnswerForTheRestHoldsWhileTheDownloadsThenRunningGoOn) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  auto w = OpenWindow();
  for (const char* name : {"a.bin", "b.bin"}) {
    server.WriteFile(name, RandomBytes(20000));
    std::ofstream(FDownloads.Path() / name) << "mine";
    ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl("/") + name)));
  }
  FileExistsAnswerer answerer("btnSkip", true);
  const auto downLoad = [&](int row) {
    SelectRow(*w, row);
    Click(*w, "btnDownLoad");
  };
  downLoad(0);
  downLoad(1);
  ASSERT_TRUE(WaitForStatus(*w, 0, "Skipped"));
  ASSERT_TRUE(WaitForStatus(*w, 1, "Skipped"));
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
  EXPECT_EQ(answerer.Questions.size(), 1);
  for (const char* name : {"a.bin", "b.bin"}) EXPECT_EQ(ReadFile(FDownloads.Path() / name), "mine");

  // Once nothing runs, the next file found is asked about again.
  downLoad(0);
  ASSERT_TRUE(WaitUntil([&] { return answerer.Questions.size() == 2; }, kTransferTimeoutMs));
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
}

TEST_F(WindowTest, DownloadsGoOnWhileTheQuestionWaitsForTheUser) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  // Many segments, each sending its blocks: calls are always waiting behind the question's.
  server.WriteFile("long.bin", RandomBytes(16000000));
  server.WriteFile("exists.bin", RandomBytes(20000));
  std::ofstream(FDownloads.Path() / "exists.bin") << "mine";
  auto w = OpenWindow();
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl("/slow/long.bin"))));
  ASSERT_TRUE(w->AddTaskWithURL(QString::fromStdString(server.HttpUrl("/exists.bin"))));
  w->DownLoader().DownLoadList().Items(0)->SetThreadCount(8);
  const TksResourceStateList& running = w->DownLoader().DownLoadList().Items(0)->ResourceState();
  int64_t whenAsked = -1;
  bool wentOn = false;
  QElapsedTimer asking;
  // The answer waits for the running download to get on, or gives up: the test's own waits sit
  // below the question's loop and cannot end it.
  FileExistsAnswerer answerer("btnSkip", false, [&] {
    if (whenAsked < 0) {
      whenAsked = running.BytesProceed();
      asking.start();
    }
    wentOn = running.BytesProceed() > whenAsked + 100000;
    return wentOn || asking.elapsed() > kTransferTimeoutMs / 3;
  });
  SelectRow(*w, 0);
  Click(*w, "btnDownLoad");
  ASSERT_TRUE(WaitUntil([&] { return running.BytesProceed() > 0; }, kTransferTimeoutMs));
  SelectRow(*w, 1);
  Click(*w, "btnDownLoad");
  EXPECT_TRUE(WaitForStatus(*w, 1, "Skipped"));
  EXPECT_TRUE(answerer.QuestionOpen);
  EXPECT_TRUE(wentOn) << "the running download stood still while the question was open";
  SelectRow(*w, 0);
  Click(*w, "btnStop");
  ASSERT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kTransferTimeoutMs));
}

}  // namespace
}  // namespace tarvik

#include "DownLoaderTestWindowTest.moc"
