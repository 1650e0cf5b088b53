// Posted bodies read back into request items: multipart bodies (with the boundary from the
// header or found on the first line), url-encoded forms and plain text, read in steps of a size
// the input chooses. File parts go to a stream that keeps nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzInput.h"
#include "content/ksHttpRequest.h"
#include "content/ksStreams.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const uint8_t options = input.TakeByte();
  const std::string contentType = input.TakeLine();
  const std::string body = input.TakeRest();

  TksHttpRequest request;
  request.SetBatchSize((options & 0x7F) + 1);
  request.OnSaveData = [](TObject*, TksHttpRequestItem*, std::unique_ptr<TStream>& stream) {
    stream = std::make_unique<TksNullStream>();
  };
  try {
    if (options & 0x80) {
      TStringList header;
      header.Add("Content-Type: " + contentType);
      request.SetHeaderSource(header);
    }
    TMemoryStream stream;
    stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    stream.SetPosition(0);
    request.SetRequestStream(stream);
  } catch (const Exception&) {
    // A body the parser refuses is a result; only crashes and sanitizer reports are faults.
  }
  return 0;
}
