#include "app/TextFormats.h"

#include <cmath>
#include <cstdint>

#include "platform/SysUtils.h"

namespace tarvik {

namespace {

QString FormatTwoDecimals(double AValue, const QLocale& ALocale, const char* AUnit) {
  return ALocale.toString(AValue, 'f', 2) + QLatin1Char(' ') + QLatin1String(AUnit);
}

// The floor of AValue (0 or more) as a 16-bit count keeps it: modulo 65,536.
uint16_t WrappedCount(double AValue) {
  return static_cast<uint16_t>(std::fmod(std::floor(AValue), 65536.0));
}

}  // namespace

QString GetBytesText(double ABytes, const QLocale& ALocale) {
  if (ABytes < 1024) return FormatTwoDecimals(ABytes, ALocale, "b");
  ABytes /= 1024;
  if (ABytes < 1024) return FormatTwoDecimals(ABytes, ALocale, "Kb");
  return FormatTwoDecimals(ABytes / 1024, ALocale, "Mb");
}

QString GetTimeText(double ASeconds) {
  // Anything not a finite time of 0 or more (an unknown speed gives none) reads as 0.
  if (!std::isfinite(ASeconds) || ASeconds < 0) ASeconds = 0;
  uint16_t minutes = WrappedCount(ASeconds / 60);
  const uint16_t seconds = WrappedCount(ASeconds - minutes * 60.0);
  uint16_t hours = minutes / 60;
  minutes = minutes - hours * 60;
  const uint16_t days = hours / 24;
  hours = hours - days * 24;
  QString text;
  if (days > 0) text += QStringLiteral("%1 d ").arg(days);
  if (days > 0 || hours > 0) text += QStringLiteral("%1 h ").arg(hours);
  return text + QStringLiteral("%1 m %2 s").arg(minutes).arg(seconds);
}

QString GetItemCaption(const std::string& AURL) {
  if (Trim(AURL).empty()) return QStringLiteral("Undefined");
  return QString::fromStdString(AURL);
}

}  // namespace tarvik
