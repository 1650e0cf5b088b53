// Lines of an FTP directory listing as the download control reads them: the record recognises
// the layout, the result is written in both layouts and read back, and the date and time
// readers take the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "content/ksFtpUtils.h"
#include "platform/SysUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const std::string line = input.TakeRest();
  try {
    TksFtpFileInfo info;
    info.Parse(line);
    for (TksDirListingStyle style : {lsMsDos, lsUnix}) {
      TksFtpFileInfo again;
      again.Parse(info.Build(style));
    }
    ReadFtpTime(line);
    ReadMsDosDate(line);
    ReadAs400Date(line);
  } catch (const Exception&) {
    // Refusals are results; only crashes and sanitizer reports are faults.
  }
  return 0;
}
