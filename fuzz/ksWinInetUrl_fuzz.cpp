// URLs from users, pages and Location fields: cracked into caller buffers of a size the input
// chooses (the size protocol is where overruns hide), built back, combined with a relative
// reference, and read by the URL parser and corrector of the download control.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "internet/ksHttpUtils.h"
#include "internet/ksUriUtils.h"
#include "internet/ksWinInetUrl.h"
#include "platform/SysUtils.h"

using namespace tarvik;

namespace {

// One buffer per part, each exactly its stated size so that a write past it leaves the
// allocation.
struct TPartBuffers {
  explicit TPartBuffers(uint32_t size)
      : Scheme(size), Host(size), User(size), Password(size), Path(size), Extra(size) {}
  void Attach(URL_COMPONENTS& parts) {
    parts.lpszScheme = Scheme.data();
    parts.dwSchemeLength = static_cast<uint32_t>(Scheme.size());
    parts.lpszHostName = Host.data();
    parts.dwHostNameLength = static_cast<uint32_t>(Host.size());
    parts.lpszUserName = User.data();
    parts.dwUserNameLength = static_cast<uint32_t>(User.size());
    parts.lpszPassword = Password.data();
    parts.dwPasswordLength = static_cast<uint32_t>(Password.size());
    parts.lpszUrlPath = Path.data();
    parts.dwUrlPathLength = static_cast<uint32_t>(Path.size());
    parts.lpszExtraInfo = Extra.data();
    parts.dwExtraInfoLength = static_cast<uint32_t>(Extra.size());
  }
  std::vector<char> Scheme, Host, User, Password, Path, Extra;
};

void CrackAndCreate(const std::string& url, uint32_t bufferSize) {
  TPartBuffers buffers(bufferSize);
  URL_COMPONENTS parts;
  buffers.Attach(parts);
  if (!InternetCrackUrl(url.data(), static_cast<uint32_t>(url.size()), 0, &parts)) return;
  std::vector<char> built(bufferSize);
  uint32_t length = bufferSize;
  if (InternetCreateUrl(&parts, 0, built.data(), &length)) return;
  built.resize(length);
  InternetCreateUrl(&parts, 0, built.data(), &length);
}

void Combine(const std::string& base, const std::string& relative, uint32_t bufferSize,
             uint32_t flags) {
  std::vector<char> combined(bufferSize);
  uint32_t length = bufferSize;
  if (InternetCombineUrl(base.c_str(), relative.c_str(), combined.data(), &length, flags)) return;
  combined.resize(length);
  InternetCombineUrl(base.c_str(), relative.c_str(), combined.data(), &length, flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  const uint32_t bufferSize = options & 0x3F;
  const std::string url = input.TakeLine();
  const std::string relative = input.TakeRest();
  try {
    CrackedUrl cracked;
    uint32_t error = 0;
    CrackUrl(url, cracked, error);
    CrackAndCreate(url, bufferSize);
    Combine(url, relative, bufferSize, (options & 0x40) ? ICU_BROWSER_MODE : 0);
    CombineUrl(relative, url);
    TksUrlParser parser;
    parser.Parse(url);
    parser.AbsolutePath();
    TksUrlCorrector corrector;
    corrector.GetLocalFileByURL(url, "/downloads");
    corrector.GetURLByLocalFile(url, "/downloads/" + relative);
  } catch (const Exception&) {
    // Refusals are results; only crashes and sanitizer reports are faults.
  }
  return 0;
}
