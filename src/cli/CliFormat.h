// Texts the command line shows: sizes, speeds, times, the segment bar, status words, the
// resource information lines and URLs with their credentials left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "transfer/ksDCTypes.h"

namespace tarvik {

class TksResourceInfo;
class TksResourceStateList;

// The number and date conventions of the user's locale (LC_NUMERIC, LC_TIME), read once and
// kept here instead of switching the process locale, which would change how the core formats
// numbers for servers.
struct TCliLocale {
  std::string DecimalPoint = ".";
  std::string ThousandSeparator = ",";
  std::string DateTimeFormat = "%Y-%m-%d %H:%M:%S";  // strftime format

  static TCliLocale FromEnvironment();
};

// The status word the window shows for a status: "Done", "Failed", "Warnings", "Stopped"...
const char* StatusWord(TksProcessStatus AStatus);

// A count with two decimals and thousands separators ("1,234,567.00").
std::string FormatGroupedNumber(double AValue, const TCliLocale& ALocale);

// "512 B", "1.50 KiB", "12.34 MiB", "2.00 GiB".
std::string FormatBytes(double ABytes);
// "42s", "3m05s", "1h02m05s"; "?" for a negative time.
std::string FormatDuration(double ASeconds);

// The lines of the window's information box for a resource: "Resource ...", "Size ... Bytes",
// "Date ...", "Type ..." and "Compressed" when it is; without information the single line
// "There are no any info available.".
std::vector<std::string> ResourceInfoLines(const TksResourceInfo* AInfo, const TCliLocale& ALocale);

// A JSON string literal of UTF-8 text, quotes included: quotes, backslashes and control
// characters escaped (RFC 8259 section 7); other bytes are kept as they are.
std::string JsonString(const std::string& AText);

// The URL without user name and password, for showing: "ftp://u:p@host/f" -> "ftp://host/f".
std::string DisplayURL(const std::string& AURL);

// AWidth characters, one per equal share of the resource: '#' when that share is written
// completely, '-' when partly, '.' when not at all. Empty when the size is unknown.
std::string SegmentBar(const TksResourceStateList& AState, int AWidth);

}  // namespace tarvik
