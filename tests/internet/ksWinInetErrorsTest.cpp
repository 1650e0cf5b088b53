/*
 * Checks the internet layer's error-text table and its per-thread store of the last server
 * response. The first test checks that every code the layer reports has text and that other codes
 * give an empty string. The other tests set or clear the store and then call
 * InternetGetLastResponseInfo. They cover asking for the size before fetching the text, the case
 * of no text, and that text stored on one thread is not visible from another.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internet/ksWinInetErrors.h"
#include "platform/SysUtils.h"

namespace tarvik {
namespace {

// Each listed code must map to some non-empty text.
TEST(InternetErrorMessage, KnowsEveryCodeTheLayerProducesAndNoOther) {
  for (uint32_t code :
       {ERROR_INVALID_HANDLE, ERROR_INSUFFICIENT_BUFFER, ERROR_CANCELLED, ERROR_NO_MORE_FILES,
        ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_EXTENDED_ERROR, ERROR_INTERNET_UNRECOGNIZED_SCHEME,
        ERROR_INTERNET_NAME_NOT_RESOLVED, ERROR_INTERNET_OPERATION_CANCELLED,
        ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_CONNECTION_ABORTED,
        ERROR_INTERNET_CONNECTION_RESET, ERROR_INTERNET_FORCE_RETRY,
        ERROR_INTERNET_SEC_CERT_DATE_INVALID, ERROR_INTERNET_SEC_CERT_CN_INVALID,
        ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, ERROR_INTERNET_INVALID_CA,
        ERROR_HTTP_HEADER_NOT_FOUND, ERROR_HTTP_INVALID_SERVER_RESPONSE}) {
    EXPECT_FALSE(InternetErrorMessage(code).empty()) << code;
  }
  EXPECT_EQ(InternetErrorMessage(0), "");
  EXPECT_EQ(InternetErrorMessage(77777), "");
  EXPECT_EQ(InternetErrorMessage(2), "");  // ENOENT belongs to the system's table
}

// The stored text has 30 characters. A first call with no buffer fails with
// ERROR_INSUFFICIENT_BUFFER and asks for 31, which leaves room for the terminating zero. A buffer
// of exactly 31 succeeds, and length then counts 30, without the zero.
TEST(InternetGetLastResponseInfo, SizeFirstProtocol) {
  SetLastResponseInfo(ERROR_INTERNET_EXTENDED_ERROR, "550 No such file or directory.");
  const std::string expected = "550 No such file or directory.";

  uint32_t error = 0;
  uint32_t length = 0;
  // Cleared so that the check below sees the error this call sets, not one left over.
  SetLastError(0);
  EXPECT_FALSE(InternetGetLastResponseInfo(&error, nullptr, &length));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, expected.size() + 1);

  std::vector<char> small(expected.size());  // no room for the terminating zero
  length = static_cast<uint32_t>(small.size());
  EXPECT_FALSE(InternetGetLastResponseInfo(&error, small.data(), &length));
  // A buffer one byte short fails too, and length is again set to the 31 needed.
  EXPECT_EQ(length, expected.size() + 1);

  std::vector<char> buffer(length);
  EXPECT_TRUE(InternetGetLastResponseInfo(&error, buffer.data(), &length));
  EXPECT_EQ(length, expected.size());
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(error, ERROR_INTERNET_EXTENDED_ERROR);
}

// With no stored text, the call succeeds even without a buffer and writes zero to both length and
// error. Starting error at 1 shows that the zero was written.
TEST(InternetGetLastResponseInfo, EmptyTextSucceedsWithLengthZero) {
  ClearLastResponseInfo();
  uint32_t error = 1;
  uint32_t length = 0;
  EXPECT_TRUE(InternetGetLastResponseInfo(&error, nullptr, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(error, 0u);
  // A null error pointer is refused with ERROR_INVALID_PARAMETER, even when there is no text to
  // copy.
  EXPECT_FALSE(InternetGetLastResponseInfo(nullptr, nullptr, &length));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(InternetGetLastResponseInfo, BelongsToTheCallingThread) {
  SetLastResponseInfo(ERROR_INTERNET_EXTENDED_ERROR, "main thread reply");
  // Starts at 99 so that the expected 0 shows the other thread's call wrote it.
  uint32_t otherLength = 99;
  std::thread([&otherLength] {
    uint32_t error = 0;
    InternetGetLastResponseInfo(&error, nullptr, &otherLength);
  }).join();
  // The other thread stored nothing, so it sees length 0. The main thread still sees its own
  // 17-character text, and asks for 18 with the zero.
  EXPECT_EQ(otherLength, 0u);
  uint32_t error = 0;
  uint32_t length = 0;
  InternetGetLastResponseInfo(&error, nullptr, &length);
  EXPECT_EQ(length, std::string("main thread reply").size() + 1);
}

}  // namespace
}  // namespace tarvik
