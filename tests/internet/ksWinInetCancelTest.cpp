// Closing a handle from another thread ends a call blocked on it or on its children.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksWinInet.h"
#include "support/NginxServer.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using namespace testing;

enum class BlockedCall { kSend, kRead };
enum class ClosedHandle { kRoot, kConnection, kRequest };

struct CancelCase {
  const char* name;
  const char* path;
  BlockedCall call;
  ClosedHandle closed;
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

// The Internet API has no time-out of its own: without the close, the call would wait for the
// silent server for ever.
TEST_P(CancelTest, ABlockedCallFailsOnceItsHandleIsClosed) {
  const CancelCase& c = GetParam();
  NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  UniqueInternet root = OpenDirect();
  UniqueInternet connection = ConnectHttp(root.get(), "127.0.0.1", server.HttpPort());
  UniqueInternet request = OpenRequest(connection.get(), "GET", c.path);
  if (c.call == BlockedCall::kRead) {
    ASSERT_TRUE(HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
    std::string prefix;
    char buffer[4096];
    uint32_t read = 0;
    while (prefix.size() < NginxServer::kStallPrefix &&
           InternetReadFile(request.get(), buffer, sizeof(buffer), &read) && read > 0) {
      prefix.append(buffer, read);
    }
    ASSERT_EQ(prefix, std::string(NginxServer::kStallPrefix, 's'));
  }

  // Shared with the calling thread, which a close that fails to end the call leaves behind.
  struct TCall {
    std::atomic<pid_t> caller{0};
    std::atomic<bool> returned{false};
    bool succeeded = true;
    uint32_t error = 0;
  };
  const auto call = std::make_shared<TCall>();
  std::thread blocked([call, kind = c.call, handle = request.get()] {
    char buffer[4096];
    uint32_t read = 0;
    call->caller = KernelThreadId();
    call->succeeded = kind == BlockedCall::kSend
                          ? HttpSendRequest(handle, nullptr, 0, nullptr, 0)
                          : InternetReadFile(handle, buffer, sizeof(buffer), &read);
    call->error = GetLastError();
    call->returned = true;
  });
  // The close must find the call waiting for the server, however late a loaded machine starts
  // the thread.
  EXPECT_TRUE(WaitUntil([&] { return call->caller != 0 && ThreadIsAsleep(call->caller); }))
      << "the call never waited";
  const bool blockedUntilClose = !call->returned;
  HINTERNET closed = c.closed == ClosedHandle::kRoot         ? root.get()
                     : c.closed == ClosedHandle::kConnection ? connection.get()
                                                             : request.get();
  EXPECT_TRUE(InternetCloseHandle(closed));
  if (!WaitUntil([&] { return call->returned.load(); })) {
    blocked.detach();
    FAIL() << "the closed handle left the call waiting";
  }
  blocked.join();
  EXPECT_TRUE(blockedUntilClose) << "the call returned before the handle was closed";
  EXPECT_FALSE(call->succeeded);
  EXPECT_EQ(call->error, ERROR_INTERNET_OPERATION_CANCELLED);
  // The closed handles are gone; the wrappers' own closing then fails harmlessly.
  (c.closed == ClosedHandle::kRoot         ? root
   : c.closed == ClosedHandle::kConnection ? connection
                                           : request)
      .release();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CancelTest,
    ::testing::Values(
        CancelCase{"SendClosedByRoot", "/blackhole/", BlockedCall::kSend, ClosedHandle::kRoot},
        CancelCase{"SendClosedByConnection", "/blackhole/", BlockedCall::kSend,
                   ClosedHandle::kConnection},
        CancelCase{"ReadClosedByRoot", "/stall/", BlockedCall::kRead, ClosedHandle::kRoot},
        CancelCase{"ReadClosedByRequest", "/stall/", BlockedCall::kRead, ClosedHandle::kRequest}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvik
