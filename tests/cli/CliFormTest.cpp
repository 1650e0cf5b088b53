// tarvik-cli --form run as a program: a page fetched, its form filled from the command line and
// sent back to a peer that checks the body byte for byte, and the answer saved like a download.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProgramRunner.h"
#include "cli/CliOptions.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/FileText.h"
#include "support/HttpProxyServer.h"
#include "support/NginxServer.h"
#include "support/ScriptedTcpServer.h"
#include "support/SocksServer.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

std::string Answer(const std::string& body, const std::string& extraHeader = "") {
  return "HTTP/1.1 200 OK\r\n" + extraHeader + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// nginx logs a request after it has answered it: the log may lag behind the program's end.
std::vector<NginxLoggedRequest> WaitForLog(const NginxServer& nginx, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<NginxLoggedRequest> log = nginx.AccessLog();
  while (log.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = nginx.AccessLog();
  }
  return log;
}

std::string PageUrl(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/forms/page.html";
}

class CliFormTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(FOut); }

  ProgramResult Run(const std::vector<std::string>& arguments) { return RunCli(arguments, FOut); }

  // The page and the form go over one connection; the peer answers the form with "done" once
  // it has read bodyLength bytes of body.
  static ScriptedTcpServer PageAndFormPeer(const std::string& page, size_t bodyLength) {
    return ScriptedTcpServer(
        {ExpectHttpHead(), Send(Answer(page, "Set-Cookie: session=s1; Path=/\r\n")),
         ExpectHttpHead(), Expect(bodyLength), Send(Answer("done")), ReadUntilClose()});
  }

  static std::string Wire(const ScriptedTcpServer& server) {
    const std::vector<uint8_t> bytes = server.Received(0);
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir FDir{"cli-form"};
  fs::path FOut = FDir.Path() / "out";
};

TEST_F(CliFormTest, UrlEncodedFormIsPostedWithItsFieldsAndThePagesCookie) {
  const std::string page =
      "<form name=\"other\" action=\"/elsewhere\"><input name=\"x\" value=\"1\"></form>"
      "<form name=\"login\" method=\"POST\" action=\"check\">"
      "<input type=\"hidden\" name=\"token\" value=\"t 1&2\"><input name=\"user\">"
      "<input type=\"password\" name=\"pw\"><select name=\"lang\"></select>"
      "<input type=\"submit\" name=\"go\" value=\"Log in\"></form>";
  // A select without options sends nothing, as in a browser.
  const std::string body = "token=t+1%262&user=jo%C3%A9&pw=s%3Dcret&go=Log+in";
  ScriptedTcpServer server = PageAndFormPeer(page, body.size());
  const ProgramResult result = Run({"--form", PageUrl(server.Port()), "--form-name", "login",
                                    "--field", "user=jo\xC3\xA9", "--field", "pw=s=cret"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string wire = Wire(server);
  EXPECT_EQ(wire.substr(wire.size() - body.size()), body);
  const size_t post = wire.find("POST /forms/check HTTP/1.1\r\n");
  ASSERT_NE(post, std::string::npos) << wire;
  EXPECT_NE(wire.find("Content-Type: application/x-www-form-urlencoded", post), std::string::npos);
  EXPECT_NE(wire.find("\r\nCookie: session=s1\r\n", post), std::string::npos) << wire;
  EXPECT_EQ(ReadFile(FOut / "check"), "done");
  EXPECT_NE(result.out.find("-> " + (FOut / "check").string()), std::string::npos) << result.out;
}

// The boundary is made anew for every request, but always 39 characters long, so the body's
// length is known before the peer reads it.
TEST_F(CliFormTest, MultipartFormCarriesTheChosenFile) {
  const std::string page =
      "<form method=\"post\" enctype=\"multipart/form-data\" action=\"/up\">"
      "<input name=\"note\" value=\"hi\"><input type=\"file\" name=\"doc\"></form>";
  fs::create_directories(FDir.Path());
  const fs::path upload = FDir.Path() / "upload.bin";
  std::ofstream(upload, std::ios::binary) << std::string("\x00\x01\r\n--x", 7);
  const auto expected = [&](const std::string& boundary) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--" +
           boundary + "\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"upload.bin\"" +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" +
           std::string("\x00\x01\r\n--x", 7) + "\r\n--" + boundary + "--\r\n";
  };
  ScriptedTcpServer server = PageAndFormPeer(page, expected(std::string(39, '-')).size());
  const ProgramResult result =
      Run({"--form", PageUrl(server.Port()), "--field", "doc=" + upload.string(), "-o", "a.txt"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string wire = Wire(server);
  const std::string marker = "multipart/form-data; boundary=";
  const size_t at = wire.find(marker);
  ASSERT_NE(at, std::string::npos) << wire;
  const std::string boundary = wire.substr(at + marker.size(), 39);
  const std::string body = expected(boundary);
  EXPECT_EQ(wire.substr(wire.size() - body.size()), body);
  EXPECT_EQ(ReadFile(FOut / "a.txt"), "done");
}

// nginx answers the GET form from its files, whatever the query.
TEST_F(CliFormTest, GetFormSendsItsFieldsAsTheQuery) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  nginx.WriteFile("search.html",
                  "<form action=\"result.txt?old=1\"><input name=\"q\" value=\"a b\"></form>");
  nginx.WriteFile("result.txt", "found it");
  const ProgramResult result = Run({"--form", nginx.HttpUrl("/search.html"), "-q"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ReadFile(FOut / "result.txt"), "found it");
  const std::vector<NginxLoggedRequest> log = WaitForLog(nginx, 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].RequestLine, "GET /result.txt?q=a+b HTTP/1.1");
}

// The page and the form go through the proxy the command line names, with its credentials.
TEST_F(CliFormTest, ThroughHttpAndSocksProxies) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  nginx.WriteFile("search.html", "<form action=\"result.txt\"><input name=\"q\"></form>");
  nginx.WriteFile("result.txt", "found it");
  HttpProxyServer httpProxy;
  ASSERT_TRUE(httpProxy.Started()) << httpProxy.Log();
  MicrosocksServer socks("sockuser", "sockpass");
  ASSERT_TRUE(socks.Started());
  const std::string port = std::to_string(httpProxy.Port());
  for (const std::string& proxy :
       {"http://" + std::string(HttpProxyServer::kUser) + ":" + HttpProxyServer::kPassword +
            "@127.0.0.1:" + port,
        "socks5h://sockuser:sockpass@127.0.0.1:" + std::to_string(socks.Port())}) {
    SCOPED_TRACE(proxy);
    const ProgramResult result = Run({"--form", nginx.HttpUrl("/search.html"), "--proxy", proxy,
                                      "--field", "q=x", "-o", "found.txt", "-q"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ReadFile(FOut / "found.txt"), "found it");
  }
  EXPECT_NE(httpProxy.Log().find("result.txt?q=x"), std::string::npos) << httpProxy.Log();
  EXPECT_EQ(WaitForLog(nginx, 4).size(), 4u);
}

// A lasting cookie set while a form is sent counts for later runs, and a stored cookie goes with
// the page's request.
TEST_F(CliFormTest, SharesTheCookieStoreWithDownloads) {
  FaultHttpServer server;
  FaultResource page =
      FaultResource::Of("<form method=\"post\" action=\"/login\"><input name=\"user\"></form>");
  page.ContentType = "text/html";
  server.SetResource("/page.html", page);
  FaultResource login = FaultResource::Of("welcome");
  login.ExtraHeaders = {"Set-Cookie: session=abc; Path=/; Max-Age=3600"};
  server.SetResource("/login", login);
  const EnvironmentChanges environment{{"XDG_DATA_HOME", (FDir.Path() / "data").string()}};
  const std::vector<std::string> arguments = {"--form", server.Url("/page.html"), "--field",
                                              "user=joe", "-q"};
  ASSERT_EQ(RunCli(arguments, FOut, environment).exitCode, 0);
  const ProgramResult stored = RunCli({"--cookies", server.Url("/")}, FOut, environment);
  EXPECT_EQ(stored.out, "session=abc\n");
  ASSERT_EQ(RunCli(arguments, FOut, environment).exitCode, 0);
  const std::vector<FaultRequest> pages = server.RequestsFor("/page.html");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_FALSE(pages[0].HasHeader("Cookie"));
  EXPECT_EQ(pages[1].Header("Cookie"), "session=abc");
}

// --user, --password and --header are meant for the page's server: a form whose action is on
// another origin (here another port) gets neither, while one on the page's origin gets both.
TEST_F(CliFormTest, CredentialsAndHeaderLinesStayWithThePagesOrigin) {
  FaultHttpServer pageServer, otherServer;
  const FaultStep login = FaultStep::RequireBasicAuth("u", "p");
  for (FaultHttpServer* server : {&pageServer, &otherServer})
    server->SetResource("/send", FaultResource::Of("done", {login}));
  const struct {
    const char* Name;
    FaultHttpServer* Target;
    int ExitCode;
    bool SecretsSent;
  } rows[] = {{"same origin", &pageServer, 0, true},
              {"other origin", &otherServer, kCliExitServerRefused, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    FaultResource page =
        FaultResource::Of("<form method=\"post\" action=\"" + row.Target->Url("/send") +
                              "\"><input name=\"a\"></form>",
                          {login});
    page.ContentType = "text/html";
    pageServer.SetResource("/page.html", page);
    const ProgramResult result =
        Run({"--form", pageServer.Url("/page.html"), "--user", "u", "--password", "p", "--header",
             "X-Token: t1", "--referer", "http://r/", "-o", "answer.txt", "-q"});
    EXPECT_EQ(result.exitCode, row.ExitCode) << result.err;
    const std::vector<FaultRequest> sent = row.Target->RequestsFor("/send");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().Header("Authorization"), row.SecretsSent ? "Basic dTpw" : "");
    EXPECT_EQ(sent.back().Header("X-Token"), row.SecretsSent ? "t1" : "");
    EXPECT_EQ(sent.back().Header("Referer"), "http://r/");
    EXPECT_EQ(pageServer.RequestsFor("/page.html").back().Header("X-Token"), "t1");
  }
}

// The header lines do not follow the page's redirect to another origin either.
TEST_F(CliFormTest, HeaderLinesStayBehindOnARedirectToAnotherOrigin) {
  FaultHttpServer first, second;
  first.SetResource(
      "/start",
      FaultResource::Of("", {FaultStep::Status(302, {"Location: " + second.Url("/page.html")})}));
  FaultResource page = FaultResource::Of("<form action=\"/send\"><input name=\"a\"></form>");
  page.ContentType = "text/html";
  second.SetResource("/page.html", page);
  second.SetResource("/send", FaultResource::Of("done"));
  const ProgramResult result =
      Run({"--form", first.Url("/start"), "--header", "X-Token: t1", "-q"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(first.RequestsFor("/start").at(0).Header("X-Token"), "t1");
  for (const FaultRequest& request : second.Requests())
    EXPECT_FALSE(request.HasHeader("X-Token")) << request.RequestLine;
  EXPECT_EQ(second.RequestsFor("/send").size(), 1u);
}

// A Secure cookie of the store goes with the https page, never to a form target over plain HTTP.
TEST_F(CliFormTest, SecureStoredCookieStaysOffPlainHttp) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  FaultHttpServer target;
  target.SetResource("/send", FaultResource::Of("done"));
  nginx.WriteFile("page.html", "<form method=\"post\" action=\"" + target.Url("/send") +
                                   "\"><input name=\"a\"></form>");
  const fs::path data = FDir.Path() / "data";
  fs::create_directories(data / "tarvik");
  std::ofstream(data / "tarvik" / "cookies")
      << "# Tarvik cookies, version 1\n"
      << "127.0.0.1\t1\t/\t1\t0\t4102444800\t1\tlocked\tsecret\n"
      << "127.0.0.1\t1\t/\t0\t0\t4102444800\t2\tplain\t1\n";
  const ProgramResult result =
      RunCli({"--form", nginx.HttpsUrl("/page.html"), "--ignore-cert", "authority", "-q"}, FOut,
             {{"XDG_DATA_HOME", data.string()}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::vector<FaultRequest> sent = target.RequestsFor("/send");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Cookie"), "plain=1");
}

// --max-redirects counts as for downloads: 0 follows none, and without it ten are followed.
TEST_F(CliFormTest, MaxRedirectsCountsAsForDownloads) {
  const struct {
    const char* Name;
    std::vector<std::string> Options;
    int Redirects;
    int ExitCode;
  } rows[] = {
      {"none allowed", {"--max-redirects", "0"}, 1, 1},
      {"one allowed", {"--max-redirects", "1"}, 1, 0},
      {"ten by default", {}, 10, 0},
      {"eleven too many by default", {}, 11, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    FaultHttpServer server;
    FaultResource page = FaultResource::Of("<form action=\"/send\"><input name=\"a\"></form>");
    page.ContentType = "text/html";
    server.SetResource("/page.html", page);
    server.SetResource("/send", FaultResource::Of("done"));
    for (int hop = 0; hop < row.Redirects; ++hop) {
      const std::string next =
          hop + 1 == row.Redirects ? "/page.html" : "/r" + std::to_string(hop + 1);
      server.SetResource("/r" + std::to_string(hop),
                         FaultResource::Of("", {FaultStep::Status(302, {"Location: " + next})}));
    }
    std::vector<std::string> arguments = {"--form", server.Url("/r0"), "-q"};
    arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());
    const ProgramResult result = Run(arguments);
    EXPECT_EQ(result.exitCode, row.ExitCode) << result.err;
    EXPECT_EQ(server.RequestsFor("/page.html").size(), row.ExitCode == 0 ? 1u : 0u);
  }
}

// What a browser sends for a form, checked on the query of a GET form: character references
// decoded, the selected option (else the first), only checked boxes and radio buttons, a
// textarea's text, and only the submit button that sends the form.
TEST_F(CliFormTest, SendsWhatABrowserSends) {
  const struct {
    const char* Name;
    std::string Controls;
    std::vector<std::string> Options;
    std::string Query;
  } rows[] = {
      {"character references decoded",
       "<input name=\"q\" value=\"a&amp;b &lt;&#233;&#xE9;&gt; &unknown; &#0;\">",
       {},
       "q=a%26b+%3C%C3%A9%C3%A9%3E+%26unknown;+%EF%BF%BD"},
      {"selected option",
       "<select name=\"s\"><option value=\"1\">One<option value=\"2\" selected>Two</select>",
       {},
       "s=2"},
      {"first option when none is selected, its text without a value",
       "<select name=\"s\"><option> First  one </option><option>Second</option></select>",
       {},
       "s=First+one"},
      {"every selected option of a multiple select",
       "<select name=\"m\" multiple><option selected>a<option>b<option selected>c</select>",
       {},
       "m=a&m=c"},
      {"only checked boxes, on without a value",
       "<input type=\"checkbox\" name=\"c1\" value=\"x\" checked>"
       "<input type=\"checkbox\" name=\"c2\" value=\"y\">"
       "<input type=\"checkbox\" name=\"c3\" checked>",
       {},
       "c1=x&c3=on"},
      {"an unchecked box given a value",
       "<input type=\"checkbox\" name=\"c2\" value=\"y\">",
       {"--field", "c2=z"},
       "c2=z"},
      {"the checked radio button",
       "<input type=\"radio\" name=\"r\" value=\"a\">"
       "<input type=\"radio\" name=\"r\" value=\"b\" checked>",
       {},
       "r=b"},
      {"textarea text",
       "<textarea name=\"t\">Fish &amp; chips</textarea><input name=\"after\" value=\"1\">",
       {},
       "t=Fish+%26+chips&after=1"},
      {"the first submit button, no reset or plain button",
       "<input type=\"reset\" name=\"clear\" value=\"Clear\">"
       "<input type=\"submit\" name=\"go\" value=\"Go\">"
       "<input type=\"submit\" name=\"stop\" value=\"Stop\">"
       "<input type=\"button\" name=\"b\" value=\"B\">",
       {},
       "go=Go"},
      {"the submit button named",
       "<input type=\"submit\" name=\"go\" value=\"Go\">"
       "<input type=\"submit\" name=\"stop\" value=\"Stop\">",
       {"--submit", "stop"},
       "stop=Stop"},
      {"disabled controls left out",
       "<input name=\"a\" value=\"1\" disabled><input name=\"b\" value=\"2\">",
       {},
       "b=2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    FaultHttpServer server;
    FaultResource page = FaultResource::Of("<html><body><form method=\"get\" action=\"/send\">" +
                                           row.Controls + "</form></body></html>");
    page.ContentType = "text/html";
    server.SetResource("/page.html", page);
    server.SetResource("/send", FaultResource::Of("done"));
    std::vector<std::string> arguments = {"--form", server.Url("/page.html"), "-q", "-O", "-"};
    arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());

    const ProgramResult result = Run(arguments);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<FaultRequest> sent = server.RequestsFor("/send");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Target, "/send?" + row.Query);
  }
}

struct FormFailureRow {
  const char* Name;
  std::string Page;
  std::vector<std::string> Options;
  std::string Error;
  size_t FormsSent = 0;
  int ExitCode = kCliExitFailure;
};

class CliFormFailureTest : public CliFormTest,
                           public ::testing::WithParamInterface<FormFailureRow> {};

// Each failure says what went wrong, ends with the status of its class and leaves no answer file
// behind (only the runner's captures of the program's output).
TEST_P(CliFormFailureTest, Reported) {
  const FormFailureRow& row = GetParam();
  FaultHttpServer server;
  FaultResource page = FaultResource::Of(row.Page);
  page.ContentType = "text/html";
  server.SetResource("/page.html", page);
  server.SetResource("/send", FaultResource::Of("", {FaultStep::Status(500, {}, "broken")}));
  std::vector<std::string> arguments = {"--form", server.Url("/page.html")};
  arguments.insert(arguments.end(), row.Options.begin(), row.Options.end());
  const ProgramResult result = Run(arguments);
  EXPECT_EQ(result.exitCode, row.ExitCode);
  EXPECT_NE(result.err.find(row.Error), std::string::npos) << result.err;
  for (const fs::directory_entry& entry : fs::directory_iterator(FOut))
    EXPECT_TRUE(entry.path().filename().string().starts_with(".cli-")) << entry.path();
  EXPECT_EQ(server.RequestsFor("/send").size(), row.FormsSent);
}

const std::string kSendForm = "<form method=\"post\" action=\"/send\"><input name=\"a\"></form>";

INSTANTIATE_TEST_SUITE_P(
    Rows, CliFormFailureTest,
    ::testing::Values(FormFailureRow{"NoForm", "<p>nothing</p>", {}, ": the page has no form"},
                      FormFailureRow{"NoFormOfThatName",
                                     kSendForm,
                                     {"--form-name", "missing"},
                                     ": the page has no form named \"missing\""},
                      FormFailureRow{"NoFieldOfThatName",
                                     kSendForm,
                                     {"--field", "b=1"},
                                     ": the form has no field \"b\""},
                      FormFailureRow{"NoSubmitButtonOfThatName",
                                     kSendForm,
                                     {"--submit", "go"},
                                     ": the form has no submit button named \"go\""},
                      FormFailureRow{"ServerFailsTheForm",
                                     kSendForm,
                                     {"--field", "a=1"},
                                     "/send: HTTP/1.1 500",
                                     1,
                                     kCliExitNetwork}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarvik::testing
