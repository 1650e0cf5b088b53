// Cookies of the socket HTTP client. With the first byte even, a response header (after two
// lines naming the answering host and the request path) is read into a cookie list, which then
// writes a request's Cookie field; with it odd, the rest is a stored cookie list to load.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "http/ksCookies.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

using namespace tarvik;

namespace {

void ReadResponse(fuzz::TFuzzInput& input, int port) {
  const std::string domain = input.TakeLine();
  const std::string path = input.TakeLine();
  TStringList header;
  header.SetText(input.TakeRest());
  TksCookieList cookies;
  cookies.GetResponseCookies(header, domain, path, port);
  cookies.Sort();
  TStringList request;
  request.Add("Cookie: old=1");
  cookies.SetRequestCookies(request);
  TMemoryStream stored;
  cookies.Save(stored);
  stored.SetPosition(0);
  TksCookieList loaded;
  loaded.Load(stored);
}

void LoadStored(fuzz::TFuzzInput& input) {
  const std::string bytes = input.TakeRest();
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TksCookieList cookies;
  cookies.Load(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  try {
    if (options & 1) {
      LoadStored(input);
    } else {
      ReadResponse(input, 80 + (options >> 1));
    }
  } catch (const EReadError&) {
    // A stored list that is not whole is refused with this error; anything else is a fault.
  }
  return 0;
}
