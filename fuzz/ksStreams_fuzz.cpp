// A chunked body as it arrives: written into the decoding stream in steps of a size the input
// chooses, the payload kept in memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "content/ksStreams.h"
#include "platform/Classes.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const size_t step = input.TakeByte() + 1u;
  const std::string body = input.TakeRest();
  TMemoryStream payload;
  TksChunkedStream stream(&payload);
  try {
    fuzz::WriteInSteps(stream, body, step);
    stream.IsCompleted();
  } catch (const EksStreamError&) {
    // An over-long size line or a size too large to count; anything else is a fault.
  }
  return 0;
}
