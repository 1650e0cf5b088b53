// Whole listings from an FTP server's data connection, read as MLSD or as LIST output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "internet/ksWinInet_FtpListing.h"
#include "platform/SysUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const std::string listing = input.TakeRest();
  // A fixed "now" (2026-12-13) keeps the year guess of short Unix dates repeatable.
  const int64_t now = 1796947200;
  try {
    wininet::ParseMlsdListing(listing);
    wininet::ParseListListing(listing, now);
  } catch (const Exception&) {
    // Refusals are results; only crashes and sanitizer reports are faults.
  }
  return 0;
}
