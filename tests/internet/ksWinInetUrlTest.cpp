#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internet/ksWinInetErrors.h"
#include "internet/ksWinInetUrl.h"
#include "platform/SysUtils.h"

namespace tarvik {
namespace {

// Buffers for every part, sized as the URL parser sizes them.
struct CrackBuffers {
  char scheme[32] = {}, host[256] = {}, user[128] = {}, password[128] = {};
  char path[2048] = {}, extra[4096] = {};
  URL_COMPONENTS c;

  CrackBuffers() {
    c.lpszScheme = scheme;
    c.dwSchemeLength = sizeof(scheme);
    c.lpszHostName = host;
    c.dwHostNameLength = sizeof(host);
    c.lpszUserName = user;
    c.dwUserNameLength = sizeof(user);
    c.lpszPassword = password;
    c.dwPasswordLength = sizeof(password);
    c.lpszUrlPath = path;
    c.dwUrlPathLength = sizeof(path);
    c.lpszExtraInfo = extra;
    c.dwExtraInfoLength = sizeof(extra);
  }
  bool Crack(const std::string& url) { return InternetCrackUrl(url.c_str(), 0, 0, &c); }
};

struct CrackCase {
  const char* name;
  std::string url;
  std::string scheme;
  INTERNET_SCHEME type;
  std::string host;
  int port;
  std::string user, password, path, extra;
};

class CrackUrlTest : public testing::TestWithParam<CrackCase> {};

TEST_P(CrackUrlTest, SplitsIntoParts) {
  const CrackCase& t = GetParam();
  CrackBuffers b;
  ASSERT_TRUE(b.Crack(t.url)) << GetLastError();
  EXPECT_EQ(b.scheme, t.scheme);
  EXPECT_EQ(b.c.nScheme, t.type);
  EXPECT_EQ(b.host, t.host);
  EXPECT_EQ(b.c.nPort, t.port);
  EXPECT_EQ(b.user, t.user);
  EXPECT_EQ(b.password, t.password);
  EXPECT_EQ(b.path, t.path);
  EXPECT_EQ(b.extra, t.extra);
  EXPECT_EQ(b.c.dwHostNameLength, t.host.size());
  EXPECT_EQ(b.c.dwUrlPathLength, t.path.size());
  EXPECT_EQ(b.c.dwExtraInfoLength, t.extra.size());
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CrackUrlTest,
    testing::Values(CrackCase{"HttpAllParts",
                              "http://joe:pw@www.example.com:8080/dir/file.zip?x=1#top", "http",
                              INTERNET_SCHEME_HTTP, "www.example.com", 8080, "joe", "pw",
                              "/dir/file.zip", "?x=1#top"},
                    CrackCase{"HttpsDefaultPort", "https://example.com/", "https",
                              INTERNET_SCHEME_HTTPS, "example.com", 443, "", "", "/", ""},
                    CrackCase{"FtpWithCredentials", "ftp://anon:secret@ftp.example.org/pub/f.tar",
                              "ftp", INTERNET_SCHEME_FTP, "ftp.example.org", 21, "anon", "secret",
                              "/pub/f.tar", ""},
                    CrackCase{"GopherDefaultPort", "gopher://g.example/1", "gopher",
                              INTERNET_SCHEME_GOPHER, "g.example", 70, "", "", "/1", ""},
                    CrackCase{"NoPath", "http://example.com", "http", INTERNET_SCHEME_HTTP,
                              "example.com", 80, "", "", "", ""},
                    CrackCase{"FragmentBeforeQuestionMark", "http://h/a#b?c", "http",
                              INTERNET_SCHEME_HTTP, "h", 80, "", "", "/a", "#b?c"},
                    CrackCase{"QueryRightAfterHost", "http://h?x=1", "http", INTERNET_SCHEME_HTTP,
                              "h", 80, "", "", "", "?x=1"},
                    CrackCase{"EscapesStayAsWritten", "http://h/a%20b?q=%41", "http",
                              INTERNET_SCHEME_HTTP, "h", 80, "", "", "/a%20b", "?q=%41"},
                    CrackCase{"UserWithoutPassword", "ftp://joe@h/", "ftp", INTERNET_SCHEME_FTP,
                              "h", 21, "joe", "", "/", ""},
                    CrackCase{"AtSignInPassword", "ftp://u:p@ss@h/", "ftp", INTERNET_SCHEME_FTP,
                              "h", 21, "u", "p@ss", "/", ""},
                    CrackCase{"EmptyPortMeansDefault", "http://h:/x", "http", INTERNET_SCHEME_HTTP,
                              "h", 80, "", "", "/x", ""},
                    CrackCase{"Ipv6Literal", "http://[::1]:8080/x", "http", INTERNET_SCHEME_HTTP,
                              "[::1]", 8080, "", "", "/x", ""},
                    CrackCase{"SchemeInCapitals", "HTTP://Example.COM/A", "HTTP",
                              INTERNET_SCHEME_HTTP, "Example.COM", 80, "", "", "/A", ""},
                    CrackCase{"OuterBlanksDropped", "  http://h/a b  ", "http",
                              INTERNET_SCHEME_HTTP, "h", 80, "", "", "/a b", ""},
                    CrackCase{"FileUrl", "file:///home/u/f.txt", "file", INTERNET_SCHEME_FILE, "",
                              0, "", "", "/home/u/f.txt", ""},
                    CrackCase{"Mailto", "mailto:someone@example.com", "mailto",
                              INTERNET_SCHEME_MAILTO, "", 0, "", "", "someone@example.com", ""},
                    CrackCase{"NewsWithServer", "news://news.example/comp.lang", "news",
                              INTERNET_SCHEME_NEWS, "news.example", 0, "", "", "/comp.lang", ""},
                    CrackCase{"UnknownSchemeWithAuthority", "foo://h:9/p", "foo",
                              INTERNET_SCHEME_UNKNOWN, "h", 9, "", "", "/p", ""}),
    [](const testing::TestParamInfo<CrackCase>& info) { return info.param.name; });

struct CrackFailure {
  const char* name;
  std::string url;
  uint32_t error;
};

class CrackUrlFailureTest : public testing::TestWithParam<CrackFailure> {};

TEST_P(CrackUrlFailureTest, FailsWithCode) {
  CrackBuffers b;
  SetLastError(0);
  EXPECT_FALSE(b.Crack(GetParam().url));
  EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CrackUrlFailureTest,
    testing::Values(
        CrackFailure{"Empty", "", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        CrackFailure{"HostAndPathOnly", "www.example.com/file.zip",
                     ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        CrackFailure{"HostWithPortOnly", "localhost:8080/file", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        CrackFailure{"HttpWithoutHost", "http:///x", ERROR_INTERNET_INVALID_URL},
        CrackFailure{"HttpWithoutSlashes", "http:x", ERROR_INTERNET_INVALID_URL},
        CrackFailure{"PortTooLarge", "http://h:65536/", ERROR_INTERNET_INVALID_URL},
        CrackFailure{"PortNotNumeric", "http://h:8a/", ERROR_INTERNET_INVALID_URL},
        CrackFailure{"PortZero", "http://h:0/", ERROR_INTERNET_INVALID_URL},
        CrackFailure{"UnclosedIpv6", "http://[::1/x", ERROR_INTERNET_INVALID_URL},
        CrackFailure{"LineBreakInPath", "http://h/a\r\nHost: evil", ERROR_INTERNET_INVALID_URL}),
    [](const testing::TestParamInfo<CrackFailure>& info) { return info.param.name; });

TEST(CrackUrlBuffers, PartTooLargeForItsBufferFailsAndTellsTheSizeNeeded) {
  char host[11] = {};  // "example.com" needs 12 bytes with the terminating zero
  char path[64] = {};
  URL_COMPONENTS c;
  c.lpszHostName = host;
  c.dwHostNameLength = sizeof(host);
  c.lpszUrlPath = path;
  c.dwUrlPathLength = sizeof(path);
  EXPECT_FALSE(InternetCrackUrl("http://example.com/a", 0, 0, &c));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(c.dwHostNameLength, 12u);

  char bigger[12] = {};
  c.lpszHostName = bigger;
  c.dwHostNameLength = sizeof(bigger);
  c.dwUrlPathLength = sizeof(path);
  ASSERT_TRUE(InternetCrackUrl("http://example.com/a", 0, 0, &c));
  EXPECT_STREQ(bigger, "example.com");
  EXPECT_EQ(c.dwHostNameLength, 11u);
  EXPECT_STREQ(path, "/a");
}

TEST(CrackUrlBuffers, PathOfMoreThan2047BytesDoesNotFitThe2048ByteBuffer) {
  CrackBuffers b;
  EXPECT_TRUE(b.Crack("http://h/" + std::string(2046, 'p')));
  CrackBuffers tooLong;
  EXPECT_FALSE(tooLong.Crack("http://h/" + std::string(2047, 'p')));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(tooLong.c.dwUrlPathLength, 2049u);
}

TEST(CrackUrlBuffers, WithoutBuffersThePartsPointIntoTheUrl) {
  const char* url = "http://user@host:81/p?q";
  URL_COMPONENTS c;
  c.dwHostNameLength = 1;
  c.dwUrlPathLength = 1;
  c.dwExtraInfoLength = 1;
  c.dwUserNameLength = 1;
  c.dwPasswordLength = 1;
  ASSERT_TRUE(InternetCrackUrl(url, 0, 0, &c));
  EXPECT_EQ(c.lpszHostName, url + 12);
  EXPECT_EQ(std::string(c.lpszHostName, c.dwHostNameLength), "host");
  EXPECT_EQ(std::string(c.lpszUrlPath, c.dwUrlPathLength), "/p");
  EXPECT_EQ(std::string(c.lpszExtraInfo, c.dwExtraInfoLength), "?q");
  EXPECT_EQ(std::string(c.lpszUserName, c.dwUserNameLength), "user");
  EXPECT_EQ(c.dwPasswordLength, 0u);
  EXPECT_EQ(c.lpszScheme, nullptr) << "a part with length 0 is not asked for";
  EXPECT_EQ(c.nPort, 81);
}

TEST(CrackUrlBuffers, LengthLimitsTheText) {
  CrackBuffers b;
  ASSERT_TRUE(InternetCrackUrl("http://h/abcdef", 10, 0, &b.c));
  EXPECT_STREQ(b.path, "/a");
}

TEST(CrackUrlBuffers, RejectsMissingArgumentsWrongRecordSizeAndFlags) {
  CrackBuffers b;
  EXPECT_FALSE(InternetCrackUrl(nullptr, 0, 0, &b.c));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InternetCrackUrl("http://h/", 0, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InternetCrackUrl("http://h/", 0, 0x10000000, &b.c));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  b.c.dwStructSize = 4;
  EXPECT_FALSE(b.Crack("http://h/"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

std::string CreateUrl(const URL_COMPONENTS& c) {
  char buffer[2055] = {};
  uint32_t length = sizeof(buffer);
  if (!InternetCreateUrl(&c, 0, buffer, &length))
    return "<error " + std::to_string(GetLastError()) + ">";
  EXPECT_EQ(length, std::string(buffer).size());
  return buffer;
}

struct CreateCase {
  const char* name;
  const char* scheme;
  INTERNET_SCHEME type;
  const char* host;
  INTERNET_PORT port;
  const char *user, *password, *path, *extra;
  std::string expected;
};

class CreateUrlTest : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateUrlTest, BuildsUrl) {
  const CreateCase& t = GetParam();
  URL_COMPONENTS c;
  c.lpszScheme = const_cast<char*>(t.scheme);
  c.nScheme = t.type;
  c.lpszHostName = const_cast<char*>(t.host);
  c.nPort = t.port;
  c.lpszUserName = const_cast<char*>(t.user);
  c.lpszPassword = const_cast<char*>(t.password);
  c.lpszUrlPath = const_cast<char*>(t.path);
  c.lpszExtraInfo = const_cast<char*>(t.extra);
  EXPECT_EQ(CreateUrl(c), t.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, CreateUrlTest,
    testing::Values(CreateCase{"DefaultPortLeftOut", "http", INTERNET_SCHEME_HTTP, "h", 80, nullptr,
                               nullptr, "/a", nullptr, "http://h/a"},
                    CreateCase{"OtherPortKept", "https", INTERNET_SCHEME_HTTPS, "h", 80, nullptr,
                               nullptr, "/a", "?x=1", "https://h:80/a?x=1"},
                    CreateCase{"Credentials", "ftp", INTERNET_SCHEME_FTP, "h", 21, "joe", "pw",
                               "/f", nullptr, "ftp://joe:pw@h/f"},
                    CreateCase{"UserOnly", "ftp", INTERNET_SCHEME_FTP, "h", 2121, "joe", "", "/f",
                               nullptr, "ftp://joe@h:2121/f"},
                    CreateCase{"PathGetsItsSlash", "http", INTERNET_SCHEME_HTTP, "h", 0, nullptr,
                               nullptr, "a/b", nullptr, "http://h/a/b"},
                    CreateCase{"SchemeFromNumber", nullptr, INTERNET_SCHEME_HTTPS, "h", 443,
                               nullptr, nullptr, "/", nullptr, "https://h/"},
                    CreateCase{"FileWithoutHost", "file", INTERNET_SCHEME_FILE, nullptr, 0, nullptr,
                               nullptr, "/tmp/x", nullptr, "file:///tmp/x"},
                    CreateCase{"MailtoWithoutSlashes", "mailto", INTERNET_SCHEME_MAILTO, nullptr, 0,
                               nullptr, nullptr, "a@b.example", nullptr, "mailto:a@b.example"},
                    CreateCase{"NoSchemeAtAll", nullptr, INTERNET_SCHEME_DEFAULT, "h", 0, nullptr,
                               nullptr, "/", nullptr, "<error 12006>"},
                    CreateCase{"LineBreakInPart", "http", INTERNET_SCHEME_HTTP, "h", 0, nullptr,
                               nullptr, "/a\r\nX: y", nullptr, "<error 12005>"}),
    [](const testing::TestParamInfo<CreateCase>& info) { return info.param.name; });

TEST(CreateUrlBuffers, SizeFirstProtocol) {
  URL_COMPONENTS c;
  c.lpszScheme = const_cast<char*>("http");
  c.lpszHostName = const_cast<char*>("h");
  c.lpszUrlPath = const_cast<char*>("/abc");
  uint32_t length = 0;
  EXPECT_FALSE(InternetCreateUrl(&c, 0, nullptr, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 13u);  // "http://h/abc" and its zero

  std::vector<char> buffer(length - 1, 'x');
  length = static_cast<uint32_t>(buffer.size());
  EXPECT_FALSE(InternetCreateUrl(&c, 0, buffer.data(), &length));
  EXPECT_EQ(length, 13u);
  EXPECT_EQ(buffer.back(), 'x') << "nothing is written past a buffer that is too small";

  buffer.assign(13, 'x');
  ASSERT_TRUE(InternetCreateUrl(&c, 0, buffer.data(), &length));
  EXPECT_EQ(length, 12u);
  EXPECT_STREQ(buffer.data(), "http://h/abc");
}

TEST(CreateUrlBuffers, PartLengthsCountBytesAndZeroMeansZeroTerminated) {
  URL_COMPONENTS c;
  c.lpszScheme = const_cast<char*>("https-not-this");
  c.dwSchemeLength = 5;
  c.lpszHostName = const_cast<char*>("host");
  c.lpszUrlPath = const_cast<char*>("/long/path");
  c.dwUrlPathLength = 5;
  EXPECT_EQ(CreateUrl(c), "https://host/long");
}

class CrackCreateRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(CrackCreateRoundTrip, RebuildsTheSameUrl) {
  CrackBuffers b;
  ASSERT_TRUE(b.Crack(GetParam()));
  EXPECT_EQ(CreateUrl(b.c), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Urls, CrackCreateRoundTrip,
                         testing::Values("http://h/", "http://joe:pw@www.example.com:8080/d/f?x#y",
                                         "https://h/a%20b?q", "ftp://anon@ftp.example.org/pub/",
                                         "ftp://u:p@h:2121/f.bin", "file:///home/u/f.txt",
                                         "mailto:a@b.example", "http://[::1]:8080/x", "foo://h:9/p",
                                         "http://h#frag"));

std::string Combine(const std::string& base, const std::string& ref,
                    uint32_t flags = ICU_BROWSER_MODE) {
  char buffer[2055] = {};
  uint32_t length = sizeof(buffer);
  if (!InternetCombineUrl(base.c_str(), ref.c_str(), buffer, &length, flags)) {
    return "<error " + std::to_string(GetLastError()) + ">";
  }
  return buffer;
}

struct CombineCase {
  std::string reference, expected;
};

class CombineUrlRfcExamples : public testing::TestWithParam<CombineCase> {};

// RFC 3986 section 5.4: every example against the base "http://a/b/c/d;p?q".
TEST_P(CombineUrlRfcExamples, ResolvesAgainstBase) {
  EXPECT_EQ(Combine("http://a/b/c/d;p?q", GetParam().reference), GetParam().expected)
      << "reference " << GetParam().reference;
}

INSTANTIATE_TEST_SUITE_P(
    Normal, CombineUrlRfcExamples,
    testing::Values(CombineCase{"g:h", "g:h"}, CombineCase{"g", "http://a/b/c/g"},
                    CombineCase{"./g", "http://a/b/c/g"}, CombineCase{"g/", "http://a/b/c/g/"},
                    CombineCase{"/g", "http://a/g"}, CombineCase{"//g", "http://g"},
                    CombineCase{"?y", "http://a/b/c/d;p?y"}, CombineCase{"g?y", "http://a/b/c/g?y"},
                    CombineCase{"#s", "http://a/b/c/d;p?q#s"},
                    CombineCase{"g#s", "http://a/b/c/g#s"},
                    CombineCase{"g?y#s", "http://a/b/c/g?y#s"},
                    CombineCase{";x", "http://a/b/c/;x"}, CombineCase{"g;x", "http://a/b/c/g;x"},
                    CombineCase{"g;x?y#s", "http://a/b/c/g;x?y#s"},
                    CombineCase{"", "http://a/b/c/d;p?q"}, CombineCase{".", "http://a/b/c/"},
                    CombineCase{"./", "http://a/b/c/"}, CombineCase{"..", "http://a/b/"},
                    CombineCase{"../", "http://a/b/"}, CombineCase{"../g", "http://a/b/g"},
                    CombineCase{"../..", "http://a/"}, CombineCase{"../../", "http://a/"},
                    CombineCase{"../../g", "http://a/g"}));

INSTANTIATE_TEST_SUITE_P(
    Abnormal, CombineUrlRfcExamples,
    testing::Values(
        CombineCase{"../../../g", "http://a/g"}, CombineCase{"../../../../g", "http://a/g"},
        CombineCase{"/./g", "http://a/g"}, CombineCase{"/../g", "http://a/g"},
        CombineCase{"g.", "http://a/b/c/g."}, CombineCase{".g", "http://a/b/c/.g"},
        CombineCase{"g..", "http://a/b/c/g.."}, CombineCase{"..g", "http://a/b/c/..g"},
        CombineCase{"./../g", "http://a/b/g"}, CombineCase{"./g/.", "http://a/b/c/g/"},
        CombineCase{"g/./h", "http://a/b/c/g/h"}, CombineCase{"g/../h", "http://a/b/c/h"},
        CombineCase{"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        CombineCase{"g;x=1/../y", "http://a/b/c/y"}, CombineCase{"g?y/./x", "http://a/b/c/g?y/./x"},
        CombineCase{"g?y/../x", "http://a/b/c/g?y/../x"},
        CombineCase{"g#s/./x", "http://a/b/c/g#s/./x"},
        CombineCase{"g#s/../x", "http://a/b/c/g#s/../x"},
        // A browser reads a reference naming the base's own scheme as relative.
        CombineCase{"http:g", "http://a/b/c/g"}));

TEST(CombineUrl, StrictReadingWithoutBrowserMode) {
  EXPECT_EQ(Combine("http://a/b/c/d;p?q", "http:g", 0), "http:g");
}

TEST(CombineUrl, AbsoluteReferenceLosesItsDotSegments) {
  EXPECT_EQ(Combine("http://a/b", "https://x/a/../b/./c"), "https://x/b/c");
  EXPECT_EQ(Combine("", "ftp://x/p/../q"), "ftp://x/q");
}

TEST(CombineUrl, BaseWithoutSchemeCannotResolveARelativeReference) {
  EXPECT_EQ(Combine("a/b", "c"), "<error 12005>");
}

TEST(CombineUrl, SizeFirstProtocolAndArguments) {
  uint32_t length = 0;
  EXPECT_FALSE(InternetCombineUrl("http://a/b", "c", nullptr, &length, ICU_BROWSER_MODE));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 11u);  // "http://a/c" and its zero
  std::vector<char> buffer(length);
  ASSERT_TRUE(InternetCombineUrl("http://a/b", "c", buffer.data(), &length, ICU_BROWSER_MODE));
  EXPECT_EQ(length, 10u);
  EXPECT_STREQ(buffer.data(), "http://a/c");

  EXPECT_FALSE(InternetCombineUrl("http://a/b", nullptr, buffer.data(), &length, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(InternetCombineUrl("http://a/b", "c", buffer.data(), &length, 0x1000));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace tarvik
