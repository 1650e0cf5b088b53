// HTTPS recovery: certificate problems settled by the thread's certificate flags, or by the
// window's error dialog.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "internet/ksWinInet.h"
#include "support/NginxServer.h"
#include "transfer/ThreaderTestSupport.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {
namespace {

struct TCertificateCase {
  const char* Name;
  bool Expired;
  TksCertificateVerifyFlags Flags;
  // expected
  TksProcessStatus Status;
  int32_t Code;
};

// Each ignore flag settles only its own certificate problem: an expired certificate with only the
// unknown authority ignored still fails, now with the date error rather than the authority error.
TEST(ThreaderHttpsTest, CertificateProblemsAreSettledOnlyByTheirFlags) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("hello.txt", "secure hello");
  const TCertificateCase cases[] = {
      {"unknown authority", false, {}, psFailed, int32_t(ERROR_INTERNET_INVALID_CA)},
      {"unknown authority ignored", false, {cfIgnoreUnknownAuthority}, psSuccess, 0},
      {"expired, its date not ignored",
       true,
       {cfIgnoreUnknownAuthority},
       psFailed,
       int32_t(ERROR_INTERNET_SEC_CERT_DATE_INVALID)},
      {"expired, every problem ignored",
       true,
       {cfIgnoreUnknownAuthority, cfIgnoreDateInvalid},
       psSuccess,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both ports come from the same server; Expired picks the one whose certificate is out of
    // date, and either certificate is from an unknown authority.
    const uint16_t port = c.Expired ? server.ExpiredHttpsPort() : server.HttpsPort();
    TksDownLoadThreader threader("https://127.0.0.1:" + std::to_string(port) + "/hello.txt",
                                 nullptr, true);
    UseTestSettings(threader);
    // With a single try, the status and error code checked below come from the one attempt, with
    // no retry after the certificate failure.
    threader.SetTryCount(1);
    // Flags come from the case: an empty set leaves every certificate problem unsettled.
    threader.SetCertificateFlags(c.Flags);
    TThreaderEvents events;
    events.Attach(threader);
    ASSERT_TRUE(RunToEnd(threader));

    EXPECT_EQ(threader.Status(), c.Status) << threader.LastError();
    EXPECT_EQ(threader.LastErrorCode(), c.Code);
    if (c.Status == psSuccess) {
      // A successful run reports one info event, and its size of 12 is the length of "secure
      // hello".
      ASSERT_EQ(events.Infos.size(), 1u);
      EXPECT_EQ(events.Infos[0].Size(), 12);
    }
  }
}

// The handler must be called exactly once per run, always on the thread that created the threader,
// and only its answer decides the outcome: settling the authority problem gives success,
// cancelling gives failure.
TEST(ThreaderHttpsTest, TheErrorDialogRunsOnTheCreatingThreadAndItsAnswerDecides) {
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  server.WriteFile("hello.txt", "secure hello");
  for (const bool settle : {true, false}) {
    SCOPED_TRACE(settle ? "settled" : "cancelled");
    // Taken before the run, so the handler can compare each calling thread with the one that
    // creates and runs the threader.
    const std::thread::id creator = std::this_thread::get_id();
    bool onCreator = true;
    int calls = 0;
    SetInternetErrorDialogHandler([&](void*, HINTERNET request, uint32_t error, uint32_t) {
      ++calls;
      onCreator = onCreator && std::this_thread::get_id() == creator;
      // It cancels when the case cancels or the error is not the unknown authority, so a settled
      // case passes only through the expected certificate error.
      if (!settle || error != ERROR_INTERNET_INVALID_CA) return ERROR_CANCELLED;
      uint32_t flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      // Setting the ignore flag on the request handle itself is what lets the retried request pass
      // the certificate check.
      InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
      return ERROR_SUCCESS;
    });
    TksDownLoadThreader threader(server.HttpsUrl("/hello.txt"), nullptr, true);
    UseTestSettings(threader);
    threader.SetTryCount(1);
    threader.SetUseInternetErrorDialog(true);
    ASSERT_TRUE(RunToEnd(threader));
    // The handler captures locals of this loop pass, so it is cleared before they go out of scope.
    SetInternetErrorDialogHandler(nullptr);

    EXPECT_EQ(threader.Status(), settle ? psSuccess : psFailed);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onCreator);
  }
}

}  // namespace
}  // namespace tarvik::testing
