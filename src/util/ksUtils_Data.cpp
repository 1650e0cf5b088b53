// The raw data block and the error list.
#include <algorithm>
#include <cstring>
#include <limits>

#include "util/ksUtils.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// Written for each character or byte outside US-ASCII, by FromString and ToString alike.
constexpr char kUnmappableAsciiChar = '?';

}  // namespace

void TksBinaryData::Allocate(int32_t ASize) {
  FData.reset();
  FDataSize = std::max(ASize, 0);
  // Contents stay uninitialized; a negative or zero size leaves no buffer at all, so Data() is
  // then null.
  if (FDataSize > 0) FData = std::make_unique_for_overwrite<uint8_t[]>(FDataSize);
}

void TksBinaryData::Reduce(int32_t ANewSize) {
  // Only the recorded size shrinks; the buffer keeps its full allocation until the next Allocate.
  if (ANewSize < FDataSize) FDataSize = std::max(ANewSize, 0);
}

void TksBinaryData::AssignBytes(const void* ABytes, size_t ACount) {
  // DataSize is an int32_t, so a count it cannot hold is refused before anything is allocated.
  if (ACount > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EStreamError("Data too large for a binary data block");
  Allocate(static_cast<int32_t>(ACount));
  if (ACount > 0) std::memcpy(FData.get(), ABytes, ACount);
}

void TksBinaryData::FromStream(TStream& ASource) {
  // A position past the end gives a negative count, which is then clamped to an empty block.
  const int64_t count = ASource.Size() - ASource.Position();
  if (count > std::numeric_limits<int32_t>::max())
    throw EStreamError("Data too large for a binary data block");
  Allocate(static_cast<int32_t>(std::max<int64_t>(count, 0)));
  if (FDataSize > 0) ASource.ReadBuffer(FData.get(), FDataSize);
}

void TksBinaryData::FromString(const std::string& ASource) {
  std::string ascii;
  ascii.reserve(ASource.size());
  size_t i = 0;
  while (i < ASource.size()) {
    char32_t c;
    // A character taking one byte is kept as it is and a longer one becomes a single "?"; a length
    // of zero or less still advances one byte, so the loop always ends.
    const int length = DecodeUtf8Char(ASource, i, c);
    ascii += (length == 1) ? static_cast<char>(c) : kUnmappableAsciiChar;
    i += length > 0 ? length : 1;
  }
  AssignBytes(ascii.data(), ascii.size());
}

void TksBinaryData::FromWideString(const std::string& ASource) {
  const std::u16string units = Utf16FromUtf8(ASource);
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t unit : units) {
    // Low byte first: the unit U+00E9 becomes the bytes E9 00.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  AssignBytes(bytes.data(), bytes.size());
}

void TksBinaryData::FromStrings(const TStrings& ASource) {
  std::string text;
  for (int i = 0; i < ASource.Count(); ++i) {
    // Separators go only between lines, so the lines "a" and "b" give the four bytes a CR LF b.
    if (i > 0) text += "\r\n";
    text += AnsiFromWide(ASource[i]);
  }
  AssignBytes(text.data(), text.size());
}

void TksBinaryData::ToStream(TStream& ADestination) const {
  if (FDataSize > 0) ADestination.WriteBuffer(FData.get(), FDataSize);
}

std::string TksBinaryData::ToString() const {
  std::string text(FDataSize, '\0');
  for (int32_t i = 0; i < FDataSize; ++i)
    text[i] = FData[i] < 0x80 ? static_cast<char>(FData[i]) : kUnmappableAsciiChar;
  return text;
}

void TksBinaryData::ToStrings(TStrings& ADestination) const {
  // The destination is cleared first, so it holds only the block's lines afterwards.
  ADestination.Clear();
  AddTextLines(ADestination, ToString());
}

std::string TksBinaryData::ToWideString() const {
  // An odd last byte is dropped: a 5-byte block gives 2 units.
  std::u16string units(FDataSize / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(FData[2 * i] | (FData[2 * i + 1] << 8));
  // Only one zero unit is removed, so a block ending in two zero units keeps one.
  if (!units.empty() && units.back() == u'\0') units.pop_back();
  return Utf8FromUtf16(units);
}

void TksErrorList::AddError(const std::string& AError, int32_t AErrorCode) {
  // The code is stored as the item's object, which GetErrorCodes casts back to int32_t.
  FList.AddObject(AError, AErrorCode);
}

}  // namespace tarvik
