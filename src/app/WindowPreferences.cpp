/*
 * Keeps the window's preferences as name=value lines in one binary registry value:
 * WindowPreferencesText writes every field in a fixed order, ParseWindowPreferences reads them
 * back line by line, and the read and write functions carry that text through TRegistry as UTF-8.
 * Parsing starts from the defaults of TWindowPreferences and lets each recognized line override
 * one field; unknown names, malformed values and out-of-range numbers leave that field as it was.
 * Registry errors become defaults or false, with a warning.
 */
#include "app/WindowPreferences.h"

#include <exception>
#include <vector>

#include "platform/Registry.h"

namespace tarvik {

namespace {

constexpr const char* kPreferencesValue = "Preferences";
// Far more than the few lines written.
constexpr int64_t kMaxPreferencesSize = 16384;
// Hours are stored to the minute; any seconds of a QTime are dropped on writing.
constexpr const char* kTimeFormat = "HH:mm";

// Only exactly "1" or "0" is taken; "true", " 1" or an empty value keep ADefault.
bool ParseFlag(const QString& AValue, bool ADefault) {
  if (AValue == QLatin1String("1")) return true;
  if (AValue == QLatin1String("0")) return false;
  return ADefault;
}

// A text that does not fit HH:mm, such as "25:00", keeps ADefault.
QTime ParseTime(const QString& AValue, QTime ADefault) {
  const QTime time = QTime::fromString(AValue, QLatin1String(kTimeFormat));
  return time.isValid() ? time : ADefault;
}

// Blanks and non-digits fail toInt; ScheduleDays=200 exceeds kEveryDay (127) and keeps the
// previous days.
int ParseNumber(const QString& AValue, int AMinimum, int AMaximum, int ADefault) {
  bool isNumber = false;
  const int number = AValue.toInt(&isNumber);
  return isNumber && number >= AMinimum && number <= AMaximum ? number : ADefault;
}

QString FlagText(bool AValue) {
  return AValue ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

QStringList TWindowPreferences::DefaultWatchedTypes() {
  return {QStringLiteral("7z"),   QStringLiteral("apk"), QStringLiteral("appimage"),
          QStringLiteral("bz2"),  QStringLiteral("deb"), QStringLiteral("dmg"),
          QStringLiteral("epub"), QStringLiteral("exe"), QStringLiteral("flac"),
          QStringLiteral("gz"),   QStringLiteral("iso"), QStringLiteral("mkv"),
          QStringLiteral("mp3"),  QStringLiteral("mp4"), QStringLiteral("msi"),
          QStringLiteral("ogg"),  QStringLiteral("pdf"), QStringLiteral("rar"),
          QStringLiteral("rpm"),  QStringLiteral("tar"), QStringLiteral("webm"),
          QStringLiteral("xz"),   QStringLiteral("zip"), QStringLiteral("zst")};
}

TWindowPreferences ParseWindowPreferences(const QString& AText) {
  TWindowPreferences result;
  TSchedule& schedule = result.Schedule;
  // A line without '=' gives the whole line as name and an empty value; a value may itself hold
  // '=', as section from field 1 keeps everything after the first one.
  for (const QString& line : AText.split(QLatin1Char('\n'))) {
    const QString name = line.section(QLatin1Char('='), 0, 0);
    const QString value = line.section(QLatin1Char('='), 1);
    // A name seen twice keeps its last value; WatchedTypes is replaced whole, and an empty value
    // gives an empty list.
    if (name == QLatin1String("CloseToTray"))
      result.CloseToTray = ParseFlag(value, result.CloseToTray);
    else if (name == QLatin1String("WatchClipboard"))
      result.WatchClipboard = ParseFlag(value, result.WatchClipboard);
    else if (name == QLatin1String("WatchedTypes"))
      result.WatchedTypes = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    else if (name == QLatin1String("DarkSkin"))
      result.DarkSkin = ParseFlag(value, result.DarkSkin);
    else if (name == QLatin1String("Schedule"))
      schedule.Enabled = ParseFlag(value, schedule.Enabled);
    else if (name == QLatin1String("ScheduleStart"))
      schedule.StartAt = ParseTime(value, schedule.StartAt);
    else if (name == QLatin1String("ScheduleStop"))
      schedule.StopAt = ParseTime(value, schedule.StopAt);
    else if (name == QLatin1String("ScheduleDays"))
      schedule.Days = static_cast<unsigned>(
          ParseNumber(value, 0, static_cast<int>(kEveryDay), static_cast<int>(schedule.Days)));
    else if (name == QLatin1String("ScheduleSpeedLimit"))
      schedule.SpeedLimitKiB = ParseNumber(value, 0, 1024 * 1024, schedule.SpeedLimitKiB);
  }
  return result;
}

QString WindowPreferencesText(const TWindowPreferences& APreferences) {
  const TSchedule& schedule = APreferences.Schedule;
  const QStringList lines = {
      QStringLiteral("CloseToTray=") + FlagText(APreferences.CloseToTray),
      QStringLiteral("WatchClipboard=") + FlagText(APreferences.WatchClipboard),
      QStringLiteral("WatchedTypes=") + APreferences.WatchedTypes.join(QLatin1Char(',')),
      QStringLiteral("DarkSkin=") + FlagText(APreferences.DarkSkin),
      QStringLiteral("Schedule=") + FlagText(schedule.Enabled),
      QStringLiteral("ScheduleStart=") + schedule.StartAt.toString(QLatin1String(kTimeFormat)),
      QStringLiteral("ScheduleStop=") + schedule.StopAt.toString(QLatin1String(kTimeFormat)),
      QStringLiteral("ScheduleDays=") + QString::number(schedule.Days),
      QStringLiteral("ScheduleSpeedLimit=") + QString::number(schedule.SpeedLimitKiB),
  };
  // The ending newline leaves an empty last line after splitting, which matches no name and is
  // ignored.
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

TWindowPreferences ReadWindowPreferences(const char* AKeyPath) {
  try {
    TRegistry registry;
    // A missing key or value, or one larger than kMaxPreferencesSize, gives the defaults without a
    // warning; the size is checked before reading, so an oversized value is never loaded.
    if (!registry.OpenKey(AKeyPath, false) || !registry.ValueExists(kPreferencesValue) ||
        registry.GetDataSize(kPreferencesValue) > kMaxPreferencesSize)
      return {};
    const std::vector<uint8_t> data = registry.ReadBinaryData(kPreferencesValue);
    // Bytes that are not valid UTF-8 are replaced, not rejected, so the rest of the text still
    // parses line by line.
    return ParseWindowPreferences(QString::fromUtf8(reinterpret_cast<const char*>(data.data()),
                                                    static_cast<qsizetype>(data.size())));
  } catch (const std::exception& e) {
    qWarning("Tarvik: the window's preferences could not be read: %s", e.what());
    return {};
  }
}

bool WriteWindowPreferences(const char* AKeyPath, const TWindowPreferences& APreferences) {
  // The text is built before the try, so the warning below comes from the registry calls.
  const QByteArray text = WindowPreferencesText(APreferences).toUtf8();
  try {
    TRegistry registry;
    // A false OpenKey returns false without a warning, unlike a thrown error.
    if (!registry.OpenKey(AKeyPath, true)) return false;
    // The whole value is replaced; since every field is written, a later read finds each known
    // name.
    registry.WriteBinaryData(kPreferencesValue, text.constData(), text.size());
    return true;
  } catch (const std::exception& e) {
    qWarning("Tarvik: the window's preferences could not be saved: %s", e.what());
    return false;
  }
}

}  // namespace tarvik
