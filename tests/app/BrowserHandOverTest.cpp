// Downloads handed over by the browser's host: what the window does with them, what every request
// of such an item sends, what it keeps on disk, and the socket message that brings them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "app/DownLoaderTest.h"
#include "app/SingleInstance.h"
#include "control/ksMultiDownLoader.h"
#include "host/WindowHandOver.h"
#include "platform/Registry.h"
#include "qtloop/MainThreadQueue.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"

namespace tarvik {
namespace {

using test::Child;
using test::WaitUntil;
using testing::FaultHttpServer;
using testing::FaultRequest;
using testing::FaultResource;
using testing::FaultStep;
using testing::TempDir;

// The upper bound for each WaitUntil; the waits return as soon as their condition holds, so the
// bound only matters when something hangs.
constexpr int kWaitMs = 60000;
// The requests are compared against these exact values, and the stored list is searched for the
// cookie's value, which must not appear there.
constexpr const char* kCookies = "session=c0ffee; theme=dark";
constexpr const char* kUserAgent = "Mozilla/5.0 BrowserUnderTest/1.0";

// A fixed seed gives the same bytes on every run, so a failing comparison can be repeated.
std::string RandomBytes(size_t size) {
  std::mt19937 generator(777);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A file that does not exist yet reads as empty, so the polling conditions below keep waiting
// instead of failing.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Registry values are files under the registry's root folder, so the tests read them directly to
// see what was written.
std::filesystem::path StoredValue(const char* name) {
  return std::filesystem::path(TRegistry::RootFolder()) / "Software/orreltools/Tarvik" / name;
}

// Each test starts without the window's saved list, window state or start choice, and its
// downloads go to a fresh temporary folder named by XDG_DOWNLOAD_DIR.
class BrowserHandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetSavedSettings();
    setenv("XDG_DOWNLOAD_DIR", FDownloads.Path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DOWNLOAD_DIR");
    ForgetSavedSettings();
  }

  static void ForgetSavedSettings() {
    TRegistry registry;
    // Without a settings key there is nothing to forget, and passing false keeps OpenKey from
    // creating one.
    if (!registry.OpenKey(kSettingsKeyPath, false)) return;
    for (const char* value : {"Data", "Window", "StartBrowserDownloads"})
      registry.DeleteValue(value);
  }

  static QTableWidget* List(const TDownLoaderTest& w) { return Child<QTableWidget>(w, "ListView"); }
  static QString RowURL(const TDownLoaderTest& w, int row) {
    const QTableWidgetItem* cell = List(w)->item(row, 0);
    return cell ? cell->text() : QString();
  }

  // Every handed-over item carries the same referer, user agent and cookies, and the header checks
  // compare against these exactly.
  TBrowserItem ItemFor(const std::string& AURL) const {
    TBrowserItem item;
    item.URL = QString::fromStdString(AURL);
    item.Referer = QStringLiteral("http://127.0.0.1:1/page.html");
    item.UserAgent = QLatin1String(kUserAgent);
    item.Cookies = QLatin1String(kCookies);
    return item;
  }

  TempDir FDownloads{"browser-downloads"};
  TMainThreadQueueServer FQueueServer;
};

// The site sends its file only to the browser's session, across a redirect on the same host and
// over every segment; a redirect to another host must not carry the session along.
TEST_F(BrowserHandOverTest, EveryRequestCarriesTheBrowsersSessionButNoOtherHostGetsIt) {
  // Large enough that the file is expected to arrive in several segments, as checked below, and 17
  // bytes more than a whole number of mebibytes.
  const std::string body = RandomBytes(3 * 1024 * 1024 + 17);
  FaultHttpServer site;
  FaultHttpServer otherHost;
  // /get answers only with a redirect to /file.bin on the same server; /away, below, redirects to
  // the other server.
  site.SetResource(
      "/get",
      FaultResource::Of("", {FaultStep::Status(302, {"Location: " + site.Url("/file.bin")})}));
  site.SetResource("/file.bin", FaultResource::Of(body));
  site.SetResource(
      "/away",
      FaultResource::Of("", {FaultStep::Status(302, {"Location: " + otherHost.Url("/f")})}));
  otherHost.SetResource("/f", FaultResource::Of("elsewhere"));

  auto w = std::make_unique<TDownLoaderTest>(TAppLinks{});
  w->show();
  TBrowserItem item = ItemFor(site.Url("/get"));
  // The name the browser chose is where the file must be saved, inside the output folder.
  item.FileName = QStringLiteral("chosen name.bin");
  TBrowserRequest request;
  request.Items = {item, ItemFor(site.Url("/away"))};
  w->ReceiveBrowserRequest(request);
  // Both items become rows straight away, one row per item.
  ASSERT_EQ(List(*w)->rowCount(), 2);

  const std::filesystem::path saved = FDownloads.Path() / "chosen name.bin";
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(saved) == body; }, kWaitMs))
      << "the browser's file name, in the output folder";
  EXPECT_TRUE(WaitUntil([&] { return !otherHost.RequestsFor("/f").empty(); }, kWaitMs));
  // Waiting until the downloader is idle lets every request reach the servers' logs before they
  // are inspected.
  EXPECT_TRUE(WaitUntil([&] { return !w->DownLoader().IsBusy(); }, kWaitMs));

  // Every request the site received must carry the session: the redirecting first request, each
  // segment, and the request to the path that redirects away.
  std::vector<FaultRequest> sessionRequests = site.RequestsFor("/get");
  for (const FaultRequest& r : site.RequestsFor("/file.bin")) sessionRequests.push_back(r);
  for (const FaultRequest& r : site.RequestsFor("/away")) sessionRequests.push_back(r);
  EXPECT_GT(site.RequestsFor("/file.bin").size(), 1u) << "the file came in several segments";
  for (const FaultRequest& r : sessionRequests) {
    SCOPED_TRACE(r.RequestLine + " " + r.Header("Range"));
    EXPECT_EQ(r.Header("Cookie"), kCookies);
    EXPECT_EQ(r.Header("User-Agent"), kUserAgent);
    EXPECT_EQ(r.Header("Referer"), "http://127.0.0.1:1/page.html");
  }
  // The other host is reached only through the redirect, and it must receive no Cookie header.
  for (const FaultRequest& r : otherHost.RequestsFor("/f")) {
    SCOPED_TRACE(r.RequestLine);
    EXPECT_FALSE(r.HasHeader("Cookie"));
  }

  // The session is the browser's: it never reaches the stored list.
  w.reset();
  // Destroying the window writes its list; the stored value contains the item's URL but not the
  // cookie's value.
  const std::string stored = ReadFile(StoredValue("Data"));
  EXPECT_NE(stored.find("/get"), std::string::npos);
  EXPECT_EQ(stored.find("c0ffee"), std::string::npos);
}

// With starting switched off, a handed-over item is only added. The checkbox state outlives the
// window, and the default checked state writes no stored value.
TEST_F(BrowserHandOverTest, UncheckedStartOnlyAddsAndTheChoiceIsKept) {
  FaultHttpServer site;
  site.SetResource("/file.bin", FaultResource::Of("data"));
  {
    auto w = std::make_unique<TDownLoaderTest>(TAppLinks{});
    auto* start = Child<QCheckBox>(*w, "chkStartBrowserDownloads");
    EXPECT_TRUE(start->isChecked());
    EXPECT_FALSE(std::filesystem::exists(StoredValue("StartBrowserDownloads")))
        << "the default is not written";
    start->setChecked(false);
    TBrowserRequest request;
    request.Items = {ItemFor(site.Url("/file.bin"))};
    w->ReceiveBrowserRequest(request);
    ASSERT_EQ(List(*w)->rowCount(), 1);
    EXPECT_FALSE(w->DownLoader().IsBusy());
  }
  // The window closed at the end of the block without ever requesting the file.
  EXPECT_TRUE(site.RequestsFor("/file.bin").empty());
  auto w = std::make_unique<TDownLoaderTest>(TAppLinks{});
  auto* start = Child<QCheckBox>(*w, "chkStartBrowserDownloads");
  // The second window restores the unchecked choice, and checking the box again leaves no stored
  // value, as with the untouched default.
  EXPECT_FALSE(start->isChecked());
  start->setChecked(true);
  EXPECT_FALSE(std::filesystem::exists(StoredValue("StartBrowserDownloads")));
}

// A choose-links request opens a dialog instead of adding rows; only the links ticked there are
// added, in their original order.
TEST_F(BrowserHandOverTest, PageLinksAreChosenBeforeAnyIsAdded) {
  auto w = std::make_unique<TDownLoaderTest>(TAppLinks{});
  // Starting is switched off, so accepting the dialog only adds rows and no download begins.
  Child<QCheckBox>(*w, "chkStartBrowserDownloads")->setChecked(false);
  w->show();
  TBrowserRequest request;
  request.Kind = TBrowserRequestKind::brChooseLinks;
  request.Items = {ItemFor("http://127.0.0.1:1/a.zip"), ItemFor("http://127.0.0.1:1/b.zip"),
                   ItemFor("http://127.0.0.1:1/c.zip")};
  w->ReceiveBrowserRequest(request);
  EXPECT_EQ(List(*w)->rowCount(), 0);
  auto* dialog = w->findChild<QDialog*>();
  ASSERT_NE(dialog, nullptr);
  auto* links = Child<QListWidget>(*dialog, "lstLinks");
  ASSERT_EQ(links->count(), 3);
  // Clearing every tick first makes the result depend only on the two links ticked below.
  Child<QPushButton>(*dialog, "btnCheckNone")->click();
  links->item(0)->setCheckState(Qt::Checked);
  links->item(2)->setCheckState(Qt::Checked);
  dialog->accept();
  // Accepting adds the first and third links as rows 0 and 1.
  ASSERT_EQ(List(*w)->rowCount(), 2);
  EXPECT_EQ(RowURL(*w, 0), "http://127.0.0.1:1/a.zip");
  EXPECT_EQ(RowURL(*w, 1), "http://127.0.0.1:1/c.zip");
}

// The socket carries the browser's requests and, as before, plain lists of URLs.
TEST_F(BrowserHandOverTest, TheWindowsSocketTakesRequestsAndPlainURLs) {
  // A socket of its own: other tests of windows may listen on the shared one meanwhile.
  TempDir runtime("browser-runtime");
  // The runtime folder is given owner-only access before the socket is placed in it.
  std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
  // The previous value is copied into a string because setenv below may invalidate the pointer
  // getenv returned.
  const char* sharedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = sharedRuntime ? sharedRuntime : "";
  setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  QStringList plain;
  std::vector<TBrowserRequest> requests;
  // Plain URL lists and browser requests arrive through separate callbacks, and each is collected
  // here per case.
  TSingleInstance instance([&](const QStringList& urls) { plain += urls; },
                           [&](const TBrowserRequest& request) { requests.push_back(request); });
  ASSERT_TRUE(instance.Listen());
  struct Case {
    const char* Name;
    QByteArray Message;
    char Answer;
    QStringList Plain;
    QStringList Requested;
  };
  // '+' expects the message to be taken and '-' refused. A request for a file URL and a cut-off
  // JSON text are both refused and reach neither callback.
  const std::vector<Case> cases = {
      {"plain URLs", "http://h/a\nftp://h/b\n", '+', {"http://h/a", "ftp://h/b"}, {}},
      {"browser request",
       R"({"type":"download","items":[{"url":"https://h/c","cookies":"a=1"}]})",
       '+',
       {},
       {"https://h/c"}},
      {"request with a file URL",
       R"({"type":"download","items":[{"url":"file:///etc/passwd"}]})",
       '-',
       {},
       {}},
      {"broken JSON", R"({"type":"download","items":[)", '-', {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    plain.clear();
    requests.clear();
    // This starts at a value no case expects, so a hand-over that never sets it fails the
    // comparison.
    THandOverResult result = THandOverResult::hoNoWindow;
    // Atomic because the sender thread writes it while this thread's event loop reads it.
    std::atomic<bool> sent = false;
    // The window's side answers from this thread's event loop, so the sender runs beside it and
    // wakes the loop when it is through.
    std::thread sender([&] {
      result = HandOverToWindow(c.Message);
      sent = true;
      // Posts an empty call so that the loop waiting in WaitUntil wakes up and sees sent.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    const bool answered = WaitUntil([&] { return sent.load(); }, kWaitMs);
    // Joining the thread before reading result makes the sender's write to it visible here.
    sender.join();
    // A request reaches the window from the loop, after its answer went out.
    WaitUntil([&] { return static_cast<int>(requests.size()) == c.Requested.size(); }, kWaitMs);
    EXPECT_TRUE(answered);
    EXPECT_EQ(result, c.Answer == '+' ? THandOverResult::hoTaken : THandOverResult::hoRefused);
    EXPECT_EQ(plain, c.Plain);
    QStringList requested;
    for (const TBrowserRequest& request : requests)
      for (const TBrowserItem& item : request.Items) requested << item.URL;
    EXPECT_EQ(requested, c.Requested);
  }
  // Restores the shared runtime folder, or its absence, for the tests that follow.
  if (sharedRuntime)
    setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace tarvik
