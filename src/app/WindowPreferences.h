// The window's own choices beside the downloader's settings: the tray, the clipboard, the look
// and the schedule. Kept as "name=value" lines in a value of their own, so that a stored list
// of an older program reads unchanged and an older program ignores them.
#pragma once

#include <QString>
#include <QStringList>

#include "app/Scheduler.h"

namespace tarvik {

struct TWindowPreferences {
  // Closing the window hides it in the tray while a tray is there.
  bool CloseToTray = false;
  bool WatchClipboard = false;
  // File types, by extension, whose copied URLs the clipboard watch offers to add.
  QStringList WatchedTypes = DefaultWatchedTypes();
  // False: the window follows the desktop's light or dark colours.
  bool DarkSkin = false;
  TSchedule Schedule;

  static QStringList DefaultWatchedTypes();
  bool operator==(const TWindowPreferences&) const = default;
};

// Lines this program does not know, or values out of range, leave the default.
TWindowPreferences ParseWindowPreferences(const QString& AText);
QString WindowPreferencesText(const TWindowPreferences& APreferences);

// The stored preferences under the settings key; the defaults when there are none.
TWindowPreferences ReadWindowPreferences(const char* AKeyPath);
// False when the value could not be written.
bool WriteWindowPreferences(const char* AKeyPath, const TWindowPreferences& APreferences);

}  // namespace tarvik
