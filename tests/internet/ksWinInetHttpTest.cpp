// HTTP requests of the Internet API against nginx and a scripted server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksWinInet.h"
#include "internet/ksWinInetCookies.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

using namespace testing;

class HttpTest : public ::testing::Test {
 protected:
  // Each test gets its own nginx server, a root handle and an HTTP connection to 127.0.0.1. If the
  // server did not start, the test stops and prints the server's error log.
  void SetUp() override {
    ASSERT_TRUE(FServer.Started()) << FServer.ErrorLog();
    FRoot = OpenDirect();
    FConnection = ConnectHttp(FRoot.get(), "127.0.0.1", FServer.HttpPort());
    ASSERT_TRUE(FConnection);
  }

  // Sends a request for path with the header lines and checks that sending worked.
  UniqueInternet Send(const std::string& path, const std::string& headers = {},
                      const char* verb = "GET") {
    // EXPECT rather than ASSERT: a failure is recorded, and the request handle, possibly empty, is
    // still returned to the test.
    UniqueInternet request =
        OpenRequest(FConnection.get(), verb, path, INTERNET_FLAG_RELOAD, headers);
    EXPECT_TRUE(request);
    EXPECT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    return request;
  }

  NginxServer FServer;
  UniqueInternet FRoot;
  UniqueInternet FConnection;
};

TEST_F(HttpTest, RangedGetReturnsExactlyTheAskedBytes) {
  const std::string content = PatternBytes(100000);
  FServer.WriteFile("data.bin", content);
  // Range ends are inclusive, so bytes 1000 to 1099 are 100 bytes, and the answer is 206 Partial
  // Content.
  UniqueInternet request = Send("/data.bin", "Range: bytes=1000-1099");
  EXPECT_EQ(QueryStatus(request.get()), 206u);
  EXPECT_EQ(ReadAll(request.get(), 8192), content.substr(1000, 100));
}

TEST_F(HttpTest, ReadsNeverReturnMoreThanAskedAndZeroAtTheEnd) {
  const std::string content = PatternBytes(300000);
  FServer.WriteFile("data.bin", content);
  // Chunk sizes run from 1 byte to more than the 300000-byte file, and ReadAll must give the same
  // content for each.
  for (uint32_t chunk : {1u, 7u, 8192u, 65536u, 1000000u}) {
    SCOPED_TRACE(chunk);
    UniqueInternet request = Send("/data.bin");
    EXPECT_EQ(ReadAll(request.get(), chunk), content);
    uint32_t read = 99;
    char byte;
    // 99 would stay if nothing were written; a successful read of 0 bytes marks the end.
    EXPECT_TRUE(InternetReadFile(request.get(), &byte, 1, &read));
    EXPECT_EQ(read, 0u) << "a read after the end still reports the end";
  }
}

TEST_F(HttpTest, MissingResourceIsReportedByTheStatusQuery) {
  UniqueInternet request = Send("/missing.bin");
  EXPECT_EQ(QueryStatus(request.get()), 404u);
  EXPECT_EQ(QueryText(request.get(), HTTP_QUERY_STATUS_CODE), "404");
  EXPECT_EQ(QueryText(request.get(), HTTP_QUERY_STATUS_TEXT), "Not Found");
}

TEST_F(HttpTest, HeaderQueriesGiveTextNumbersAndTimes) {
  FServer.WriteFile("attachment/notes.txt", std::string(5000, 'n'));
  // Last-Modified comes from the file's time: 2021-03-04 05:06:07 UTC.
  const timespec times[2] = {{1614834367, 0}, {1614834367, 0}};
  ASSERT_EQ(
      utimensat(AT_FDCWD, (FServer.DocumentRoot() / "attachment/notes.txt").c_str(), times, 0), 0);

  UniqueInternet plain = Send("/attachment/notes.txt");
  uint32_t length = 0;
  uint32_t size = sizeof(length);
  // HTTP_QUERY_FLAG_NUMBER turns the header into a 32-bit number written into length; size gives
  // the room available.
  ASSERT_TRUE(HttpQueryInfo(plain.get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                            &length, &size, nullptr));
  EXPECT_EQ(length, 5000u);
  EXPECT_EQ(QueryText(plain.get(), HTTP_QUERY_CONTENT_TYPE), "text/plain");
  EXPECT_EQ(QueryText(plain.get(), HTTP_QUERY_CONTENT_DISPOSITION),
            "attachment; filename=\"report.txt\"");
  EXPECT_EQ(QueryText(plain.get(), HTTP_QUERY_ACCEPT_RANGES), "bytes");

  TSystemTime modified;
  size = sizeof(modified);
  // HTTP_QUERY_FLAG_SYSTEMTIME parses the header into date fields. They must match the UTC file
  // time set above.
  ASSERT_TRUE(HttpQueryInfo(plain.get(), HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME,
                            &modified, &size, nullptr));
  EXPECT_EQ(modified.wYear, 2021);
  EXPECT_EQ(modified.wMonth, 3);
  EXPECT_EQ(modified.wDay, 4);
  EXPECT_EQ(modified.wHour, 5);
  EXPECT_EQ(modified.wMinute, 6);
  EXPECT_EQ(modified.wSecond, 7);
  TSystemTime date;
  size = sizeof(date);
  ASSERT_TRUE(HttpQueryInfo(plain.get(), HTTP_QUERY_DATE | HTTP_QUERY_FLAG_SYSTEMTIME, &date, &size,
                            nullptr));
  // Date is the server's current time. It may differ from now by 1/1440, which is one minute of a
  // day.
  EXPECT_NEAR(SystemTimeToDateTime(date), NowUTC(), 1.0 / 24 / 60);

  // Reset first so that the check sees this call's error. A missing header gives
  // ERROR_HTTP_HEADER_NOT_FOUND even when only its size is asked for, with no buffer.
  SetLastError(0);
  EXPECT_FALSE(HttpQueryInfo(plain.get(), HTTP_QUERY_CONTENT_ENCODING, nullptr, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);

  // With gzip accepted, the server compresses the text. The layer hands the body over as received,
  // starting with the gzip signature bytes 1F 8B.
  UniqueInternet gzipped = Send("/attachment/notes.txt", "Accept-Encoding: gzip, deflate");
  EXPECT_EQ(QueryText(gzipped.get(), HTTP_QUERY_CONTENT_ENCODING), "gzip");
  const std::string body = ReadAll(gzipped.get(), 8192);
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(body[0]), 0x1F) << "the body arrives still encoded";
  EXPECT_EQ(static_cast<unsigned char>(body[1]), 0x8B);
}

TEST_F(HttpTest, QueriesFollowTheSizeFirstProtocol) {
  FServer.WriteFile("a.txt", "abc");
  UniqueInternet request = Send("/a.txt");
  const std::string type = "text/plain";

  // text/plain has 10 characters. Both sizing calls ask for 11, with the terminating zero, and the
  // successful call reports 10.
  uint32_t length = 0;
  EXPECT_FALSE(HttpQueryInfo(request.get(), HTTP_QUERY_CONTENT_TYPE, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, type.size() + 1);

  std::vector<char> tooSmall(type.size());
  length = static_cast<uint32_t>(tooSmall.size());
  EXPECT_FALSE(
      HttpQueryInfo(request.get(), HTTP_QUERY_CONTENT_TYPE, tooSmall.data(), &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, type.size() + 1);

  std::vector<char> buffer(length);
  ASSERT_TRUE(
      HttpQueryInfo(request.get(), HTTP_QUERY_CONTENT_TYPE, buffer.data(), &length, nullptr));
  EXPECT_EQ(length, type.size());
  EXPECT_STREQ(buffer.data(), type.c_str());

  // A 2-byte target is too small for a number query; the call asks for 4 bytes, the size of a
  // 32-bit number.
  uint16_t small = 0;
  length = sizeof(small);
  EXPECT_FALSE(HttpQueryInfo(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &small,
                             &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 4u);

  // The raw head begins with the status line and ends with the empty line, and every line ends in
  // CR LF.
  const std::string raw = QueryText(request.get(), HTTP_QUERY_RAW_HEADERS_CRLF);
  EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("\r\nContent-Length: 3\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
}

TEST_F(HttpTest, CallsOnARequestNotSentFail) {
  UniqueInternet request = OpenRequest(FConnection.get(), "GET", "/a.txt");
  uint32_t length = 0;
  // Before HttpSendRequest there is no answer, so both querying and reading fail with
  // ERROR_INTERNET_INCORRECT_HANDLE_STATE.
  EXPECT_FALSE(HttpQueryInfo(request.get(), HTTP_QUERY_STATUS_CODE, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  char byte;
  uint32_t read = 0;
  EXPECT_FALSE(InternetReadFile(request.get(), &byte, 1, &read));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

TEST_F(HttpTest, AddIfNewKeepsTheFirstValue) {
  UniqueInternet request = OpenRequest(FConnection.get(), "GET", "/a.txt");
  // 0xFFFFFFFF as the length means the text runs to its terminating zero. ADD_IF_NEW compares
  // names without regard to case, so range clashes with Range and the second call fails.
  ASSERT_TRUE(HttpAddRequestHeaders(request.get(), "Range: bytes=0-0", 0xFFFFFFFF,
                                    HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_FALSE(HttpAddRequestHeaders(request.get(), "range: bytes=1-1\r\nX-Other: 1", 0xFFFFFFFF,
                                     HTTP_ADDREQ_FLAG_ADD_IF_NEW));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_ALREADY_EXISTS);
  // A line without a colon is not a header line and fails with ERROR_HTTP_INVALID_HEADER.
  EXPECT_FALSE(
      HttpAddRequestHeaders(request.get(), "no colon here", 0xFFFFFFFF, HTTP_ADDREQ_FLAG_ADD));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
  FServer.WriteFile("a.txt", "abc");
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0));
  // The body a, the first byte of abc, shows that bytes=0-0 is the range that went out.
  EXPECT_EQ(ReadAll(request.get(), 100), "a");
}

TEST_F(HttpTest, FilePointerToTheEndMeasuresWithoutLosingTheBody) {
  const std::string content = PatternBytes(12345);
  FServer.WriteFile("data.bin", content);
  UniqueInternet request = Send("/data.bin");
  // FILE_END reports the length from the answer head without consuming the body, so the full
  // content is still read afterwards.
  EXPECT_EQ(InternetSetFilePointer(request.get(), 0, nullptr, FILE_END, 0), 12345u);
  EXPECT_EQ(ReadAll(request.get(), 4096), content);

  FServer.WriteFile("chunked.txt", std::string(3000, 'c'));
  // With gzip accepted, this 3000-byte text comes back compressed and without a length.
  UniqueInternet chunked = Send("/chunked.txt", "Accept-Encoding: gzip");
  EXPECT_EQ(InternetSetFilePointer(chunked.get(), 0, nullptr, FILE_END, 0),
            INVALID_SET_FILE_POINTER)
      << "an answer without a length cannot be measured";
}

TEST_F(HttpTest, CredentialsSetAfterA401AreUsedWhenSendingAgain) {
  FServer.WriteFile("auth/secret.txt", "classified");
  UniqueInternet request = Send("/auth/secret.txt");
  // The first send gets 401. Setting the user name and password on the same request handle and
  // sending it again gets 200.
  EXPECT_EQ(QueryStatus(request.get()), 401u);
  ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_USERNAME, NginxServer::kUser,
                                static_cast<uint32_t>(std::strlen(NginxServer::kUser))));
  ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_PASSWORD, NginxServer::kPassword,
                                static_cast<uint32_t>(std::strlen(NginxServer::kPassword))));
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  EXPECT_EQ(ReadAll(request.get(), 100), "classified");

  char user[32];
  // The stored user name can be read back, and length returns the number of bytes written.
  uint32_t length = sizeof(user);
  ASSERT_TRUE(InternetQueryOption(request.get(), INTERNET_OPTION_USERNAME, user, &length));
  EXPECT_EQ(std::string(user, length), NginxServer::kUser);
}

TEST_F(HttpTest, DeleteRemovesTheResource) {
  FServer.WriteFile("dav/old.txt", "old");
  // DELETE under /dav is answered with 204 No Content, and the file is gone from the document
  // root.
  UniqueInternet request = Send("/dav/old.txt", {}, "DELETE");
  EXPECT_EQ(QueryStatus(request.get()), 204u);
  EXPECT_FALSE(std::filesystem::exists(FServer.DocumentRoot() / "dav/old.txt"));
}

TEST_F(HttpTest, RedirectsAreFollowedUnlessSwitchedOff) {
  FServer.WriteFile("dav/index.html", "index");
  // /dav without a trailing slash is answered with 301. By default the layer follows it to /dav/,
  // where index.html is served.
  UniqueInternet followed = Send("/dav");
  EXPECT_EQ(QueryStatus(followed.get()), 200u);
  EXPECT_EQ(ReadAll(followed.get(), 100), "index");

  UniqueInternet kept = OpenRequest(FConnection.get(), "GET", "/dav",
                                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_TRUE(HttpSendRequest(kept.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(QueryStatus(kept.get()), 301u);
  EXPECT_NE(QueryText(kept.get(), HTTP_QUERY_LOCATION).find("/dav/"), std::string::npos);
}

TEST_F(HttpTest, ClosedHandlesAreInvalidAndClosingCascades) {
  UniqueInternet request = OpenRequest(FConnection.get(), "GET", "/a.txt");
  HINTERNET requestValue = request.get();
  // Closing the root also closes the connection and the request below it, so the request's old
  // value is then rejected with ERROR_INVALID_HANDLE. release() keeps the wrappers from closing
  // them a second time.
  ASSERT_TRUE(InternetCloseHandle(FRoot.release()));
  EXPECT_FALSE(HttpSendRequest(requestValue, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closing a handle that the cascade already closed fails instead of succeeding twice.
  EXPECT_FALSE(InternetCloseHandle(request.release()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetCloseHandle(FConnection.release()));
}

struct ScriptedCase {
  const char* name;
  const char* answer;
  bool sendSucceeds;
  uint32_t error;  // of the send when it fails, else of reading the body
};

// A GET of "/" to a scripted server, with the handles it needs.
struct ScriptedExchange {
  // Members are set up in declaration order, root then connection then request, each opened from
  // the one before; destruction closes them in reverse.
  explicit ScriptedExchange(const ScriptedHttpServer& server)
      : root(OpenDirect()),
        connection(ConnectHttp(root.get(), "127.0.0.1", server.Port())),
        request(OpenRequest(connection.get(), "GET", "/")) {}
  bool Send() { return HttpSendRequest(request.get(), nullptr, 0, nullptr, 0); }

  UniqueInternet root;
  UniqueInternet connection;
  UniqueInternet request;
};

// InternetReadFileEx with IRF_NO_WAIT into buffer; the bytes it handed out, through got.
bool ReadWithoutWaiting(HINTERNET request, char* buffer, uint32_t size, uint32_t& got) {
  INTERNET_BUFFERS arrived;
  // dwBufferLength carries the room on entry and the number of bytes delivered on return.
  arrived.lpvBuffer = buffer;
  arrived.dwBufferLength = size;
  const bool done = InternetReadFileEx(request, &arrived, IRF_NO_WAIT, 0);
  got = arrived.dwBufferLength;
  return done;
}

class ScriptedAnswerTest : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(ScriptedAnswerTest, FaultsAreReportedNotHidden) {
  const ScriptedCase& c = GetParam();
  ScriptedHttpServer server(c.answer);
  ScriptedExchange exchange(server);
  const bool sent = exchange.Send();
  ASSERT_EQ(sent, c.sendSucceeds) << GetLastError();
  // A failed send must report the case's error, and there is then no body to read.
  if (!sent) {
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  std::string body;
  char buffer[64];
  uint32_t read = 0;
  bool ok = true;
  // Reads 64 bytes at a time until a read fails or returns 0, at most 1000 times. ok keeps the
  // result of the last read.
  for (int i = 0;
       i < 1000 && (ok = InternetReadFile(exchange.request.get(), buffer, sizeof(buffer), &read)) &&
       read > 0;
       ++i) {
    body.append(buffer, read);
  }
  EXPECT_FALSE(ok) << "a short body must not end like a complete one";
  EXPECT_EQ(GetLastError(), c.error);
  EXPECT_EQ(body, "only part");
}

// The truncated answer announces 1000 bytes but sends only the 9 of only part before closing, so
// reading must end in ERROR_INTERNET_CONNECTION_ABORTED. The other two answers have no valid
// status line and fail the send itself.
INSTANTIATE_TEST_SUITE_P(
    Answers, ScriptedAnswerTest,
    ::testing::Values(ScriptedCase{"TruncatedBody",
                                   "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly part", true,
                                   ERROR_INTERNET_CONNECTION_ABORTED},
                      ScriptedCase{"GarbageStatusLine", "garbage without a status\r\n\r\n", false,
                                   ERROR_HTTP_INVALID_SERVER_RESPONSE},
                      ScriptedCase{"NothingAtAll", "", false, ERROR_HTTP_INVALID_SERVER_RESPONSE}),
    [](const auto& info) { return std::string(info.param.name); });

// A read without waiting hands out what has arrived; a reader that mixes both kinds, as the
// download threads do, gets every byte once and in order.
TEST_F(HttpTest, ReadsWithoutWaitingAndWaitingReadsTogetherGiveTheWholeBody) {
  const std::string content = PatternBytes(300000);
  FServer.WriteFile("data.bin", content);
  UniqueInternet request = Send("/data.bin");
  std::string body;
  std::vector<char> block(8192);
  // A read without waiting that returns 0 may only mean that nothing has arrived yet, so a waiting
  // read follows. Only the waiting read's 0 means the end, and the 100000 cap stops a loop that
  // would never end.
  for (int reads = 0; reads < 100000; ++reads) {
    uint32_t got = 0;
    ASSERT_TRUE(ReadWithoutWaiting(request.get(), block.data(), 8192, got)) << GetLastError();
    ASSERT_LE(got, 8192u);
    if (got == 0) {
      ASSERT_TRUE(InternetReadFile(request.get(), block.data(), 8192, &got));
    }
    if (got == 0) break;
    body.append(block.data(), got);
  }
  EXPECT_EQ(body, content);
  uint32_t atEnd = 99;
  // At the end of the body, a read without waiting succeeds and delivers 0 bytes.
  EXPECT_TRUE(ReadWithoutWaiting(request.get(), block.data(), 1, atEnd));
  EXPECT_EQ(atEnd, 0u);
}

TEST(HttpReadWithoutWaiting, ReturnsAtOnceWhenNothingMoreHasArrived) {
  // The head promises 100000 bytes, but only 10 are sent, and the connection stays open.
  ScriptedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789",
                            ScriptedHttpServer::AfterAnswer::kKeepOpen);
  ScriptedExchange exchange(server);
  ASSERT_TRUE(exchange.Send());
  std::string body;
  char block[64];
  uint32_t got = 0;
  const auto start = std::chrono::steady_clock::now();
  // Polls for up to 5 seconds, until the 10 sent bytes have arrived.
  while (body.size() < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    ASSERT_TRUE(ReadWithoutWaiting(exchange.request.get(), block, sizeof block, got));
    body.append(block, got);
  }
  EXPECT_EQ(body, "0123456789");
  // The server sends nothing more and keeps the connection open: a waiting read would block.
  EXPECT_TRUE(ReadWithoutWaiting(exchange.request.get(), block, sizeof block, got));
  EXPECT_EQ(got, 0u);
}

TEST(HttpFlowControl, OnlyABoundedAmountIsBufferedAheadOfTheReader) {
  ScriptedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n",
                            ScriptedHttpServer::AfterAnswer::kStreamUntilBlocked);
  ScriptedExchange exchange(server);
  ASSERT_TRUE(exchange.Send());
  char byte;
  uint32_t read = 0;
  ASSERT_TRUE(InternetReadFile(exchange.request.get(), &byte, 1, &read));
  // After one byte has been read, the server reports how much it could send before its writes
  // blocked.
  const uint64_t streamed = server.StreamedUntilBlocked();
  EXPECT_GT(streamed, 0u);
  // What the server got rid of sits in the kernel's socket buffers and in the layer's bounded
  // buffer; a layer that kept reading would have taken far more.
  EXPECT_LT(streamed, 48u * 1024 * 1024);
}

void MarkHeadOnly(HINTERNET request) {
  // Sets KS_INTERNET_OPTION_HEAD_ONLY to 1 before sending. A failed ASSERT returns only from this
  // helper, and the test goes on marked failed.
  const uint32_t on = 1;
  ASSERT_TRUE(InternetSetOption(request, KS_INTERNET_OPTION_HEAD_ONLY, &on, sizeof on));
}

// An answer of which only the head is used: the server must not get to fill the kernel's buffers
// with megabytes of body before the request is closed.
TEST(HttpFlowControl, AHeadOnlyRequestLetsTheServerSendLittleBeyondTheHead) {
  ScriptedHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n",
                            ScriptedHttpServer::AfterAnswer::kStreamUntilBlocked);
  UniqueInternet root = OpenDirect();
  UniqueInternet connection = ConnectHttp(root.get(), "127.0.0.1", server.Port());
  UniqueInternet request = OpenRequest(connection.get(), "GET", "/");
  MarkHeadOnly(request.get());
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  const uint64_t streamed = server.StreamedUntilBlocked();
  EXPECT_GT(streamed, 0u);
  // Unmarked, the same exchange lets the server send megabytes.
  EXPECT_LT(streamed, 256u * 1024);
}

TEST_F(HttpTest, AHeadOnlyRequestStillAnswersQueriesAndReads) {
  const std::string content = PatternBytes(300000);
  FServer.WriteFile("data.bin", content);
  UniqueInternet request = OpenRequest(FConnection.get(), "GET", "/data.bin");
  // Even when marked head-only, the request still answers queries and gives the whole 300000-byte
  // body when read.
  MarkHeadOnly(request.get());
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryStatus(request.get()), 200u);
  EXPECT_EQ(QueryText(request.get(), HTTP_QUERY_CONTENT_LENGTH), "300000");
  EXPECT_EQ(ReadAll(request.get(), 8192), content);
}

TEST(HttpRequestHeaders, ProxyCredentialsNeverReachTheServer) {
  ScriptedHttpServer server("HTTP/1.1 204 No Content\r\n\r\n");
  UniqueInternet root = OpenDirect();
  UniqueInternet connection = ConnectHttp(root.get(), "127.0.0.1", server.Port());
  // The path contains a blank, and the headers include a Proxy-Authorization line, although the
  // connection is direct.
  UniqueInternet request = OpenRequest(connection.get(), "GET", "/x y", INTERNET_FLAG_RELOAD,
                                       "Proxy-Authorization: Basic dXNlcjpwYXNz\r\nX-Test: 1");
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0));
  const std::string head = server.Request();
  // The blank in the path goes out as %20, the caller's X-Test header is kept, a User-Agent line
  // is added, and the proxy credential is left out.
  EXPECT_EQ(head.rfind("GET /x%20y HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nX-Test: 1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: tarvik-test\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Proxy-Authorization"), std::string::npos) << head;
}

TEST(HttpOptions, ConnectionLimitsAreProcessWide) {
  uint32_t value = 0;
  uint32_t length = sizeof(value);
  // A null handle addresses the process-wide limits. The value 10 set below stays for the rest of
  // the process.
  ASSERT_TRUE(InternetQueryOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, &length));
  EXPECT_GE(value, 1u);
  const uint32_t ten = 10;
  ASSERT_TRUE(
      InternetSetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &ten, sizeof(ten)));
  ASSERT_TRUE(
      InternetQueryOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &value, &length));
  EXPECT_EQ(value, 10u);
  UniqueInternet root = OpenDirect();
  // The same option asked on a root handle fails with ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
  EXPECT_FALSE(
      InternetQueryOption(root.get(), INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, &length));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
}

TEST(HttpErrorDialog, AnswersCancelledUnlessTheWindowInstalledOne) {
  // With no handler installed, the dialog answers ERROR_CANCELLED.
  EXPECT_EQ(InternetErrorDlg(nullptr, nullptr, ERROR_INTERNET_INVALID_CA, 7, nullptr),
            ERROR_CANCELLED);
  uint32_t seenError = 0, seenFlags = 0;
  // The installed handler receives the error and the flags passed to InternetErrorDlg, and its
  // return value becomes the dialog's answer.
  SetInternetErrorDialogHandler([&](void*, HINTERNET, uint32_t error, uint32_t flags) {
    seenError = error;
    seenFlags = flags;
    return ERROR_SUCCESS;
  });
  EXPECT_EQ(InternetErrorDlg(nullptr, nullptr, ERROR_INTERNET_INVALID_CA, 7, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(seenError, ERROR_INTERNET_INVALID_CA);
  EXPECT_EQ(seenFlags, 7u);
  // The handler is set without any handle, so it is removed here to keep it from answering in
  // later tests.
  SetInternetErrorDialogHandler(nullptr);
  EXPECT_EQ(InternetErrorDlg(nullptr, nullptr, 0, 7, nullptr), ERROR_CANCELLED);
}

struct Notification {
  HINTERNET handle;
  uintptr_t context;
  uint32_t status;
};
// Filled by RecordNotification, and cleared at the start of the test that reads it.
std::vector<Notification> gNotifications;

void RecordNotification(HINTERNET handle, uintptr_t context, uint32_t status, void*, uint32_t) {
  gNotifications.push_back({handle, context, status});
}

TEST_F(HttpTest, StatusCallbackSeesHandlesWithAContext) {
  FServer.WriteFile("a.txt", "abc");
  gNotifications.clear();
  // Setting the callback on the root returns the one set before, none here. The connection and the
  // request opened from this root afterwards pass context 42.
  EXPECT_EQ(InternetSetStatusCallback(FRoot.get(), &RecordNotification), nullptr);
  UniqueInternet connection(InternetConnect(FRoot.get(), "127.0.0.1", FServer.HttpPort(), nullptr,
                                            nullptr, INTERNET_SERVICE_HTTP, 0, 42));
  UniqueInternet request(HttpOpenRequest(connection.get(), "GET", "/a.txt", nullptr, nullptr,
                                         nullptr, INTERNET_FLAG_RELOAD, 42));
  ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0));
  HINTERNET requestValue = request.get();
  // The handle value is saved before reset closes it, so that the closing notification can still
  // be matched to the request.
  request.reset();
  std::vector<uint32_t> requestStatuses;
  // Every recorded notification must carry 42, so nothing may be reported for a handle without
  // that context.
  for (const Notification& n : gNotifications) {
    EXPECT_EQ(n.context, 42u);
    if (n.handle == requestValue) requestStatuses.push_back(n.status);
  }
  EXPECT_EQ(requestStatuses,
            (std::vector<uint32_t>{INTERNET_STATUS_HANDLE_CREATED, INTERNET_STATUS_SENDING_REQUEST,
                                   INTERNET_STATUS_REQUEST_SENT, INTERNET_STATUS_RESPONSE_RECEIVED,
                                   INTERNET_STATUS_HANDLE_CLOSING}));
  // A value that is no handle gets INTERNET_INVALID_STATUS_CALLBACK.
  EXPECT_EQ(InternetSetStatusCallback(reinterpret_cast<HINTERNET>(4), &RecordNotification),
            INTERNET_INVALID_STATUS_CALLBACK);
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

TEST(HttpCookies, ACookieSetByOneAnswerIsSentWithTheNextRequest) {
  using namespace testing;
  // One scripted server sets the cookie, and a second one on another port of the same host
  // receives the next request.
  ScriptedHttpServer setter(
      "HTTP/1.1 200 OK\r\nSet-Cookie: tarvik-session=abc123; Path=/\r\nContent-Length: 0\r\n\r\n");
  ScriptedHttpServer reader("HTTP/1.1 204 No Content\r\n\r\n");
  UniqueInternet root = OpenDirect();
  UniqueInternet first = ConnectHttp(root.get(), "127.0.0.1", setter.Port());
  UniqueInternet setRequest = OpenRequest(first.get(), "GET", "/login");
  ASSERT_TRUE(HttpSendRequest(setRequest.get(), nullptr, 0, nullptr, 0));
  // Cookies belong to the host, whatever its port (RFC 6265 section 8.5).
  UniqueInternet second = ConnectHttp(root.get(), "127.0.0.1", reader.Port());
  UniqueInternet readRequest = OpenRequest(second.get(), "GET", "/page");
  ASSERT_TRUE(HttpSendRequest(readRequest.get(), nullptr, 0, nullptr, 0));
  // Request() gives the head that the second server received.
  const std::string head = reader.Request();
  EXPECT_NE(head.find("\r\nCookie: tarvik-session=abc123\r\n"), std::string::npos) << head;
}

}  // namespace
}  // namespace tarvik

namespace tarvik {
namespace {

using namespace testing;

struct LengthCase {
  const char* name;
  const char* contentLength;
  bool fits64;  // false: more digits than 64 bits hold
  uint64_t value;
};

// A length is read whole into the type asked for, or the query fails; it is never cut to the
// low 32 bits. The end position of InternetSetFilePointer gives its high half the same way.
TEST(HttpSizes, LengthsAreReadWholeOrFailNeverWrapped) {
  const LengthCase cases[] = {
      {"2^31-1", "2147483647", true, 2147483647ull},
      {"2^31", "2147483648", true, 2147483648ull},
      {"3 GiB", "3221225472", true, 3221225472ull},
      {"2^32-1, the failure value as a low half", "4294967295", true, 4294967295ull},
      {"2^32", "4294967296", true, 4294967296ull},
      {"2^32+100", "4294967396", true, 4294967396ull},
      {"5 GiB", "5368709120", true, 5368709120ull},
      {"2^64", "18446744073709551616", false, 0},
      {"25 digits", "1234567890123456789012345", false, 0},
  };
  // Each case gets its own scripted server, whose answer carries only a head with the case's
  // Content-Length.
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server(std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.contentLength +
                              "\r\n\r\n");
    ScriptedExchange exchange(server);
    ASSERT_TRUE(exchange.Send()) << GetLastError();
    HINTERNET request = exchange.request.get();
    // A value fits the 32-bit query only when it fits 64 bits and is at most 4294967295.
    const bool fits32 = c.fits64 && c.value <= UINT32_MAX;

    uint64_t wide = 0;
    uint32_t size = sizeof(wide);
    // HTTP_QUERY_FLAG_NUMBER64 needs a value that 64 bits can hold. 2^64 and the 25-digit length
    // fail with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(HttpQueryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &wide,
                            &size, nullptr),
              c.fits64);
    if (c.fits64) {
      EXPECT_EQ(wide, c.value);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }

    uint32_t narrow = 0;
    size = sizeof(narrow);
    // From 2^32 on, the 32-bit query fails instead of giving the low half. 4294967296 would
    // otherwise read as 0.
    EXPECT_EQ(HttpQueryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &narrow,
                            &size, nullptr),
              fits32);
    if (fits32) {
      EXPECT_EQ(narrow, c.value);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }

    int32_t high = 0;  // the high half of the distance on entry
    // Primed with another error so that success has to set ERROR_SUCCESS. For 4294967295 the low
    // half equals INVALID_SET_FILE_POINTER, and only the last error tells success from failure.
    SetLastError(ERROR_INVALID_PARAMETER);
    const uint32_t low = InternetSetFilePointer(request, 0, &high, FILE_END, 0);
    if (c.fits64) {
      EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
      // For 5368709120, high returns 1 and low returns 1073741824, because 4294967296 + 1073741824
      // = 5368709120.
      EXPECT_EQ((uint64_t{static_cast<uint32_t>(high)} << 32) | low, c.value);
    } else {
      EXPECT_EQ(low, INVALID_SET_FILE_POINTER);
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPERATION) << "the length is unknown";
    }
    // Without a pointer for the high half, a length above 32 bits cannot be given whole. The call
    // then fails with ERROR_INSUFFICIENT_BUFFER instead of returning the low half.
    const uint32_t lowOnly = InternetSetFilePointer(request, 0, nullptr, FILE_END, 0);
    if (fits32) {
      EXPECT_EQ(lowOnly, c.value);
    } else {
      EXPECT_EQ(lowOnly, INVALID_SET_FILE_POINTER);
      if (c.fits64) {
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
      }
    }
  }
}

// A folded line of blanks only adds nothing to its field; it used to throw inside libcurl's
// header callback.
TEST(HttpAnswerHead, AFoldedLineOfBlanksAddsNothing) {
  // X-Folded continues over three more lines: two of blanks and tabs only, then one holding
  // second.
  ScriptedHttpServer server(
      "HTTP/1.1 200 OK\r\nX-Folded: first\r\n   \r\n\t \r\n\tsecond\r\nContent-Length: 2\r\n\r\n"
      "ok");
  ScriptedExchange exchange(server);
  ASSERT_TRUE(exchange.Send()) << GetLastError();
  // HTTP_QUERY_CUSTOM takes the header name in the buffer and overwrites it with the value. The
  // copy includes the name's terminating zero.
  char name[] = "X-Folded";
  char value[64] = {};
  std::memcpy(value, name, sizeof(name));
  uint32_t size = sizeof(value);
  ASSERT_TRUE(HttpQueryInfo(exchange.request.get(), HTTP_QUERY_CUSTOM, value, &size, nullptr));
  // Only the line with text adds to the value, so first and second are joined by a single blank.
  EXPECT_STREQ(value, "first second");
  EXPECT_EQ(ReadAll(exchange.request.get(), 100), "ok");
}

// A batch with one line that is not a header line fails as a whole and says why, instead of
// adding some lines and dropping others unseen.
TEST(HttpRequestHeaders, ABadLineFailsTheCallAndAddsNone) {
  const std::pair<const char*, std::string> cases[] = {
      {"no colon", "X-Good: 1\r\nno colon here"},
      {"blank in the name", "X-Good: 1\r\nBad Name: x"},
      {"control byte in the value", std::string("X-Good: 1\r\nX-Bad: a\x01z")},
      {"zero byte in the value", std::string("X-Good: 1\r\nX-Bad: a\0z", 22)},
  };
  for (const auto& [name, lines] : cases) {
    SCOPED_TRACE(name);
    ScriptedHttpServer server("HTTP/1.1 204 No Content\r\n\r\n");
    ScriptedExchange exchange(server);
    SetLastError(0);
    EXPECT_FALSE(HttpAddRequestHeaders(exchange.request.get(), lines.data(),
                                       static_cast<uint32_t>(lines.size()), HTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
    ASSERT_TRUE(exchange.Send()) << GetLastError();
    const std::string head = server.Request();
    // X-Good came before the bad line. Its absence from the sent head shows that no line of the
    // batch was added.
    EXPECT_EQ(head.find("X-Good"), std::string::npos) << head;
    EXPECT_EQ(head.find("X-Bad"), std::string::npos) << head;
  }
}

struct RedirectCookieCase {
  const char* name;
  std::string setCookie;  // on the redirect
  std::string location;   // where the redirect leads; "{other}" stands for another host
  bool sentOnNextHop;
};

// Each hop of a redirected request carries the cookies of its own URL: those the redirect just
// set when they match it, and never the first URL's cookies that do not. Cases name their own
// cookies, as the store is shared by the whole process.
TEST(HttpCookies, EachRedirectHopCarriesTheCookiesOfItsOwnUrl) {
  const RedirectCookieCase cases[] = {
      {"set on the redirect for the next path", "hopA=1; Path=/next", "/next/page", true},
      {"set for another path", "hopB=1; Path=/elsewhere", "/next/page", false},
      {"another host", "hopC=1; Path=/", "{other}/next/page", false},
  };
  for (const RedirectCookieCase& c : cases) {
    SCOPED_TRACE(c.name);
    FaultHttpServer server;
    std::string location = c.location;
    if (location.starts_with("{other}"))
      location = "http://localhost:" + std::to_string(server.Port()) + location.substr(7);
    // The start page answers 302 with the case's Location and Set-Cookie lines, and the next page
    // answers with the body arrived.
    server.SetResource(
        "/start/page",
        FaultResource::Of(
            "", {FaultStep::Status(302, {"Location: " + location, "Set-Cookie: " + c.setCookie})}));
    server.SetResource("/next/page", FaultResource::Of("arrived"));
    // Sent to the first URL only: its path does not cover the next one.
    ASSERT_TRUE(InternetSetCookie(server.Url("/start/").c_str(), "first", "1; Path=/start"));

    UniqueInternet root = OpenDirect();
    UniqueInternet connection = ConnectHttp(root.get(), "127.0.0.1", server.Port());
    UniqueInternet request = OpenRequest(connection.get(), "GET", "/start/page");
    ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    EXPECT_EQ(ReadAll(request.get(), 100), "arrived");

    const auto first = server.RequestsFor("/start/page");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].Header("Cookie").find("first=1"), std::string::npos);
    const auto next = server.RequestsFor("/next/page");
    ASSERT_EQ(next.size(), 1u);
    const std::string sent = next[0].Header("Cookie");
    EXPECT_EQ(sent.find("first=1"), std::string::npos) << sent;
    // The name=value part before the first semicolon, for example hopA=1.
    const std::string cookie = c.setCookie.substr(0, c.setCookie.find(';'));
    EXPECT_EQ(sent.find(cookie) != std::string::npos, c.sentOnNextHop) << sent;
  }
}

// libcurl refuses a string longer than it takes. A user agent left out that way would let the
// request go out without it as if nothing had happened; the send fails instead.
TEST(HttpOptionTest, AnOptionLibcurlRefusesFailsTheSendInsteadOfBeingLeftOut) {
  FaultHttpServer server;
  server.SetResource("/r", FaultResource::Of("x"));
  // A user agent of 9000000 bytes, given at InternetOpen. Opening and connecting still succeed,
  // and the refusal shows only when sending.
  const std::string agent(9000000, 'a');
  UniqueInternet root(InternetOpen(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  ASSERT_TRUE(root);
  UniqueInternet connection = ConnectHttp(root.get(), "127.0.0.1", server.Port());
  UniqueInternet request = OpenRequest(connection.get(), "GET", "/r");
  ASSERT_TRUE(request);

  EXPECT_FALSE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INTERNAL_ERROR);
  // No request reached the server, so nothing went out without the agent.
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace tarvik
