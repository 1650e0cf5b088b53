// The state file beside an unfinished download, as a later run finds it (possibly cut off by a
// crash or edited by hand). A state that is accepted must survive being written and read again
// unchanged, or a resumed download would continue from other segments than it stopped at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "FuzzInput.h"
#include "control/ksDownloadState.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const std::string text = input.TakeRest();
  const std::optional<TksDownloadState> state = ParseDownloadState(text);
  if (!state) return 0;
  const std::optional<TksDownloadState> again = ParseDownloadState(FormatDownloadState(*state));
  if (again != state) std::abort();
  return 0;
}
