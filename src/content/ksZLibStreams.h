// Decoding of gzip-compressed content: the gzip member framing, the raw DEFLATE decoder behind
// it and the checksums both need.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

struct z_stream_s;

namespace tarvik {

// The codes of everything that can go wrong while decoding; each has one fixed text
// (ZLibErrorMessage). Codes the zlib-based decoder cannot produce keep their place so that a code
// means the same thing wherever it is shown.
enum TksZLibErrorCode : int {
  zeOldInputNotProcessed = -101,
  zeInvalidStreamOperation = -102,
  zeInvalidCrc = -103,
  zeInvalidDataSize = -104,
  zeBitBufferNotAligned = -105,
  zeArgumentOutOfRange = -106,
  zeUnknownError = -110,
  zeStaticTreeLengthIllegal = -111,
  zeWindowIsFull = -112,
  zeInvalidOperation = -113,
  zeHeaderChecksumIllegal = -114,
  zeCompressionMethodUnknown = -115,
  zeIllegalRepLengthCode = -116,
  zeIllegalRepDistCode = -117,
  zeInflaterUnknownMode = -118,
  zeAdlerChecksumMismatch = -119,
  zeUnknownBlockType = -120,
  zeBrokenUncompressedBlock = -121,
  zeNeedDictionary = -122,
};

// The fixed text of a code; "Unknown error" for a number that is not one of ours.
const char* ZLibErrorMessage(int code);

class EksZLibError : public Exception {
 public:
  EksZLibError(std::string message, int errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// Raises EksZLibError with the code's fixed text.
[[noreturn]] void RaiseZLibError(int code);

// A running checksum over bytes; Value is always the finished checksum of every byte added since
// the last Reset.
class TksCheckSum {
 public:
  virtual ~TksCheckSum() = default;
  uint32_t Value() const { return FValue; }
  virtual void Reset() = 0;
  virtual void Update(uint8_t AValue) = 0;
  virtual void Update(const void* ABuffer, int64_t ALen) = 0;

 protected:
  uint32_t FValue = 0;
};

// CRC-32 of RFC 1952 (ISO 3309 polynomial, reflected bits); 0 after Reset.
class TksCrc32 : public TksCheckSum {
 public:
  TksCrc32() { TksCrc32::Reset(); }
  void Reset() override { FValue = 0; }
  void Update(uint8_t AValue) override;
  void Update(const void* ABuffer, int64_t ALen) override;
};

// Adler-32 of RFC 1950 (modulus 65521); 1 after Reset.
class TksAdler32 : public TksCheckSum {
 public:
  TksAdler32() { TksAdler32::Reset(); }
  void Reset() override { FValue = 1; }
  void Update(uint8_t AValue) override;
  void Update(const void* ABuffer, int64_t ALen) override;
};

// A DEFLATE decoder (RFC 1951, 32 KiB window) over zlib's inflate. In the bare mode (ANoHeader
// true) it reads DEFLATE blocks alone; otherwise it expects the zlib wrapper of RFC 1950 around
// them. Input ranges are not copied: the caller keeps each buffer alive until IsNeedingInput.
class TksInflater {
 public:
  TksInflater() : TksInflater(false) {}
  explicit TksInflater(bool ANoHeader);
  ~TksInflater();
  TksInflater(const TksInflater&) = delete;
  TksInflater& operator=(const TksInflater&) = delete;

  // Hands over ABuffer[AOffset, AOffset + ALen). Raises zeOldInputNotProcessed while bytes of
  // the previous range are unread, zeArgumentOutOfRange for a range outside ABuffer.
  void SetInput(std::span<const uint8_t> ABuffer, int AOffset, int ALen);
  // Decodes up to ALen bytes into ABuffer from AOffset on and returns how many were produced;
  // 0 when nothing more can be produced from the input given.
  int Inflate(std::span<uint8_t> ABuffer, int AOffset, int ALen);
  int Inflate(std::span<uint8_t> ABuffer);
  // Every input byte has been taken and no decoded byte is waiting to be taken out.
  bool IsNeedingInput() const;
  int RemainingInput() const;
  // The final block has been decoded (in the wrapped mode, its checksum verified) and every
  // decoded byte taken out.
  bool IsFinished() const { return FFinished; }
  bool IsNeedingDictionary() const { return FNeedingDictionary; }
  void SetDictionary(std::span<const uint8_t> ABuffer, int AOffset, int ALen);
  int64_t TotalIn() const;
  int64_t TotalOut() const;
  // Adler-32 of the bytes produced; while a dictionary is awaited, the identifier of the one
  // the wrapper announced.
  uint32_t Adler() const;
  void Reset();

 private:
  std::unique_ptr<z_stream_s> FStream;
  bool FNoHeader;
  TksAdler32 FAdler;
  bool FFinished = false;
  bool FNeedingDictionary = false;
  // The last call filled all the space it was given, so zlib may hold more output.
  bool FOutputPending = false;
  // A malformation found after some bytes were decoded; raised on the next call so that those
  // bytes reach the caller first.
  int FPendingError = 0;
};

// Reads a gzip member header (RFC 1952 section 2.3) from bytes pushed in any split. Only the
// flag byte and the extra field's length are kept: the header's other fields, including its
// CRC-16, are skipped unchecked.
class TksGZipHeaderReader {
 public:
  // Consumes header bytes from the start of the range; returns how many belonged to the
  // header (all of them until the header is complete).
  int64_t Consume(const uint8_t* AData, int64_t ACount);
  bool IsDone() const { return FPart == TPart::Done; }

 private:
  // The parts in their order in the header; absent optional parts are passed over.
  enum class TPart { Fixed, ExtraLength, Extra, Name, Comment, HeaderCrc, Done };
  bool CollectField(const uint8_t* AData, int64_t ACount, int64_t& AUsed, int ALength);
  void EnterNextPart();
  bool IsPresent(TPart APart) const;

  TPart FPart = TPart::Fixed;
  uint8_t FFlags = 0;
  std::array<uint8_t, 10> FField{};
  int FFieldLength = 0;
  int64_t FExtraRemaining = 0;
};

// A write-only stream that decodes the gzip member written into it and passes the decoded bytes
// to the destination as they come. Position and size are the count of compressed bytes written.
// Bytes after the first member are ignored, as HTTP clients do with content coding "gzip".
class TksGZipInflateStream : public TStream {
 public:
  explicit TksGZipInflateStream(TStream& ADestination);

  // Accepts all Count bytes or raises EksZLibError; decoded bytes reach the destination first.
  int64_t Write(const void* Buffer, int64_t Count) override;
  // Nothing can be read back.
  int64_t Read(void* Buffer, int64_t Count) override { return 0; }
  // Only the current end is a valid target; anything else raises zeInvalidStreamOperation.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

  // The member's trailer arrived and matched the decoded bytes. False after a cut-off input,
  // which raises nothing: callers that must know the content is whole ask here.
  bool IsTrailerVerified() const { return FIsTrailerVerified; }

 private:
  // Decodes from Buffer[AStart, ACount); returns the offset of the first byte after the DEFLATE
  // data (ACount while the data goes on).
  int64_t DecodeContent(const uint8_t* ABuffer, int64_t AStart, int64_t ACount);
  void InflateInput();
  void CollectTrailer(const uint8_t* ABuffer, int64_t ACount);
  void VerifyTrailer();

  TksInflater FInflater{true};
  TStream* FDestination;
  TksCrc32 FFileCrc;
  // Decoded length modulo 2^32, as ISIZE counts it.
  uint32_t FFileSize = 0;
  // The trailer's eight bytes as they arrive.
  std::array<uint8_t, 8> FRawData{};
  int FRawDataLength = 0;
  bool FIsContent = false;
  bool FIsTrailer = false;
  bool FIsTrailerVerified = false;
  int64_t FTotalWritten = 0;
  TksGZipHeaderReader FHeader;
  std::vector<uint8_t> FOutput;
};

}  // namespace tarvik
