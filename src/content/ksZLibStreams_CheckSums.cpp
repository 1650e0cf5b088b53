// CRC-32 and Adler-32, the checksums of the gzip trailer and of the zlib wrapper, over zlib's own
// (table-driven, vectorised where the machine allows) implementations.
#include <zlib.h>

#include <algorithm>
#include <climits>

#include "content/ksZLibStreams.h"

namespace tarvik {

namespace {

// zlib takes lengths as unsigned int; longer buffers go in runs of this size.
constexpr int64_t kMaxRun = UINT_MAX;

template <class Update>
uint32_t UpdateInRuns(uint32_t value, const void* buffer, int64_t length, Update update) {
  const auto* p = static_cast<const Bytef*>(buffer);
  while (length > 0) {
    const int64_t run = std::min(length, kMaxRun);
    value = static_cast<uint32_t>(update(value, p, static_cast<uInt>(run)));
    p += run;
    length -= run;
  }
  return value;
}

}  // namespace

void TksCrc32::Update(uint8_t AValue) {
  Update(&AValue, 1);
}

// zlib's crc32 complements before and after, so Value is the finished CRC at every moment.
void TksCrc32::Update(const void* ABuffer, int64_t ALen) {
  FValue = UpdateInRuns(FValue, ABuffer, ALen, crc32);
}

void TksAdler32::Update(uint8_t AValue) {
  Update(&AValue, 1);
}

void TksAdler32::Update(const void* ABuffer, int64_t ALen) {
  FValue = UpdateInRuns(FValue, ABuffer, ALen, adler32);
}

}  // namespace tarvik
