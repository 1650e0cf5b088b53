// Whether the desktop asks programs for dark colours: the desktop portal's appearance setting
// (org.freedesktop.appearance color-scheme), which GNOME, KDE and others publish.
#pragma once

#include <optional>

class QDBusConnection;

namespace tarvik {

// Nothing when the desktop says nothing (no portal, no preference).
std::optional<bool> DesktopPrefersDark(const QDBusConnection& ABus);

}  // namespace tarvik
