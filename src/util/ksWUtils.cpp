/*
 * Converts text between UTF-8 and UTF-16, and moves file times between the platform's tick count
 * and local date-times. Every walk over UTF-8 text here goes through DecodeUtf8Char, and each
 * caller steps past a byte it rejects one at a time, so such a byte counts as, or becomes, one
 * UTF-16 unit. AppendUtf8Char is the one encoder, used on the way from UTF-16 back to UTF-8. The
 * 8-bit and wide functions return the text unchanged. The file-time functions keep no state and
 * pass through UTC: ticks are scaled to days and shifted onto the date-time origin before
 * UTCToLocal, and the reverse goes through LocalToUTC and Unix seconds.
 */
#include "util/ksWUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

namespace tarvik {

namespace {

// A continuation byte has the bit pattern 10xxxxxx, so masking the top two bits and comparing with
// 0x80 tests exactly that.
bool IsContinuationByte(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Days from 1 January 1601 (the file time origin) to 30 December 1899.
constexpr double kFileTimeDateDelta = 109205.0;
// 100-nanosecond ticks in one day: 86,400 seconds times 10,000,000 ticks per second.
constexpr double kTicksPerDay = 864000000000.0;
// 31 December 9999, the last day a date-time holds, plus its whole day.
constexpr double kMaxDateTime = 2958466.0;

}  // namespace

std::string AnsiFromWide(const std::string& AText) {
  return AText;
}

std::string WideFromAnsi(const std::string& AText) {
  return AText;
}

std::string WideFromAnsi(const char* AText) {
  return AText ? std::string(AText) : std::string();
}

int DecodeUtf8Char(std::string_view AText, size_t AIndex, char32_t& ACodePoint) {
  if (AIndex >= AText.size()) return 0;
  const auto lead = static_cast<unsigned char>(AText[AIndex]);
  if (lead < 0x80) {
    ACodePoint = lead;
    return 1;
  }
  int length;
  char32_t value;
  char32_t minimum;
  // The lead byte fixes the length and supplies the top bits, and minimum is the smallest value
  // that needs this length, so a shorter form is rejected as overlong. For example, C3 A9 gives
  // length 2 and value 3, then (3 << 6) | 0x29 = 0xE9; C0 80 decodes to 0, which is below 0x80, so
  // the call returns 0.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // AIndex is below the size here, so the subtraction cannot wrap, and a sequence cut off by the
  // end of the text returns 0 before any byte past the end is read.
  if (AText.size() - AIndex < static_cast<size_t>(length)) return 0;
  for (int i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(AText[AIndex + i]);
    if (!IsContinuationByte(c)) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  ACodePoint = value;
  return length;
}

void AppendUtf8Char(std::string& ADest, char32_t ACodePoint) {
  if (ACodePoint > 0x10FFFF || (ACodePoint >= 0xD800 && ACodePoint <= 0xDFFF))
    ACodePoint = kReplacementCodePoint;
  // Each branch splits the value into 6-bit groups behind the lead prefix; U+20AC, for example,
  // becomes E2 82 AC.
  if (ACodePoint < 0x80) {
    ADest += static_cast<char>(ACodePoint);
  } else if (ACodePoint < 0x800) {
    ADest += static_cast<char>(0xC0 | (ACodePoint >> 6));
    ADest += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else if (ACodePoint < 0x10000) {
    ADest += static_cast<char>(0xE0 | (ACodePoint >> 12));
    ADest += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    ADest += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else {
    ADest += static_cast<char>(0xF0 | (ACodePoint >> 18));
    ADest += static_cast<char>(0x80 | ((ACodePoint >> 12) & 0x3F));
    ADest += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    ADest += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  }
}

size_t Utf16Length(std::string_view AText) {
  size_t units = 0;
  size_t i = 0;
  while (i < AText.size()) {
    char32_t c;
    const int length = DecodeUtf8Char(AText, i, c);
    // A rejected byte (length 0) still counts as one unit and advances by one byte, which matches
    // Utf16FromUtf8 turning that byte into one U+FFFD.
    units += length == 4 ? 2 : 1;
    i += length > 0 ? length : 1;
  }
  return units;
}

size_t Utf8PrefixForUtf16Units(std::string_view AText, size_t AUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < AText.size()) {
    char32_t c;
    const int length = DecodeUtf8Char(AText, i, c);
    const size_t charUnits = length == 4 ? 2 : 1;
    // The loop stops before a character that would exceed the limit, so a character that needs a
    // surrogate pair is never half counted. For 'a' followed by a 4-byte character and AUnits 2,
    // the check 1 + 2 > 2 stops the loop and the result is 1.
    if (units + charUnits > AUnits) break;
    units += charUnits;
    i += length > 0 ? length : 1;
  }
  return i;
}

std::u16string Utf16FromUtf8(std::string_view AText) {
  std::u16string result;
  // Each input byte yields at most one code unit (a 4-byte sequence yields two), so the byte count
  // is enough room.
  result.reserve(AText.size());
  size_t i = 0;
  while (i < AText.size()) {
    char32_t c;
    const int length = DecodeUtf8Char(AText, i, c);
    if (length == 0) {
      c = kReplacementCodePoint;
      i += 1;
    } else {
      i += length;
    }
    // The value is split into a surrogate pair. For U+1F600, subtracting 0x10000 leaves 0xF600,
    // which gives D83D (0xF600 >> 10 = 0x3D) and DE00 (0xF600 & 0x3FF = 0x200).
    if (c >= 0x10000) {
      c -= 0x10000;
      result += static_cast<char16_t>(0xD800 | (c >> 10));
      result += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
    } else {
      result += static_cast<char16_t>(c);
    }
  }
  return result;
}

std::string Utf8FromUtf16(std::u16string_view AText) {
  std::string result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t unit = AText[i];
    const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
    const bool hasLow = i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF;
    // A high surrogate joins only with a low surrogate directly after it; any other surrogate
    // reaches AppendUtf8Char on its own and comes out as U+FFFD.
    if (isHigh && hasLow) {
      AppendUtf8Char(result, 0x10000 + ((unit - 0xD800) << 10) + (AText[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8Char(result, unit);
    }
  }
  return result;
}

TDateTime FileTimeToLocalDateTime(TFileTimeTicks AFileTime) {
  // The platform refuses file times with the top bit set.
  if (AFileTime > static_cast<TFileTimeTicks>(std::numeric_limits<int64_t>::max())) return 0;
  // Dividing by the ticks per day gives days since the file time origin, and subtracting the delta
  // moves them onto the date-time origin.
  const TDateTime utc = static_cast<double>(AFileTime) / kTicksPerDay - kFileTimeDateDelta;
  if (utc >= kMaxDateTime) return 0;
  return UTCToLocal(utc);
}

void SetLocalFileTime(const std::string& AFileName, TDateTime ALocalDateTime) {
  const int fd = open(AFileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // The local date-time becomes UTC, then days since the Unix origin become seconds, which are
  // rounded to whole milliseconds below.
  const double unixSeconds = (LocalToUTC(ALocalDateTime) - UnixDateDelta) * SecsPerDay;
  const int64_t msec = std::llround(unixSeconds * 1000.0);
  timespec time{};
  // Floor division keeps tv_nsec between 0 and 999,999,999 for times before the Unix origin as
  // well: msec = -1500 gives tv_sec -2 and tv_nsec 500,000,000.
  time.tv_sec = static_cast<time_t>(msec >= 0 ? msec / 1000 : -((-msec + 999) / 1000));
  time.tv_nsec = static_cast<long>((msec - int64_t{time.tv_sec} * 1000) * 1000000);
  // The same time is given for access (first entry) and modification (second entry).
  const timespec times[2] = {time, time};
  futimens(fd, times);
  close(fd);
}

}  // namespace tarvik
