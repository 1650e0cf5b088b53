/*
 * Checks a registry stored as files: keys are nested folders under the config home, and each value
 * is a file holding exactly the value's bytes. Each test starts from an emptied tarvik folder,
 * opens a key with TRegistry and then inspects the folder directly for permissions, leftover files
 * and names that try to leave the key. Several tests fork so that a second process reads, writes
 * or locks the same value. Children report through _exit codes so that no test framework clean-up
 * runs in them. Per-value locks are files beside the value and are tested for waiting,
 * independence and release when the holder's process ends.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/Registry.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Backslash-separated path from the root; KeyFolder below is the same path with slashes, under
// tarvik/registry.
const char* const kKey = "\\Software\\orreltools\\Tarvik";

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Wraps WriteBinaryData with a pointer and a signed length; an empty vector still creates a value
// of size 0, as the Empty value in the first test shows.
void Write(TRegistry& registry, const std::string& name, const std::vector<uint8_t>& data) {
  registry.WriteBinaryData(name, data.data(), static_cast<int64_t>(data.size()));
}

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a folder
  // compares as 0700 rather than 040700.
  return st.st_mode & 07777;
}

// Every test starts from a hive with nothing in it; the test main points XDG_CONFIG_HOME at a
// folder of this process.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relies on the test main having set the variable; removing only the tarvik folder leaves the
    // rest of that folder alone.
    FConfig = getenv("XDG_CONFIG_HOME");
    fs::remove_all(FConfig / "tarvik");
  }
  fs::path KeyFolder() const { return FConfig / "tarvik/registry/Software/orreltools/Tarvik"; }
  fs::path FConfig;
};

TEST_F(RegistryTest, ValuesRoundTripThroughTheKeyFolder) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kKey, true));
  // Bytes chosen to break text handling: embedded zeros, 0xFF, a newline and a high byte, nine in
  // all, matching the size checked next.
  const std::vector<uint8_t> stream = {'T', 'P', 'F', '0', 0, 0xFF, 0, '\n', 0x80};
  Write(registry, "Data", stream);
  EXPECT_TRUE(registry.ValueExists("Data"));
  EXPECT_EQ(registry.GetDataSize("Data"), 9);
  EXPECT_EQ(registry.ReadBinaryData("Data"), stream);

  std::ifstream file(KeyFolder() / "Data", std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), stream)
      << "the value is the file's bytes, nothing more";

  // A five-byte value over a nine-byte one: if the old file were overwritten in place, its last
  // four bytes would survive.
  Write(registry, "Data", Bytes("short"));
  EXPECT_EQ(registry.ReadBinaryData("Data"), Bytes("short")) << "replaced, not overlaid";
  Write(registry, "Empty", {});
  EXPECT_EQ(registry.GetDataSize("Empty"), 0);
  EXPECT_TRUE(registry.ReadBinaryData("Empty").empty());

  // A path without a leading "\" goes on from the open key.
  TRegistry stepwise;
  ASSERT_TRUE(stepwise.OpenKey("\\Software", false));
  // Doubled and trailing separators are accepted, and this relative path continues from Software
  // to the same folder the first registry wrote.
  ASSERT_TRUE(stepwise.OpenKey("orreltools\\\\Tarvik\\", false));
  EXPECT_EQ(stepwise.ReadBinaryData("Data"), Bytes("short"));

  EXPECT_TRUE(registry.DeleteValue("Data"));
  EXPECT_FALSE(registry.DeleteValue("Data"));
  EXPECT_FALSE(stepwise.ValueExists("Data"));
  // With Data deleted, only Empty should be left in the key folder.
  EXPECT_EQ(fs::directory_iterator(KeyFolder())->path().filename(), "Empty")
      << "no temporary files are left behind";
}

TEST_F(RegistryTest, MissingKeysAndValues) {
  TRegistry registry;
  // Opening without create fails on an empty hive and, as checked next, makes no folders.
  EXPECT_FALSE(registry.OpenKey(kKey, false));
  EXPECT_FALSE(registry.HasCurrentKey());
  EXPECT_FALSE(fs::exists(FConfig / "tarvik")) << "opening without creating makes nothing";

  // Without an open key there are no values.
  EXPECT_FALSE(registry.ValueExists("Data"));
  EXPECT_FALSE(registry.DeleteValue("Data"));
  // Writing is the one value operation here that throws rather than returning false when no key is
  // open.
  EXPECT_THROW(Write(registry, "Data", Bytes("x")), ERegistryException);

  ASSERT_TRUE(registry.OpenKey(kKey, true));
  // A folder made by hand inside the key acts as a sub-key; both it and the never-written Data
  // must look like missing values, with size -1 and a read that throws.
  fs::create_directory(KeyFolder() / "Sub");
  for (const char* name : {"Data", "Sub"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(registry.ValueExists(name)) << "a sub-key is not a value";
    EXPECT_EQ(registry.GetDataSize(name), -1);
    try {
      registry.ReadBinaryData(name);
      ADD_FAILURE() << "read a missing value";
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), Format("Failed to get data for '%s'", name));
    }
  }
  EXPECT_FALSE(registry.OpenKey("\\Software\\Missing", false));
  EXPECT_TRUE(registry.HasCurrentKey()) << "a failed open keeps the key that was open";
  registry.CloseKey();
  EXPECT_FALSE(registry.HasCurrentKey());
}

TEST_F(RegistryTest, FoldersAndValuesArePrivate) {
  // Clears the umask so the modes seen below come from the registry's own choices, not from an
  // inherited mask; it is restored before the assertion so a failed open cannot leave the mask at
  // zero for later tests.
  const mode_t oldMask = umask(0);
  TRegistry registry;
  const bool opened = registry.OpenKey(kKey, true);
  if (opened) Write(registry, "Data", Bytes("password"));
  umask(oldMask);
  ASSERT_TRUE(opened);
  // Every folder the open created, from the tarvik folder down to the key, must be owner-only.
  for (const char* folder :
       {"tarvik", "tarvik/registry", "tarvik/registry/Software",
        "tarvik/registry/Software/orreltools", "tarvik/registry/Software/orreltools/Tarvik"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(ModeOf(FConfig / folder), 0700u);
  }
  EXPECT_EQ(ModeOf(KeyFolder() / "Data"), 0600u);
}

TEST_F(RegistryTest, RootFolderFollowsTheConfigHome) {
  // HOME is pointed into the test folder so the fallback path is known exactly.
  const std::string home = (FConfig / "home").string();
  struct Case {
    const char* name;
    std::optional<std::string> configHome;
    std::string root;
  };
  // Only an absolute XDG_CONFIG_HOME is used, with a trailing slash dropped; unset, empty or
  // relative values fall back to HOME/.config.
  const Case cases[] = {
      {"set", "/srv/conf", "/srv/conf/tarvik/registry"},
      {"trailing slash", "/srv/conf/", "/srv/conf/tarvik/registry"},
      {"unset", std::nullopt, home + "/.config/tarvik/registry"},
      {"empty", "", home + "/.config/tarvik/registry"},
      {"relative is ignored", "conf", home + "/.config/tarvik/registry"},
  };
  // Both variables are saved and restored after the loop, since RootFolder reads the live
  // environment and later tests rely on XDG_CONFIG_HOME.
  const std::string savedConfig = FConfig.string();
  const char* savedHome = getenv("HOME");
  const std::optional<std::string> oldHome =
      savedHome ? std::optional<std::string>(savedHome) : std::nullopt;
  setenv("HOME", home.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.configHome)
      setenv("XDG_CONFIG_HOME", c.configHome->c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TRegistry::RootFolder(), c.root);
  }
  setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  if (oldHome)
    setenv("HOME", oldHome->c_str(), 1);
  else
    unsetenv("HOME");
}

TEST_F(RegistryTest, NamesCannotLeaveTheirKey) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kKey, true));
  // Empty, dot, dot-dot, slashes and an embedded zero byte (the length 5 keeps it in the string)
  // must be refused by every value operation.
  const std::string names[] = {"", ".", "..", "a/b", "../Data", "/etc", std::string("Da\0ta", 5)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_THROW(registry.ValueExists(name), ERegistryException);
    EXPECT_THROW(registry.ReadBinaryData(name), ERegistryException);
    EXPECT_THROW(Write(registry, name, Bytes("x")), ERegistryException);
    EXPECT_THROW(registry.DeleteValue(name), ERegistryException);
  }
  // Key paths are checked part by part: dot and dot-dot parts and slashes inside a part throw even
  // with create set.
  for (const char* key : {"\\Software\\..\\..\\escaped", "\\Software\\.\\x", "\\a/b"}) {
    SCOPED_TRACE(key);
    EXPECT_THROW(registry.OpenKey(key, true), ERegistryException);
  }
  try {
    Write(registry, "../Data", Bytes("x"));
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Invalid registry name '../Data'");
  }
  // None of the refused names may have made anything outside or inside the key.
  EXPECT_FALSE(fs::exists(FConfig / "tarvik/registry/escaped"));
  EXPECT_FALSE(fs::exists(FConfig / "escaped"));
  EXPECT_FALSE(fs::exists(KeyFolder().parent_path() / "Data"));
  EXPECT_TRUE(fs::is_empty(KeyFolder()));
}

// Even the superuser meets file permissions once its capabilities are gone.
bool DropCapabilities() {
  // Version 3 takes two data structs; zeroed sets and pid 0 clear the effective, permitted and
  // inheritable sets of the calling thread, so even the superuser is then held to file
  // permissions.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return syscall(SYS_capset, &header, data) == 0;
}

// Exit codes the forked child uses to report how its write ended.
enum ChildResult { kRightMessage = 0, kWrongMessage = 1, kNoFailure = 2, kCannotDrop = 3 };

TEST_F(RegistryTest, AValueThatCannotBeStoredRaisesTheExactMessage) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kKey, true));
  Write(registry, "Data", Bytes("old"));

  // The key folder turns read-only; the write runs in a child without capabilities.
  fs::permissions(KeyFolder(), fs::perms::owner_read | fs::perms::owner_exec,
                  fs::perm_options::replace);
  // The child inherits the open registry; it leaves with _exit so no test framework or static
  // clean-up runs in it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without dropped capabilities the write might succeed as the superuser, so that case is
    // reported apart.
    if (!DropCapabilities()) _exit(kCannotDrop);
    try {
      Write(registry, "Data", Bytes("new"));
    } catch (const ERegistryException& e) {
      _exit(e.Message() == "Failed to set data for 'Data'" ? kRightMessage : kWrongMessage);
    }
    _exit(kNoFailure);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Write permission comes back before any assertion, so even a failure leaves a folder that
  // SetUp's remove_all can empty.
  fs::permissions(KeyFolder(), fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kRightMessage);
  // The failed write must leave the old value untouched.
  EXPECT_EQ(registry.ReadBinaryData("Data"), Bytes("old"));

  // A sub-key where the value would go cannot be replaced either.
  fs::create_directory(KeyFolder() / "Sub");
  try {
    Write(registry, "Sub", Bytes("x"));
    ADD_FAILURE() << "stored over a sub-key";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Failed to set data for 'Sub'");
  }
  EXPECT_TRUE(fs::is_directory(KeyFolder() / "Sub"));
  // Data and Sub are the only two entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(KeyFolder()), {}), 2)
      << "the failed write left no temporary file";
}

// Another process reads the value in a loop while this one replaces it again and again: every
// read must be one whole version. The versions differ in length and bytes, so a mix or a
// truncation shows.
TEST_F(RegistryTest, ReadersInAnotherProcessSeeOldOrNewNeverAMix) {
  // Different lengths and fill bytes: a read that mixes the two, or a short file, matches neither
  // version.
  const std::vector<uint8_t> versionA(300000, 'A');
  const std::vector<uint8_t> versionB(170000, 'B');
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kKey, true));
  Write(registry, "Data", versionA);

  enum { kConsistent = 0, kTorn = 1, kNeverSawBoth = 2, kReadFailed = 3 };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRegistry reader;
    if (!reader.OpenKey(kKey, false)) _exit(kReadFailed);
    bool sawA = false, sawB = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until both versions have been seen within at least 300 reads, or until 100000 reads or
    // 20 seconds have passed.
    for (int reads = 0; reads < 100000 && std::chrono::steady_clock::now() < deadline; ++reads) {
      std::vector<uint8_t> data;
      try {
        data = reader.ReadBinaryData("Data");
      } catch (const ERegistryException&) {
        _exit(kReadFailed);
      }
      if (data == versionA)
        sawA = true;
      else if (data == versionB)
        sawB = true;
      else
        _exit(kTorn);
      if (sawA && sawB && reads >= 300) _exit(kConsistent);
    }
    _exit(sawA && sawB ? kConsistent : kNeverSawBoth);
  }
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Starts with B, since A is already stored, then alternates; each round polls the child without
  // blocking and stops once it has exited, after 200000 writes or after 30 seconds.
  for (int writes = 0; done == 0 && writes < 200000; ++writes) {
    Write(registry, "Data", writes % 2 == 0 ? versionB : versionA);
    done = waitpid(child, &status, WNOHANG);
    if (std::chrono::steady_clock::now() > deadline) break;
  }
  // If the writer stopped first, waits for the reader to finish on its own.
  if (done == 0) done = waitpid(child, &status, 0);
  ASSERT_EQ(done, child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kConsistent);
}

// Two processes add one to a counter value many times, each time reading it, adding and
// writing it back under the lock: no addition of either may be lost.
TEST_F(RegistryTest, WritersThatHoldTheLockLoseNoChangeOfEachOther) {
  constexpr int kAdditions = 40;
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kKey, true));
  Write(registry, "Count", Bytes("0"));
  // Read, add and write all happen while the lock is held; without it both processes could read
  // the same count and one addition would be lost.
  const auto addOne = [](TRegistry& writer) {
    const TRegistryValueLock lock(writer, "Count");
    const std::vector<uint8_t> data = writer.ReadBinaryData("Count");
    // stoi throws on bad text, which the child turns into exit code 2.
    const int count = std::stoi(std::string(data.begin(), data.end()));
    Write(writer, "Count", Bytes(std::to_string(count + 1)));
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRegistry writer;
    if (!writer.OpenKey(kKey, false)) _exit(1);
    try {
      for (int i = 0; i < kAdditions; ++i) addOne(writer);
    } catch (const std::exception&) {
      _exit(2);
    }
    _exit(0);
  }
  for (int i = 0; i < kAdditions; ++i) addOne(registry);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Forty additions from each process must give 80.
  EXPECT_EQ(registry.ReadBinaryData("Count"), Bytes(std::to_string(2 * kAdditions)));
}

TEST_F(RegistryTest, ALockWaitsForItsHolderAndThenTakesOver) {
  using std::chrono::milliseconds;
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(kKey, true));
  const auto tryLock = [&](milliseconds wait) -> std::string {
    try {
      const TRegistryValueLock lock(registry, "Data", wait);
      return "locked";
    } catch (const ERegistryException& e) {
      return e.Message();
    }
  };
  {
    const TRegistryValueLock held(registry, "Data");
    // The lock is a separate file named after the value, private like the values.
    EXPECT_EQ(ModeOf(KeyFolder() / "Data.lock"), 0600u);
    const auto start = std::chrono::steady_clock::now();
    // A 100 ms wait on a held lock fails with this message, and only after the full wait.
    EXPECT_EQ(tryLock(milliseconds(100)), "Failed to lock 'Data'");
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
    // Another value has a lock of its own.
    TRegistryValueLock other(registry, "Window", milliseconds(0));
  }
  // Once held has gone at the end of the block, the same lock is free at once.
  EXPECT_EQ(tryLock(milliseconds(0)), "locked");

  // A holder that ends without letting go loses the lock with its last descriptor.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TRegistry holder;
    if (!holder.OpenKey(kKey, false)) _exit(1);
    // _exit skips the lock's destructor, so only the end of the child process can release it.
    const TRegistryValueLock lock(holder, "Data");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(tryLock(milliseconds(0)), "locked");

  TRegistry closed;
  try {
    // A registry with no open key cannot lock and reports the same message as a timed-out wait.
    TRegistryValueLock lock(closed, "Data", milliseconds(0));
    ADD_FAILURE() << "a key that is not open was locked";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Failed to lock 'Data'");
  }
}

}  // namespace
}  // namespace tarvik
