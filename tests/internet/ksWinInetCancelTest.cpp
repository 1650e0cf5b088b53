// Closing a handle from another thread ends a call blocked on it or on its children at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internet/WinInetTestHelpers.h"
#include "internet/ksWinInet.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

enum class BlockedCall { kSend, kRead };
enum class ClosedHandle { kRoot, kConnection, kRequest };

struct CancelCase {
  const char* name;
  const char* path;
  BlockedCall call;
  ClosedHandle closed;
};

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, ABlockedCallFailsWithin200MsOfTheClose) {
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

  std::atomic<bool> calling{false};
  std::atomic<bool> returned{false};
  bool succeeded = true;
  uint32_t error = 0;
  Clock::time_point returnedAt;
  std::thread blocked([&] {
    char buffer[4096];
    uint32_t read = 0;
    calling = true;
    succeeded = c.call == BlockedCall::kSend
                    ? HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)
                    : InternetReadFile(request.get(), buffer, sizeof(buffer), &read);
    error = GetLastError();
    returnedAt = Clock::now();
    returned = true;
  });
  // The close must find the call under way, however late a loaded machine starts the thread.
  for (int i = 0; i < 500 && !calling; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const bool blockedUntilClose = !returned;
  HINTERNET closed = c.closed == ClosedHandle::kRoot         ? root.get()
                     : c.closed == ClosedHandle::kConnection ? connection.get()
                                                             : request.get();
  const Clock::time_point closedAt = Clock::now();
  EXPECT_TRUE(InternetCloseHandle(closed));
  for (int i = 0; i < 500 && !returned; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(returned) << "the blocked call did not return within 5 s";
  blocked.join();
  EXPECT_TRUE(blockedUntilClose) << "the call returned before the handle was closed";
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_LT(returnedAt - closedAt, std::chrono::milliseconds(200));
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
