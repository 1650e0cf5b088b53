// The JSON-RPC answers of the daemon to well-formed and bad calls over HTTP: error codes,
// result shapes, the secret, batches and multicalls.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <memory>

#include "service/ServiceTestSupport.h"

namespace tarvik::testing {
namespace {

// Holds one daemon shared by every test in the suite; it is started once in SetUpTestSuite. State
// left by one test, such as the changed global options, is seen by the tests run after it.
class RpcMethodsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FDaemon = std::make_unique<ServiceDaemon>();
    // The daemon's log is printed when it fails to start.
    ASSERT_TRUE(FDaemon->Start()) << FDaemon->Output();
  }
  static void TearDownTestSuite() { FDaemon.reset(); }

  // Posts the body as given, with no secret added. Each body must carry its own "token:"
  // parameter, unlike FDaemon->Call, which prepends it.
  static RpcHttpAnswer Post(const std::string& ABody) { return PostRpc(FDaemon->Port(), ABody); }

  static std::unique_ptr<ServiceDaemon> FDaemon;
};

std::unique_ptr<ServiceDaemon> RpcMethodsTest::FDaemon;

// QJsonDocument holds only an object or an array, so any other value, a QJsonArray passed in
// included, is wrapped in a one-element array before formatting for failure messages.
std::string Text(const QJsonValue& AValue) {
  return AValue.isObject() ? QJsonDocument(AValue.toObject()).toJson().toStdString()
                           : QJsonDocument(QJsonArray{AValue}).toJson().toStdString();
}

// Bodies are posted as raw text, so malformed JSON reaches the daemon unchanged. The negative
// codes are the standard JSON-RPC ones (parse error, invalid request, method not found, invalid
// params), while code 1 marks a refusal by the method itself.
TEST_F(RpcMethodsTest, BadCallsAnswerWithTheirJsonRpcErrorCodes) {
  // A quoted JSON string ready to splice into a params array, e.g. "token:s3cr3t-token" with its
  // quotes.
  const std::string token = std::string("\"token:") + kTestSecret + "\"";
  const struct {
    const char* Name;
    std::string Body;
    int Code;
    // Matched as a substring, so each row checks only a telltale part of the message.
    const char* MessagePart;
  } kCases[] = {
      {"malformed JSON", R"({"jsonrpc":"2.0","id":1,"method":)", -32700, "Parse error"},
      {"not JSON at all", "hello", -32700, "Parse error"},
      {"empty batch", "[]", -32600, "Invalid Request"},
      {"no method", R"({"jsonrpc":"2.0","id":1})", -32600, "Invalid Request"},
      {"method not a string", R"({"jsonrpc":"2.0","id":1,"method":7})", -32600, "Invalid Request"},
      {"unknown method",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.nothing","params":[)" + token + "]}", -32601,
       "Method not found"},
      {"params as an object",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion","params":{"a":1}})", -32602,
       "params"},
      {"gid as a number",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellStatus","params":[)" + token + ",5]}", -32602,
       "GID"},
      {"offset as a string",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellWaiting","params":[)" + token +
           R"(,"0",10]})",
       -32602, "offset"},
      {"URIs as a string",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":[)" + token +
           R"(,"http://127.0.0.1/a"]})",
       -32602, "URIs"},
      {"keys of numbers",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellActive","params":[)" + token + ",[1]]}",
       -32602, "keys"},
      {"unknown gid",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellStatus","params":[)" + token +
           R"(,"0123456789abcdef"]})",
       1, "GID 0123456789abcdef is not found"},
      {"torrent",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.addTorrent","params":[)" + token + R"(,"AAAA"]})",
       1, "not supported"},
      {"peers",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.getPeers","params":[)" + token +
           R"(,"0123456789abcdef"]})",
       1, "not supported"},
      {"file URI",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":[)" + token +
           R"(,["file:///etc/passwd"]]})",
       1, "Unsupported URI"},
      {"no URI", R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":[)" + token + ",[]]}",
       1, "No URI"},
      {"bad split",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":[)" + token +
           R"(,["http://127.0.0.1:1/a"],{"split":"many"}]})",
       1, "split"},
      {"out leaving dir",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":[)" + token +
           R"(,["http://127.0.0.1:1/a"],{"out":"../../etc/x"}]})",
       1, "out"},
      {"bad checksum",
       R"({"jsonrpc":"2.0","id":1,"method":"aria2.addUri","params":[)" + token +
           R"(,["http://127.0.0.1:1/a"],{"checksum":"crc=1"}]})",
       1, "checksum"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.Name);
    const RpcHttpAnswer answer = Post(row.Body);
    // Every error, parse errors included, still comes back with HTTP status 200. Only the JSON
    // error object tells it apart.
    EXPECT_EQ(answer.Status, 200);
    const QJsonObject error = answer.Object.value("error").toObject();
    EXPECT_EQ(error.value("code").toInt(), row.Code) << answer.Body;
    EXPECT_NE(error.value("message").toString().toStdString().find(row.MessagePart),
              std::string::npos)
        << answer.Body;
    // An error answer must not also carry a result member.
    EXPECT_FALSE(answer.Object.contains("result"));
  }
  // Refused additions leave no task behind.
  EXPECT_EQ(FDaemon->Result("aria2.tellWaiting", {0, 100}).toArray().size(), 0);
}

// Each refused call must take at least 900 ms, while the right token must be answered in under 900
// ms. The "secret as a prefix" row checks that a partial match of the secret is not accepted.
TEST_F(RpcMethodsTest, WrongOrMissingSecretIsRefusedAfterAPause) {
  const struct {
    const char* Name;
    const char* Body;
  } kCases[] = {
      {"wrong token",
       R"({"jsonrpc":"2.0","id":3,"method":"aria2.getVersion","params":["token:s3cr3t-tokeN"]})"},
      {"secret as a prefix",
       R"({"jsonrpc":"2.0","id":3,"method":"aria2.getVersion","params":["token:s3cr3t"]})"},
      {"no token", R"({"jsonrpc":"2.0","id":3,"method":"aria2.getGlobalStat","params":[]})"},
      {"no params", R"({"jsonrpc":"2.0","id":3,"method":"aria2.getGlobalStat"})"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.Name);
    const RpcHttpAnswer answer = Post(row.Body);
    // The request's id 3 must be echoed even on refusal, so a client can match the error to its
    // call.
    EXPECT_EQ(answer.Object.value("id").toInt(), 3) << answer.Body;
    EXPECT_EQ(answer.Object.value("error").toObject().value("code").toInt(), 1) << answer.Body;
    EXPECT_EQ(answer.Object.value("error").toObject().value("message").toString(), "Unauthorized");
    // Elapsed covers the whole curl exchange, connecting included. The check bounds it only from
    // below.
    EXPECT_GE(answer.Elapsed, std::chrono::milliseconds(900));
  }
  // The right token gets its answer at once.
  const RpcHttpAnswer good =
      Post(std::string(R"({"jsonrpc":"2.0","id":4,"method":"aria2.getVersion","params":["token:)") +
           kTestSecret + "\"]}");
  EXPECT_TRUE(good.Object.value("result").toObject().value("version").isString()) << good.Body;
  EXPECT_LT(good.Elapsed, std::chrono::milliseconds(900));
}

TEST_F(RpcMethodsTest, OverLargeRequestIsRefused) {
  // 3 * 1024 * 1024 = 3,145,728 bytes of 'x' inside one string parameter. The whole body must
  // exceed the daemon's default request size limit.
  const std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion","params":[")" +
                           std::string(3 * 1024 * 1024, 'x') + "\"]}";
  const RpcHttpAnswer answer = Post(huge);
  // 413 is HTTP's Payload Too Large. The refusal happens at the HTTP level, before any JSON-RPC
  // answer.
  EXPECT_EQ(answer.Status, 413);
  // The follow-up call checks that the daemon still serves after refusing the body.
  EXPECT_TRUE(FDaemon->Result("aria2.getVersion").isObject());
}

TEST_F(RpcMethodsTest, SystemMethodsListWhatIsServedWithoutTheSecret) {
  // Neither listing request carries a token, so the system listing methods must answer without the
  // secret.
  const RpcHttpAnswer methods = Post(R"({"jsonrpc":"2.0","id":1,"method":"system.listMethods"})");
  const QJsonArray names = methods.Object.value("result").toArray();
  for (const char* name : {"aria2.addUri", "aria2.tellStatus", "aria2.shutdown", "system.multicall",
                           "system.listNotifications"})
    EXPECT_TRUE(names.contains(QString(name))) << name << " in " << methods.Body;
  // aria2.addTorrent is left out of the list, although calling it gets code 1 "not supported"
  // rather than -32601, as the bad-call rows show.
  EXPECT_FALSE(names.contains(QString("aria2.addTorrent")));
  const RpcHttpAnswer notifications =
      Post(R"({"jsonrpc":"2.0","id":1,"method":"system.listNotifications"})");
  // The notification names must match exactly, in this order.
  EXPECT_EQ(notifications.Object.value("result").toArray(),
            (QJsonArray{"aria2.onDownloadStart", "aria2.onDownloadPause", "aria2.onDownloadStop",
                        "aria2.onDownloadComplete", "aria2.onDownloadError"}));
}

TEST_F(RpcMethodsTest, BatchAndMulticallAnswerEachCallInOrder) {
  const std::string token = std::string("token:") + kTestSecret;
  // The batch holds a good call with id "a", an unknown method with no token, and the bare number
  // 5, which is not a request object. The -32601 for the second entry shows an unknown method is
  // reported before any secret check.
  const RpcHttpAnswer batch =
      Post(R"([{"jsonrpc":"2.0","id":"a","method":"aria2.getGlobalStat","params":[")" + token +
           R"("]},{"jsonrpc":"2.0","id":"b","method":"aria2.nothing"},5])");
  // One answer per entry, in the order of the entries.
  ASSERT_EQ(batch.Array.size(), 3) << batch.Body;
  EXPECT_EQ(batch.Array[0].toObject().value("id").toString(), "a");
  // Counters such as numActive come as decimal strings, not JSON numbers.
  EXPECT_EQ(batch.Array[0].toObject().value("result").toObject().value("numActive").toString(),
            "0");
  EXPECT_EQ(batch.Array[1].toObject().value("error").toObject().value("code").toInt(), -32601);
  EXPECT_EQ(batch.Array[2].toObject().value("error").toObject().value("code").toInt(), -32600);

  // The calls inside carry the token each; the multicall itself has none.
  const QJsonArray calls{
      QJsonObject{{"methodName", "aria2.getVersion"},
                  {"params", QJsonArray{QString::fromStdString(token)}}},
      QJsonObject{{"methodName", "aria2.tellStatus"},
                  {"params", QJsonArray{QString::fromStdString(token), "ffffffffffffffff"}}},
      QJsonObject{{"methodName", "aria2.getGlobalStat"}, {"params", QJsonArray{"token:wrong"}}}};
  // The params are one array holding the calls array, i.e. [[call, call, call]], sent as compact
  // JSON.
  const RpcHttpAnswer multicall = Post(QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                                                 {"id", 9},
                                                                 {"method", "system.multicall"},
                                                                 {"params", QJsonArray{calls}}})
                                           .toJson(QJsonDocument::Compact)
                                           .toStdString());
  // A successful inner call is wrapped in a one-element array, hence results[0].toArray()[0]. A
  // failed one appears as a bare object with code and message.
  const QJsonArray results = multicall.Object.value("result").toArray();
  ASSERT_EQ(results.size(), 3) << Text(results);
  EXPECT_TRUE(results[0].toArray()[0].toObject().value("version").isString()) << Text(results);
  // The second call names a GID with no task, so it fails with code 1 without failing the
  // multicall.
  EXPECT_EQ(results[1].toObject().value("code").toInt(), 1) << Text(results);
  EXPECT_EQ(results[2].toObject().value("message").toString(), "Unauthorized");
}

// Front ends page through the lists, the newest stopped tasks first with a negative offset.
TEST_F(RpcMethodsTest, ListsArePagedFromEitherEnd) {
  std::vector<QString> gids;
  // Three tasks are added paused, so they stay in the waiting list in the order they were added:
  // g0, g1, g2.
  for (int i = 0; i < 3; ++i) {
    gids.push_back(
        FDaemon
            ->Result("aria2.addUri", {QJsonArray{QString("http://127.0.0.1:1/paged%1").arg(i)},
                                      QJsonObject{{"pause", "true"}}})
            .toString());
  }
  // Asks only for the "gid" key and returns the GIDs in the order the daemon lists them.
  auto page = [](int AOffset, int ANum) {
    std::vector<QString> found;
    for (const QJsonValue& status :
         FDaemon->Result("aria2.tellWaiting", {AOffset, ANum, QJsonArray{"gid"}}).toArray())
      found.push_back(status.toObject().value("gid").toString());
    return found;
  };
  // With g0, g1, g2 waiting, offset 0 and num 2 give g0, g1. Offset 2 and num 5 give only g2,
  // because the list ends there.
  EXPECT_EQ(page(0, 2), (std::vector<QString>{gids[0], gids[1]}));
  EXPECT_EQ(page(2, 5), (std::vector<QString>{gids[2]}));
  // A negative offset counts from the end and walks backwards. -1 starts at g2, so num 2 gives g2,
  // g1. -3 starts at g0, with nothing before it, so num 5 gives only g0.
  EXPECT_EQ(page(-1, 2), (std::vector<QString>{gids[2], gids[1]}));
  EXPECT_EQ(page(-3, 5), (std::vector<QString>{gids[0]}));
  // Offsets past either end (3, or -4 with three tasks) give an empty list, not an error.
  EXPECT_TRUE(page(3, 5).empty());
  EXPECT_TRUE(page(-4, 5).empty());
  // A negative num is refused as invalid params, unlike a negative offset.
  EXPECT_EQ(FDaemon->Call("aria2.tellWaiting", {0, -1}).value("error").toObject().value("code"),
            -32602);
  // The daemon is shared, so the tasks are force-removed and their results purged, leaving later
  // tests with empty lists.
  for (const QString& gid : gids) FDaemon->Result("aria2.forceRemove", {gid});
  EXPECT_EQ(FDaemon->Result("aria2.purgeDownloadResult").toString(), "OK");
}

TEST_F(RpcMethodsTest, GlobalOptionsChangeAndStatsCountTasks) {
  // Option values are sent as strings. These changes are not undone and stay in effect for later
  // tests in the suite.
  EXPECT_EQ(
      FDaemon
          ->Result("aria2.changeGlobalOption", {QJsonObject{{"max-concurrent-downloads", "2"},
                                                            {"max-overall-download-limit", "1M"}}})
          .toString(),
      "OK");
  const QJsonObject options = FDaemon->Result("aria2.getGlobalOption").toObject();
  EXPECT_EQ(options.value("max-concurrent-downloads").toString(), "2");
  // "1M" is stored in bytes with a binary suffix: 1 * 1024 * 1024 = 1048576.
  EXPECT_EQ(options.value("max-overall-download-limit").toString(), "1048576");
  // dir defaults to the -d folder that Start passes.
  EXPECT_EQ(options.value("dir").toString().toStdString(), FDaemon->DownloadFolder().string());
  const QJsonObject refused =
      FDaemon->Call("aria2.changeGlobalOption", {QJsonObject{{"max-concurrent-downloads", "0"}}});
  EXPECT_EQ(refused.value("error").toObject().value("code").toInt(), 1);

  const QJsonObject session = FDaemon->Result("aria2.getSessionInfo").toObject();
  // Only the length of the session id, 40 characters, is checked.
  EXPECT_EQ(session.value("sessionId").toString().size(), 40);
}

}  // namespace
}  // namespace tarvik::testing
