// Small byte streams used around HTTP bodies: several streams read as one, a sink that keeps
// nothing, and the decoder of the HTTP/1.1 chunked transfer coding.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace tarvik {

class EksStreamError : public Exception {
 public:
  using Exception::Exception;
};

// The parts, one after the other, as one read-only stream. A request body is sent from its
// pieces this way without copying them. The size is the sum of the parts' sizes, asked anew at
// every call, and every read positions the parts itself, so they need no rewinding.
class TksMultiStream : public TStream {
 public:
  TksMultiStream() = default;
  ~TksMultiStream() override;
  void AddStream(std::unique_ptr<TStream> AStream);
  int StreamCount() const { return static_cast<int>(FList.size()); }

  int64_t Read(void* Buffer, int64_t Count) override;
  // Read-only: nothing is written.
  int64_t Write(const void* Buffer, int64_t Count) override { return 0; }
  // The result is kept within 0 and the total size.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override {}

 private:
  int64_t FPosition = 0;
  std::vector<std::unique_ptr<TStream>> FList;
};

// Accepts every write and keeps nothing; for bodies that must be read but not kept.
class TksNullStream : public TStream {
 public:
  int64_t Read(void* Buffer, int64_t Count) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override { return Count; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return 0; }
  void SetSize(int64_t NewSize) override {}
};

// Raised by TksBoundedStream when a write would pass its limit.
class EksStreamLimitError : public EksStreamError {
 public:
  using EksStreamError::EksStreamError;
};

// Passes the bytes written into it on to the destination until ALimit bytes have passed; a write
// that would go past the limit raises EksStreamLimitError and passes nothing of itself. Decoders
// whose output may be far larger than their input write through it. Position and size read as
// the number of bytes passed on; only a seek to that end is valid.
class TksBoundedStream : public TStream {
 public:
  TksBoundedStream(TStream& ADestination, int64_t ALimit);
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Read(void* Buffer, int64_t Count) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

 private:
  TStream& FDestination;
  int64_t FLimit;
  int64_t FPassed = 0;
};

// Removes the chunked transfer coding (RFC 9112 section 7.1) from the bytes written into it and
// passes the payload on to the destination. Bytes may arrive in any split. Position and size
// read as the number of bytes written; only a seek to that end is valid.
class TksChunkedStream : public TStream {
 public:
  // The longest chunk-size line accepted, extensions included. A peer that sends more is not
  // speaking the chunked coding, and the line must not grow without bound.
  static constexpr int kMaxChunkSizeLine = 4096;

  explicit TksChunkedStream(TStream* ADestination);
  // Accepts all Count bytes. Raises EksStreamError for a chunk-size line longer than
  // kMaxChunkSizeLine, one without a size or with anything but blanks and extensions after it,
  // a size too large to count, and chunk data longer than its size.
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Read(void* Buffer, int64_t Count) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // The last chunk and the line after it have been seen; the reader may stop reading.
  bool IsCompleted() const { return FIsCompleted; }

 private:
  int64_t ReadSizeLine(const uint8_t* ABuffer, int64_t AOffset, int64_t ACount);
  int64_t ReadChunkData(const uint8_t* ABuffer, int64_t AOffset, int64_t ACount);
  void AddSizeLineBytes(const uint8_t* ABuffer, int64_t AOffset, int64_t AEnd);
  void AddSizeDigit(char ADigit);
  void StartChunk();

  // Where in the chunk-size line the bytes arriving are: a split inside an extension cannot add
  // digits to the size.
  enum class TSizeLinePart { kDigits, kAfterDigits, kExtensions, kLineEnd };

  // Hex digits of the chunk-size line collected so far, without leading zeros.
  std::string FChunkSizeStr;
  bool FHasSizeDigit = false;
  TSizeLinePart FSizeLinePart = TSizeLinePart::kDigits;
  // The CR after the current chunk's data has been seen.
  bool FIsDataLineEndCR = false;
  int FSizeLineLength = 0;
  bool FIsReadChunk = false;
  int64_t FChunkSize = 0;
  int64_t FChunkWritten = 0;
  bool FIsCompleted = false;
  TStream* FDestination;
  int64_t FTotalWritten = 0;
};

}  // namespace tarvik
