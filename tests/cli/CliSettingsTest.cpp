#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliSettings.h"

namespace tarvik {
namespace {

// The downloads of the command line read 64 KiB blocks unless told otherwise; the option wins.
TEST(CliSettingsTest, ReadBlockSizeIsTheCommandLinesUnlessGiven) {
  const struct {
    std::vector<std::string> Arguments;
    int32_t BatchSize;
  } rows[] = {{{"u"}, kCliBatchSize}, {{"--batch-size", "1000", "u"}, 1000}};
  for (const auto& row : rows) {
    const TCliParseResult parsed = ParseCommandLine(row.Arguments);
    ASSERT_TRUE(parsed.Ok()) << parsed.Error;
    TCliDownLoader downLoader(nullptr);
    ApplyDownLoaderSettings(downLoader, parsed.Options);
    EXPECT_EQ(downLoader.BatchSize(), row.BatchSize);
  }
}

TEST(CliSettingsTest, SpeedLimitsReachTheDownLoaderAndEachItem) {
  const std::vector<std::string> arguments = {"--max-speed", "2M", "--max-item-speed", "500K",
                                              "http://h/f"};
  const TCliParseResult parsed = ParseCommandLine(arguments);
  ASSERT_TRUE(parsed.Ok()) << parsed.Error;
  TCliDownLoader downLoader(nullptr);
  ApplyDownLoaderSettings(downLoader, parsed.Options);
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  ApplyItemSettings(*item, parsed.Options, CommandLineTargets(parsed.Options).front(), "/tmp");
  EXPECT_EQ(downLoader.MaxSpeed(), 2 * 1024 * 1024);
  EXPECT_EQ(item->MaxSpeed(), 500 * 1024);
}

}  // namespace
}  // namespace tarvik
