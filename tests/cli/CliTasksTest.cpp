// tarvik-cli --tasks: the stored list as the window left it, with what each task came to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "CliProgramRunner.h"
#include "cli/CliSettings.h"
#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using testing::EnvironmentChanges;
using testing::RunCli;
using testing::TempDir;

// Writes the list into the configuration folder the program is then pointed at.
void StoreTaskList(const fs::path& config, const std::function<void(TksMultiDownLoader&)>& fill) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> kept =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  TksMultiDownLoader list(nullptr);
  fill(list);
  list.WriteRegistry(kTarvikRegistryKey);
  if (kept)
    setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(CliTasks, PrintWhatEachStoredTaskCameToAsLinesAndAsJson) {
  TempDir dir("cli-tasks");
  const fs::path config = dir.Path() / "config";
  const fs::path dl = dir.Path() / "dl";
  fs::create_directories(dl);
  const std::string half = (dl / "half.bin").string();
  std::ofstream(half, std::ios::binary) << std::string(1000, 'h');
  TksDownloadState state;
  state.URL = "http://example.test/half.bin";
  state.Size = 1000;
  state.Segments = {{0, 500, 250}, {500, 1000, 650}};
  ASSERT_TRUE(WriteDownloadState(DownloadStateFileName(half), state));

  StoreTaskList(config, [&](TksMultiDownLoader& list) {
    list.SetLocalFolder(dl.string());
    const auto add = [&](const std::string& url, TksTaskState taskState) {
      TksDownLoadItem* item = list.DownLoadList().Add();
      item->SetURL(url);
      item->SetTaskState(taskState);
      return item;
    };
    TksDownLoadItem* done = add("http://example.test/done.iso", tkDone);
    done->SetDoneSize(12345);
    done->SetDoneTime(1765000000);
    add("http://joe:secret@example.test/gone.zip", tkFailed)->SetFailReason("404 Not Found");
    add("http://example.test/half.bin", tkStopped);
    add("http://example.test/later.bin", tkQueued);
    add("http://example.test/new.bin", tkNone);
  });
  const EnvironmentChanges environment{
      {"XDG_CONFIG_HOME", config.string()}, {"TZ", "UTC"}, {"LC_ALL", "C"}};

  const testing::ProgramResult lines = RunCli({"--tasks"}, dir.Path(), environment);
  EXPECT_EQ(lines.exitCode, 0) << lines.err;
  const std::string d = dl.string();
  EXPECT_EQ(lines.out, "http://example.test/done.iso -> " + d +
                           "/done.iso  Done 12.06 KiB 2025-12-06 05:46:40\n"
                           "http://example.test/gone.zip -> " +
                           d +
                           "/gone.zip  Failed: 404 Not Found\n"
                           "http://example.test/half.bin -> " +
                           d +
                           "/half.bin  Stopped 40% 2 segments\n"
                           "http://example.test/later.bin -> " +
                           d +
                           "/later.bin  Queued\n"
                           "http://example.test/new.bin -> " +
                           d + "/new.bin\n");

  const testing::ProgramResult json = RunCli({"--tasks", "--print-json"}, dir.Path(), environment);
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"url\":\"http://example.test/done.iso\",\"file\":\"" + d +
                "/done.iso\",\"status\":\"Done\",\"size\":12345,\"total\":12345,\"segments\":0,"
                "\"finished\":\"2025-12-06T05:46:40Z\",\"error\":null}\n"
                "{\"url\":\"http://example.test/gone.zip\",\"file\":\"" +
                d +
                "/gone.zip\",\"status\":\"Failed\",\"size\":0,\"total\":null,\"segments\":0,"
                "\"finished\":null,\"error\":\"404 Not Found\"}\n"
                "{\"url\":\"http://example.test/half.bin\",\"file\":\"" +
                d +
                "/half.bin\",\"status\":\"Stopped\",\"size\":400,\"total\":1000,\"segments\":2,"
                "\"finished\":null,\"error\":null}\n"
                "{\"url\":\"http://example.test/later.bin\",\"file\":\"" +
                d +
                "/later.bin\",\"status\":\"Queued\",\"size\":0,\"total\":null,\"segments\":0,"
                "\"finished\":null,\"error\":null}\n"
                "{\"url\":\"http://example.test/new.bin\",\"file\":\"" +
                d +
                "/new.bin\",\"status\":\"Ready\",\"size\":0,\"total\":null,\"segments\":0,"
                "\"finished\":null,\"error\":null}\n");
}

}  // namespace
}  // namespace tarvik
