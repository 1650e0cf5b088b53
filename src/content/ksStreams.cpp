/*
 * Implements three byte streams. TksMultiStream reads its parts in sequence as one stream.
 * TksBoundedStream forwards writes until a byte limit is reached. TksChunkedStream is a state
 * machine that decodes the chunked transfer coding. Write alternates between parsing a chunk-size
 * line (ReadSizeLine, AddSizeLineBytes, AddSizeDigit) and copying chunk data (ReadChunkData);
 * StartChunk switches from the first to the second. All parsing state lives in members, so a line
 * or chunk split across Write calls continues where the previous call stopped. The write-only
 * streams accept only a seek to their current end.
 */
#include "content/ksStreams.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/SysUtils.h"

namespace tarvik {

namespace {

constexpr const char* SksInvalidStreamOperation = "Invalid Stream operation";
constexpr const char* SksChunkSizeLineTooLong = "Chunk size line too long";
constexpr const char* SksChunkSizeTooLarge = "Chunk size too large";
constexpr const char* SksChunkSizeMissing = "Chunk size line without a size";
constexpr const char* SksChunkSizeMalformed = "Chunk size line malformed";
constexpr const char* SksChunkTooLong = "Chunk data longer than its size";
// Formatted with the limit, so the message names how many bytes were allowed.
constexpr const char* SksStreamLimitPassed = "More than %lld bytes were written";

// A size of more hex digits than this does not fit a 64-bit count.
constexpr size_t kMaxChunkSizeDigits = 15;

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Called only with characters IsHexDigit accepted, so the three ranges cover every case: for
// example 'b' gives 11 and 'B' gives 11.
int HexValue(char c) {
  if (c <= '9') return c - '0';
  if (c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

}  // namespace

// --- TksMultiStream ---

TksMultiStream::~TksMultiStream() {
  while (!FList.empty()) FList.pop_back();
}

void TksMultiStream::AddStream(std::unique_ptr<TStream> AStream) {
  FList.push_back(std::move(AStream));
}

// Asked of every part on each call, so a part that grows or shrinks changes the total at once.
int64_t TksMultiStream::Size() {
  int64_t total = 0;
  for (const auto& part : FList) total += part->Size();
  return total;
}

// partStart is where the current part begins in the combined stream; only a part holding FPosition
// is read, at the offset FPosition - partStart. For parts of 3 and 5 bytes, position 2 and Count
// 4, the first part yields 1 byte, which moves FPosition to 3, and the second part is then read
// from 0 for 3 bytes.
int64_t TksMultiStream::Read(void* Buffer, int64_t Count) {
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t result = 0;
  int64_t partStart = 0;
  for (const auto& part : FList) {
    if (result >= Count) break;
    const int64_t partSize = part->Size();
    if (FPosition < partStart + partSize) {
      part->SetPosition(FPosition - partStart);
      const int64_t read = part->Read(out + result, Count - result);
      if (read > 0) {
        FPosition += read;
        result += read;
      }
    }
    partStart += partSize;
  }
  return result;
}

// A soBeginning seek keeps Offset as the target. With a total size of 8, Seek(-3, soEnd) gives 5
// and Seek(20, soBeginning) gives 8.
int64_t TksMultiStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  const int64_t size = Size();
  int64_t target = Offset;
  if (Origin == TSeekOrigin::soCurrent) target = FPosition + Offset;
  if (Origin == TSeekOrigin::soEnd) target = size + Offset;
  FPosition = std::clamp<int64_t>(target, 0, size);
  return FPosition;
}

// --- TksBoundedStream ---

TksBoundedStream::TksBoundedStream(TStream& ADestination, int64_t ALimit)
    : FDestination(ADestination), FLimit(ALimit) {}

int64_t TksBoundedStream::Write(const void* Buffer, int64_t Count) {
  // Compared as a difference so that FPassed + Count cannot overflow. With limit 10 and 8 passed,
  // a write of 3 throws before anything reaches the destination, while a write of 2 passes and
  // leaves no room for any further nonzero write.
  if (Count > FLimit - FPassed)
    throw EksStreamLimitError(Format(SksStreamLimitPassed, static_cast<long long>(FLimit)));
  FDestination.WriteBuffer(Buffer, Count);
  FPassed += Count;
  return Count;
}

int64_t TksBoundedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // soEnd is treated like soCurrent, because the end is FPassed; Seek(0, soCurrent) therefore
  // reports the bytes passed.
  const int64_t target = Origin == TSeekOrigin::soBeginning ? Offset : FPassed + Offset;
  if (target != FPassed) throw EksStreamError(SksInvalidStreamOperation);
  return target;
}

// --- TksChunkedStream ---

TksChunkedStream::TksChunkedStream(TStream* ADestination) : FDestination(ADestination) {
  assert(ADestination != nullptr);
}

int64_t TksChunkedStream::Write(const void* Buffer, int64_t Count) {
  // Counts every input byte, including those after the last chunk, which the loop leaves
  // unprocessed once FIsCompleted is set.
  FTotalWritten += Count;
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  int64_t offset = 0;
  while (offset < Count && !FIsCompleted) {
    offset =
        FIsReadChunk ? ReadChunkData(bytes, offset, Count) : ReadSizeLine(bytes, offset, Count);
  }
  return Count;
}

// The line's bytes up to the LF go to the parser; the CR before the LF is checked there. Without
// an LF, every byte is taken and the line continues in the next Write.
int64_t TksChunkedStream::ReadSizeLine(const uint8_t* ABuffer, int64_t AOffset, int64_t ACount) {
  const auto* lf =
      static_cast<const uint8_t*>(std::memchr(ABuffer + AOffset, '\n', ACount - AOffset));
  const int64_t lineEnd = lf ? lf - ABuffer : ACount;
  AddSizeLineBytes(ABuffer, AOffset, lineEnd);
  if (!lf) return ACount;
  StartChunk();
  return lineEnd + 1;
}

// RFC 9112 section 7.1: chunk-size [ BWS ";" chunk-ext ] CRLF. A line that is not of that form
// is not the chunked coding, and taking whatever digits it has would cut the body short.
void TksChunkedStream::AddSizeLineBytes(const uint8_t* ABuffer, int64_t AOffset, int64_t AEnd) {
  // The running FSizeLineLength makes the limit hold across splits, and the subtraction form
  // avoids overflow.
  if (AEnd - AOffset > kMaxChunkSizeLine - FSizeLineLength)
    throw EksStreamError(SksChunkSizeLineTooLong);
  FSizeLineLength += static_cast<int>(AEnd - AOffset);
  for (int64_t i = AOffset; i < AEnd; ++i) {
    const uint8_t c = ABuffer[i];
    switch (FSizeLinePart) {
      case TSizeLinePart::kDigits:
        if (IsHexDigit(c)) {
          AddSizeDigit(static_cast<char>(c));
          continue;
        }
        // A line that begins with anything other than a hex digit, such as ";ext" or a bare CR,
        // has no size.
        if (!FHasSizeDigit) throw EksStreamError(SksChunkSizeMissing);
        FSizeLinePart = TSizeLinePart::kAfterDigits;
        [[fallthrough]];
      case TSizeLinePart::kAfterDigits:
        if (c == ' ' || c == '\t') continue;
        if (c == ';') {
          // Extensions are skipped whatever they hold.
          FSizeLinePart = TSizeLinePart::kExtensions;
          continue;
        }
        // For "1A x\r" the x throws here, because only blanks, an extension or the CR may follow
        // the digits.
        if (c != '\r') throw EksStreamError(SksChunkSizeMalformed);
        FSizeLinePart = TSizeLinePart::kLineEnd;
        continue;
      case TSizeLinePart::kExtensions:
        // Everything up to the CR is ignored here, hex digits included, so an extension can never
        // add to the size.
        if (c == '\r') FSizeLinePart = TSizeLinePart::kLineEnd;
        continue;
      case TSizeLinePart::kLineEnd:
        // Only the LF may follow the CR, and the LF ends the line before it gets here.
        throw EksStreamError(SksChunkSizeMalformed);
    }
  }
}

// "0010" keeps "10". "000" keeps nothing but sets FHasSizeDigit, which gives a size of 0, the last
// chunk.
void TksChunkedStream::AddSizeDigit(char ADigit) {
  FHasSizeDigit = true;
  // Leading zeros carry no value and must not count against the digit limit.
  if (FChunkSizeStr.empty() && ADigit == '0') return;
  if (FChunkSizeStr.size() >= kMaxChunkSizeDigits) throw EksStreamError(SksChunkSizeTooLarge);
  FChunkSizeStr.push_back(ADigit);
}

void TksChunkedStream::StartChunk() {
  // Reached with no digit when the line was only an LF, since no byte of it went through
  // AddSizeLineBytes.
  if (!FHasSizeDigit) throw EksStreamError(SksChunkSizeMissing);
  FChunkSize = 0;
  // "1a" gives 1*16 + 10 = 26. Fifteen digits at most keeps the value below 2^60.
  for (char c : FChunkSizeStr) FChunkSize = FChunkSize * 16 + HexValue(c);
  // Resets every piece of per-line state so the next size line starts clean after this chunk.
  FChunkSizeStr.clear();
  FHasSizeDigit = false;
  FSizeLinePart = TSizeLinePart::kDigits;
  FSizeLineLength = 0;
  FChunkWritten = 0;
  FIsDataLineEndCR = false;
  FIsReadChunk = true;
}

int64_t TksChunkedStream::ReadChunkData(const uint8_t* ABuffer, int64_t AOffset, int64_t ACount) {
  if (FChunkWritten < FChunkSize) {
    const int64_t part = std::min(FChunkSize - FChunkWritten, ACount - AOffset);
    FDestination->WriteBuffer(ABuffer + AOffset, part);
    FChunkWritten += part;
    AOffset += part;
    if (FChunkWritten < FChunkSize) return AOffset;
  }
  // After this point, FIsCompleted makes Write ignore any remaining input bytes.
  if (FChunkSize == 0) {
    // After the last chunk, the end of the first line after it.
    const auto* lf =
        static_cast<const uint8_t*>(std::memchr(ABuffer + AOffset, '\n', ACount - AOffset));
    if (!lf) return ACount;
    FIsCompleted = true;
    FIsReadChunk = false;
    return lf - ABuffer + 1;
  }
  // The data ends with CR LF (or a bare LF) and nothing else: more bytes there mean a chunk
  // longer than its size, whose excess would otherwise vanish unnoticed.
  for (; AOffset < ACount; ++AOffset) {
    const uint8_t c = ABuffer[AOffset];
    if (c == '\n') {
      FIsReadChunk = false;
      return AOffset + 1;
    }
    // "abc" with size 3 followed by "\r\r\n" throws at the second CR; so does any byte other than
    // CR or LF.
    if (c != '\r' || FIsDataLineEndCR) throw EksStreamError(SksChunkTooLong);
    FIsDataLineEndCR = true;
  }
  return ACount;
}

int64_t TksChunkedStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // Same rule as TksBoundedStream::Seek, measured in encoded input bytes, not payload bytes.
  const int64_t target = Origin == TSeekOrigin::soBeginning ? Offset : FTotalWritten + Offset;
  if (target != FTotalWritten) throw EksStreamError(SksInvalidStreamOperation);
  return target;
}

}  // namespace tarvik
