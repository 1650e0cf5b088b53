// Entry point of every test binary. Each run gets its own configuration and data folders, so
// tests never read or change the settings, task list or cookies of the user running them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/ProgramThreads.h"

namespace {

namespace fs = std::filesystem;

// Returns the folder that holds the run's own folders.
fs::path IsolateUserFolders() {
  const fs::path root = fs::temp_directory_path() / ("tarvik-test-" + std::to_string(getpid()));
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    setenv(name, dir.c_str(), 1);
  }
  if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return root;
}

}  // namespace

#if defined(__SANITIZE_THREAD__)
// Qt and GLib (under Qt's event dispatcher) are not built with ThreadSanitizer: the threads of
// Qt's pools (the raster engine's parallel fills, for one) take their work through Qt's own
// futex-based locks, which the sanitizer cannot see, so each allocation they hand over looks
// like a race. Their own calls of the intercepted functions (allocation, locks, copies) are
// therefore not watched; every access our code makes still is.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libglib-2.0.so.0\n";
}
#endif

int main(int argc, char** argv) {
  const fs::path userFolders = IsolateUserFolders();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // A thread that a test left ending would still be releasing its per-thread state while the
  // binary exits, which the leak checker reports as lost.
  const int running = tarvik::WaitForProgramThreads(std::chrono::seconds(10));
  if (running > 0)
    std::fprintf(stderr, "%d threads started by the tests are still running\n", running);
  // Every test binary runs once per test under CTest: left behind, the folders pile up by the
  // hundred in each run.
  std::error_code ignored;
  fs::remove_all(userFolders, ignored);
  return result;
}
