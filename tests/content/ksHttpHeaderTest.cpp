// The header records: parsing a header block into fields, writing them back, and the change
// notification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content/ksHttpHeader.h"

namespace tarvik {
namespace {

// Lines builds a TStringList in the given order, the block form that ParseHeader takes.
TStringList Lines(std::initializer_list<const char*> ALines) {
  TStringList list;
  for (const char* line : ALines) list.Add(line);
  return list;
}

// Written renders the header with AssignHeader into a fresh list, then copies it into a vector so
// whole blocks can be compared in one EXPECT_EQ.
std::vector<std::string> Written(const TksHttpEntityHeader& AHeader) {
  TStringList block;
  AHeader.AssignHeader(block);
  std::vector<std::string> lines;
  for (int i = 0; i < block.Count(); ++i) lines.push_back(block[i]);
  return lines;
}

// The quotes around the boundary value are dropped when parsing, and the parameters are split off
// the media type into their own fields.
TEST(ksHttpHeader, ContentTypeParametersAreSplitAndJoinedBack) {
  TksHttpRequestHeader header;
  header.ParseHeader(
      Lines({"Content-Type: multipart/form-data; boundary=\"AaB03x\"; charset=utf-8"}));
  EXPECT_EQ(header.ContentType(), "multipart/form-data");
  EXPECT_EQ(header.Boundary(), "AaB03x");
  EXPECT_EQ(header.CharSet(), "utf-8");
  EXPECT_EQ(header.Accept(), "");
  // Writing joins the parameters back with "; ", in boundary-then-charset order and without the
  // quotes that were parsed away.
  EXPECT_EQ(Written(header),
            std::vector<std::string>(
                {"Content-Type: multipart/form-data; boundary=AaB03x; charset=utf-8"}));
}

// Field names match without regard to case, so the second Content-Length is a duplicate and only
// the first value is kept, while both WWW-Authenticate challenges are collected; the tab-led line
// continues X-Custom and is joined with ";"; the empty line ends the block, so Location is never
// read.
TEST(ksHttpHeader, ResponseKeepsFirstValuesAllChallengesAndUnknownFields) {
  TksHttpResponseHeader header;
  header.ParseHeader(
      Lines({"Content-Length: 10", "WWW-Authenticate: Basic realm=\"a\"", "X-Custom: a", "\tb",
             "content-length: 20", "www-authenticate: Digest realm=\"b\"", "Server: test", "",
             "Location: /ignored-after-the-empty-line"}));
  EXPECT_EQ(header.ContentLength(), "10");
  ASSERT_EQ(header.Authenticate().Count(), 2);
  EXPECT_EQ(header.Authenticate()[0], "Basic realm=\"a\"");
  EXPECT_EQ(header.Authenticate()[1], "Digest realm=\"b\"");
  EXPECT_EQ(header.Server(), "test");
  EXPECT_EQ(header.Location(), "");
  ASSERT_EQ(header.ExtraFields().Count(), 1);
  EXPECT_EQ(header.ExtraFields()[0], "X-Custom: a;b");
  // Fields are written in the record's own order rather than the input order: Server, then each
  // challenge, then Content-Length, then the unknown fields last.
  EXPECT_EQ(Written(header),
            std::vector<std::string>({"Server: test", "WWW-Authenticate: Basic realm=\"a\"",
                                      "WWW-Authenticate: Digest realm=\"b\"", "Content-Length: 10",
                                      "X-Custom: a;b"}));
}

TEST(ksHttpHeader, RequestFieldsAreWrittenInTheirOrder) {
  TksHttpRequestHeader header;
  header.SetUserAgent("agent");
  header.SetHost("example.test");
  header.SetRange("bytes=0-9");
  header.SetContentLength("5");
  header.SetConnection("close");
  header.SetAuthorization("Basic eA==");
  // A line break in a value is folded, so it cannot start a field of its own.
  header.SetReferer("http://a/\r\nX-Injected: 1");
  EXPECT_EQ(Written(header),
            std::vector<std::string>({"Accept: */*", "Range: bytes=0-9", "Referer: http://a/",
                                      "\tX-Injected: 1", "Host: example.test", "User-Agent: agent",
                                      "Authorization: Basic eA==", "Content-Length: 5",
                                      "Connection: close"}));
}

TEST(ksHttpHeader, DefaultsAndEmptyRecords) {
  TksHttpRequestHeader request;
  EXPECT_EQ(request.Accept(), "*/*");
  request.SetAccept("text/html");
  // Clear restores the Accept default rather than leaving the field empty.
  request.Clear();
  EXPECT_EQ(request.Accept(), "*/*");

  TksHttpResponseHeader response;
  // An empty response writes no lines at all.
  EXPECT_TRUE(Written(response).empty());
  TStringList block = Lines({"kept"});
  response.AssignHeader(block);
  // Writing an empty response into a list that already holds one line still leaves one line, so
  // AssignHeader does not add to the target here.
  EXPECT_EQ(block.Count(), 1);
}

TEST(ksHttpHeader, ChangeNotifications) {
  TksHttpRequestHeader header;
  int changes = 0;
  // The handler checks that the header passes itself as sender and counts every notification.
  header.OnChanged = [&](TObject* sender) {
    EXPECT_EQ(sender, &header);
    ++changes;
  };
  header.SetHost("a");
  EXPECT_EQ(changes, 1);
  // Setting the same value again sends no notification, but a change of case counts as a change.
  header.SetHost("a");
  EXPECT_EQ(changes, 1);
  header.SetHost("A");
  EXPECT_EQ(changes, 2);

  changes = 0;
  header.ParseHeader(Lines({"Host: b", "Accept: x", "User-Agent: u"}));
  // Parsing three fields sends a single notification, not one per field.
  EXPECT_EQ(changes, 1);

  changes = 0;
  // A BeginUpdate/EndUpdate pair notifies once even though nothing changed; a further unmatched
  // EndUpdate sends nothing.
  header.BeginUpdate();
  header.EndUpdate();
  EXPECT_EQ(changes, 1);
  header.EndUpdate();
  EXPECT_EQ(changes, 1);
}

TEST(ksHttpHeader, AssignCopiesTheFieldsBothKindsHave) {
  TksHttpResponseHeader response;
  response.ParseHeader(Lines({"Content-Type: text/plain; charset=koi8-r", "Server: s", "X-A: 1"}));
  TksHttpRequestHeader request;
  request.SetHost("h");
  // Assigning a response copies the fields both kinds of header share: the content type, its
  // charset and the unknown fields.
  request.Assign(response);
  EXPECT_EQ(request.ContentType(), "text/plain");
  EXPECT_EQ(request.CharSet(), "koi8-r");
  EXPECT_EQ(request.ExtraFields().Count(), 1);
  // Request fields are copied only from another request header.
  EXPECT_EQ(request.Host(), "h");

  TksHttpRequestHeader copy;
  copy.Assign(request);
  EXPECT_EQ(Written(copy), Written(request));

  TStringList notAHeader;
  // A source that is not a header record is refused with EConvertError.
  EXPECT_THROW(copy.Assign(notAHeader), EConvertError);
}

}  // namespace
}  // namespace tarvik
