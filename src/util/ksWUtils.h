// The boundary to the operating system: text conversion between the 8-bit (ANSI) and the wide
// form, UTF-16 code unit arithmetic over UTF-8 text, and file times.
//
// Text is UTF-8 everywhere and the system's ANSI code page is UTF-8, so the ANSI/wide
// conversions are identities. Rules that count or store UTF-16 code units use the helpers
// below, which work from the UTF-8 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"

namespace tarvik {

std::string AnsiFromWide(const std::string& AText);
std::string WideFromAnsi(const std::string& AText);
// A zero-terminated array of 8-bit characters; a null pointer gives an empty text.
std::string WideFromAnsi(const char* AText);

// The code point stored as U+FFFD when a byte sequence is not well-formed UTF-8.
constexpr char32_t kReplacementCodePoint = 0xFFFD;

// Decodes the well-formed UTF-8 sequence that starts at AText[AIndex]. Returns its length in
// bytes (1 to 4) and stores the code point, or returns 0 when the bytes there are not a
// well-formed sequence (a stray continuation byte, a cut or overlong sequence, a surrogate or
// a value above U+10FFFF).
int DecodeUtf8Char(std::string_view AText, size_t AIndex, char32_t& ACodePoint);
// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF append U+FFFD.
void AppendUtf8Char(std::string& ADest, char32_t ACodePoint);

// The number of UTF-16 code units the text would have: 2 for a code point above U+FFFF, 1 for
// every other code point and 1 for every byte that is not part of a well-formed sequence.
size_t Utf16Length(std::string_view AText);
// The byte length of the longest prefix of the text with at most AUnits UTF-16 code units
// that does not cut a well-formed sequence.
size_t Utf8PrefixForUtf16Units(std::string_view AText, size_t AUnits);
// Conversion between UTF-8 and UTF-16; a byte that is not part of a well-formed sequence, and
// an unpaired surrogate, become U+FFFD.
std::u16string Utf16FromUtf8(std::string_view AText);
std::string Utf8FromUtf16(std::u16string_view AText);

// A platform file time: 100-nanosecond ticks since 1 January 1601, UTC.
using TFileTimeTicks = uint64_t;

// The file time in local time; 0 when it lies outside what a date-time can hold.
TDateTime FileTimeToLocalDateTime(TFileTimeTicks AFileTime);
// Sets the file's access and modification times to the local date-time (Linux has no settable
// creation time). The file is created when missing; a file that cannot be opened for writing
// is left as it is.
void SetLocalFileTime(const std::string& AFileName, TDateTime ALocalDateTime);

}  // namespace tarvik
