// tarvik-cli --browser-setup: where each browser's host manifest goes and what it says.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CliBrowserSetup.h"
#include "support/ChildProcess.h"

namespace tarvik {
namespace {

using testing::TempDir;

// Reads the whole file as text, to compare with the manifest text that SetUpBrowsers should have
// written.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Flattens each folder to "Browser=Folder" and marks the Firefox-style ones, so comparing sets
// ignores the order of the list.
std::set<std::string> FoldersOf(const std::vector<TBrowserManifestFolder>& AFolders) {
  std::set<std::string> folders;
  for (const TBrowserManifestFolder& folder : AFolders)
    folders.insert(folder.Browser + "=" + folder.Folder + (folder.Firefox ? " (firefox)" : ""));
  return folders;
}

TEST(CliBrowserSetupTest, EveryBrowserAndOnlyTheFlatpaksThatAreThere) {
  TempDir home("browser-home");
  const std::string h = home.Path().string();
  const std::set<std::string> desktop = {
      "Chromium=/c/chromium/NativeMessagingHosts",
      "Google Chrome=/c/google-chrome/NativeMessagingHosts",
      "Brave=/c/BraveSoftware/Brave-Browser/NativeMessagingHosts",
      "Vivaldi=/c/vivaldi/NativeMessagingHosts",
      "Microsoft Edge=/c/microsoft-edge/NativeMessagingHosts",
      "Firefox=" + h + "/.mozilla/native-messaging-hosts (firefox)",
  };
  // With "/c" as the config root, the Chromium-family folders sit under it and Firefox's sits
  // under the home folder. No Flatpak entry appears while the home folder has no .var/app folders.
  EXPECT_EQ(FoldersOf(BrowserManifestFolders(h, "/c")), desktop);

  // Creating a Flatpak's app folder is what adds its entry, and each entry gets a config path
  // inside that folder.
  std::filesystem::create_directories(home.Path() / ".var/app/com.brave.Browser");
  std::filesystem::create_directories(home.Path() / ".var/app/org.mozilla.firefox");
  std::set<std::string> withFlatpaks = desktop;
  withFlatpaks.insert("Brave (Flatpak)=" + h +
                      "/.var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser/"
                      "NativeMessagingHosts");
  withFlatpaks.insert("Firefox (Flatpak)=" + h +
                      "/.var/app/org.mozilla.firefox/.mozilla/native-messaging-hosts (firefox)");
  EXPECT_EQ(FoldersOf(BrowserManifestFolders(h, "/c")), withFlatpaks);
}

TEST(CliBrowserSetupTest, ManifestsAllowOnlyTheExtension) {
  struct Case {
    const char* Name;
    bool Firefox;
    const char* AllowedKey;
    const char* Allowed;
  };
  const std::vector<Case> cases = {
      {"Chromium family", false, "allowed_origins",
       "chrome-extension://nohijdlnaajbcgclhiamfhbafgnphobj/"},
      {"Firefox", true, "allowed_extensions", "tarvik@orreltools.org"},
  };
  // Both manifests share name, path and type, and differ in which key lists the single allowed
  // extension. Each has exactly five keys, one more than these checks read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QJsonObject manifest =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(BrowserHostManifest(c.Firefox, "/opt/t/tarvik-browser-host")))
            .object();
    EXPECT_EQ(manifest.value("name").toString(), "org.orreltools.tarvik");
    EXPECT_EQ(manifest.value("path").toString(), "/opt/t/tarvik-browser-host");
    EXPECT_EQ(manifest.value("type").toString(), "stdio");
    EXPECT_EQ(manifest.value(c.AllowedKey).toArray(), QJsonArray{QString(c.Allowed)});
    EXPECT_EQ(manifest.size(), 5);
  }
}

TEST(CliBrowserSetupTest, WritesEveryManifestAndRemovesThem) {
  TempDir home("browser-setup");
  // HOME and XDG_CONFIG_HOME are copied into strings before setenv, which may invalidate pointers
  // that getenv returned. oldConfig is later tested only for null.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfig = oldConfig ? oldConfig : "";
  // Pointing both variables into the temporary folder keeps the manifests written below out of the
  // user's real browser folders.
  setenv("HOME", home.Path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
  const std::filesystem::path chromium =
      home.Path() / "config/chromium/NativeMessagingHosts" / BrowserHostManifestName();
  const std::filesystem::path firefox =
      home.Path() / ".mozilla/native-messaging-hosts" / BrowserHostManifestName();

  // Temporary streams take the messages SetUpBrowsers writes, keeping them out of the test's own
  // output.
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  // The first argument chooses removal. false writes a manifest for each browser pointing at the
  // host path, and true deletes those manifests again.
  EXPECT_TRUE(SetUpBrowsers(false, "/opt/t/tarvik-browser-host", out, err));
  EXPECT_EQ(ReadFile(chromium), BrowserHostManifest(false, "/opt/t/tarvik-browser-host"));
  EXPECT_EQ(ReadFile(firefox), BrowserHostManifest(true, "/opt/t/tarvik-browser-host"));
  EXPECT_TRUE(SetUpBrowsers(true, "", out, err));
  EXPECT_FALSE(std::filesystem::exists(chromium));
  EXPECT_FALSE(std::filesystem::exists(firefox));
  EXPECT_TRUE(std::filesystem::is_directory(chromium.parent_path()))
      << "the browser's own folder stays";
  // With an empty host path, setup reports failure.
  EXPECT_FALSE(SetUpBrowsers(false, "", out, err)) << "no host beside the program";
  std::fclose(out);
  std::fclose(err);

  // Only EXPECT checks come before this point, so the environment is restored even when one of
  // them fails.
  setenv("HOME", oldHome.c_str(), 1);
  if (oldConfig)
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tarvik
