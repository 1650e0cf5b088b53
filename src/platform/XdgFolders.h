// The user's folders as the XDG base directory and user directory rules place them. Every
// lookup here is safe to make from any thread.
#pragma once

#include <string>

namespace tarvik {

// $HOME when it is an absolute path, else the home folder of the user's password entry, else
// "/".
std::string HomeFolder();

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative (the rules ignore a
// relative one). Never ends with a slash unless it is "/".
std::string XdgConfigHome();

// $XDG_DATA_HOME, or ~/.local/share, under the same rule.
std::string XdgDataHome();

// Where downloads go unless told otherwise: $XDG_DOWNLOAD_DIR when set, else the XDG_DOWNLOAD_DIR
// line of the user's user-dirs.dirs (the file the desktop's folder settings write), else
// ~/Downloads.
std::string UserDownloadFolder();

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user that no one else may
// enter (mode 0700), as the base directory rules require of it; else empty, and the caller
// chooses its own fallback.
std::string XdgRuntimeDir();

}  // namespace tarvik
