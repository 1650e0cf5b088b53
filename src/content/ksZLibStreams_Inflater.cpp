// The DEFLATE decoder: zlib's inflate behind the decoder interface, with zlib's reports
// translated into our error codes.
#define ZLIB_CONST
#include <zlib.h>

#include <climits>
#include <cstring>
#include <new>

#include "content/ksZLibStreams.h"

namespace tarvik {

namespace {

// RFC 1951 allows back-references up to 32 KiB; zlib takes negative window bits as "no wrapper".
constexpr int kWindowBits = 15;

// zlib names a malformation only by its message text; these texts have been stable across zlib
// releases. Malformations that have no code of their own are reported as zeUnknownError.
int ZLibDataErrorCode(const char* message) {
  struct Entry {
    const char* Message;
    int Code;
  };
  static constexpr Entry kEntries[] = {
      {"incorrect header check", zeHeaderChecksumIllegal},
      {"unknown compression method", zeCompressionMethodUnknown},
      {"invalid window size", zeCompressionMethodUnknown},
      {"incorrect data check", zeAdlerChecksumMismatch},
      {"invalid block type", zeUnknownBlockType},
      {"invalid stored block lengths", zeBrokenUncompressedBlock},
      {"invalid literal/length code", zeIllegalRepLengthCode},
      {"invalid distance code", zeIllegalRepDistCode},
      {"invalid distance too far back", zeIllegalRepDistCode},
  };
  if (message) {
    for (const Entry& entry : kEntries) {
      if (std::strcmp(message, entry.Message) == 0) return entry.Code;
    }
  }
  return zeUnknownError;
}

void CheckRange(size_t bufferSize, int offset, int length) {
  if (offset < 0 || length < 0 || static_cast<size_t>(offset) > bufferSize ||
      static_cast<size_t>(length) > bufferSize - offset) {
    RaiseZLibError(zeArgumentOutOfRange);
  }
}

}  // namespace

TksInflater::TksInflater(bool ANoHeader) : FStream(new z_stream{}), FNoHeader(ANoHeader) {
  const int status = inflateInit2(FStream.get(), ANoHeader ? -kWindowBits : kWindowBits);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status != Z_OK) RaiseZLibError(zeStaticTreeLengthIllegal);
}

TksInflater::~TksInflater() {
  inflateEnd(FStream.get());
}

void TksInflater::SetInput(std::span<const uint8_t> ABuffer, int AOffset, int ALen) {
  if (FStream->avail_in > 0) RaiseZLibError(zeOldInputNotProcessed);
  CheckRange(ABuffer.size(), AOffset, ALen);
  FStream->next_in = ABuffer.data() + AOffset;
  FStream->avail_in = static_cast<uInt>(ALen);
}

int TksInflater::Inflate(std::span<uint8_t> ABuffer) {
  return Inflate(ABuffer, 0, static_cast<int>(std::min<size_t>(ABuffer.size(), INT_MAX)));
}

int TksInflater::Inflate(std::span<uint8_t> ABuffer, int AOffset, int ALen) {
  CheckRange(ABuffer.size(), AOffset, ALen);
  if (FPendingError != 0) RaiseZLibError(FPendingError);
  if (ALen == 0 || FFinished || FNeedingDictionary) return 0;

  uint8_t* out = ABuffer.data() + AOffset;
  FStream->next_out = out;
  FStream->avail_out = static_cast<uInt>(ALen);
  const int status = inflate(FStream.get(), Z_NO_FLUSH);
  const int produced = ALen - static_cast<int>(FStream->avail_out);
  if (FNoHeader) FAdler.Update(out, produced);
  FOutputPending = FStream->avail_out == 0;

  switch (status) {
    case Z_OK:
      break;
    case Z_STREAM_END:
      FFinished = true;
      break;
    case Z_NEED_DICT:
      FNeedingDictionary = true;
      break;
    case Z_BUF_ERROR:
      // zlib reports "no progress" only when it lacks input; with input left its state is broken,
      // and saying "nothing produced" would make callers loop forever.
      if (FStream->avail_in > 0) RaiseZLibError(zeInflaterUnknownMode);
      break;
    case Z_DATA_ERROR:
      FPendingError = ZLibDataErrorCode(FStream->msg);
      if (produced == 0) RaiseZLibError(FPendingError);
      break;
    case Z_MEM_ERROR:
      throw std::bad_alloc();
    default:
      RaiseZLibError(zeInflaterUnknownMode);
  }
  return produced;
}

bool TksInflater::IsNeedingInput() const {
  return FPendingError == 0 && !FOutputPending && FStream->avail_in == 0;
}

// zlib hands whole bytes of its bit reservoir back to the input when the data ends, so the
// unread count is exact where callers look for what follows the DEFLATE data.
int TksInflater::RemainingInput() const {
  return static_cast<int>(FStream->avail_in);
}

void TksInflater::SetDictionary(std::span<const uint8_t> ABuffer, int AOffset, int ALen) {
  if (!FNeedingDictionary) RaiseZLibError(zeInvalidOperation);
  CheckRange(ABuffer.size(), AOffset, ALen);
  const int status =
      inflateSetDictionary(FStream.get(), ABuffer.data() + AOffset, static_cast<uInt>(ALen));
  if (status == Z_DATA_ERROR) RaiseZLibError(zeAdlerChecksumMismatch);
  if (status != Z_OK) RaiseZLibError(zeInflaterUnknownMode);
  FNeedingDictionary = false;
}

int64_t TksInflater::TotalIn() const {
  return static_cast<int64_t>(FStream->total_in);
}

int64_t TksInflater::TotalOut() const {
  return static_cast<int64_t>(FStream->total_out);
}

// In the wrapped mode zlib keeps the checksum itself (and the dictionary identifier while one is
// awaited); the bare mode has no wrapper, so the sum is ours.
uint32_t TksInflater::Adler() const {
  return FNoHeader ? FAdler.Value() : static_cast<uint32_t>(FStream->adler);
}

void TksInflater::Reset() {
  if (inflateReset(FStream.get()) != Z_OK) RaiseZLibError(zeInflaterUnknownMode);
  FStream->next_in = nullptr;
  FStream->avail_in = 0;
  FAdler.Reset();
  FFinished = false;
  FNeedingDictionary = false;
  FOutputPending = false;
  FPendingError = 0;
}

}  // namespace tarvik
