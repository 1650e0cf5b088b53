// A client nobody here wrote, the aria2 client library from npm, drives the daemon over
// WebSocket (tests/service/aria2_client.js): it adds a URI, waits for onDownloadComplete, and
// pauses, unpauses and removes another download.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "service/ServiceTestSupport.h"
#include "support/NginxServer.h"

#ifndef TARVIK_NPM_FOLDER
#error "TARVIK_NPM_FOLDER must name the folder that scripts/setup.sh installs npm packages into"
#endif

namespace tarvik::testing {
namespace {

// Rather than failing, the test is skipped when the npm package is missing, since installing it
// needs network access.
TEST(Aria2ClientTest, NpmClientDownloadsAndControlsTasksOverWebSocket) {
  const std::filesystem::path modules = std::filesystem::path(TARVIK_NPM_FOLDER) / "node_modules";
  if (!std::filesystem::exists(modules / "aria2" / "package.json"))
    GTEST_SKIP() << "the npm package aria2 is not installed in " << modules
                 << " (scripts/test installs it; npm may have been unreachable)";
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  // The first file's size is passed to the script, and the same content is compared on disk at the
  // end.
  nginx.WriteFile("n.bin", std::string(1'500'000, 'n'));
  nginx.WriteFile("slow.bin", std::string(2'000'000, 's'));
  ServiceDaemon daemon;
  ASSERT_TRUE(daemon.Start()) << daemon.Output();

  const std::filesystem::path output = daemon.Folder() / "client.log";
  // NODE_PATH lets the script find the installed package, and timeout bounds the run at 120
  // seconds. The script gets the daemon port, the secret, the file URL, its size and a second URL,
  // and both its output streams go to client.log.
  const std::string command =
      "NODE_PATH='" + modules.string() +
      "' timeout 120 node '" TARVIK_SOURCE_DIR "/tests/service/aria2_client.js' " +
      std::to_string(daemon.Port()) + " '" + kTestSecret + "' '" + nginx.HttpUrl("/n.bin") +
      "' 1500000 '" + nginx.HttpUrl("/slow/slow.bin") + "' > '" + output.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const std::string log = ReadTextFile(output);
  // On failure the script's log and the daemon output are both shown.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log << daemon.Output();
  // The script prints exactly one OK line when every step succeeded.
  EXPECT_EQ(log, "OK\n");
  EXPECT_TRUE(ReadTextFile(daemon.DownloadFolder() / "n.bin") == std::string(1'500'000, 'n'));
}

}  // namespace
}  // namespace tarvik::testing
