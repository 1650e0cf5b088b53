// Request bodies: the url-encoded and multipart layouts, the header lines that go with them,
// and parsing bodies back into items, including one built by curl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

#include "content/ksHtmlParser.h"
#include "content/ksHttpRequest.h"
#include "support/ChildProcess.h"
#include "util/ksUtils.h"

namespace tarvik {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// ReadStream rewinds first, so the caller's stream position does not matter, then appends
// 4096-byte reads until Read returns zero or less.
std::string ReadStream(TStream& AStream) {
  AStream.SetPosition(0);
  std::string bytes;
  char buffer[4096];
  for (int64_t read; (read = AStream.Read(buffer, sizeof buffer)) > 0;) bytes.append(buffer, read);
  return bytes;
}

std::string Body(TksHttpRequest& ARequest) {
  return ReadStream(*ARequest.RequestStream());
}

// The stream is rewound before it is returned, so a setter that reads it starts at the first byte.
TMemoryStream StreamOf(const std::string& AText) {
  TMemoryStream stream;
  stream.WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
  stream.SetPosition(0);
  return stream;
}

// A parsed request that keeps the bytes of every file and binary part.
struct ParsedRequest {
  TksHttpRequest Request;
  std::vector<std::string> Parts;
  int StreamsGiven = 0;

  ParsedRequest() {
    // OnSaveData gives each received file or binary part a fresh memory stream to write into, and
    // counts how many were asked for.
    Request.OnSaveData = [this](TObject*, TksHttpRequestItem*, std::unique_ptr<TStream>& data) {
      ++StreamsGiven;
      data = std::make_unique<TMemoryStream>();
    };
    // OnDataAdded runs with the part's filled stream; only file and binary items have their bytes
    // kept, so text and field parts never reach Parts.
    Request.OnDataAdded = [this](TObject*, TksHttpRequestItem* item, TStream* data) {
      if (dynamic_cast<TksSubmitFileRequestItem*>(item) ||
          dynamic_cast<TksBinaryRequestItem*>(item))
        Parts.push_back(ReadStream(*data));
    };
  }
};

TEST(ksHttpRequest, UrlEncodedBody) {
  TksHttpRequest request;
  request.AddFormField("a", "1 2");
  request.AddFormField("b", "x&y");
  EXPECT_EQ(request.Header().ContentType(), "application/x-www-form-urlencoded");
  // Space becomes "+" and "&" becomes "%26", so "a=1+2&b=x%26y" is 5 + 1 + 7 = 13 bytes, which
  // TotalSize reports.
  EXPECT_EQ(Body(request), "a=1+2&b=x%26y");
  EXPECT_EQ(request.TotalSize(), 13);
  EXPECT_EQ(request.Header().Boundary(), "");
  ASSERT_EQ(request.RequestSource().Count(), 1);
  EXPECT_EQ(request.RequestSource()[0], "a=1+2&b=x%26y");

  TksHttpRequest raw;
  // With canonicalizing turned off, the value goes out raw and the space is not encoded.
  raw.AddFormField("q", "a b")->SetCanonicalized(false);
  EXPECT_EQ(Body(raw), "q=a b");
}

TEST(ksHttpRequest, FormTextEncodingPerLayout) {
  const std::string aUmlaut = "\xC3\xA4";
  TksHttpRequest urlEncoded;
  urlEncoded.AddFormField("f", aUmlaut + "-._,;@()~");
  // The two UTF-8 bytes of "ä" are percent-encoded, "-._,;@()" pass through unchanged, and "~"
  // becomes %7E.
  EXPECT_EQ(Body(urlEncoded), "f=%C3%A4-._,;@()%7E");

  // In a multipart part the field text follows the header charset: with no charset "ä" becomes
  // "?", with utf-8 its two bytes are kept, and with iso-8859-1 it becomes the single byte E4.
  for (const auto& [charSet, expected] :
       {std::pair<std::string, std::string>{"", "?"}, {"utf-8", aUmlaut}, {"iso-8859-1", "\xE4"}}) {
    TksHttpRequest multipart;
    multipart.AddFormField("f", aUmlaut);
    // A file item, even with an empty path, is what switches the body to the multipart layout.
    multipart.AddSubmitFile("file", "");
    multipart.Header().SetCharSet(charSet);
    const std::string body = Body(multipart);
    EXPECT_NE(body.find("name=\"f\"\r\n\r\n" + expected + "\r\n--"), std::string::npos)
        << "charset \"" << charSet << "\": " << body;
  }
}

TEST(ksHttpRequest, MultipartHeaderLines) {
  TksHttpRequest request;
  EXPECT_EQ(request.Header().Accept(), "*/*");
  request.AddFormField("name", "value");
  request.AddTextData("text");
  // A form field plus free text alone sets no content type; only the file item added next makes
  // the body multipart.
  EXPECT_EQ(request.Header().ContentType(), "");
  request.AddSubmitFile("upload", "");
  EXPECT_EQ(request.Header().ContentType(), "multipart/form-data");

  const TStrings& lines = request.HeaderSource();
  const std::string boundary = request.Header().Boundary();
  // The boundary is 39 characters: 27 dashes followed by 12 more.
  ASSERT_EQ(boundary.size(), 39u);
  EXPECT_EQ(boundary.substr(0, 27), std::string(27, '-'));
  const std::string body = Body(request);
  EXPECT_EQ(request.Header().Boundary(), boundary);
  // The lines have the "Name: value" form, so a Values lookup by name finds nothing and the whole
  // line is searched for instead; it sits third, after Accept and Content-Length.
  EXPECT_EQ(lines.Values("Content-Type"), "");
  EXPECT_EQ(IndexOfTextInList(lines, "Content-Type: multipart/form-data; boundary=" + boundary), 2);
  EXPECT_EQ(lines[0], "Accept: */*");
  EXPECT_EQ(lines[1], "Content-Length: " + std::to_string(body.size()));
  EXPECT_EQ(request.TotalSize(), static_cast<int64_t>(body.size()));
  // The text item's part has no header lines, so its blank line follows the delimiter at once; the
  // file part with an empty path gets filename="", the octet-stream default type and no content;
  // the closing delimiter ends in "--".
  EXPECT_EQ(body, "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nvalue\r\n--" +
                      boundary + "\r\n\r\ntext\r\n--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n\r\n--" +
                      boundary + "--\r\n");

  // A request with no items writes only Accept and no Content-Length.
  TksHttpRequest empty;
  const TStrings& emptyLines = empty.HeaderSource();
  ASSERT_EQ(emptyLines.Count(), 1);
  EXPECT_EQ(emptyLines[0], "Accept: */*");
}

TEST(ksHttpRequest, BoundaryLivesUntilTheNextChange) {
  TksHttpRequest request;
  request.AddSubmitFile("f", "");
  // The boundary is chosen when the header lines are built, and repeated calls keep both the lines
  // and the boundary unchanged.
  const std::string first = request.HeaderSource().Text();
  const std::string boundary = request.Header().Boundary();
  EXPECT_EQ(request.HeaderSource().Text(), first);
  EXPECT_EQ(request.Header().Boundary(), boundary);
  // Any change to the items clears the boundary, and the next HeaderSource picks a new, different
  // one.
  request.AddFormField("x", "y");
  EXPECT_EQ(request.Header().Boundary(), "");
  request.HeaderSource();
  EXPECT_NE(request.Header().Boundary(), "");
  EXPECT_NE(request.Header().Boundary(), boundary);
}

TEST(ksHttpRequest, PartParametersCannotBreakOutOfTheirQuotes) {
  TksHttpRequest request;
  request.AddFormField("a\"b\r\nX-Injected: 1", "v");
  request.AddSubmitFile("f", "")->SetContentType("text/plain\r\nX-Injected: 2");
  const std::string body = Body(request);
  // A quote and CR LF in a field name are percent-escaped, so the name stays inside its quotes on
  // one line.
  EXPECT_NE(body.find("name=\"a%22b%0D%0AX-Injected: 1\""), std::string::npos) << body;
  // A CR LF inside a part's content type must not start a header line of its own either.
  EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos) << body;
}

TEST(ksHttpRequest, ItemListOperations) {
  TksHttpRequest request;
  int changes = 0;
  request.OnChanged = [&](TObject*) { ++changes; };
  request.AddFormField("One", "1");
  // Each added item sends one change notification.
  EXPECT_EQ(changes, 1);
  request.AddSubmitFile("file", "");
  request.AddFormField("two", "2");
  // FormFields looks names up without regard to case and returns nullptr when no field matches.
  EXPECT_EQ(request.FormFields("ONE")->FieldValue(), "1");
  EXPECT_EQ(request.FormFields("three"), nullptr);
  // Move(2, 0) puts "two" first, leaving two, One, file; Delete(2) then removes the file item, and
  // the layout falls back to url-encoded.
  request.Move(2, 0);
  EXPECT_EQ(request.FormFields("two"), request.Items(0));
  request.Delete(2);
  EXPECT_EQ(request.Count(), 2);
  EXPECT_EQ(request.Header().ContentType(), "application/x-www-form-urlencoded");
  // An index past the end raises EListError.
  EXPECT_THROW(request.Delete(5), EListError);

  changes = 0;
  request.FormFields("one")->SetFieldValue("changed");
  EXPECT_EQ(changes, 1);
  // Items are encoded in list order, so the moved "two" comes first.
  EXPECT_EQ(Body(request), "two=2&One=changed");

  TksHttpRequest copy;
  copy.Assign(request);
  EXPECT_EQ(Body(copy), Body(request));
  // Assign gives the copy its own items: clearing the copy empties it and resets its content type,
  // while the source keeps both of its items.
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(copy.Header().ContentType(), "");
  EXPECT_EQ(request.Count(), 2);
}

TEST(ksHttpRequest, LoadDataSuppliesBinaryAndFileBytes) {
  TksHttpRequest request;
  // OnLoadData supplies each binary or file item's bytes, so the file path is never opened; here
  // binary items get "BIN" and file items "FILE".
  request.OnLoadData = [](TObject*, TksHttpRequestItem* item, std::unique_ptr<TStream>& data) {
    auto stream = std::make_unique<TMemoryStream>();
    const std::string bytes = dynamic_cast<TksBinaryRequestItem*>(item) ? "BIN" : "FILE";
    stream->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    data = std::move(stream);
  };
  request.AddBinaryData();
  // A lone binary item is sent as its bare bytes, with no multipart framing.
  EXPECT_EQ(Body(request), "BIN");
  request.AddSubmitFile("f", "/nonexistent/never/opened");
  const std::string body = Body(request);
  EXPECT_NE(body.find("BIN\r\n--"), std::string::npos);
  // The filename sent is only the last segment of the path, "opened".
  EXPECT_NE(
      body.find("filename=\"opened\"\r\nContent-Type: application/octet-stream\r\n\r\nFILE\r\n"),
      std::string::npos);
  EXPECT_EQ(request.TotalSize(), static_cast<int64_t>(body.size()));
}

TEST(ksHttpRequest, UnreadableFileFailsTheBody) {
  TksHttpRequest request;
  request.AddSubmitFile("f", "/nonexistent/tarvik-upload");
  // Without OnLoadData the missing file cannot be opened, and each of these four calls, all of
  // which need the body built, raises EFOpenError.
  EXPECT_THROW(request.RequestStream(), EFOpenError);
  EXPECT_THROW(request.TotalSize(), EFOpenError);
  EXPECT_THROW(request.HeaderSource(), EFOpenError);
  EXPECT_THROW(request.RequestSource(), EFOpenError);
}

TEST(ksHttpRequest, ParsesUrlEncodedAndTextBodies) {
  ParsedRequest parsed;
  TStringList header;
  header.Add("Content-Type: application/x-www-form-urlencoded");
  parsed.Request.SetHeaderSource(header);
  TStringList body;
  // Spaces around names and values are trimmed, "flag" with no "=" gets an empty value, and the
  // empty pairs from "&&" are skipped, which leaves 4 items.
  body.Add("a=1&b=2& c = 3 &flag&&");
  parsed.Request.SetRequestSource(body);
  ASSERT_EQ(parsed.Request.Count(), 4);
  EXPECT_EQ(parsed.Request.FormFields("a")->FieldValue(), "1");
  EXPECT_EQ(parsed.Request.FormFields("b")->FieldValue(), "2");
  EXPECT_EQ(parsed.Request.FormFields("c")->FieldValue(), "3");
  EXPECT_EQ(parsed.Request.FormFields("flag")->FieldValue(), "");

  TksHttpRequest text;
  TMemoryStream plain = StreamOf("just text");
  // A body with no content type set becomes a single text item holding all of it.
  text.SetRequestStream(plain);
  ASSERT_EQ(text.Count(), 1);
  EXPECT_EQ(dynamic_cast<TksTextRequestItem*>(text.Items(0))->TextData(), "just text");
}

// Builds a multipart body with every kind of part and reads it back in read steps of many sizes,
// so that delimiters fall across step boundaries.
TEST(ksHttpRequest, MultipartBodyParsesBackIntoEqualItems) {
  TempDir dir("request");
  // The fixed seed keeps the 5000 random file bytes the same on every run.
  std::mt19937 random(7);
  std::string fileBytes(5000, '\0');
  for (char& c : fileBytes) c = static_cast<char>(random());
  // Bytes that look like the start of a delimiter must stay data.
  fileBytes += "\r\n-\r\n--\r\n---";
  const std::string path = (dir.Path() / "upload.bin").string();
  std::ofstream(path, std::ios::binary) << fileBytes;

  TksHttpRequest original;
  original.Header().SetCharSet("utf-8");
  original.AddFormField("greeting", "hello \xC3\xA4 world");
  original.AddSubmitFile("upload", path)->SetContentType("application/x-test");
  original.AddTextData("free text\r\nover two lines");
  original.AddFormField("empty", "");
  // Building the header lines fixes the boundary before the body is read, so the body and the
  // header share it.
  original.HeaderSource();
  const std::string body = Body(original);

  // The read step sizes run from a single byte to more than the whole body, with several placed
  // around the 39-character boundary length.
  for (int batch : {1, 2, 3, 7, 38, 39, 40, 41, 100, 8192}) {
    SCOPED_TRACE("batch " + std::to_string(batch));
    ParsedRequest parsed;
    parsed.Request.SetBatchSize(batch);
    // The header is set before the stream so the parser knows the boundary it has to look for.
    parsed.Request.SetHeaderSource(original.HeaderSource());
    TMemoryStream stream = StreamOf(body);
    parsed.Request.SetRequestStream(stream);
    // All four items come back, including the field with an empty value.
    ASSERT_EQ(parsed.Request.Count(), 4);
    EXPECT_EQ(parsed.Request.FormFields("greeting")->FieldValue(), "hello \xC3\xA4 world");
    auto* file = dynamic_cast<TksSubmitFileRequestItem*>(parsed.Request.Items(1));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->FieldName(), "upload");
    EXPECT_EQ(file->FileName(), "upload.bin");
    EXPECT_EQ(file->ContentType(), "application/x-test");
    // Only the file part asks for a stream; the text part is kept in its item.
    EXPECT_EQ(parsed.StreamsGiven, 1);
    ASSERT_EQ(parsed.Parts.size(), 1u);
    EXPECT_EQ(parsed.Parts[0], fileBytes);
    auto* text = dynamic_cast<TksTextRequestItem*>(parsed.Request.Items(2));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->TextData(), "free text\r\nover two lines");
    EXPECT_EQ(parsed.Request.FormFields("empty")->FieldValue(), "");
    EXPECT_EQ(parsed.Request.Header().Boundary(), original.Header().Boundary());
  }
}

TEST(ksHttpRequest, PartHeaderIsBounded) {
  // The body's part header never reaches a blank line and its filler alone is kMaxPartHeaderSize
  // bytes, so parsing has to stop with the named error rather than keep collecting header bytes.
  const std::string body = "--b\r\nContent-Disposition: form-data; name=\"x\"\r\nX-Filler: " +
                           std::string(TksHttpRequest::kMaxPartHeaderSize, 'f');
  TksHttpRequest request;
  TMemoryStream stream = StreamOf(body);
  try {
    request.SetRequestStream(stream);
    FAIL() << "an endless part header was accepted";
  } catch (const EksStreamError& e) {
    EXPECT_EQ(e.Message(), "Multipart part header too long");
  }
}

// A minimal loopback HTTP server that takes one request and keeps its body.
class BodyCatcher {
 public:
  // The zeroed address has port 0, so binding lets the system pick a free loopback port, which
  // getsockname then reads back.
  BodyCatcher() {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(FSocket, 1);
    socklen_t length = sizeof address;
    getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~BodyCatcher() { close(FSocket); }
  uint16_t Port() const { return FPort; }

  // The head and body of one request; empty when none arrives in time.
  std::pair<std::string, std::string> Catch(std::chrono::seconds ATimeout) {
    // One deadline covers both the accept and every read, so the total wait never exceeds the
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    // waitReadable gives false once the deadline has passed, or when poll does not report the
    // descriptor readable within the time that is left.
    const auto waitReadable = [&](int fd) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{fd, POLLIN, 0};
      return left.count() > 0 && poll(&entry, 1, static_cast<int>(left.count())) == 1;
    };
    if (!waitReadable(FSocket)) return {};
    const int connection = accept(FSocket, nullptr, nullptr);
    std::string data;
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    char buffer[4096];
    while (waitReadable(connection)) {
      const ssize_t read = recv(connection, buffer, sizeof buffer, 0);
      if (read <= 0) break;
      data.append(buffer, static_cast<size_t>(read));
      // The first time the blank line shows up, Content-Length is found in a lowercased copy; 15
      // is the length of "content-length:", and stoul skips the spaces before the number, so the
      // request is complete at headEnd + 4 + length bytes.
      if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
        const size_t field = LowerCase(data).find("content-length:");
        wanted = headEnd + 4 + std::stoul(data.substr(field + 15));
      }
      if (headEnd != std::string::npos && data.size() >= wanted) break;
    }
    // A reply is sent so that curl ends; MSG_NOSIGNAL stops a client that has already gone from
    // raising SIGPIPE.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(connection);
    if (headEnd == std::string::npos) return {};
    // The head keeps the CR LF of its last line, and the body starts right after the blank line.
    return {data.substr(0, headEnd + 2), data.substr(headEnd + 4)};
  }

 private:
  int FSocket;
  uint16_t FPort = 0;
};

TEST(ksHttpRequest, ParsesTheBodyCurlBuildsForFormOptions) {
  TempDir dir("curl-form");
  const std::string fileBytes = "line one\r\n--not a boundary\r\n\x01\x02\xFF end";
  const std::string path = (dir.Path() / "report.txt").string();
  std::ofstream(path, std::ios::binary) << fileBytes;

  BodyCatcher catcher;
  // The empty "Expect:" header stops curl from waiting for a 100-continue answer, and
  // ";type=text/plain" sets the file part's content type.
  ChildProcess curl({"/usr/bin/curl", "--silent", "--max-time", "20", "-H", "Expect:", "-F",
                     "title=Quarterly report", "-F", "upload=@" + path + ";type=text/plain", "-F",
                     "note=a&b=c", "http://127.0.0.1:" + std::to_string(catcher.Port()) + "/"},
                    dir.Path() / "curl.log");
  const auto [head, body] = catcher.Catch(std::chrono::seconds(30));
  ASSERT_FALSE(head.empty()) << "curl sent nothing";

  TStringList headLines;
  AddTextLines(headLines, head);
  // The request line is removed so that only header fields reach SetHeaderSource.
  headLines.Delete(0);
  ParsedRequest parsed;
  parsed.Request.SetHeaderSource(headLines);
  EXPECT_EQ(parsed.Request.Header().ContentType(), "multipart/form-data");
  TMemoryStream stream = StreamOf(body);
  parsed.Request.SetRequestStream(stream);

  ASSERT_EQ(parsed.Request.Count(), 3);
  EXPECT_EQ(parsed.Request.FormFields("title")->FieldValue(), "Quarterly report");
  // In a multipart body the "&" and "=" stay part of the value instead of splitting it.
  EXPECT_EQ(parsed.Request.FormFields("note")->FieldValue(), "a&b=c");
  auto* file = dynamic_cast<TksSubmitFileRequestItem*>(parsed.Request.Items(1));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FieldName(), "upload");
  EXPECT_EQ(file->FileName(), "report.txt");
  EXPECT_EQ(file->ContentType(), "text/plain");
  ASSERT_EQ(parsed.Parts.size(), 1u);
  EXPECT_EQ(parsed.Parts[0], fileBytes);
}

// A page with two forms; the second has one control of every kind.
TStringList FormPage() {
  TStringList page;
  // The first form, "other", has no enctype and a file input with a typed value; the second,
  // "main", spells its enctype in mixed case and includes controls that must not post.
  AddTextLines(
      page,
      "<html><body><form name=\"other\" action=\"/other\"><input name=\"o\" value=\"1\">"
      "<input type=\"file\" name=\"f\" value=\"typed\"></form>\n"
      "<form name=\"main\" action=\"/post.cgi\" enctype=\"Multipart/Form-Data\">\n"
      "<input type=\"text\" name=\"user\" value=\"ann\">\n"
      "<input type=\"hidden\" name=\"token\" value=\"t 1\">\n"
      "<input name=\"plain\" value=\"p\">\n"
      "<input type=\"checkbox\" name=\"agree\" value=\"yes\">\n"
      "<input type=\"radio\" name=\"r\" value=\"1\"><input type=\"RADIO\" name=\"r\" value=\"2\">\n"
      "<input type=\"radio\" name=\"s\" value=\"3\">\n"
      "<select name=\"choice\"><option value=\"a\">A</option></select>\n"
      "<textarea name=\"comment\">text</textarea>\n"
      "<input type=\"file\" name=\"upload\" value=\"/etc/passwd\">\n"
      "<input type=\"button\" name=\"b\" value=\"x\"><input type=\"reset\" name=\"rs\">\n"
      "<input type=\"submit\" name=\"go\" value=\"Send\"><input type=\"text\" value=\"x\">\n"
      "</form></body></html>");
  return page;
}

TEST(ksHttpRequest, BuildsThePostingOfAnHtmlForm) {
  TksHttpRequest request;
  request.AddFormField("stale", "1");
  // The page's form replaces the stale item, and the mixed-case enctype still selects multipart.
  EXPECT_EQ(request.BuildFormPostRequest(FormPage(), "main"), "/post.cgi");
  EXPECT_EQ(request.Header().ContentType(), "multipart/form-data");
  // The expected list shows which controls post: button, reset and the unnamed input are left out,
  // the two "r" radios give one item, and the radios, select, textarea and file input post empty
  // values here.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user", "ann"}, {"token", "t 1"}, {"plain", "p"},  {"agree", "yes"}, {"r", ""},
      {"s", ""},       {"choice", ""},   {"comment", ""}, {"upload", ""},   {"go", "Send"}};
  ASSERT_EQ(request.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < request.Count(); ++i) {
    SCOPED_TRACE(expected[i].first);
    if (auto* file = dynamic_cast<TksSubmitFileRequestItem*>(request.Items(i))) {
      EXPECT_EQ(file->FieldName(), expected[i].first);
      // The page does not get to name a local file for upload.
      EXPECT_EQ(file->FileName(), "");
      continue;
    }
    auto* field = dynamic_cast<TksFormFieldRequestItem*>(request.Items(i));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->FieldName(), expected[i].first);
    EXPECT_EQ(field->FieldValue(), expected[i].second);
  }
}

TEST(ksHttpRequest, ChoosesTheFormToPost) {
  TksHttpRequest request;
  // Without a name the first form serves; its file input posts as a plain field there.
  EXPECT_EQ(request.BuildFormPostRequest(FormPage()), "/other");
  EXPECT_EQ(request.Header().ContentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(Body(request), "o=1&f=typed");

  // The handler picks the form itself, here "main", when no name is passed.
  request.OnGetHtmlForm = [](TObject*, TksHtmlParser* parser, TksHtmlForm*& form) {
    form = parser->Forms().FormByName("main");
  };
  EXPECT_EQ(request.BuildFormPostRequest(FormPage()), "/post.cgi");

  // An unknown name gives an empty action and an empty item list, even with the handler still set;
  // a page with no form does the same.
  EXPECT_EQ(request.BuildFormPostRequest(FormPage(), "missing"), "");
  EXPECT_EQ(request.Count(), 0);
  TStringList noForm;
  noForm.Add("<html><body>nothing to post</body></html>");
  EXPECT_EQ(request.BuildFormPostRequest(noForm), "");
  EXPECT_EQ(request.Count(), 0);
}

}  // namespace
}  // namespace tarvik
