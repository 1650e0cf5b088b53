// The gzip decoding stream and the error texts of compressed-content decoding.
#include "content/ksZLibStreams.h"

#include <algorithm>
#include <cstring>

namespace tarvik {

namespace {

// Pairs an error code with its fixed text.
struct ZLibErrorText {
  int Code;
  const char* Message;
};

// Searched linearly by ZLibErrorMessage.
constexpr ZLibErrorText kZLibErrorTexts[] = {
    {zeOldInputNotProcessed, "Old input was not completely processed"},
    {zeInvalidStreamOperation, "Invalid Stream operation"},
    {zeInvalidCrc, "Uncompressing error - invalid crc"},
    {zeInvalidDataSize, "Uncompressing error - invalid data size"},
    {zeBitBufferNotAligned, "Bit buffer is not byte aligned"},
    {zeArgumentOutOfRange, "Argument out of range"},
    {zeUnknownError, "Unknown error"},
    {zeStaticTreeLengthIllegal, "Static tree length illegal"},
    {zeWindowIsFull, "Window is full"},
    {zeInvalidOperation, "Invalid operation"},
    {zeHeaderChecksumIllegal, "Header checksum illegal"},
    {zeCompressionMethodUnknown, "Compression Method unknown"},
    {zeIllegalRepLengthCode, "Illegal rep length code"},
    {zeIllegalRepDistCode, "Illegal rep dist code"},
    {zeInflaterUnknownMode, "Inflater unknown mode"},
    {zeAdlerChecksumMismatch, "Adler chksum doesn't match"},
    {zeUnknownBlockType, "Unknown block type "},
    {zeBrokenUncompressedBlock, "Broken uncompressed block"},
    {zeNeedDictionary, "Need a dictionary"},
};

// RFC 1952 section 2.3.1: FLG bits.
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;

// ID1, ID2, CM, FLG, MTIME (4), XFL, OS.
constexpr int kFixedHeaderLength = 10;
// FLG is the fourth byte of the fixed header, after ID1, ID2 and CM.
constexpr int kFlagsOffset = 3;

// CRC32 and ISIZE.
constexpr int kTrailerLength = 8;

// Decoded bytes go to the destination in pieces of at most this size.
constexpr size_t kOutputPieceSize = 16384;

// The decoder counts its input in int; larger writes are fed to it in pieces.
constexpr int64_t kMaxInputPiece = int64_t{1} << 30;

// gzip stores numbers least significant byte first: the bytes 0x78 0x56 0x34 0x12 give 0x12345678.
uint32_t ReadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

const char* ZLibErrorMessage(int code) {
  for (const ZLibErrorText& text : kZLibErrorTexts) {
    if (text.Code == code) return text.Message;
  }
  // A code missing from the table gets the same text as zeUnknownError.
  return "Unknown error";
}

void RaiseZLibError(int code) {
  throw EksZLibError(ZLibErrorMessage(code), code);
}

// ---- TksGZipHeaderReader ----

int64_t TksGZipHeaderReader::Consume(const uint8_t* AData, int64_t ACount) {
  // Walks the header parts in order. Each case returns early when the range ends mid-part, so the
  // next call resumes in the same part, with the partial field bytes kept in FField. Example: a
  // fixed header split 4 + 6 returns 4 from the first call; the second call completes it and reads
  // the flags.
  int64_t used = 0;
  while (FPart != TPart::Done) {
    switch (FPart) {
      case TPart::Fixed:
        if (!CollectField(AData, ACount, used, kFixedHeaderLength)) return used;
        // The flags are read only after the whole fixed header is in; IsPresent then chooses which
        // optional parts follow.
        FFlags = FField[kFlagsOffset];
        break;
      case TPart::ExtraLength:
        if (!CollectField(AData, ACount, used, 2)) return used;
        // XLEN is two bytes, little-endian.
        FExtraRemaining = FField[0] | FField[1] << 8;
        break;
      case TPart::Extra: {
        // The extra field is skipped, not stored; FExtraRemaining carries the count across writes.
        const int64_t skipped = std::min(FExtraRemaining, ACount - used);
        used += skipped;
        FExtraRemaining -= skipped;
        if (FExtraRemaining > 0) return used;
        break;
      }
      case TPart::Name:
      case TPart::Comment: {
        // The name and comment are zero-terminated with no length limit; while no zero appears,
        // the whole range is consumed.
        const void* zero = std::memchr(AData + used, 0, static_cast<size_t>(ACount - used));
        if (!zero) return ACount;
        // Moves to the byte after the terminating zero.
        used = static_cast<const uint8_t*>(zero) - AData + 1;
        break;
      }
      case TPart::HeaderCrc:
        if (!CollectField(AData, ACount, used, 2)) return used;
        break;
      case TPart::Done:
        break;
    }
    // Reached only when a part is complete. The loop ends at Done, and the returned count marks
    // where the DEFLATE data begins.
    EnterNextPart();
  }
  return used;
}

// Gathers a fixed-length field across writes; true once all ALength bytes are in FField.
bool TksGZipHeaderReader::CollectField(const uint8_t* AData, int64_t ACount, int64_t& AUsed,
                                       int ALength) {
  // Capped by both the bytes the field still needs and the input left; this can be 0 when the
  // input is used up, which returns false.
  const int64_t taken = std::min<int64_t>(ALength - FFieldLength, ACount - AUsed);
  std::memcpy(FField.data() + FFieldLength, AData + AUsed, static_cast<size_t>(taken));
  FFieldLength += static_cast<int>(taken);
  AUsed += taken;
  return FFieldLength == ALength;
}

// Steps through the enumerators in declaration order. Done is always present, so the loop ends.
// FFieldLength is reset so the next field starts empty.
void TksGZipHeaderReader::EnterNextPart() {
  do {
    FPart = static_cast<TPart>(static_cast<int>(FPart) + 1);
  } while (!IsPresent(FPart));
  FFieldLength = 0;
}

bool TksGZipHeaderReader::IsPresent(TPart APart) const {
  switch (APart) {
    case TPart::ExtraLength:
    case TPart::Extra:
      // One flag bit, FEXTRA, governs both the length and the data.
      return FFlags & kFlagExtra;
    case TPart::Name:
      return FFlags & kFlagName;
    case TPart::Comment:
      return FFlags & kFlagComment;
    case TPart::HeaderCrc:
      return FFlags & kFlagHeaderCrc;
    case TPart::Fixed:
    case TPart::Done:
      return true;
  }
  return true;
}

// ---- TksGZipInflateStream ----

TksGZipInflateStream::TksGZipInflateStream(TStream& ADestination)
    : FDestination(&ADestination), FOutput(kOutputPieceSize) {}

// Data moves from header to DEFLATE content to trailer, and one buffer may hold parts of all
// three. FTotalWritten counts every byte, including ignored ones, so that Seek agrees with it.
int64_t TksGZipInflateStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  FTotalWritten += Count;
  if (FIsTrailerVerified) return Count;

  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  int64_t start = 0;
  if (!FIsContent) {
    start = FHeader.Consume(bytes, Count);
    // While the header is incomplete, every byte written belonged to it.
    if (!FHeader.IsDone()) return Count;
    FIsContent = true;
  }
  // DecodeContent returns where the DEFLATE data ended, so the rest of the same buffer starts the
  // trailer.
  if (!FIsTrailer) start = DecodeContent(bytes, start, Count);
  if (FIsTrailer) CollectTrailer(bytes + start, Count - start);
  return Count;
}

// Position and size are both FTotalWritten, so soEnd resolves like soCurrent. For example, after 5
// bytes, Seek(0, soCurrent) returns 5, while Seek(0, soBeginning) raises.
int64_t TksGZipInflateStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning:
      target = Offset;
      break;
    case TSeekOrigin::soCurrent:
    case TSeekOrigin::soEnd:
      target = FTotalWritten + Offset;
      break;
  }
  if (target != FTotalWritten) RaiseZLibError(zeInvalidStreamOperation);
  return target;
}

// Input is fed without copying, in pieces of at most 2^30 bytes. InflateInput drains each piece
// first, because SetInput raises while unread bytes remain.
int64_t TksGZipInflateStream::DecodeContent(const uint8_t* ABuffer, int64_t AStart,
                                            int64_t ACount) {
  while (AStart < ACount && !FInflater.IsFinished()) {
    const int piece = static_cast<int>(std::min(ACount - AStart, kMaxInputPiece));
    FInflater.SetInput({ABuffer + AStart, static_cast<size_t>(piece)}, 0, piece);
    InflateInput();
    // Advances by the bytes the inflater consumed. Example: for a piece of 100 that ends the data
    // with 12 unread, AStart moves 88, to the trailer's first byte.
    AStart += piece - FInflater.RemainingInput();
  }
  FIsTrailer = FInflater.IsFinished();
  return AStart;
}

// Each round fills up to 16384 bytes of FOutput and passes them on, updating the CRC and length,
// until the input is drained or the data ends.
void TksGZipInflateStream::InflateInput() {
  while (!FInflater.IsNeedingInput() && !FInflater.IsFinished()) {
    const int produced = FInflater.Inflate(FOutput);
    if (produced > 0) {
      FDestination->WriteBuffer(FOutput.data(), produced);
      FFileCrc.Update(FOutput.data(), produced);
      // uint32 wraparound gives the length modulo 2^32 that ISIZE holds.
      FFileSize += static_cast<uint32_t>(produced);
    }
    // Nothing here supplies a dictionary, so a request for one ends decoding.
    if (FInflater.IsNeedingDictionary()) RaiseZLibError(zeNeedDictionary);
  }
}

// Bytes after the eight trailer bytes belong to no member we decode and are dropped.
void TksGZipInflateStream::CollectTrailer(const uint8_t* ABuffer, int64_t ACount) {
  const int64_t taken = std::min<int64_t>(kTrailerLength - FRawDataLength, ACount);
  std::memcpy(FRawData.data() + FRawDataLength, ABuffer, static_cast<size_t>(taken));
  FRawDataLength += static_cast<int>(taken);
  // Verification runs once, when the eighth byte arrives.
  if (FRawDataLength == kTrailerLength) VerifyTrailer();
}

// Both values are compared as 32-bit numbers: ISIZE is the length modulo 2^32 (RFC 1952).
void TksGZipInflateStream::VerifyTrailer() {
  // The CRC is checked first, then the size; either mismatch raises and leaves FIsTrailerVerified
  // false.
  if (ReadLittleEndian32(FRawData.data()) != FFileCrc.Value()) RaiseZLibError(zeInvalidCrc);
  if (ReadLittleEndian32(FRawData.data() + 4) != FFileSize) RaiseZLibError(zeInvalidDataSize);
  // From here on, Write ignores every byte it is given.
  FIsTrailerVerified = true;
}

}  // namespace tarvik
