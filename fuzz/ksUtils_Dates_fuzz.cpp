// Dates from servers: Last-Modified, Expires and Date fields, clock times and zones, and a
// Retry-After that may be a date.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "internet/ksDCUtils.h"
#include "platform/SysUtils.h"
#include "util/ksUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const std::string text = input.TakeRest();
  // A fixed "now" (2026-01-01) keeps a run repeatable.
  const TDateTime now = 46023.0;
  for (auto parse : {ParseHttpDateTime, ParseClockTime}) {
    try {
      parse(text);
    } catch (const EConvertError&) {
      // A malformed date is refused with this error; anything else is a fault.
    }
  }
  ParseZoneOffset(text);
  RetryAfterDelay(text, now);
  return 0;
}
