// Set-Cookie fields from a server: the first line is the URL the response came from, every
// further line one Set-Cookie value. The jar stores them (in memory only) and then builds the
// Cookie header for the same URL, once as HTTP and once as a script API would ask.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "internet/ksWinInetCookies.h"
#include "platform/SysUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  const std::string url = input.TakeLine();
  // A fixed "now" (2026-12-13) keeps expiry repeatable; the options move it up to a year on.
  const int64_t now = 1796947200 + int64_t{options} * 86400;
  const auto api = (options & 1) ? CookieJar::Api::NonHttp : CookieJar::Api::Http;
  CookieJar jar("");
  try {
    while (!input.Empty()) jar.SetCookie(url, input.TakeLine(), api, now);
    std::string header;
    jar.GetCookies(url, CookieJar::Api::Http, now, "", header);
    jar.GetCookies(url, CookieJar::Api::NonHttp, now + 3600, "id", header);
  } catch (const Exception&) {
    // Refusals are results; only crashes and sanitizer reports are faults.
  }
  return 0;
}
