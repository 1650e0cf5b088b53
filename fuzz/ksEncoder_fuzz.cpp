// Base64, quoted-printable and uuencoded texts decoded, with the method chosen by the input;
// decoded bytes are encoded again in the same method and decoded once more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "content/ksEncoder.h"
#include "platform/SysUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  static constexpr TksEncodeMethod kMethods[] = {cmBase64, cmQuotedPrintable, cmUUEncode};
  const TksEncodeMethod method = kMethods[input.TakeByte() % 3];
  const std::string text = input.TakeRest();
  try {
    const std::string decoded = TksEncoder::Decode(text, method);
    TksEncoder::Decode(TksEncoder::Encode(decoded, method), method);
  } catch (const Exception&) {
    // Refusals are results; only crashes and sanitizer reports are faults.
  }
  return 0;
}
