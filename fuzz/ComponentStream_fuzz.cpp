// The settings and task list a download control keeps between runs, as a later run finds them
// (cut off, damaged, or written by another version): read into a real downloader through its own
// property table, so that every setter and the end of loading see what the reader hands over.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "control/ksMultiDownLoader.h"
#include "platform/Classes.h"
#include "platform/ComponentStream.h"

using namespace tarvik;

namespace {

// The table is the downloader's own; only its visibility changes.
class TReadableDownLoader : public TksMultiDownLoader {
 public:
  TReadableDownLoader() : TksMultiDownLoader(nullptr) {}
  using TksMultiDownLoader::PublishedProperties;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const std::string bytes = input.TakeRest();
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  TReadableDownLoader downLoader;
  // Damaged data is reported by the result, never by an exception.
  ReadComponent(stream, downLoader, downLoader.PublishedProperties());
  return 0;
}
