// The native messaging host's handling of what a browser sends: the frame, the checks of each
// field, and the hand-over to the window, with the window stood in for by a recording function.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/BrowserHost.h"
#include "host/BrowserItem.h"

namespace tarvik {
namespace {

// Builds a native messaging frame: the length as four bytes copied in the machine's own byte
// order, then the body. The length is taken apart from the body so a case can declare a length the
// body does not have.
std::string Frame(uint32_t ALength, const std::string& ABody) {
  std::string frame(sizeof ALength, '\0');
  std::memcpy(frame.data(), &ALength, sizeof ALength);
  return frame + ABody;
}

// The usual frame, whose length is exactly the body's size.
std::string Frame(const std::string& ABody) {
  return Frame(static_cast<uint32_t>(ABody.size()), ABody);
}

TEST(NativeMessagingTest, ReadsFramesAndRefusesBrokenOnes) {
  const std::string body = R"({"type":"download"})";
  struct Case {
    const char* Name;
    std::string Input;
    TFrameReadResult Expected;
    std::string Message;
  };
  // Each case gives the result ReadNativeMessage must return and the text it must leave in
  // message, which is empty for every result other than frMessage. Frame(100, body) declares 100
  // bytes but carries only 19, so the stream ends inside the body. "length cut short" gives two of
  // the four length bytes. 0xffffffff reads as -1 as a signed 32-bit number, yet it must be
  // refused as too long rather than taken as negative. When a second frame follows, only the first
  // is read.
  const std::vector<Case> cases = {
      {"whole message", Frame(body), TFrameReadResult::frMessage, body},
      {"message followed by the next", Frame(body) + Frame("{}"), TFrameReadResult::frMessage,
       body},
      {"pipe closed before a message", "", TFrameReadResult::frEnd, ""},
      {"length cut short", std::string("\x05\x00", 2), TFrameReadResult::frTruncated, ""},
      {"body shorter than its length", Frame(100, body), TFrameReadResult::frTruncated, ""},
      {"zero length", Frame(0, ""), TFrameReadResult::frEmpty, ""},
      {"one byte over 1 MiB", Frame(1024 * 1024 + 1, "{}"), TFrameReadResult::frTooLong, ""},
      {"length of a negative number read as signed", Frame(0xffffffffu, "{}"),
       TFrameReadResult::frTooLong, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh stream, so nothing a case leaves unread reaches the next one.
    std::istringstream input(c.Input);
    QByteArray message;
    EXPECT_EQ(ReadNativeMessage(input, message), c.Expected);
    EXPECT_EQ(message.toStdString(), c.Message);
  }
}

TEST(NativeMessagingTest, WritesTheLengthBeforeTheMessage) {
  std::ostringstream output;
  ASSERT_TRUE(WriteNativeMessage(output, QByteArray(R"({"ok":true})")));
  // The written bytes must equal Frame of the same body, so the writer and these test frames agree
  // on the width and byte order of the length.
  EXPECT_EQ(output.str(), Frame(R"({"ok":true})"));
}

// What the host answered and what it passed on to the window.
struct HostRun {
  // The answer parsed back from JSON; an answer that is not a JSON object leaves this empty.
  QJsonObject Answer;
  // Every message passed to HandOver, in call order, counting each retry.
  std::vector<QByteArray> HandedOver;
  int Starts = 0;
};

// Runs AnswerBrowserMessage once against a scripted window. AWindowAnswers must hold at least one
// answer: each hand-over takes the next one and, once they run out, repeats the last, so a single
// hoNoWindow stands for a window that never appears.
HostRun RunHost(const QByteArray& AMessage, std::vector<THandOverResult> AWindowAnswers,
                bool AStartWorks = true) {
  HostRun run;
  TWindowLink link;
  // A 1 ms retry interval lets the cases with several hoNoWindow answers finish quickly, while the
  // 2 s start limit bounds the case whose window never answers.
  link.StartLimit = std::chrono::milliseconds(2000);
  link.RetryInterval = std::chrono::milliseconds(1);
  size_t next = 0;
  // The lambdas hold references to locals of this function; that works because
  // AnswerBrowserMessage runs to its end before they go out of scope.
  link.HandOver = [&](const QByteArray& AHandedOver) {
    run.HandedOver.push_back(AHandedOver);
    return next < AWindowAnswers.size() ? AWindowAnswers[next++] : AWindowAnswers.back();
  };
  link.StartWindow = [&] {
    ++run.Starts;
    return AStartWorks;
  };
  run.Answer = QJsonDocument::fromJson(AnswerBrowserMessage(AMessage, link)).object();
  return run;
}

// Wraps one item's JSON text in a download message, so a case writes only the item under test.
QByteArray DownloadOf(const QString& AItemJson) {
  return QStringLiteral(R"({"type":"download","items":[%1]})").arg(AItemJson).toUtf8();
}

TEST(BrowserHostTest, RefusesMessagesThatBreakARule) {
  // 70 KiB of text lies above the bound the host keeps on cookies, while the message as a whole
  // stays under the 1 MiB limit, so that bound is what refuses it.
  const QString longCookie(70 * 1024, QLatin1Char('a'));
  struct Case {
    const char* Name;
    QByteArray Message;
    const char* Error;
  };
  const std::vector<Case> cases = {
      {"not JSON", "download http://x/", "the message is not a JSON object"},
      {"JSON array", "[]", "the message is not a JSON object"},
      {"no type", R"({"items":[{"url":"http://h/f"}]})",
       "the message's type is neither download nor links"},
      {"unknown type", R"({"type":"run","items":[{"url":"http://h/f"}]})",
       "the message's type is neither download nor links"},
      {"no items", R"({"type":"download"})", "the message has no items"},
      {"empty items", R"({"type":"download","items":[]})", "the message has no items"},
      {"item without url", DownloadOf(R"({"fileName":"f.zip"})"), "an item has no url"},
      {"item not an object", DownloadOf(R"("http://h/f")"), "an item is not an object"},
      {"url a number", DownloadOf(R"({"url":5})"), "the url of an item is not text"},
      {"file URL", DownloadOf(R"({"url":"file:///etc/passwd"})"),
       "only http, https and ftp addresses can be downloaded"},
      {"javascript URL", DownloadOf(R"({"url":"javascript:alert%281%29"})"),
       "only http, https and ftp addresses can be downloaded"},
      {"data URL", DownloadOf(R"({"url":"data:text/plain,abc"})"),
       "only http, https and ftp addresses can be downloaded"},
      {"http without host", DownloadOf(R"({"url":"http:///f"})"),
       "only http, https and ftp addresses can be downloaded"},
      {"final URL of another scheme",
       DownloadOf(R"({"url":"http://h/f","finalUrl":"file:///tmp/f"})"),
       "only http, https and ftp addresses can be downloaded"},
      {"referrer not a web page", DownloadOf(R"({"url":"http://h/f","referrer":"ftp://h/"})"),
       "the referrer of an item is not a web page"},
      {"line break in cookies", DownloadOf(R"({"url":"http://h/f","cookies":"a=1\r\nX-Evil: 1"})"),
       "the cookies of an item is too long or holds control characters"},
      {"line break in user agent", DownloadOf(R"({"url":"http://h/f","userAgent":"UA\nHost: e"})"),
       "the userAgent of an item is too long or holds control characters"},
      {"cookies over their bound",
       DownloadOf(QStringLiteral(R"({"url":"http://h/f","cookies":"%1"})").arg(longCookie)),
       "the cookies of an item is too long or holds control characters"},
      {"more than 1 MiB", QByteArray(1024 * 1024 + 1, ' '), "the message is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case offers hoTaken, so an empty HandedOver shows the host refused the message before
    // any hand-over, not that the window turned it away.
    const HostRun run = RunHost(c.Message, {THandOverResult::hoTaken});
    // toBool(true) makes a missing ok key count as true, so the answer must carry ok as false
    // explicitly.
    EXPECT_FALSE(run.Answer.value(QStringLiteral("ok")).toBool(true));
    EXPECT_EQ(run.Answer.value(QStringLiteral("error")).toString().toStdString(), c.Error);
    EXPECT_TRUE(run.HandedOver.empty());
  }
}

TEST(BrowserHostTest, RefusesMoreLinksThanAPageHas) {
  QStringList items;
  // The <= gives kMaxBrowserItems + 1 items, one more than allowed; the expected text names 5000,
  // so the test only holds while that constant is 5000.
  for (qsizetype i = 0; i <= kMaxBrowserItems; ++i)
    items << QStringLiteral(R"({"url":"http://h/%1"})").arg(i);
  const QByteArray message =
      QStringLiteral(R"({"type":"links","items":[%1]})").arg(items.join(QLatin1Char(','))).toUtf8();
  const HostRun run = RunHost(message, {THandOverResult::hoTaken});
  EXPECT_EQ(run.Answer.value(QStringLiteral("error")).toString(),
            QStringLiteral("the message has more than 5000 items"));
  EXPECT_TRUE(run.HandedOver.empty());
}

TEST(BrowserHostTest, HandsTheCheckedItemToTheWindow) {
  struct Case {
    const char* Name;
    QByteArray Message;
    QByteArray HandedOver;
  };
  // The handed-over bytes are the checked item written again as compact JSON, which orders keys by
  // name; fields the host does not know are dropped. A file name keeps only its last part, so
  // ../../.bashrc becomes .bashrc, and a name that ends in a folder step, such as a/.., is left
  // out.
  const std::vector<Case> cases = {
      {"every field",
       DownloadOf(R"({"url":"https://h/get?id=1","finalUrl":"https://cdn.h/f.zip",)"
                  R"("fileName":"f.zip","referrer":"https://h/page","userAgent":"UA/1",)"
                  R"("cookies":"s=1; t=2"})"),
       R"({"items":[{"cookies":"s=1; t=2","fileName":"f.zip","finalUrl":"https://cdn.h/f.zip",)"
       R"("referrer":"https://h/page","url":"https://h/get?id=1","userAgent":"UA/1"}],)"
       R"("type":"download"})"},
      {"unknown fields left out", DownloadOf(R"({"url":"ftp://h/f","script":"rm -rf"})"),
       R"({"items":[{"url":"ftp://h/f"}],"type":"download"})"},
      {"file name with folders", DownloadOf(R"({"url":"http://h/f","fileName":"../../.bashrc"})"),
       R"({"items":[{"fileName":".bashrc","url":"http://h/f"}],"type":"download"})"},
      {"file name that is a folder", DownloadOf(R"({"url":"http://h/f","fileName":"a/.."})"),
       R"({"items":[{"url":"http://h/f"}],"type":"download"})"},
      {"links of a page", R"({"type":"links","items":[{"url":"http://h/a"},{"url":"http://h/b"}]})",
       R"({"items":[{"url":"http://h/a"},{"url":"http://h/b"}],"type":"links"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const HostRun run = RunHost(c.Message, {THandOverResult::hoTaken});
    EXPECT_TRUE(run.Answer.value(QStringLiteral("ok")).toBool());
    ASSERT_EQ(run.HandedOver.size(), 1u);
    EXPECT_EQ(run.HandedOver[0].toStdString(), c.HandedOver.toStdString());
    // A window that takes the first hand-over means no start was needed.
    EXPECT_EQ(run.Starts, 0);
  }
}

TEST(BrowserHostTest, StartsTheWindowWhenNoneAnswers) {
  const QByteArray message = DownloadOf(R"({"url":"http://h/f"})");
  struct Case {
    const char* Name;
    std::vector<THandOverResult> WindowAnswers;
    bool StartWorks;
    bool Ok;
    const char* Error;
    int Starts;
  };
  // Every case with a missing window expects exactly one start. With three hoNoWindow answers and
  // then hoTaken, the host must keep handing over after starting the window until the fourth try
  // succeeds; with only hoNoWindow it must give up with "did not answer". The ok cases expect an
  // empty error, which is what a missing error key reads as.
  const std::vector<Case> cases = {
      {"window running", {THandOverResult::hoTaken}, true, true, "", 0},
      {"window refuses",
       {THandOverResult::hoRefused},
       true,
       false,
       "Tarvik refused the download",
       0},
      {"started window listens after a while",
       {THandOverResult::hoNoWindow, THandOverResult::hoNoWindow, THandOverResult::hoNoWindow,
        THandOverResult::hoTaken},
       true,
       true,
       "",
       1},
      {"window cannot be started",
       {THandOverResult::hoNoWindow},
       false,
       false,
       "Tarvik could not be started",
       1},
      {"started window never listens",
       {THandOverResult::hoNoWindow},
       true,
       false,
       "Tarvik did not answer",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const HostRun run = RunHost(message, c.WindowAnswers, c.StartWorks);
    EXPECT_EQ(run.Answer.value(QStringLiteral("ok")).toBool(), c.Ok);
    EXPECT_EQ(run.Answer.value(QStringLiteral("error")).toString().toStdString(), c.Error);
    EXPECT_EQ(run.Starts, c.Starts);
  }
}

}  // namespace
}  // namespace tarvik
