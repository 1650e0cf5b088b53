/*
 * Writes or removes the native messaging host manifests of a fixed table of browsers.
 * BrowserManifestFolders turns the table into folders: one per entry under the configuration home
 * (or under the home for the entry with an empty ConfigFolder), then one per sandboxed install
 * whose application folder exists under ~/.var/app. SetUpBrowsers walks those folders, builds each
 * manifest with BrowserHostManifest and writes it through WriteManifest, or deletes it, and prints
 * each result while carrying on past failures. InstalledBrowserHost supplies the host path that
 * installing needs.
 */
#include "cli/CliBrowserSetup.h"

#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/XdgFolders.h"

namespace tarvik {

namespace {

// One browser's places: the name printed, its folder below a configuration home, and the id that
// names its application folder under ~/.var/app.
struct TBrowserPlace {
  const char* Browser;
  // Below the configuration folder; empty for Firefox, which keeps its own folder in the home.
  const char* ConfigFolder;
  const char* FlatpakId;
};

// The order here is the order of the folders returned and of the lines printed.
constexpr TBrowserPlace kBrowserPlaces[] = {
    {"Chromium", "chromium", "org.chromium.Chromium"},
    {"Google Chrome", "google-chrome", "com.google.Chrome"},
    {"Brave", "BraveSoftware/Brave-Browser", "com.brave.Browser"},
    {"Vivaldi", "vivaldi", "com.vivaldi.Vivaldi"},
    {"Microsoft Edge", "microsoft-edge", "com.microsoft.Edge"},
    {"Firefox", "", "org.mozilla.firefox"},
};

// For example, a configuration home "/h/.config" and a ConfigFolder "a/b" give
// "/h/.config/a/b/NativeMessagingHosts".
std::string HostsFolderBelow(const std::string& AConfigHome, const TBrowserPlace& APlace) {
  return AConfigHome + "/" + APlace.ConfigFolder + "/NativeMessagingHosts";
}

// The manifest is written beside and renamed over the old one, so that a browser starting at
// that moment never reads half of it.
bool WriteManifest(const std::string& AFile, const std::string& AText, std::string& AError) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(AFile).parent_path(), error);
  if (error) {
    AError = error.message();
    return false;
  }
  // A fixed temporary name: a leftover from an earlier failed run is simply truncated by the "w"
  // open.
  const std::string temporary = AFile + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) {
    AError = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(AText.data(), 1, AText.size(), file) == AText.size();
  // fclose comes first in the condition, so the file is closed before the short-write flag or the
  // rename is looked at; on any failure the temporary is removed and the old manifest stays as it
  // was.
  if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), AFile.c_str()) != 0) {
    AError = std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::vector<TBrowserManifestFolder> BrowserManifestFolders(const std::string& AHome,
                                                           const std::string& AConfigHome) {
  std::vector<TBrowserManifestFolder> folders;
  for (const TBrowserPlace& place : kBrowserPlaces) {
    // An empty ConfigFolder marks the home-rooted layout, and the flag stored with the folder
    // later picks the allowed_extensions form of the manifest.
    const bool firefox = place.ConfigFolder[0] == '\0';
    folders.push_back({place.Browser,
                       firefox ? AHome + "/.mozilla/native-messaging-hosts"
                               : HostsFolderBelow(AConfigHome, place),
                       firefox});
  }
  // A second pass, so sandboxed folders follow all the package folders; their configuration home
  // is the application folder's "config", and a folder whose check fails counts as absent.
  for (const TBrowserPlace& place : kBrowserPlaces) {
    const std::string application = AHome + "/.var/app/" + place.FlatpakId;
    std::error_code error;
    if (!std::filesystem::is_directory(application, error)) continue;
    const bool firefox = place.ConfigFolder[0] == '\0';
    folders.push_back({std::string(place.Browser) + " (Flatpak)",
                       firefox ? application + "/.mozilla/native-messaging-hosts"
                               : HostsFolderBelow(application + "/config", place),
                       firefox});
  }
  return folders;
}

std::string BrowserHostManifestName() {
  return std::string(TARVIK_BROWSER_HOST_NAME) + ".json";
}

// The two forms differ only in the allow list: an extension id, or an origin URL joined from
// string literals at compile time.
std::string BrowserHostManifest(bool AFirefox, const std::string& AHostPath) {
  QJsonObject manifest;
  manifest.insert(QStringLiteral("name"), QStringLiteral(TARVIK_BROWSER_HOST_NAME));
  manifest.insert(QStringLiteral("description"), QStringLiteral("Tarvik download manager"));
  manifest.insert(QStringLiteral("path"), QString::fromStdString(AHostPath));
  manifest.insert(QStringLiteral("type"), QStringLiteral("stdio"));
  if (AFirefox) {
    manifest.insert(QStringLiteral("allowed_extensions"),
                    QJsonArray{QStringLiteral(TARVIK_BROWSER_GECKO_ID)});
  } else {
    manifest.insert(
        QStringLiteral("allowed_origins"),
        QJsonArray{QStringLiteral("chrome-extension://" TARVIK_BROWSER_EXTENSION_ID "/")});
  }
  return QJsonDocument(manifest).toJson(QJsonDocument::Indented).toStdString();
}

std::string InstalledBrowserHost() {
  std::error_code error;
  // /proc/self/exe names the running executable; without it the result is empty.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path host = program.parent_path() / "tarvik-browser-host";
  // The host must exist and be executable by this user; an empty result makes SetUpBrowsers refuse
  // to install.
  return access(host.c_str(), X_OK) == 0 ? host.string() : std::string();
}

bool SetUpBrowsers(bool ARemove, const std::string& AHostPath, FILE* AOut, FILE* AErr) {
  const char* home = std::getenv("HOME");
  // The manifest folders are built by joining strings onto HOME, so only an absolute path is
  // taken.
  if (!home || home[0] != '/') {
    std::fprintf(AErr, "tarvik-cli: HOME is not set to a folder\n");
    return false;
  }
  // Removing needs no host path, only installing does.
  if (!ARemove && AHostPath.empty()) {
    std::fprintf(AErr,
                 "tarvik-cli: tarvik-browser-host is not installed beside tarvik-cli; install "
                 "the package or the build (cmake --install) first\n");
    return false;
  }
  bool failed = false;
  for (const TBrowserManifestFolder& folder : BrowserManifestFolders(home, XdgConfigHome())) {
    const std::string file = folder.Folder + "/" + BrowserHostManifestName();
    if (ARemove) {
      std::error_code error;
      // remove gives false with no error when the file is absent, so removing twice is not a
      // failure and prints nothing.
      if (std::filesystem::remove(file, error)) {
        std::fprintf(AOut, "%s: removed %s\n", folder.Browser.c_str(), file.c_str());
      } else if (error) {
        std::fprintf(AErr, "tarvik-cli: %s: %s\n", file.c_str(), error.message().c_str());
        failed = true;
      }
      continue;
    }
    std::string error;
    if (WriteManifest(file, BrowserHostManifest(folder.Firefox, AHostPath), error)) {
      std::fprintf(AOut, "%s: %s\n", folder.Browser.c_str(), file.c_str());
    } else {
      std::fprintf(AErr, "tarvik-cli: %s: %s\n", file.c_str(), error.c_str());
      failed = true;
    }
  }
  // Every folder is tried; one failure only changes the result.
  return !failed;
}

}  // namespace tarvik
