#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliSettings.h"

namespace tarvik {
namespace {

// The downloads of the command line read 64 KiB blocks unless told otherwise, and split files
// into parts of at least the downloader's own minimum; the options win.
TEST(CliSettingsTest, ReadBlockAndSmallestPartAreTheCommandLinesUnlessGiven) {
  const int64_t componentMinimum = TksMultiDownLoader(nullptr).MinSegmentSize();
  const struct {
    std::vector<std::string> Arguments;
    int32_t BatchSize;
    int64_t MinSegmentSize;
  } rows[] = {{{"u"}, kCliBatchSize, componentMinimum},
              {{"--batch-size", "1000", "--min-split-size", "300000", "u"}, 1000, 300000}};
  for (const auto& row : rows) {
    const TCliParseResult parsed = ParseCommandLine(row.Arguments);
    ASSERT_TRUE(parsed.Ok()) << parsed.Error;
    TCliDownLoader downLoader(nullptr);
    ApplyDownLoaderSettings(downLoader, parsed.Options);
    EXPECT_EQ(downLoader.BatchSize(), row.BatchSize);
    EXPECT_EQ(downLoader.MinSegmentSize(), row.MinSegmentSize);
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
