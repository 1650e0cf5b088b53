/*
 * Exercises the cookie code in four layers: reading Set-Cookie and Set-Cookie2 response fields
 * into a TksCookieList, the free functions that match a cookie's domain, path and port against a
 * request, the list's own adding, searching, sorting, request-header writing and binary Save and
 * Load, and the TksCookieManager that keeps cookies across responses and picks them for requests.
 * Lines, ParseOne and Receive turn a response written as literal lines into cookies.
 * RequestCookies goes the other way and reduces the manager's pick to the single Cookie line a
 * request would carry. EventLog records the order in which the manager's add, update and delete
 * handlers fire, and sets the allow flag they return. The stream tests compare saved bytes
 * exactly, so any change to the order or encoding of Save shows up there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/ksCookies.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

// Builds a header as a TStringList with one entry per given line, in the given order.
TStringList Lines(std::initializer_list<std::string> ALines) {
  TStringList list;
  for (const std::string& line : ALines) list.Add(line);
  return list;
}

// The cookies that one response header field sets for a request to the host.
std::unique_ptr<TksCookieList> ParseOne(const std::string& AField,
                                        const std::string& AHost = "host.example.com",
                                        const std::string& APath = "/x/y", int APort = 80) {
  auto list = std::make_unique<TksCookieList>();
  // The field sits between a status line and an empty line. The empty line ends the header, since
  // the ordering test shows that fields after a blank line are not read.
  list->GetResponseCookies(Lines({"HTTP/1.1 200 OK", AField, ""}), AHost, APath, APort);
  return list;
}

// --- Reading a response ---

TEST(ksCookiesParse, ReadsNameValueDomainPathAndFlags) {
  // With no domain attribute the domain is the request host as given, with no leading dot; with no
  // expiry the cookie is a session cookie, with Expires and MaxAge both -1. CookieData keeps the
  // field's text after the field name.
  auto list = ParseOne("Set-Cookie: SID=abc; path=/x; secure");
  ASSERT_EQ(list->Count(), 1);
  const TksCookieItem& c = *list->Items(0);
  EXPECT_EQ(c.Name(), "SID");
  EXPECT_EQ(c.Value(), "abc");
  EXPECT_EQ(c.Domain(), "host.example.com");
  EXPECT_EQ(c.Path(), "/x");
  EXPECT_TRUE(c.Secure());
  EXPECT_EQ(c.Format(), cfNetscape);
  EXPECT_EQ(c.Expires(), -1.0);
  EXPECT_FALSE(c.IsPersistent());
  EXPECT_EQ(c.MaxAge(), -1);
  EXPECT_EQ(c.CookieData(), "SID=abc; path=/x; secure");
}

TEST(ksCookiesParse, AttributesOfOneField) {
  struct Case {
    const char* Label;
    const char* Field;
    std::string Name, Value, Path, Port;
    bool Secure;
    TksCookieFormat Format;
  };
  // Set-Cookie2 gives cfRFC2965, and Version=1 on a Set-Cookie field gives cfRFC2109, while a
  // version that is not a number leaves cfNetscape. secure counts only as a whole attribute, so
  // neither insecure=1 nor the value insecure sets it, but a later bare secure does. A bare Port
  // takes the request's port, 8080 here. An unquoted port list stops at the comma. path=x is not
  // absolute, so the default /x, taken from /x/y, is used.
  const Case cases[] = {
      {"set-cookie2 field", "Set-Cookie2: a=1", "a", "1", "/x", "", false, cfRFC2965},
      {"version 1", "Set-Cookie: a=1; Version=1", "a", "1", "/x", "", false, cfRFC2109},
      {"version not a number", "Set-Cookie: a=1; Version=x", "a", "1", "/x", "", false, cfNetscape},
      {"quoted value", "Set-Cookie: a=\"q; r\"; path=/", "a", "q; r", "/", "", false, cfNetscape},
      {"no equals sign", "Set-Cookie: lonely", "lonely", "", "/x", "", false, cfNetscape},
      {"secure among flags", "Set-Cookie: a=1;Secure;HttpOnly", "a", "1", "/x", "", true,
       cfNetscape},
      {"secure inside a word", "Set-Cookie: a=1; insecure=1", "a", "1", "/x", "", false,
       cfNetscape},
      {"secure after a value that holds the word", "Set-Cookie: a=insecure; secure", "a",
       "insecure", "/x", "", true, cfNetscape},
      {"bare port takes the request's", "Set-Cookie: a=1; Port", "a", "1", "/x", "8080", false,
       cfNetscape},
      {"quoted port list", "Set-Cookie: a=1; Port=\"80,8080\"", "a", "1", "/x", "80,8080", false,
       cfNetscape},
      {"unquoted port list ends at the comma", "Set-Cookie: a=1; Port=80,8080", "a", "1", "/x",
       "80", false, cfNetscape},
      {"path that is not absolute", "Set-Cookie: a=1; path=x", "a", "1", "/x", "", false,
       cfNetscape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    auto list = ParseOne(c.Field, "host.example.com", "/x/y", 8080);
    ASSERT_EQ(list->Count(), 1);
    const TksCookieItem& cookie = *list->Items(0);
    EXPECT_EQ(cookie.Name(), c.Name);
    EXPECT_EQ(cookie.Value(), c.Value);
    EXPECT_EQ(cookie.Path(), c.Path);
    EXPECT_EQ(cookie.Port(), c.Port);
    EXPECT_EQ(cookie.Secure(), c.Secure);
    EXPECT_EQ(cookie.Format(), c.Format);
  }
}

// The query is cut off before the last slash is looked for, so /x/y?q=/a/b gives /x. A trailing
// slash is dropped, so /x/ gives /x, and /page keeps only the root. A path that does not start
// with a slash, such as the empty one or *, gives /.
TEST(ksCookiesParse, DefaultPathIsTheFolderOfTheRequestPath) {
  const struct {
    const char* RequestPath;
    const char* Expected;
  } cases[] = {{"/x/y?q=/a/b", "/x"}, {"/x/", "/x"}, {"/page", "/"}, {"", "/"}, {"*", "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.RequestPath);
    auto list = ParseOne("Set-Cookie: a=1", "h.example.com", c.RequestPath);
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Items(0)->Path(), c.Expected);
  }
}

TEST(ksCookiesParse, ExpiresIsTheUtcDateInLocalTime) {
  auto list = ParseOne("Set-Cookie: a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT; path=/");
  ASSERT_EQ(list->Count(), 1);
  // The expected value goes through UTCToLocal too, so the test holds in any time zone; the
  // tolerance is in days.
  const TDateTime expected = UTCToLocal(EncodeDate(2021, 6, 9) + EncodeTime(10, 18, 14, 0));
  EXPECT_NEAR(list->Items(0)->Expires(), expected, 1e-9);
  EXPECT_TRUE(list->Items(0)->IsPersistent());
  EXPECT_EQ(list->Items(0)->Path(), "/");

  // An unreadable date does not refuse the cookie: it is still stored, only as a session cookie.
  for (const char* field : {"Set-Cookie: a=1; expires=Wed, 99-Foo-2021 10:18:14 GMT",
                            "Set-Cookie: a=1; expires=soon", "Set-Cookie: a=1; expires="}) {
    SCOPED_TRACE(field);
    auto unreadable = ParseOne(field);
    ASSERT_EQ(unreadable->Count(), 1);
    EXPECT_FALSE(unreadable->Items(0)->IsPersistent());
  }
}

TEST(ksCookiesParse, MaxAgeSetsAnUnsetExpiryButKeepsAGivenOne) {
  const TDateTime before = Now();
  auto list = ParseOne("Set-Cookie: a=1; Max-Age=3600");
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Items(0)->MaxAge(), 3600);
  // TDateTime counts days, so 3600 s is 3600 / 86400 ≈ 0.0417 day; the expiry must lie between
  // that much after the time taken before parsing and that much after the time taken after it.
  EXPECT_GE(list->Items(0)->Expires(), before + 3600.0 / 86400.0);
  EXPECT_LE(list->Items(0)->Expires(), Now() + 3600.0 / 86400.0);

  // With both attributes present, the given expires wins over max-age.
  auto both = ParseOne("Set-Cookie: a=1; expires=Wed, 09-Jun-2021 10:18:14 GMT; max-age=60");
  EXPECT_NEAR(both->Items(0)->Expires(),
              UTCToLocal(EncodeDate(2021, 6, 9) + EncodeTime(10, 18, 14, 0)), 1e-9);

  // An unreadable Max-Age leaves -1 and sets no expiry.
  auto bad = ParseOne("Set-Cookie: a=1; Max-Age=soon");
  EXPECT_EQ(bad->Items(0)->MaxAge(), -1);
  EXPECT_FALSE(bad->Items(0)->IsPersistent());
}

TEST(ksCookiesParse, OneCookiePerFieldInHeaderOrderWithFoldedLinesJoined) {
  TksCookieList list;
  // Only fields named Set-Cookie or Set-Cookie2, in any case, are read, so X-Set-Cookie is not.
  // "a=1, b=2" yields only a. The tab line continues set-cookie2 and gives c the path /c.
  // after=end follows the blank line and is not read.
  list.GetResponseCookies(
      Lines({"HTTP/1.1 200 OK", "Set-Cookie: a=1, b=2", "Content-Type: x", "set-cookie2: c=3;",
             "\tpath=/c", "X-Set-Cookie: d=4", "", "Set-Cookie: after=end"}),
      "h.example.com", "/", 80);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->Name(), "a");
  EXPECT_EQ(list.Items(0)->Value(), "1");
  EXPECT_EQ(list.Items(1)->Name(), "c");
  EXPECT_EQ(list.Items(1)->Path(), "/c");

  // A response that sets nothing leaves the list empty, so GetResponseCookies replaces what the
  // list held rather than adding to it.
  list.GetResponseCookies(Lines({"HTTP/1.1 200 OK", ""}), "h.example.com", "/", 80);
  EXPECT_EQ(list.Count(), 0);
}

// A response may only set cookies for its own host or a domain above it that is no public
// suffix; a public suffix naming the host itself makes a cookie of that host alone.
TEST(ksCookiesParse, DomainAttributeMustCoverTheAnsweringHost) {
  // A stored domain keeps the attribute's case and gains a leading dot if it had none, so
  // example.com becomes .example.com. Refused: an unrelated domain, one deeper than the host, a
  // string ending that is not on a label boundary (badexample.com), and public suffixes such as
  // com, co.uk and github.io. localhost setting localhost is stored without a dot. For an address
  // only the exact address is taken, never its trailing part 0.0.1.
  const struct {
    const char* Host;
    const char* Domain;
    const char* Stored;  // nullptr: refused
  } cases[] = {
      {"host.example.com", "example.com", ".example.com"},
      {"host.example.com", ".Example.COM", ".Example.COM"},
      {"host.example.com", "host.example.com", ".host.example.com"},
      {"host.example.com", "other.com", nullptr},
      {"host.example.com", "sub.host.example.com", nullptr},
      {"badexample.com", "example.com", nullptr},
      {"example.com.evil.net", "example.com", nullptr},
      {"host.example.com", "com", nullptr},
      {"host.example.com", ".com", nullptr},
      {"www.example.co.uk", "co.uk", nullptr},
      {"www.example.co.uk", "example.co.uk", ".example.co.uk"},
      {"me.github.io", "github.io", nullptr},
      {"localhost", "localhost", "localhost"},
      {"localhost", "local", nullptr},
      {"10.0.0.1", "0.0.1", nullptr},
      {"10.0.0.1", "10.0.0.1", ".10.0.0.1"},
      {"host.example.com", ".", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Host) + " sets " + c.Domain);
    auto list = ParseOne(std::string("Set-Cookie: a=1; domain=") + c.Domain, c.Host);
    if (c.Stored == nullptr) {
      EXPECT_EQ(list->Count(), 0);
    } else {
      ASSERT_EQ(list->Count(), 1);
      EXPECT_EQ(list->Items(0)->Domain(), c.Stored);
    }
  }
}

// --- Matching a request ---

TEST(ksCookiesMatch, Domain) {
  // A leading-dot domain matches itself and any host below it on a label boundary; without the dot
  // only the same host matches. Case never matters. .local matches localhost and local but not
  // printer.local, which is the domain Add gives a localhost URL. An empty cookie domain matches
  // nothing.
  const struct {
    const char* Cookie;
    const char* Request;
    bool Match;
  } cases[] = {
      {".example.com", "host.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "example.com", true},
      {"Example.COM", "example.com", true},
      {"example.com", "a.example.com", false},
      {".EXAMPLE.com", "Host.Example.COM", true},
      {".example.com", "badexample.com", false},
      {".example.com", "example.com.evil.net", false},
      {".host.example.com", "example.com", false},
      {".local", "localhost", true},
      {".local", "LOCALHOST", true},
      {".local", "host.example.com", false},
      {".local", "printer.local", false},
      {".local", "local", true},
      {".0.0.1", "10.0.0.1", false},
      {".10.0.0.1", "10.0.0.1", true},
      {"", "example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Cookie) + " for " + c.Request);
    EXPECT_EQ(IsDomainMatch(c.Cookie, c.Request), c.Match);
  }
}

TEST(ksCookiesMatch, Path) {
  const struct {
    const char* Cookie;
    const char* Request;
    bool Match;
  } cases[] = {
      {"/a", "/a", true},     {"/a", "/a/b", true},   {"/a/", "/a/b", true},
      {"/a", "/ab", false},   {"/a", "/b/a", false},  {"", "/anything", true},
      {" /a ", "/a/b", true}, {"/a", "/a?x=1", true}, {"/a/b", "/a?x=/a/b", false},
      {"/a", "/A", false},    {"/", "", true},        {"/a", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Cookie) + " for " + c.Request);
    EXPECT_EQ(IsPathMatch(c.Cookie, c.Request), c.Match);
  }
}

TEST(ksCookiesMatch, Port) {
  // An empty port list accepts any port. Entries are compared whole after splitting at commas, so
  // 808 does not match 8080, and the space in "80, 8080" keeps 8080 from matching.
  EXPECT_TRUE(IsPortMatch("", 80));
  EXPECT_TRUE(IsPortMatch("80,8080", 80));
  EXPECT_TRUE(IsPortMatch("80,8080", 8080));
  EXPECT_FALSE(IsPortMatch("80,8080", 808));
  EXPECT_FALSE(IsPortMatch("80, 8080", 8080));
}

TEST(ksCookiesMatch, Normalisations) {
  // Domains are trimmed and gain a leading dot, and an all-blank domain gives empty text. Paths
  // are trimmed, and a blank path becomes /.
  EXPECT_EQ(NormalizeCookieDomain(" example.com "), ".example.com");
  EXPECT_EQ(NormalizeCookieDomain(".example.com"), ".example.com");
  EXPECT_EQ(NormalizeCookieDomain("  "), "");
  EXPECT_EQ(NormalizeCookiePath("  "), "/");
  EXPECT_EQ(NormalizeCookiePath(" /a "), "/a");
}

// --- The list ---

TEST(ksCookieList, AddForUrlTakesHostAndPath) {
  TksCookieList list;
  // Add with a URL takes its host and path: LocalHost becomes .local and the query is dropped from
  // /a/b?x=1; a URL with no path gets /. The four-argument form at 510 stores domain and path as
  // given, blanks included.
  const TksCookieItem* local = list.Add("a", "1", "http://LocalHost:8080/a/b?x=1");
  EXPECT_EQ(local->Domain(), ".local");
  EXPECT_EQ(local->Path(), "/a/b");
  const TksCookieItem* remote = list.Add("b", "2", "https://www.example.com");
  EXPECT_EQ(remote->Domain(), ".www.example.com");
  EXPECT_EQ(remote->Path(), "/");
  const TksCookieItem* exact = list.Add("c", "3", " raw ", "");
  EXPECT_EQ(exact->Domain(), " raw ");
  EXPECT_EQ(exact->Path(), "");
  EXPECT_EQ(list.Count(), 3);
}

TEST(ksCookieList, CookieByNameIgnoresCaseFromTheStartIndex) {
  TksCookieList list;
  list.Add("a", "1", ".x", "/");
  list.Add("B", "2", ".x", "/");
  list.Add("b", "3", ".x", "/");
  // The search ignores case and starts at the given index, so from 0 it finds B first, from 2 it
  // finds b, and index 3, equal to Count, finds nothing.
  EXPECT_EQ(list.CookieByName("b", 0)->Value(), "2");
  EXPECT_EQ(list.CookieByName("b", 2)->Value(), "3");
  EXPECT_EQ(list.CookieByName("b", 3), nullptr);
  EXPECT_EQ(list.CookieByName("c", 0), nullptr);
}

TEST(ksCookieList, SortsByNameThenLongerPathFirst) {
  TksCookieList list;
  list.Add("b", "2", ".x", "/");
  list.Add("a", "root", ".x", "/a");
  list.Add("A", "deep", ".x", "/a/b");
  list.Add("c", "3", ".x", "/");
  list.Sort();
  std::vector<std::string> values;
  for (int i = 0; i < list.Count(); ++i) values.push_back(list.Items(i)->Value());
  // Equal names come with the longer path first, so /a/b (deep) precedes /a (root), and both
  // precede b and c.
  EXPECT_EQ(values, (std::vector<std::string>{"deep", "root", "2", "3"}));
}

TEST(ksCookieList, SetRequestCookiesReplacesEveryCookieField) {
  TksCookieList list;
  list.Add("a", "1", ".x", "/");
  list.Add("b", "2", ".x", "/");
  TStringList header = Lines(
      {"GET / HTTP/1.1", "Cookie: old=1", "Host: x", "cookie: old=2", "\tmore=3", "Accept: */*"});
  // Every cookie field goes, whatever its case, together with its tab-continued line. One Cookie
  // line is then appended at the end, joining the list's cookies with "; " in list order. Text
  // ends each line with CRLF.
  list.SetRequestCookies(header);
  EXPECT_EQ(header.Text(), "GET / HTTP/1.1\r\nHost: x\r\nAccept: */*\r\nCookie: a=1; b=2\r\n");

  TksCookieList empty;
  // An empty list still removes the old fields but adds no Cookie line.
  empty.SetRequestCookies(header);
  EXPECT_EQ(header.Text(), "GET / HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n");
}

// --- The stream ---

std::string Bytes(TMemoryStream& AStream) {
  // Copies the stream's whole content, whatever its position.
  return std::string(reinterpret_cast<const char*>(AStream.Memory()),
                     static_cast<size_t>(AStream.Size()));
}

std::string SavedBytes(const TksCookieList& AList) {
  TMemoryStream stream;
  AList.Save(stream);
  return Bytes(stream);
}

// Each int is cut to a char, so values such as 0xFF become single bytes.
std::string Raw(std::initializer_list<int> ABytes) {
  std::string bytes;
  for (int b : ABytes) bytes += static_cast<char>(b);
  return bytes;
}

// The bytes Save writes for an empty text field; it is five bytes long, which the offset sum at
// 624 relies on.
const std::string kEmptyText = Raw({18, 0, 0, 0, 0});

TEST(ksCookieStream, SavesEveryFieldAsTypedValues) {
  TksCookieList list;
  TksCookieItem* c = list.Add("a", "1", ".x", "/");
  c->SetSecure(true);
  c->SetExpires(2.5);
  c->SetMaxAge(300);
  c->SetFormat(cfRFC2109);
  c->SetVersion(1);
  // Each Raw group is one field, in the order Save writes them. The whole output is compared, so a
  // change to the field order or to any value's encoding fails here.
  const std::string expected = Raw({2, 1}) + Raw({2, 1}) + Raw({6, 1, 'a'}) + Raw({6, 1, '1'}) +
                               Raw({17, 0, 0, 0, 0, 0, 0, 4, 0x40}) + Raw({6, 2, '.', 'x'}) +
                               Raw({6, 1, '/'}) + Raw({9}) + kEmptyText + Raw({3, 0x2C, 0x01}) +
                               Raw({2, 1}) + kEmptyText + Raw({8}) + kEmptyText + kEmptyText;
  EXPECT_EQ(SavedBytes(list), expected);
}

TEST(ksCookieStream, TextAndIntegerTypes) {
  const struct {
    const char* Label;
    std::string Name;
    std::string NameBytes;
  } texts[] = {
      {"short ASCII", "ab", Raw({6, 2, 'a', 'b'})},
      {"long ASCII", std::string(256, 'a'), Raw({12, 0, 1, 0, 0}) + std::string(256, 'a')},
      {"UTF-8 is shorter", "a\xC3\xA9", Raw({20, 3, 0, 0, 0, 'a', 0xC3, 0xA9})},
      {"UTF-16 is not longer", "\xC3\xA9", Raw({18, 1, 0, 0, 0, 0xE9, 0})},
      {"not UTF-8 stays as bytes", "\xFF\xFE\xFD", Raw({20, 3, 0, 0, 0, 0xFF, 0xFE, 0xFD})},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t.Label);
    TksCookieList list;
    list.Add(t.Name, "", "", "");
    // After the count and the format.
    EXPECT_EQ(SavedBytes(list).substr(4, t.NameBytes.size()), t.NameBytes);
  }

  const struct {
    int64_t MaxAge;
    std::string Bytes;
  } integers[] = {
      {-1, Raw({2, 0xFF})},
      {-129, Raw({3, 0x7F, 0xFF})},
      {70000, Raw({4, 0x70, 0x11, 0x01, 0})},
      {5000000000, Raw({19, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0})},
  };
  for (const auto& i : integers) {
    SCOPED_TRACE(i.MaxAge);
    TksCookieList list;
    list.Add("a", "", "", "")->SetMaxAge(i.MaxAge);
    const std::string saved = SavedBytes(list);
    // count, format, name, value, expires, domain, path, secure, comment
    const size_t at = 2 + 2 + 3 + 5 + 9 + 5 + 5 + 1 + 5;
    // The sum is 37 bytes: a is 3, each empty text is 5, and the date is 9. Each integer is
    // written with the fewest of the widths shown that hold it, low byte first: -1 in one byte,
    // -129 in two, 70000 (0x11170) in four, 5000000000 in eight.
    EXPECT_EQ(saved.substr(at, i.Bytes.size()), i.Bytes);
  }
}

TEST(ksCookieStream, LoadAppendsWhatSaveWrote) {
  TksCookieList source;
  TksCookieItem* c = source.Add("n\xC3\xA9", "v", ".example.com", "/p");
  c->SetFormat(cfRFC2965);
  c->SetExpires(45000.25);
  c->SetSecure(true);
  c->SetComment("comment");
  c->SetMaxAge(5000000000);
  c->SetExpires(45000.25);
  c->SetVersion(1);
  c->SetCommentURL("http://example.com/c");
  c->SetDiscard(true);
  c->SetPort("80,8080");
  c->SetCookieData(std::string(300, 'd'));
  source.Add("second", "", "", "");

  TMemoryStream stream;
  source.Save(stream);
  stream.SetPosition(0);
  TksCookieList loaded;
  loaded.Add("kept", "", "", "");
  // Load appends after what the list holds, so kept stays first.
  loaded.Load(stream);

  ASSERT_EQ(loaded.Count(), 3);
  EXPECT_EQ(loaded.Items(0)->Name(), "kept");
  const TksCookieItem& r = *loaded.Items(1);
  EXPECT_EQ(r.Format(), cfRFC2965);
  EXPECT_EQ(r.Name(), "n\xC3\xA9");
  EXPECT_EQ(r.Value(), "v");
  EXPECT_EQ(r.Expires(), 45000.25);
  EXPECT_EQ(r.Domain(), ".example.com");
  EXPECT_EQ(r.Path(), "/p");
  EXPECT_TRUE(r.Secure());
  EXPECT_EQ(r.Comment(), "comment");
  EXPECT_EQ(r.MaxAge(), 5000000000);
  EXPECT_EQ(r.Version(), 1);
  EXPECT_EQ(r.CommentURL(), "http://example.com/c");
  EXPECT_TRUE(r.Discard());
  EXPECT_EQ(r.Port(), "80,8080");
  // The fields that round-trip include a MaxAge beyond 32 bits and CookieData longer than 255
  // bytes.
  EXPECT_EQ(r.CookieData(), std::string(300, 'd'));
  EXPECT_EQ(loaded.Items(2)->Name(), "second");
  EXPECT_EQ(loaded.Items(2)->Expires(), -1.0);
  // Load must consume exactly what Save wrote and leave the position at the end.
  EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(ksCookieStream, DamagedStreamAppendsNothing) {
  TksCookieList source;
  source.Add("a", "1", ".x", "/");
  source.Add("b", "2", ".x", "/");
  const std::string good = SavedBytes(source);

  const struct {
    const char* Label;
    std::string Bytes;
  } cases[] = {
      {"cut inside the second cookie", good.substr(0, good.size() - 3)},
      {"text length beyond the end", Raw({2, 1, 2, 0, 12, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"format out of range", Raw({2, 1, 2, 7})},
      {"date where a text belongs", Raw({2, 1, 2, 0, 17})},
      {"negative count", Raw({2, 0xFF})},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    TMemoryStream stream;
    stream.WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    stream.SetPosition(0);
    TksCookieList list;
    list.Add("kept", "", "", "");
    // Each case throws EReadError and leaves only kept. Even the cut stream's first cookie, which
    // is complete, is not added, so Load reads everything before appending any of it.
    EXPECT_THROW(list.Load(stream), EReadError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Name(), "kept");
  }
}

// --- The manager ---

// Records the manager's events in order, and answers each with the Allow it is told to.
struct EventLog {
  std::vector<std::string> Events;
  // Defaults let every event through; a test turns a flag off to see the manager obey a refusal.
  bool AllowAdd = true, AllowDelete = true, AllowUpdate = true;

  void Attach(TksCookieManager& AManager) {
    AManager.SetOnAddCookie([this](TObject*, TksCookieItem* c, bool& allow) {
      Events.push_back("add " + c->Name() + "=" + c->Value());
      allow = AllowAdd;
    });
    AManager.SetOnDeleteCookie([this](TObject*, TksCookieItem* c, bool& allow) {
      Events.push_back("delete " + c->Name() + "=" + c->Value());
      allow = AllowDelete;
    });
    AManager.SetOnUpdateCookie([this](TObject*, TksCookieItem* o, TksCookieItem* n, bool& allow) {
      Events.push_back("update " + o->Name() + "=" + o->Value() + " to " + n->Value());
      allow = AllowUpdate;
    });
  }
};

// Returns the Cookie line a request for these values would carry, or empty text when no cookie is
// picked.
std::string RequestCookies(TksCookieManager& AManager, const std::string& AHost,
                           const std::string& APath = "/", int APort = 80, bool ASecure = false) {
  TksCookieList list;
  AManager.GetCookies(&list, AHost, APath, APort, ASecure);
  TStringList header;
  list.SetRequestCookies(header);
  return header.Count() == 0 ? std::string() : header[0];
}

// Works like ParseOne but hands the cookies to the manager, always as if from port 80.
void Receive(TksCookieManager& AManager, std::initializer_list<std::string> AFields,
             const std::string& AHost = "host.example.com", const std::string& APath = "/") {
  TStringList header;
  header.Add("HTTP/1.1 200 OK");
  for (const std::string& field : AFields) header.Add(field);
  TksCookieList list;
  list.GetResponseCookies(header, AHost, APath, 80);
  AManager.AddCookies(&list);
}

TEST(ksCookieManager, SendsStoredCookiesThatMatchTheRequest) {
  TksCookieManager manager(nullptr);
  // host.example.com sets five cookies for example.com; own has no domain attribute and q is bound
  // to port 81.
  Receive(manager, {"Set-Cookie: b=2; domain=example.com", "Set-Cookie: a=1; domain=example.com",
                    "Set-Cookie: s=3; secure; domain=example.com",
                    "Set-Cookie: p=4; path=/a; domain=example.com", "Set-Cookie: own=5",
                    "Set-Cookie: q=6; Port=\"81\""});
  const struct {
    const char* Label;
    const char* Host;
    const char* Path;
    int Port;
    bool Secure;
    const char* Header;
  } cases[] = {
      {"other host of the domain", "www.example.com", "/", 80, false, "Cookie: a=1; b=2"},
      {"the domain itself", "example.com", "/", 80, false, "Cookie: a=1; b=2"},
      {"secure request", "www.example.com", "/", 80, true, "Cookie: a=1; b=2; s=3"},
      {"path below", "example.com", "/a/x", 80, false, "Cookie: a=1; b=2; p=4"},
      {"path that only ends like it", "example.com", "/b/a", 80, false, "Cookie: a=1; b=2"},
      {"the setting host, port listed", "host.example.com", "/", 81, false,
       "Cookie: a=1; b=2; own=5; q=6"},
      {"below the setting host", "a.host.example.com", "/", 81, false, "Cookie: a=1; b=2"},
      {"another site", "example.org", "/", 80, true, ""},
      {"a site that ends like it", "badexample.com", "/", 80, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(RequestCookies(manager, c.Host, c.Path, c.Port, c.Secure), c.Header);
  }
}

TEST(ksCookieManager, LocalCookiesGoToLocalhostOnly) {
  TksCookieManager manager(nullptr);
  TksCookieList list;
  list.Add("a", "1", "http://localhost/");
  manager.AddCookies(&list);
  // The .local domain Add gives a localhost URL reaches localhost and nothing else.
  EXPECT_EQ(RequestCookies(manager, "localhost"), "Cookie: a=1");
  EXPECT_EQ(RequestCookies(manager, "www.example.com"), "");
}

TEST(ksCookieManager, SameNameDomainAndPathUpdatesTheStoredCookie) {
  TksCookieManager manager(nullptr);
  EventLog log;
  log.Attach(manager);
  Receive(manager, {"Set-Cookie: a=1"});
  Receive(manager, {"Set-Cookie: A=2"});
  log.AllowUpdate = false;
  Receive(manager, {"Set-Cookie: a=3"});
  Receive(manager, {"Set-Cookie: a=4; path=/other"});
  // A cookie counts as the same one when name, ignoring case, domain and path agree. The first
  // update replaces even the name's case, so the stored name becomes A. The refused update keeps
  // A=2, and the other path makes a second cookie.
  EXPECT_EQ(log.Events,
            (std::vector<std::string>{"add a=1", "update a=1 to 2", "update A=2 to 3", "add a=4"}));
  ASSERT_EQ(manager.Cookies().Count(), 2);
  EXPECT_EQ(manager.Cookies().Items(0)->Name(), "A");
  EXPECT_EQ(manager.Cookies().Items(0)->Value(), "2");
}

TEST(ksCookieManager, MaxAgeZeroDeletes) {
  TksCookieManager manager(nullptr);
  EventLog log;
  log.Attach(manager);
  Receive(manager, {"Set-Cookie: a=1"});
  Receive(manager, {"Set-Cookie: a=gone; Max-Age=0"});
  // Max-Age=0 removes the stored cookie through the delete handler, which sees the old value a=1.
  EXPECT_EQ(manager.Cookies().Count(), 0);
  // Without a stored one the expired cookie is added, then removed by the next clean-up.
  Receive(manager, {"Set-Cookie: b=gone; Max-Age=0"});
  EXPECT_EQ(manager.Cookies().Count(), 1);
  // GetCookies is what runs the clean-up here: the count is 1 before the request and 0 after it,
  // and the delete handler sees b=gone.
  EXPECT_EQ(RequestCookies(manager, "host.example.com"), "");
  EXPECT_EQ(manager.Cookies().Count(), 0);
  EXPECT_EQ(log.Events,
            (std::vector<std::string>{"add a=1", "delete a=1", "add b=gone", "delete b=gone"}));
}

TEST(ksCookieManager, HandlersDecide) {
  TksCookieManager manager(nullptr);
  EventLog log;
  log.Attach(manager);
  log.AllowAdd = false;
  Receive(manager, {"Set-Cookie: refused=1"});
  EXPECT_EQ(manager.Cookies().Count(), 0);

  log.AllowAdd = true;
  Receive(manager, {"Set-Cookie: a=1", "Set-Cookie: b=2; secure"});
  std::vector<std::string> asked;
  manager.SetOnAcceptCookie([&](TObject*, TksCookieItem* c, const std::string& domain,
                                const std::string&, int, bool, bool& allow) {
    // allow arrives preset to whether the cookie matches the request; both are host.example.com
    // cookies, so both arrive as -. Turning b to allowed sends it to example.org even though it is
    // secure and the request is not.
    asked.push_back(c->Name() + (allow ? "+" : "-") + "@" + domain);
    if (c->Name() == "b") allow = true;
  });
  EXPECT_EQ(RequestCookies(manager, "example.org"), "Cookie: b=2");
  EXPECT_EQ(asked, (std::vector<std::string>{"a-@example.org", "b-@example.org"}));

  log.AllowDelete = false;
  // Clear asks the delete handler for each cookie; while it refuses, both cookies stay.
  manager.Clear();
  EXPECT_EQ(manager.Cookies().Count(), 2);
  log.AllowDelete = true;
  manager.Clear();
  EXPECT_EQ(manager.Cookies().Count(), 0);
}

TEST(ksCookieManager, ClearExpiredAndClearNonPersistent) {
  TksCookieManager manager(nullptr);
  TksCookieList list;
  list.Add("session", "", ".x", "/");
  list.Add("future", "", ".x", "/")->SetExpires(Now() + 1.0);
  list.Add("past", "", ".x", "/")->SetExpires(Now() - 1.0);
  manager.AddCookies(&list);
  ASSERT_EQ(manager.Cookies().Count(), 3);

  // Only the cookie whose expiry has passed goes; the session cookie, with Expires -1, survives.
  manager.ClearExpired();
  ASSERT_EQ(manager.Cookies().Count(), 2);
  // ClearNonPersistent then drops the session cookie, leaving only the one with a future expiry.
  manager.ClearNonPersistent();
  ASSERT_EQ(manager.Cookies().Count(), 1);
  EXPECT_EQ(manager.Cookies().Items(0)->Name(), "future");
}

// A handler's error leaves the operation but not the lock: another thread gets in afterwards.
TEST(ksCookieManager, HandlerErrorReleasesLockAndBrackets) {
  TksCookieManager manager(nullptr);
  manager.SetOnAddCookie([](TObject*, TksCookieItem*, bool&) { throw std::runtime_error("no"); });
  TksCookieList list;
  list.Add("a", "1", ".x", "/");
  EXPECT_THROW(manager.AddCookies(&list), std::runtime_error);
  manager.SetOnAddCookie(nullptr);

  manager.SetOnAcceptCookie([](TObject*, TksCookieItem*, const std::string&, const std::string&,
                               int, bool, bool&) { throw std::runtime_error("no"); });
  manager.Cookies().Add("stored", "", ".x", "/");
  TksCookieList request;
  EXPECT_THROW(manager.GetCookies(&request, "x", "/", 80, false), std::runtime_error);
  // An UpdateCount of 0 on both lists shows each update bracket opened before the throw was closed
  // again.
  EXPECT_EQ(request.UpdateCount(), 0);
  EXPECT_EQ(manager.Cookies().UpdateCount(), 0);

  auto other = std::async(std::launch::async, [&] {
    manager.AddCookies(&list);
    return manager.Cookies().Count();
  });
  ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
  // The first AddCookies threw and stored nothing, so the count is stored plus a, 2. If the lock
  // were still held, the other thread would block, and the 30 s wait bounds that.
  EXPECT_EQ(other.get(), 2);
}

TEST(ksCookieManager, SharedByThreads) {
  TksCookieManager manager(nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&manager, t] {
      for (int round = 0; round < kRounds; ++round) {
        TksCookieList received;
        // Each thread owns one name, c0 to c3, so every round updates that thread's own cookie
        // while the others read and write the same manager.
        received.Add("c" + std::to_string(t), std::to_string(round), ".example.com", "/");
        manager.AddCookies(&received);
        TksCookieList request;
        manager.GetCookies(&request, "www.example.com", "/", 80, false);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One cookie per thread remains, each holding its thread's last round, 199.
  ASSERT_EQ(manager.Cookies().Count(), kThreads);
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(manager.Cookies().Items(i)->Value(), std::to_string(kRounds - 1));
}

}  // namespace
}  // namespace tarvik
