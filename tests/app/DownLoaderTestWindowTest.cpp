#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "app/DownLoaderTest.h"
#include "app/MainThreadQueue.h"
#include "app/TextFormats.h"
#include "control/ksMultiDownLoader.h"
#include "platform/Registry.h"
#include "progress/ksProgressBar.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"
#include "support/QtTestApplication.h"

namespace tarvik {
namespace {

using test::Child;
using test::WaitUntil;
using testing::NginxServer;
using testing::TempDir;

constexpr int kTransferTimeoutMs = 60000;

enum Column { colURL, colProceed, colSpeed, colElapsed, colRemained, colStatus, colProgress };

std::string RandomBytes(size_t size) {
  std::mt19937 generator(12345);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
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
    if (registry.OpenKey(kSettingsKeyPath, false)) registry.DeleteValue("Data");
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

  // Rows start as Ready after a restart, whatever state they were saved in.
  w.reset();
  auto reopened = OpenWindow();
  ASSERT_EQ(List(*reopened)->rowCount(), 1);
  EXPECT_EQ(Cell(*reopened, 0, colStatus), "Ready");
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

  // nginx logs a request once it is done with it, which brings no event to wait on: its log is
  // looked at again and again, for a bounded time.
  const auto restRequests = [&] {
    std::vector<testing::NginxLoggedRequest> found;
    for (const testing::NginxLoggedRequest& request : server.AccessLog())
      for (const std::string& range : restRanges)
        if (request.Range.rfind(range, 0) == 0) found.push_back(request);
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (restRequests().size() < restRanges.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<testing::NginxLoggedRequest> requests = restRequests();
  ASSERT_EQ(requests.size(), restRanges.size());
  int64_t sent = 0;
  for (const testing::NginxLoggedRequest& request : requests) sent += request.BytesSent;
  // Heads included, which take well below a kilobyte each.
  const int64_t missing = static_cast<int64_t>(content.size()) - doneBeforeRestart;
  EXPECT_GE(sent, missing);
  EXPECT_LE(sent, missing + static_cast<int64_t>(requests.size()) * 1024);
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
      {"edtTimeOut", 0, [&] { return d.TimeOut(); }, 7000},
      {"edtReconnectAfter", 3, [&] { return d.ReconnectAfter(); }, 3000},
      {"edtReconnectAfter", 0, [&] { return d.ReconnectAfter(); }, 3000},
      {"edtTryCount", 9, [&] { return d.TryCount(); }, 9},
      {"edtTryCount", 0, [&] { return d.TryCount(); }, 9},
      {"edtBatchSize", 4096, [&] { return d.BatchSize(); }, 4096},
      {"edtBatchSize", 0, [&] { return d.BatchSize(); }, 4096},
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

}  // namespace
}  // namespace tarvik

#include "DownLoaderTestWindowTest.moc"
