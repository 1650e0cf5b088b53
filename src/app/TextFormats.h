// Texts the window shows for byte counts, durations and tasks.
#pragma once

#include <QLocale>
#include <QString>
#include <string>

namespace tarvik {

// "1,023.00 b", "1.00 Kb", "5,120.00 Mb": two decimals with the locale's separators; there is
// no unit above Mb.
QString GetBytesText(double ABytes, const QLocale& ALocale = QLocale());

// "1 d 1 h 0 m 0 s", "1 h 2 m 5 s", "0 m 59 s". The counts are 16-bit, as the display has
// always had them, so times of 65,536 minutes or more wrap.
QString GetTimeText(double ASeconds);

// The task's URL, or "Undefined" while it is blank.
QString GetItemCaption(const std::string& AURL);

}  // namespace tarvik
