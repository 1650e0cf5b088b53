// A gzip-coded body as it arrives: written into the inflating stream in steps of a size the
// input chooses, the decoded bytes going nowhere.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "content/ksStreams.h"
#include "content/ksZLibStreams.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const size_t step = input.TakeByte() + 1u;
  const std::string body = input.TakeRest();
  TksNullStream decoded;
  TksGZipInflateStream stream(decoded);
  try {
    fuzz::WriteInSteps(stream, body, step);
    stream.IsTrailerVerified();
  } catch (const EksZLibError&) {
    // Damaged data is refused with this error; anything else is a fault.
  }
  return 0;
}
