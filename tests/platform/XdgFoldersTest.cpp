/*
 * Checks how the XDG folder lookups choose between an environment variable and a fallback, for the
 * config and data homes, the home folder, the download folder and the runtime folder. Each case
 * sets its variables through a TEnvironment created inside the loop, whose destructor restores the
 * earlier values before the next case, so no setting leaks between cases or tests. The download
 * and runtime cases build real files and folders under the gtest temporary folder, because those
 * lookups read the file system as well as the variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/XdgFolders.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Sets the variables a case names for the life of the object, restoring the old values after.
class TEnvironment {
 public:
  // The old value is copied into a std::optional before setenv or unsetenv runs, since changing
  // the environment may invalidate the pointer getenv returned; an absent variable is saved as
  // nullopt, so the destructor unsets it rather than setting it empty.
  void Set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    FSaved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // Restoring in reverse order of Set means that when one name was set twice, the value saved by
  // the first call (the one from before this object) is written back last.
  ~TEnvironment() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
      if (it->second)
        setenv(it->first, it->second->c_str(), 1);
      else
        unsetenv(it->first);
    }
  }

 private:
  // Names are held as raw pointers, so they must outlive the object; every caller here passes a
  // string literal.
  std::vector<std::pair<const char*, std::optional<std::string>>> FSaved;
};

// Both variables take the same value in each case. Trailing slashes are dropped, and unset, empty
// or relative values all fall back to .config and .local/share under HOME.
TEST(XdgFolders, BaseFoldersFollowTheirVariablesOnlyWhenAbsolute) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string config;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"set", "/srv/x", "/srv/x", "/srv/x"},
      {"trailing slashes", "/srv/x//", "/srv/x", "/srv/x"},
      {"unset", std::nullopt, "/home/ann/.config", "/home/ann/.local/share"},
      {"empty", "", "/home/ann/.config", "/home/ann/.local/share"},
      {"relative", "conf", "/home/ann/.config", "/home/ann/.local/share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvironment env;
    env.Set("HOME", "/home/ann");
    env.Set("XDG_CONFIG_HOME", c.value);
    env.Set("XDG_DATA_HOME", c.value);
    EXPECT_EQ(XdgConfigHome(), c.config);
    EXPECT_EQ(XdgDataHome(), c.data);
  }
}

// Only an absolute result is checked, since the home taken from the password entry differs between
// machines.
TEST(XdgFolders, ARelativeHomeFallsBackToThePasswordEntry) {
  TEnvironment env;
  env.Set("HOME", "relative");
  const std::string home = HomeFolder();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home[0], '/');
}

TEST(XdgFolders, DownloadFolderFromVariableUserDirsOrHome) {
  const fs::path config = fs::path(testing::TempDir()) / "xdg-user-dirs";
  fs::create_directories(config);
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> userDirsLine;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"variable wins", "/srv/incoming", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"", "/srv/incoming"},
      {"user dirs under home", std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"",
       "/home/ann/Fetched"},
      {"user dirs absolute", std::nullopt, "XDG_DOWNLOAD_DIR=\"/data/dl/\"", "/data/dl"},
      {"user dirs relative is ignored", std::nullopt, "XDG_DOWNLOAD_DIR=\"dl\"",
       "/home/ann/Downloads"},
      {"user dirs unquoted is ignored", std::nullopt, "XDG_DOWNLOAD_DIR=$HOME/dl",
       "/home/ann/Downloads"},
      {"no user dirs file", std::nullopt, std::nullopt, "/home/ann/Downloads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first means the no-file case, and each written line, see only their own
    // content.
    fs::remove(config / "user-dirs.dirs");
    // A comment line and a desktop entry come first, so the lookup has to skip other lines. The
    // temporary ofstream closes at the end of the statement, so the file is complete before the
    // lookup reads it.
    if (c.userDirsLine)
      std::ofstream(config / "user-dirs.dirs")
          << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
          << *c.userDirsLine << "\n";
    TEnvironment env;
    env.Set("HOME", "/home/ann");
    env.Set("XDG_CONFIG_HOME", config.string());
    env.Set("XDG_DOWNLOAD_DIR", c.variable);
    EXPECT_EQ(UserDownloadFolder(), c.expected);
  }
}

TEST(XdgFolders, RuntimeFolderOnlyWhenPrivateToTheUser) {
  const fs::path base = fs::path(testing::TempDir()) / "xdg-runtime-test";
  fs::remove_all(base);
  fs::create_directories(base / "private");
  fs::create_directories(base / "shared");
  // Replace leaves exactly owner rwx. The shared folder differs only by the group read and search
  // bits.
  fs::permissions(base / "private", fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(base / "shared",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  std::ofstream(base / "file") << "not a folder";
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
  };
  // An accepted folder loses its trailing slash. A file, a missing path, a relative name and an
  // unset variable each give an empty string.
  const std::vector<Case> cases = {
      {"private folder", (base / "private").string() + "/", (base / "private").string()},
      {"others may enter", (base / "shared").string(), ""},
      {"a file", (base / "file").string(), ""},
      {"missing", (base / "gone").string(), ""},
      {"relative", "private", ""},
      {"unset", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEnvironment env;
    env.Set("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(XdgRuntimeDir(), c.expected);
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace tarvik
