// Website grabbing against nginx serving a small generated site, and the local names a grab
// gives to URL paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "internet/ksDCUtils.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::ServeUntil;

// Every file below the folder, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  return files;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The site: pages in folders, images, a style sheet, an archive, a link to another host, a
// fragment link, a frame, a page linked twice, a path with "..", one page under two queries.
class GrabSite {
 public:
  GrabSite() {
    const std::string port = std::to_string(FServer.HttpPort());
    FIndex =
        "<html><head><title>Home</title></head>\n<body>\n"
        "<iframe src=\"frame.htm\"></iframe>\n"
        "<a href=\"/docs/a.htm\">A</a> <a href='docs/a.htm'>A again</a>\n"
        "<a href=\"b.htm#top\">B part</a> <a href=\"docs/../b.htm\">B</a>\n"
        "<a href=\"http://localhost:" +
        port +
        "/other.htm\">elsewhere</a>\n"
        "<a href=\"css/site.css\">style</a> <a href=\"files/pack.zip\">archive</a>\n"
        "<a href=\"list.htm?page=1\">1</a> <a href=\"list.htm?page=2\">2</a>\n"
        "<img src=\"http://127.0.0.1:" +
        port +
        "/img/logo.gif\" alt=logo>\n"
        "</body></html>\n";
    FA = "<html><body><a href=\"../\">home</a> <img src=\"/img/logo.gif\">\n"
         "<a href=\"deep/c.htm\">deeper</a></body></html>\n";
    FServer.WriteFile("index.html", FIndex);
    FServer.WriteFile("docs/a.htm", FA);
    FServer.WriteFile("docs/deep/c.htm", "<html><body>leaf</body></html>\n");
    FServer.WriteFile("b.htm", "<html><body><a href=\"docs/a.htm\">A</a></body></html>\n");
    FServer.WriteFile("frame.htm", "<html><body><img src=\"img/frame.gif\"></body></html>\n");
    FServer.WriteFile("list.htm", "<html><body>list</body></html>\n");
    FServer.WriteFile("other.htm", "<html><body>other host</body></html>\n");
    FServer.WriteFile("img/logo.gif", "GIF89a logo bytes");
    FServer.WriteFile("img/frame.gif", "GIF89a frame bytes");
    FServer.WriteFile("css/site.css", "body { color: black }\n");
    FServer.WriteFile("files/pack.zip", std::string("PK\x03\x04 archive", 12));
  }

  testing::NginxServer FServer;
  std::string FIndex;
  std::string FA;
};

class GrabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FSite.FServer.Started()) << FSite.FServer.ErrorLog();
    FDownLoader.SetLocalFolder(FFolder.Path().string());
    FDownLoader.SetTimeOut(10000);
    FDownLoader.SetReconnectAfter(50);
    FDownLoader.SetTryCount(2);
  }

  void Grab(int depth) {
    FDownLoader.GrabWebsite(FSite.FServer.HttpUrl("/"), depth);
    ASSERT_TRUE(ServeUntil([&] { return !FDownLoader.IsGrabbing(); }, 60s));
    EXPECT_FALSE(FDownLoader.IsBusy());
  }

  std::string Local(const std::string& name) const { return ReadFile(FFolder.Path() / name); }

  GrabSite FSite;
  testing::TempDir FFolder{"grab"};
  TksMultiDownLoader FDownLoader{nullptr};
};

TEST_F(GrabTest, NestingLevelsGiveExactlyTheExpectedFiles) {
  const std::set<std::string> root = {"index.htm"};
  // The style sheet comes with the images, as pages need it to be shown.
  const std::set<std::string> second = {"index.htm", "frame.htm", "docs/a.htm",   "b.htm",
                                        "list.htm",  "list1.htm", "img/logo.gif", "css/site.css"};
  std::set<std::string> unlimited = second;
  unlimited.insert({"img/frame.gif", "docs/deep/c.htm"});
  struct Case {
    int depth;
    std::set<std::string> files;
  };
  for (const Case& c : {Case{1, root}, Case{2, second}, Case{0, unlimited}}) {
    SCOPED_TRACE(c.depth);
    fs::remove_all(FFolder.Path());
    fs::create_directories(FFolder.Path());
    Grab(c.depth);
    EXPECT_EQ(FilesBelow(FFolder.Path()), c.files);
    // One item per URL found, the page linked twice included; the archive was looked at and
    // refused for its content type.
    std::set<std::string> urls, refused;
    for (int i = 0; i < FDownLoader.DownLoadList().Count(); ++i) {
      const TksDownLoadItem* item = FDownLoader.DownLoadList().Items(i);
      urls.insert(item->URL());
      if (item->DownloadSkipped()) refused.insert(item->URL().substr(item->URL().rfind('/') + 1));
    }
    EXPECT_EQ(urls.size(), static_cast<size_t>(FDownLoader.DownLoadList().Count()));
    const std::set<std::string> expectedRefused =
        c.depth == 1 ? std::set<std::string>() : std::set<std::string>({"pack.zip"});
    EXPECT_EQ(refused, expectedRefused);
  }
  // Without gaMakeBrowsable the pages are saved as the server sent them.
  EXPECT_EQ(Local("index.htm"), FSite.FIndex);
  EXPECT_EQ(Local("docs/a.htm"), FSite.FA);
  EXPECT_EQ(Local("img/logo.gif"), "GIF89a logo bytes");
}

TEST_F(GrabTest, DepthOneOffersTheRootsUrlsAsRefused) {
  std::vector<std::string> offered;
  FDownLoader.SetOnProcessNextUrl([&](TObject*, TksDownLoadItem* item, bool& canProcess, bool&) {
    offered.push_back((canProcess ? "+" : "-") +
                      item->LocalFile().substr(FFolder.Path().string().size() + 1));
  });
  Grab(1);
  // Root first; then frames, links and images in that order, each refused by its nesting level.
  ASSERT_GE(offered.size(), 3u);
  EXPECT_EQ(offered[0], "+index.htm");
  EXPECT_EQ(offered[1], "-frame.htm");
  EXPECT_EQ(offered.back(), "-img/logo.gif");
  EXPECT_EQ(std::count_if(offered.begin(), offered.end(),
                          [](const std::string& s) { return s[0] == '+'; }),
            1);
}

TEST_F(GrabTest, OptionsAdmitStyleSheetsArchivesAndFrameHosts) {
  FDownLoader.SetGrabOptions(GrabOptionBit(gaGrabAll));
  Grab(2);
  std::set<std::string> files = FilesBelow(FFolder.Path());
  EXPECT_TRUE(files.count("css/site.css"));
  EXPECT_TRUE(files.count("files/pack.zip"));
  EXPECT_FALSE(files.count("other.htm"));

  fs::remove_all(FFolder.Path());
  fs::create_directories(FFolder.Path());
  FDownLoader.SetGrabOptions(GrabOptionBit(gaGrabData));
  Grab(2);
  files = FilesBelow(FFolder.Path());
  EXPECT_TRUE(files.count("files/pack.zip"));
  EXPECT_FALSE(files.count("css/site.css"));
  EXPECT_FALSE(files.count("img/logo.gif"));
}

TEST_F(GrabTest, FrameOnAnotherHostAdmitsThatHost) {
  const std::string port = std::to_string(FSite.FServer.HttpPort());
  FSite.FServer.WriteFile("index.html", "<frameset><frame src=\"http://localhost:" + port +
                                            "/frame.htm\"></frameset><a href=\"http://localhost:" +
                                            port + "/other.htm\">other</a>");
  struct Case {
    TksGrabOptions options;
    std::set<std::string> files;
  };
  for (const Case& c : {Case{GrabOptionBit(gaGrabFrames), {"index.htm", "frame.htm", "other.htm"}},
                        Case{0, {"index.htm"}}}) {
    SCOPED_TRACE(c.options);
    fs::remove_all(FFolder.Path());
    fs::create_directories(FFolder.Path());
    FDownLoader.SetGrabOptions(c.options);
    Grab(2);
    EXPECT_EQ(FilesBelow(FFolder.Path()), c.files);
  }
}

// Every rewritten link must lead to a file of the mirror; links to what was not grabbed stay.
TEST_F(GrabTest, BrowsablePagesPointAtTheLocalCopies) {
  FDownLoader.SetGrabOptions(GrabOptionBit(gaGrabImages) | GrabOptionBit(gaMakeBrowsable));
  Grab(0);
  const std::string port = std::to_string(FSite.FServer.HttpPort());
  std::string index = FSite.FIndex;
  index = Replaced(index, "\"/docs/a.htm\"", "\"docs/a.htm\"");
  index = Replaced(index, "\"docs/../b.htm\"", "\"b.htm\"");
  index = Replaced(index, "\"list.htm?page=1\"", "\"list.htm\"");
  index = Replaced(index, "\"list.htm?page=2\"", "\"list1.htm\"");
  index = Replaced(index, "http://127.0.0.1:" + port + "/img/logo.gif", "img/logo.gif");
  EXPECT_EQ(Local("index.htm"), index);
  EXPECT_EQ(Local("docs/a.htm"),
            "<html><body><a href=\"../index.htm\">home</a> <img src=\"../img/logo.gif\">\n"
            "<a href=\"deep/c.htm\">deeper</a></body></html>\n");
  EXPECT_EQ(Local("b.htm"), "<html><body><a href=\"docs/a.htm\">A</a></body></html>\n");
}

TEST_F(GrabTest, HandlersDecideWhichPagesAreSearchedAndWhatTheyHold) {
  struct Case {
    const char* label;
    bool searchPages;               // OnCanProcessGrabbedUrl's answer
    std::vector<std::string> urls;  // OnExtractUrls' list; empty: the scanner's
    std::set<std::string> files;
  };
  const Case cases[] = {
      {"no page searched", false, {}, {"index.htm"}},
      {"the handler's URLs only",
       true,
       {"b.htm", "img/frame.gif"},
       {"index.htm", "b.htm", "img/frame.gif", "docs/a.htm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(FFolder.Path());
    fs::create_directories(FFolder.Path());
    FDownLoader.SetOnCanProcessGrabbedUrl(
        [&](TObject*, TksDownLoadItem*, bool& canProcess, bool& handled) {
          canProcess = c.searchPages;
          handled = true;
        });
    FDownLoader.SetOnExtractUrls(
        [&](TObject*, TksDownLoadItem* item, TStrings& html, TksUrlList& list, bool& handled) {
          // Only the root's list is replaced; b.htm's own link is found by the scanner.
          if (item->NestLevel() > 0) return;
          EXPECT_EQ(html.Text().substr(0, 20), FSite.FIndex.substr(0, 20));
          for (const std::string& url : c.urls) list.Add(url, 0);
          handled = true;
        });
    Grab(3);
    EXPECT_EQ(FilesBelow(FFolder.Path()), c.files);
  }
}

// A folder of the mirror that is a symbolic link would take the files wherever it points.
TEST_F(GrabTest, SymbolicLinkInTheFolderIsNotFollowed) {
  testing::TempDir outside("grab-outside");
  fs::create_directory_symlink(outside.Path(), FFolder.Path() / "docs");
  Grab(2);
  EXPECT_TRUE(fs::is_empty(outside.Path()));
  EXPECT_TRUE(FilesBelow(FFolder.Path()).count("index.htm"));
  EXPECT_TRUE(FilesBelow(FFolder.Path()).count("b.htm"));
}

// A page is loaded whole to be searched, so a very large one is only saved.
TEST_F(GrabTest, PageAbove64MiBIsSavedButNotSearched) {
  std::string page = "<a href=\"b.htm\">B</a>";
  page.resize(64 * 1024 * 1024 + 1, ' ');
  FSite.FServer.WriteFile("index.html", page);
  Grab(0);
  EXPECT_EQ(FilesBelow(FFolder.Path()), std::set<std::string>{"index.htm"});
  EXPECT_EQ(fs::file_size(FFolder.Path() / "index.htm"), page.size());
}

// A paged listing links to itself under many queries: each of its n copies finds the same n
// links again. Every query gets the next free number, every finding after the first is a
// duplicate, and a finding costs the same however many came before: n * n findings end well
// within the limit (looking each one up among all items and numbers took minutes).
TEST_F(GrabTest, PagesLinkingToThemselvesUnderManyQueriesTakeNumberedNames) {
  constexpr int kPages = 150;
  std::string page = "<html><body>\n";
  for (int i = 1; i <= kPages; ++i)
    page += "<a href=\"paged.htm?page=" + std::to_string(i) + "\">" + std::to_string(i) + "</a>\n";
  FSite.FServer.WriteFile("paged.htm", page + "</body></html>\n");
  std::set<std::string> expected = {"paged.htm"};
  for (int i = 1; i <= kPages; ++i) expected.insert("paged" + std::to_string(i) + ".htm");
  int findings = 0;
  FDownLoader.SetOnProcessNextUrl([&](TObject*, TksDownLoadItem*, bool&, bool&) { ++findings; });

  FDownLoader.GrabWebsite(FSite.FServer.HttpUrl("/paged.htm"), 0);
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader.IsGrabbing(); }, 30s));
  EXPECT_EQ(FilesBelow(FFolder.Path()), expected);
  EXPECT_EQ(findings, 1 + (kPages + 1) * kPages);
  EXPECT_EQ(FDownLoader.DownLoadList().Count(), kPages + 1);
}

TEST_F(GrabTest, SecondGrabKeepsTheFirstUnlessReplacing) {
  Grab(1);
  Grab(1);
  EXPECT_EQ(FilesBelow(FFolder.Path()), (std::set<std::string>{"index.htm", "index1.htm"}));
  EXPECT_EQ(Local("index1.htm"), FSite.FIndex);

  FDownLoader.SetGrabOptions(GrabOptionBit(gaReplaceExisting));
  Grab(1);
  EXPECT_EQ(FilesBelow(FFolder.Path()), (std::set<std::string>{"index.htm", "index1.htm"}));
}

// A server's Content-Disposition names the file of a page linked after it, and a third page's
// names the same file. One item at a time, so the proposing page is saved before the page whose
// file it names: every page still gets a file of its own.
TEST(GrabDispositionTest, ServerFileNameNeverTakesAnotherPagesFile) {
  testing::FaultHttpServer server;
  const auto page = [](const std::string& body, const std::string& fileName) {
    testing::FaultResource resource = testing::FaultResource::Of(body);
    resource.ContentType = "text/html";
    if (!fileName.empty())
      resource.ExtraHeaders = {"Content-Disposition: attachment; filename=\"" + fileName + "\""};
    return resource;
  };
  server.SetResource("/", page("<a href=\"a.php?x=1\">a</a> <a href=\"b.htm\">b</a> "
                               "<a href=\"c.php?x=1\">c</a>",
                               ""));
  server.SetResource("/a.php", page("page a", "b.htm"));
  server.SetResource("/b.htm", page("page b", ""));
  server.SetResource("/c.php", page("page c", "b.htm"));
  testing::TempDir folder("grab-disposition");
  TksMultiDownLoader downLoader(nullptr);
  downLoader.SetLocalFolder(folder.Path().string());
  downLoader.SetMaxStartedItems(1);
  std::vector<std::string> failures;
  downLoader.SetOnProcessCompleted([&](TObject*, TksInternetItem* Item) {
    if (Item->ResourceState().LastStatus() != psSuccess) failures.push_back(Item->URL());
  });

  downLoader.GrabWebsite(server.Url("/"), 2);
  ASSERT_TRUE(ServeUntil([&] { return !downLoader.IsGrabbing(); }, 60s));

  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(FilesBelow(folder.Path()),
            (std::set<std::string>{"index.htm", "b.htm", "b1.htm", "b2.htm"}));
  EXPECT_EQ(ReadFile(folder.Path() / "b.htm"), "page b");
  EXPECT_EQ(ReadFile(folder.Path() / "b1.htm"), "page a");
  EXPECT_EQ(ReadFile(folder.Path() / "b2.htm"), "page c");
}

// A root written without a scheme is an HTTP URL, and its host still admits its pages.
TEST_F(GrabTest, RootWithoutSchemeIsHttp) {
  FDownLoader.GrabWebsite("127.0.0.1:" + std::to_string(FSite.FServer.HttpPort()) + "/", 2);
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader.IsGrabbing(); }, 60s));
  EXPECT_TRUE(FilesBelow(FFolder.Path()).count("docs/a.htm"));
}

TEST_F(GrabTest, RefusedWhileBusyAndEndedByStop) {
  FDownLoader.GrabWebsite(FSite.FServer.HttpUrl("/"), 0);
  EXPECT_TRUE(FDownLoader.IsGrabbing());
  try {
    FDownLoader.GrabWebsite(FSite.FServer.HttpUrl("/"), 0);
    ADD_FAILURE() << "a second grab started";
  } catch (const EksInternetError& error) {
    EXPECT_STREQ(error.what(), "Operation is in progress");
    EXPECT_EQ(error.ErrorCode(), -1);
  }
  FDownLoader.Stop(nullptr);
  EXPECT_FALSE(FDownLoader.IsGrabbing());
  ASSERT_TRUE(ServeUntil([&] { return !FDownLoader.IsBusy(); }, 60s));
}

struct LocalFileCase {
  const char* label;
  const char* url;
  const char* expected;  // relative to the folder; empty for none
};

TEST(GrabLocalFile, UrlPathsStayInsideTheFolder) {
  testing::TempDir folder("grab-names");
  TksMultiDownLoader downLoader(nullptr);
  const LocalFileCase cases[] = {
      {"root", "http://h/", "index.htm"},
      {"no path", "http://h", "index.htm"},
      {"folder", "http://h/a/b/", "a/b/index.htm"},
      {"page in folders, query and fragment left out", "http://h/a/b.htm?x=1#f", "a/b.htm"},
      {"dot segments", "http://h/a/./b/../c.htm", "a/c.htm"},
      {"dot segments above the top", "http://h/../../etc/passwd", "etc/passwd"},
      {"encoded dots", "http://h/%2e%2e/%2E%2E/x.htm", "x.htm"},
      {"encoded dots after a folder", "http://h/a/%2e%2e/%2e%2e/x.htm", "x.htm"},
      {"encoded slash stays in the name", "http://h/a%2f..%2f..%2fx.htm", "a_.._.._x.htm"},
      {"backslashes separate", "http://h/a\\..\\..\\x.htm", "x.htm"},
      {"encoded backslash", "http://h/a%5c..%5cx.htm", "a_.._x.htm"},
      {"double slashes", "http://h//a//b.htm", "a/b.htm"},
      {"encoded control byte", "http://h/a%00b%0a.htm", "a_b_.htm"},
      {"encoded blank decoded", "http://h/my%20page.htm", "my page.htm"},
  };
  for (const LocalFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string local = downLoader.GetGrabLocalFile(c.url, folder.Path().string());
    EXPECT_EQ(local, (folder.Path() / c.expected).string());
  }
}

TEST(GrabLocalFile, SymbolicLinksAndFilesInTheWayAreRefused) {
  testing::TempDir folder("grab-links");
  testing::TempDir outside("grab-outside");
  fs::create_directory_symlink(outside.Path(), folder.Path() / "link");
  fs::create_symlink(outside.Path() / "target.htm", folder.Path() / "dangling.htm");
  testing::WriteFile(folder.Path() / "file", "x");
  fs::create_directories(folder.Path() / "real");
  TksMultiDownLoader downLoader(nullptr);
  const LocalFileCase cases[] = {
      {"folder is a link", "http://h/link/x.htm", ""},
      {"folder link at the end", "http://h/link/", ""},
      {"file is a dangling link", "http://h/dangling.htm", ""},
      {"file where a folder is needed", "http://h/file/x.htm", ""},
      {"real folder", "http://h/real/x.htm", "real/x.htm"},
  };
  for (const LocalFileCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string local = downLoader.GetGrabLocalFile(c.url, folder.Path().string());
    EXPECT_EQ(local, *c.expected ? (folder.Path() / c.expected).string() : std::string());
  }
}

}  // namespace
}  // namespace tarvik
