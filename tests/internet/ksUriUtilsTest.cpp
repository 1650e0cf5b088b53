#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internet/ksUriUtils.h"
#include "internet/ksWinInetErrors.h"
#include "platform/SysUtils.h"

namespace tarvik {
namespace {

struct ParseCase {
  const char* name;
  std::string url;
  std::string absoluteUri;
  TksUrlType type;
  std::string host;
  int32_t port;
  std::string user, password, path, extra;
};

class UrlParserTest : public testing::TestWithParam<ParseCase> {};

TEST_P(UrlParserTest, ParsesAndNormalizes) {
  const ParseCase& t = GetParam();
  TksUrlParser parser;
  EXPECT_EQ(parser.Parse(t.url), t.absoluteUri);
  EXPECT_EQ(parser.AbsoluteUri(), t.absoluteUri);
  EXPECT_EQ(parser.UrlType(), t.type);
  EXPECT_EQ(parser.Host(), t.host);
  EXPECT_EQ(parser.Port(), t.port);
  EXPECT_EQ(parser.UserName(), t.user);
  EXPECT_EQ(parser.Password(), t.password);
  EXPECT_EQ(parser.Urlpath(), t.path);
  EXPECT_EQ(parser.Extra(), t.extra);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlParserTest,
    testing::Values(
        ParseCase{"NoSchemeIsHttp", "www.example.com/dir/file.zip",
                  "http://www.example.com/dir/file.zip", utHTTP, "www.example.com", 80, "", "",
                  "/dir/file.zip", ""},
        ParseCase{"HostWithPortWithoutScheme", "localhost:8080/f", "http://localhost:8080/f",
                  utHTTP, "localhost", 8080, "", "", "/f", ""},
        ParseCase{"FtpWithCredentials", "ftp://joe:secret@ftp.example.org/pub/f.tar.gz",
                  "ftp://joe:secret@ftp.example.org/pub/f.tar.gz", utFTP, "ftp.example.org", 21,
                  "joe", "secret", "/pub/f.tar.gz", ""},
        ParseCase{"EscapedCredentialsAreDecodedThePathIsNot",
                  "ftp://al%69ce:wonder%20land%40x@ftp.example.org/my%20dir/f",
                  "ftp://al%69ce:wonder%20land%40x@ftp.example.org/my%20dir/f", utFTP,
                  "ftp.example.org", 21, "alice", "wonder land@x", "/my%20dir/f", ""},
        ParseCase{"SpacesBecomeEscapes", "  http://h.example/my file.zip?a b  ",
                  "http://h.example/my%20file.zip?a%20b", utHTTP, "h.example", 80, "", "",
                  "/my file.zip", "?a b"},
        ParseCase{"HttpsDefaultPortDropped", "https://h.example:443/x", "https://h.example/x",
                  utHTTPS, "h.example", 443, "", "", "/x", ""},
        ParseCase{"OtherPortKept", "http://h.example:8080", "http://h.example:8080", utHTTP,
                  "h.example", 8080, "", "", "", ""},
        ParseCase{"QueryAndFragment", "http://h.example/a?x=1#f", "http://h.example/a?x=1#f",
                  utHTTP, "h.example", 80, "", "", "/a", "?x=1#f"},
        ParseCase{"EmptyUserInfoDropped", "ftp://@h.example/f", "ftp://h.example/f", utFTP,
                  "h.example", 21, "", "", "/f", ""},
        ParseCase{"Mailto", "mailto:a@b.example", "mailto:a@b.example", utMAILTO, "", 0, "", "",
                  "a@b.example", ""},
        ParseCase{"FileUrl", "file:///home/u/a.txt", "file:///home/u/a.txt", utFILE, "", 0, "", "",
                  "/home/u/a.txt", ""},
        ParseCase{"UnknownScheme", "foo://h/p", "foo://h/p", utUnknown, "h", 0, "", "", "/p", ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct FailureCase {
  const char* name;
  std::string url;
  uint32_t error;
};

class UrlParserFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(UrlParserFailureTest, GivesEmptyResultAndResetParts) {
  TksUrlParser parser;
  ASSERT_FALSE(parser.Parse("ftp://u:p@old.example:2121/old?q").empty());
  EXPECT_EQ(parser.Parse(GetParam().url), "");
  EXPECT_EQ(GetLastError(), GetParam().error);
  EXPECT_EQ(parser.AbsoluteUri(), "");
  EXPECT_EQ(parser.Host(), "");
  EXPECT_EQ(parser.UserName(), "");
  EXPECT_EQ(parser.Password(), "");
  EXPECT_EQ(parser.Urlpath(), "");
  EXPECT_EQ(parser.Extra(), "");
  EXPECT_EQ(parser.Port(), 0);
  EXPECT_EQ(parser.UrlType(), utUnknown);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlParserFailureTest,
    testing::Values(FailureCase{"Empty", "", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
                    FailureCase{"NoHost", "http:///x", ERROR_INTERNET_INVALID_URL},
                    FailureCase{"BadPort", "http://h:http/", ERROR_INTERNET_INVALID_URL},
                    FailureCase{"PathOf2048Bytes", "http://h/" + std::string(2047, 'p'),
                                ERROR_INSUFFICIENT_BUFFER},
                    FailureCase{"HostOf256Bytes", "http://" + std::string(256, 'h') + "/",
                                ERROR_INSUFFICIENT_BUFFER},
                    FailureCase{"UserNameOf128Bytes", "ftp://" + std::string(128, 'u') + "@h/",
                                ERROR_INSUFFICIENT_BUFFER}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(UrlParser, RebuiltUrlTooLongGivesEmptyResultButKeepsTheParts) {
  TksUrlParser parser;
  const std::string path = "/" + std::string(2000, 'p');
  EXPECT_EQ(parser.Parse("http://h" + path + "?" + std::string(100, 'q')), "");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(parser.AbsoluteUri(), "");
  EXPECT_EQ(parser.Host(), "h");
  EXPECT_EQ(parser.Urlpath(), path);
}

TEST(UrlParser, UrlOf2054BytesStillFits) {
  TksUrlParser parser;
  const std::string url = "http://h/" + std::string(2045, 'p');
  EXPECT_EQ(parser.Parse(url), url);
}

TEST(UrlParser, HandlerMayChangeThePartsBeforeTheyAreCopied) {
  TksUrlParser parser;
  TObject* sender = nullptr;
  parser.SetOnUrlParsing([&](TObject* Sender, URL_COMPONENTS& c) {
    sender = Sender;
    // As an item puts its credentials into the record: into the cracked user-name buffer.
    std::memset(c.lpszUserName, 0, 128);
    std::strcpy(c.lpszUserName, "joe");
    c.dwUserNameLength = 3;
    c.nPort = 8081;
  });
  EXPECT_EQ(parser.Parse("http://h.example/f"), "http://joe@h.example:8081/f");
  EXPECT_EQ(sender, &parser);
  EXPECT_EQ(parser.UserName(), "joe");
  EXPECT_EQ(parser.Port(), 8081);
}

// An item's own password is the password itself, whatever characters it has.
TEST(UrlParser, CredentialsAHandlerPutsInAreKeptAsGiven) {
  TksUrlParser parser;
  parser.SetOnUrlParsing([](TObject*, URL_COMPONENTS& c) {
    std::memset(c.lpszPassword, 0, 128);
    std::strcpy(c.lpszPassword, "100%25");
    c.dwPasswordLength = 6;
  });
  parser.Parse("http://j%6Fe:x%20y@h.example/f");
  EXPECT_EQ(parser.UserName(), "joe");
  EXPECT_EQ(parser.Password(), "100%25");
}

TEST(UrlParser, AssignCopiesThePartsButNotTheHandler) {
  TksUrlParser source;
  int calls = 0;
  source.SetOnUrlParsing([&](TObject*, URL_COMPONENTS&) { ++calls; });
  source.Parse("ftp://u:p@h.example:2121/d/f?x");
  TksUrlParser copy;
  copy.Assign(source);
  EXPECT_EQ(copy.AbsoluteUri(), "ftp://u:p@h.example:2121/d/f?x");
  EXPECT_EQ(copy.Host(), "h.example");
  EXPECT_EQ(copy.UserName(), "u");
  EXPECT_EQ(copy.Password(), "p");
  EXPECT_EQ(copy.Urlpath(), "/d/f");
  EXPECT_EQ(copy.Extra(), "?x");
  EXPECT_EQ(copy.Port(), 2121);
  EXPECT_EQ(copy.UrlType(), utFTP);
  EXPECT_FALSE(copy.OnUrlParsing());
  EXPECT_EQ(calls, 1);
}

struct AbsolutePathCase {
  const char* name;
  std::string url, absolutePath;
};

class AbsolutePathTest : public testing::TestWithParam<AbsolutePathCase> {};

TEST_P(AbsolutePathTest, IsTheRequestTarget) {
  TksUrlParser parser;
  ASSERT_FALSE(parser.Parse(GetParam().url).empty());
  EXPECT_EQ(parser.AbsolutePath(), GetParam().absolutePath);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, AbsolutePathTest,
    testing::Values(AbsolutePathCase{"PathAndQuery", "http://h/a?x=1", "/a?x=1"},
                    AbsolutePathCase{"NothingIsSlash", "http://h", "/"},
                    AbsolutePathCase{"QueryWithoutPath", "http://h?x=1", "?x=1"},
                    AbsolutePathCase{"FragmentLeftOut", "http://h/a?x=1#frag", "/a?x=1"},
                    AbsolutePathCase{"FragmentOnly", "http://h/a#frag", "/a"},
                    AbsolutePathCase{"SpacesEscaped", "http://h/a b?c d", "/a%20b?c%20d"},
                    AbsolutePathCase{"AsteriskHost", "http://*/x", "*"}),
    [](const testing::TestParamInfo<AbsolutePathCase>& info) { return info.param.name; });

TEST(UrlParser, AbsolutePathPutsAQuestionMarkBeforeExtraThatLacksOne) {
  TksUrlParser parser;
  parser.SetOnUrlParsing([](TObject*, URL_COMPONENTS& c) {
    c.lpszExtraInfo = const_cast<char*>("x=1");
    c.dwExtraInfoLength = 3;
  });
  parser.Parse("http://h/a");
  EXPECT_EQ(parser.AbsolutePath(), "/a?x=1");
}

struct LocalFileCase {
  const char* name;
  std::string url, folder, localFile, extra;
};

class LocalFileByUrlTest : public testing::TestWithParam<LocalFileCase> {};

TEST_P(LocalFileByUrlTest, NamesAFileInsideTheFolder) {
  const LocalFileCase& t = GetParam();
  TksUrlCorrector corrector;
  EXPECT_EQ(corrector.GetLocalFileByURL(t.url, t.folder), t.localFile);
  EXPECT_EQ(corrector.Extra(), t.extra);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, LocalFileByUrlTest,
    testing::Values(
        LocalFileCase{"LastSegmentInFolder", "http://h/dir/file.zip?x=1", "/dl", "/dl/file.zip",
                      "?x=1"},
        LocalFileCase{"FolderWithSeparator", "http://h/dir/file.zip", "/dl/", "/dl/file.zip", ""},
        LocalFileCase{"PathEndingInSlashGivesFolder", "http://h/dir/", "/dl", "/dl/", ""},
        LocalFileCase{"NoPathGivesFolder", "http://h", "/dl", "/dl/", ""},
        LocalFileCase{"EmptyFolderGivesBareName", "http://h/dir/file.zip", "", "file.zip", ""},
        LocalFileCase{"EscapesDecoded", "http://h/with%20space.bin", "/dl", "/dl/with space.bin",
                      ""},
        LocalFileCase{"QueryLeftOut", "http://h/get.php?id=7", "/dl", "/dl/get.php", "?id=7"},
        // A decoded name is made safe as a written one: no separator, no control byte.
        LocalFileCase{"EscapedSlashKeepsLastPart", "http://h/a%20b%2F..%2Fc.zip", "/dl",
                      "/dl/c.zip", ""},
        LocalFileCase{"EscapedParent", "http://h/%2E%2E", "/dl", "/dl/", ""},
        LocalFileCase{"EscapedControlByteDropped", "http://h/a%0Ab.txt", "/dl", "/dl/ab.txt", ""},
        LocalFileCase{"UnparsableUrlGivesFolderUnchanged", "http://", "/dl", "/dl", ""},
        // A name from a URL never leaves the folder.
        LocalFileCase{"ParentSegment", "http://h/dir/..", "/dl", "/dl/", ""},
        LocalFileCase{"CurrentSegment", "http://h/dir/.", "/dl", "/dl/", ""},
        LocalFileCase{"DotsOnly", "http://h/...", "/dl", "/dl/", ""},
        LocalFileCase{"ParentSegmentWithEmptyFolder", "http://h/..", "", "", ""},
        LocalFileCase{"DotsInsideNameAreFine", "http://h/..a..b", "/dl", "/dl/..a..b", ""}),
    [](const testing::TestParamInfo<LocalFileCase>& info) { return info.param.name; });

struct UrlByLocalFileCase {
  const char* name;
  std::string url, localFile, result, path;
};

class UrlByLocalFileTest : public testing::TestWithParam<UrlByLocalFileCase> {};

TEST_P(UrlByLocalFileTest, ReplacesTheLastSegment) {
  const UrlByLocalFileCase& t = GetParam();
  TksUrlCorrector corrector;
  EXPECT_EQ(corrector.GetURLByLocalFile(t.url, t.localFile), t.result);
  EXPECT_EQ(corrector.Urlpath(), t.path);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlByLocalFileTest,
    testing::Values(UrlByLocalFileCase{"SameFolder", "http://h/dir/a.zip", "/x/b.zip",
                                       "http://h/dir/b.zip", "/dir/b.zip"},
                    UrlByLocalFileCase{"NoPath", "http://h", "/x/b.zip", "http://h/b.zip", "b.zip"},
                    UrlByLocalFileCase{"BareLocalName", "ftp://u:p@h/d/a.zip?x", "b.zip",
                                       "ftp://u:p@h/d/b.zip?x", "/d/b.zip"},
                    UrlByLocalFileCase{"SpaceInName", "http://h/d/a.zip", "/x/my b.zip",
                                       "http://h/d/my%20b.zip", "/d/my b.zip"}),
    [](const testing::TestParamInfo<UrlByLocalFileCase>& info) { return info.param.name; });

TEST(UrlCorrector, ReplacesOnlyDuringGetURLByLocalFileAndStillRaisesTheEvent) {
  TksUrlCorrector corrector;
  std::string pathSeen;
  corrector.SetOnUrlParsing(
      [&](TObject*, URL_COMPONENTS& c) { pathSeen.assign(c.lpszUrlPath, c.dwUrlPathLength); });
  corrector.GetURLByLocalFile("http://h/dir/a.zip", "/x/b.zip");
  EXPECT_EQ(pathSeen, "/dir/b.zip");
  EXPECT_EQ(corrector.Parse("http://h/dir/a.zip"), "http://h/dir/a.zip");
  EXPECT_EQ(pathSeen, "/dir/a.zip");
}

TEST(UrlCorrector, ReplacementTooLongForAUrlGivesEmptyResult) {
  TksUrlCorrector corrector;
  EXPECT_EQ(corrector.GetURLByLocalFile("http://h/dir/a.zip", "/x/" + std::string(3000, 'n')), "");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(UrlParser, TransferSchemes) {
  struct Case {
    const char* url;
    bool transfer;
  } cases[] = {
      {"http://h/a", true},
      {"HTTPS://h/a", true},
      {"ftp://h/a", true},
      {"h.example/a", true},
      {"h.example:8080/a", true},
      {"htp://x", false},
      {"foo://", false},
      {"gopher://h/", false},
      {"file:///etc/passwd", false},
      {"mailto:a@h", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(HasTransferScheme(c.url), c.transfer);
  }
}

}  // namespace
}  // namespace tarvik
