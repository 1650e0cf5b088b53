// tarvik-cli --browser-setup: tells the user's browsers where the native messaging host is, by a
// manifest in each browser's own folder, and --remove takes the manifests away again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarvik {

// One folder a browser reads host manifests from.
struct TBrowserManifestFolder {
  std::string Browser;
  std::string Folder;
  bool Firefox = false;
};

// The folders of the browsers installed from packages, and those of the Flatpak browsers whose
// application folder exists (a Flatpak browser not installed has none).
std::vector<TBrowserManifestFolder> BrowserManifestFolders(const std::string& AHome,
                                                           const std::string& AConfigHome);

// The manifest's text: the host's absolute path and the one extension allowed to call it.
std::string BrowserHostManifest(bool AFirefox, const std::string& AHostPath);
// The file name every manifest has: the host's name, which the extension asks for.
std::string BrowserHostManifestName();

// Writes (or with ARemove removes) every manifest and prints each file; false when one failed.
bool SetUpBrowsers(bool ARemove, const std::string& AHostPath, FILE* AOut, FILE* AErr);
// The host installed beside this program; empty when there is none.
std::string InstalledBrowserHost();

}  // namespace tarvik
