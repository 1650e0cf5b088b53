/*
 * Works out the user's home, configuration, data, download and runtime folders from environment
 * variables, falling back to the password entry and to fixed paths under the home folder.
 * HomeFolder underlies the rest: BaseFolder joins it with a fixed suffix when a variable is unset
 * or not absolute, and the download lookup reads user-dirs.dirs from the configuration folder.
 * XdgRuntimeDir alone checks the folder on disk, accepting it only as a directory owned by the
 * effective user with mode 0700.
 */
#include "platform/XdgFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace tarvik {

namespace {

// Storage for the strings of the password entry; when the entry does not fit, getpwuid_r fails and
// HomeFolder falls back to "/".
constexpr size_t kPasswordEntryBuffer = 16384;
// user-dirs.dirs is a few lines; anything longer is not that file.
constexpr size_t kMaxUserDirsLines = 1000;

bool IsAbsolutePath(const char* path) {
  return path != nullptr && path[0] == '/';
}

// A lone "/" is kept so the root stays the root; for example "/home/a//" becomes "/home/a".
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string BaseFolder(const char* variable, const char* underHome) {
  const char* value = std::getenv(variable);
  if (IsAbsolutePath(value)) return WithoutTrailingSlashes(value);
  const std::string home = HomeFolder();
  // A home of "/" is dropped so the result is "/.config", not "//.config".
  return (home == "/" ? "" : home) + underHome;
}

// A value of user-dirs.dirs is a double-quoted path that is absolute or starts with $HOME.
std::string UserDirsValue(std::string_view quoted) {
  // Both quotes must be there; an empty pair leaves an empty path, which the absolute-path test
  // below rejects.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return "";
  std::string_view path = quoted.substr(1, quoted.size() - 2);
  constexpr std::string_view kHome = "$HOME";
  if (path.substr(0, kHome.size()) == kHome) {
    const std::string rest(path.substr(kHome.size()));
    // "$HOMEX/..." is rejected, while a bare "$HOME" yields the home folder itself.
    if (!rest.empty() && rest[0] != '/') return "";
    return WithoutTrailingSlashes(HomeFolder() + rest);
  }
  if (path.empty() || path[0] != '/') return "";
  return WithoutTrailingSlashes(std::string(path));
}

std::string DownloadFolderFromUserDirs() {
  std::ifstream file(XdgConfigHome() + "/user-dirs.dirs");
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
  std::string line;
  // A file that cannot be opened yields no lines and so "". The first matching line decides, even
  // when its value is rejected.
  for (size_t count = 0; count < kMaxUserDirsLines && std::getline(file, line); ++count) {
    if (line.compare(0, kKey.size(), kKey) == 0)
      return UserDirsValue(std::string_view(line).substr(kKey.size()));
  }
  return "";
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (IsAbsolutePath(home)) return home;
  passwd entry;
  passwd* found = nullptr;
  std::vector<char> buffer(kPasswordEntryBuffer);
  // getpwuid_r can return 0 yet leave found null when the user has no entry; both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      IsAbsolutePath(found->pw_dir))
    return found->pw_dir;
  return "/";
}

std::string XdgConfigHome() {
  return BaseFolder("XDG_CONFIG_HOME", "/.config");
}

std::string XdgDataHome() {
  return BaseFolder("XDG_DATA_HOME", "/.local/share");
}

std::string UserDownloadFolder() {
  if (const char* folder = std::getenv("XDG_DOWNLOAD_DIR"); folder && *folder) return folder;
  if (std::string folder = DownloadFolderFromUserDirs(); !folder.empty()) return folder;
  const std::string home = HomeFolder();
  return (home == "/" ? "" : home) + "/Downloads";
}

std::string XdgRuntimeDir() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  if (!IsAbsolutePath(folder) || stat(folder, &status) != 0) return "";
  const bool privateFolder =
      S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 0777) == 0700;
  return privateFolder ? WithoutTrailingSlashes(folder) : "";
}

}  // namespace tarvik
