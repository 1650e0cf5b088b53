// Whole listings from an FTP server's data connection, read as MLSD or as LIST output, arriving
// in pieces of a size the input chooses, and their entries handed out again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "internet/ksWinInet_FtpListing.h"
#include "platform/SysUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const size_t piece = size_t{input.TakeByte()} + 1;
  const std::string listing = input.TakeRest();
  // A fixed "now" (2026-12-13) keeps the year guess of short Unix dates repeatable.
  const int64_t now = 1796947200;
  try {
    for (const wininet::FtpListingFormat format :
         {wininet::FtpListingFormat::kMlsd, wininet::FtpListingFormat::kList}) {
      wininet::FtpListingReader reader(format, now);
      for (size_t at = 0; at < listing.size(); at += piece)
        reader.Add(listing.data() + at, std::min(piece, listing.size() - at));
      reader.Finish();
      WIN32_FIND_DATA entry;
      while (reader.Entries().Pop(entry)) {
      }
    }
  } catch (const Exception&) {
    // Refusals are results; only crashes and sanitizer reports are faults.
  }
  return 0;
}
