/*
 * Turns a run's data into the text a terminal or script reads: numbers grouped and dated in the
 * user's locale, byte sizes, durations, status words, a resource's info lines, URLs without their
 * user part, a bar of downloaded segments and JSON strings. TCliLocale::FromEnvironment reads the
 * locale once, and FormatGroupedNumber and ResourceInfoLines take its separators and date format.
 * Each formatter is a pure function of its arguments.
 */
#include "cli/CliFormat.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "control/ksMultiDC_ResourceState.h"
#include "internet/ksDCUtils.h"

namespace tarvik {

// When the environment's locale cannot be made, the defaults stand. Every text is copied into a
// std::string before freelocale, since nl_langinfo_l's pointers belong to the locale being freed.
TCliLocale TCliLocale::FromEnvironment() {
  TCliLocale result;
  locale_t user = newlocale(LC_NUMERIC_MASK | LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return result;
  // The C locale is read only to tell whether the user's date format is merely its default.
  locale_t plain = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  const std::string decimalPoint = nl_langinfo_l(RADIXCHAR, user);
  const std::string thousands = nl_langinfo_l(THOUSEP, user);
  const std::string date = nl_langinfo_l(D_FMT, user);
  const std::string time = nl_langinfo_l(T_FMT, user);
  const std::string plainDate = plain ? nl_langinfo_l(D_FMT, plain) : "";
  if (plain) freelocale(plain);
  freelocale(user);
  if (!decimalPoint.empty()) result.DecimalPoint = decimalPoint;
  // The C locale groups nothing; a size of many digits still reads better grouped, as the
  // window shows it.
  if (!thousands.empty() && thousands != decimalPoint) result.ThousandSeparator = thousands;
  // The C locale's date has a two-digit year and no agreed order; the default is unambiguous.
  if (!date.empty() && !time.empty() && date != plainDate)
    result.DateTimeFormat = date + " " + time;
  return result;
}

// psUnknown, and any value the switch does not name, read "Ready".
const char* StatusWord(TksProcessStatus AStatus) {
  switch (AStatus) {
    case psUnknown:
      return "Ready";
    case psSuccess:
      return "Done";
    case psFailed:
      return "Failed";
    case psErrors:
      return "Warnings";
    case psProcess:
      return "Process";
    case psTerminated:
      return "Stopped";
  }
  return "Ready";
}

// Formats |AValue| to two decimals, then puts the separator before every third digit counted from
// the right: 1234567.891 gives "1234567.89", then "1,234,567" and ".89" with "," and ".". The sign
// is added only when the rounded text is not zero, so -0.004 gives "0.00".
std::string FormatGroupedNumber(double AValue, const TCliLocale& ALocale) {
  std::string plain = Format("%.2f", std::fabs(AValue));
  const size_t point = plain.find('.');
  std::string integer = plain.substr(0, point);
  std::string grouped;
  for (size_t i = 0; i < integer.size(); ++i) {
    if (i > 0 && (integer.size() - i) % 3 == 0) grouped += ALocale.ThousandSeparator;
    grouped += integer[i];
  }
  const bool negative = AValue < 0 && plain != "0.00";
  return (negative ? "-" : "") + grouped + ALocale.DecimalPoint + plain.substr(point + 1);
}

// Under 1024 a size is whole bytes, and a negative one shows as 0. Larger sizes are divided by
// 1024 until under 1024 or in TiB: 1536 gives "1.50 KiB".
std::string FormatBytes(double ABytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (ABytes < 1024) return Format("%.0f B", std::max(ABytes, 0.0));
  double value = ABytes / 1024;
  size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return Format("%.2f %s", value, kUnits[unit]);
}

// Fractions of a second are dropped: 3725 gives "1h02m05s", 65 gives "1m05s" and 5.9 gives "5s".
std::string FormatDuration(double ASeconds) {
  if (ASeconds < 0 || !std::isfinite(ASeconds)) return "?";
  const auto total = static_cast<long long>(ASeconds);
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  if (hours > 0) return Format("%lldh%02lldm%02llds", hours, minutes, seconds);
  if (minutes > 0) return Format("%lldm%02llds", minutes, seconds);
  return Format("%llds", seconds);
}

namespace {

// strftime returns 0 when the text would not fit in 128 bytes, which leaves the date empty.
std::string FormatLocalDateTime(TDateTime ADate, const TCliLocale& ALocale) {
  const std::tm parts = DateTimeToTm(ADate);
  char text[128];
  const size_t length = std::strftime(text, sizeof text, ALocale.DateTimeFormat.c_str(), &parts);
  return std::string(text, length);
}

}  // namespace

std::vector<std::string> ResourceInfoLines(const TksResourceInfo* AInfo,
                                           const TCliLocale& ALocale) {
  if (AInfo == nullptr) return {"There are no any info available."};
  std::vector<std::string> lines = {
      "Resource " + AInfo->Name(),
      "Size " + FormatGroupedNumber(static_cast<double>(AInfo->Size()), ALocale) + " Bytes",
      "Date " + FormatLocalDateTime(AInfo->Date(), ALocale),
      "Type " + AInfo->ContentType(),
  };
  if (AInfo->Compressed()) lines.emplace_back("Compressed");
  return lines;
}

std::string DisplayURL(const std::string& AURL) {
  const size_t schemeEnd = AURL.find("://");
  const size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const size_t authorityEnd = AURL.find_first_of("/?#", authorityStart);
  const std::string authority = AURL.substr(authorityStart, authorityEnd == std::string::npos
                                                                ? std::string::npos
                                                                : authorityEnd - authorityStart);
  const size_t at = authority.rfind('@');
  if (at == std::string::npos) return AURL;
  return AURL.substr(0, authorityStart) + AURL.substr(authorityStart + at + 1);
}

// A segment's range starts at its ResourcePos and runs BytesToProceed bytes, or to the end when
// that is 0; its written part is BytesProceed clipped to that length. Cell i spans size*i/width to
// size*(i+1)/width.
std::string SegmentBar(const TksResourceStateList& AState, int AWidth) {
  const int64_t size = AState.ResourceSize();
  if (size <= 0 || AWidth <= 0) return {};
  struct TDoneRange {
    int64_t First, End;
  };
  std::vector<TDoneRange> done;
  for (int i = 0; i < AState.Count(); ++i) {
    const TksResourceStateItem* segment = AState.Items(i);
    const int64_t length =
        segment->BytesToProceed() > 0 ? segment->BytesToProceed() : size - segment->ResourcePos();
    const int64_t written = std::min(segment->BytesProceed(), std::max<int64_t>(length, 0));
    if (written > 0) done.push_back({segment->ResourcePos(), segment->ResourcePos() + written});
  }
  std::string bar;
  for (int cell = 0; cell < AWidth; ++cell) {
    const int64_t first = size * cell / AWidth;
    const int64_t end = size * (cell + 1) / AWidth;
    int64_t covered = 0;
    for (const TDoneRange& range : done) {
      covered += std::max<int64_t>(0, std::min(end, range.End) - std::max(first, range.First));
    }
    // With size 100 and width 4, 30 bytes written from 0 make cell 0 "#" and cell 1 "-" (5 of its
    // 25 bytes).
    bar += covered >= end - first ? '#' : covered > 0 ? '-' : '.';
  }
  return bar;
}

std::string JsonString(const std::string& AText) {
  std::string json = "\"";
  for (const char c : AText) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          json += Format("\\u%04x", static_cast<unsigned>(c));
        else
          json += c;
    }
  }
  return json + "\"";
}

}  // namespace tarvik
