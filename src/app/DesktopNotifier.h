// Tells the desktop that a download finished or failed, through the freedesktop notification
// service on the session bus. Without a session bus or without a notification service running
// nothing is shown and nothing is reported: the window shows the same in its list.
#pragma once

#include <QString>

namespace tarvik {

class TDesktopNotifier {
 public:
  TDesktopNotifier();

  // False when no notification service can be reached; Notify then does nothing.
  bool IsAvailable() const { return FIsAvailable; }
  // Does not wait for the service's answer, so a slow service never holds up the window.
  void Notify(const QString& ASummary, const QString& ABody) const;

 private:
  bool FIsAvailable = false;
};

}  // namespace tarvik
