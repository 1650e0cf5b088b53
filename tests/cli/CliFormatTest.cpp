#include <gtest/gtest.h>

#include <string>

#include "cli/CliFormat.h"
#include "cli/CliProgress.h"
#include "control/ksMultiDC_ResourceState.h"

namespace tarvik {
namespace {

TEST(CliDisplayURLTest, CredentialsAreLeftOut) {
  const struct {
    const char* url;
    const char* shown;
  } rows[] = {
      {"ftp://user:pa55@host/f.bin", "ftp://host/f.bin"},
      {"http://user@host:8080/a?b=c", "http://host:8080/a?b=c"},
      {"https://u:p@ss@host/x", "https://host/x"},  // the last "@" ends the credentials
      {"http://host/path@with-at", "http://host/path@with-at"},
      {"http://host/?q=a@b", "http://host/?q=a@b"},
      {"user:secret@host/file", "host/file"},
      {"http://host", "http://host"},
  };
  for (const auto& row : rows) EXPECT_EQ(DisplayURL(row.url), row.shown) << row.url;
}

TEST(CliGroupedNumberTest, TwoDecimalsAndThousandsSeparators) {
  const TCliLocale english;
  TCliLocale german;
  german.DecimalPoint = ",";
  german.ThousandSeparator = ".";
  EXPECT_EQ(FormatGroupedNumber(0, english), "0.00");
  EXPECT_EQ(FormatGroupedNumber(999, english), "999.00");
  EXPECT_EQ(FormatGroupedNumber(1000, english), "1,000.00");
  EXPECT_EQ(FormatGroupedNumber(1234567, english), "1,234,567.00");
  EXPECT_EQ(FormatGroupedNumber(5368709120.0, english), "5,368,709,120.00");
  EXPECT_EQ(FormatGroupedNumber(1234567, german), "1.234.567,00");
}

TEST(CliUnitsTest, BytesAndDurations) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1024), "1.00 KiB");
  EXPECT_EQ(FormatBytes(1536 * 1024), "1.50 MiB");
  EXPECT_EQ(FormatBytes(5.0 * 1024 * 1024 * 1024), "5.00 GiB");
  EXPECT_EQ(FormatDuration(0), "0s");
  EXPECT_EQ(FormatDuration(59.9), "59s");
  EXPECT_EQ(FormatDuration(185), "3m05s");
  EXPECT_EQ(FormatDuration(3725), "1h02m05s");
  EXPECT_EQ(FormatDuration(-1), "?");
}

// Three segments of a 100-byte resource: the first done, the second half done, the third not
// started.
class CliSegmentBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FState.SetResourceSize(100);
    AddSegment(0, 40, 40);
    AddSegment(40, 40, 20);
    AddSegment(80, 0, 0);  // length 0: up to the end of the resource
  }
  void AddSegment(int64_t position, int64_t length, int64_t done) {
    TksResourceStateItem* segment = FState.Add();
    segment->SetResourcePos(position);
    segment->SetBytesToProceed(length);
    segment->SetBytesProceed(done);
  }
  TksResourceStateList FState;
};

TEST_F(CliSegmentBarTest, EachCellShowsHowMuchOfItsShareIsWritten) {
  EXPECT_EQ(SegmentBar(FState, 10), "######....");
  EXPECT_EQ(SegmentBar(FState, 4), "##-.");
  EXPECT_EQ(SegmentBar(FState, 3), "#-.");
}

TEST_F(CliSegmentBarTest, UnknownSizeHasNoBar) {
  FState.SetResourceSize(0);
  EXPECT_EQ(SegmentBar(FState, 10), "");
}

TEST_F(CliSegmentBarTest, ProgressLineStartsWithTheNameAndGivesWayByRank) {
  const struct {
    const char* name;
    std::string file;
    size_t width;
    std::string line;
  } rows[] = {
      {"everything fits", "file.bin", 200,
       "file.bin  [############........]   60.0%  60 B / 100 B  0 B/s  ? left  0s elapsed  "
       "http://host/file.bin"},
      {"the elapsed time gives way first, the URL its scheme", "file.bin", 90,
       "file.bin  [############........]   60.0%  60 B / 100 B  0 B/s  ? left  host/file.bin"},
      {"then the size", "file.bin", 79,
       "file.bin  [############........]   60.0%  60 B  0 B/s  ? left  host/file.bin"},
      {"then the bar and the bytes done", "file.bin", 50,
       "file.bin   60.0%  0 B/s  ? left  host/file.bin"},
      {"a long name loses its middle", "a-very-long-file-name.iso", 20, "a-ver....iso   60.0%"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string line = ProgressLine(row.file, "http://host/file.bin", FState, row.width);
    EXPECT_EQ(line, row.line);
    EXPECT_LE(line.size(), row.width);
  }
}

TEST_F(CliSegmentBarTest, TwoDownloadsOfOneNameStayApartAtEightyColumns) {
  const std::string one =
      ProgressLine("ubuntu.iso", "https://mirror.one.example/releases/ubuntu.iso", FState, 79);
  const std::string two =
      ProgressLine("ubuntu.iso", "https://archive.two.example/releases/ubuntu.iso", FState, 79);
  EXPECT_NE(one, two);
  EXPECT_EQ(one.rfind("ubuntu.iso  ", 0), 0u) << one;
  EXPECT_NE(one.find("mirror.on...u.iso"), std::string::npos) << one;
  EXPECT_LE(one.size(), 79u);
}

TEST_F(CliSegmentBarTest, ACharacterIsNeverCutInHalf) {
  std::string name;
  for (int i = 0; i < 10; ++i) name += "\xC3\xA4";
  const std::string five = name.substr(0, 10);
  EXPECT_EQ(ProgressLine(name + ".bin", "u", FState, 12), five + "....bin");
  EXPECT_EQ(ProgressLine(name + ".bin", "u", FState, 5), five);
}

TEST(CliProgressLineTest, NothingYetIsConnecting) {
  TksResourceStateList state;
  EXPECT_EQ(ProgressLine("f", "u", state, 100), "f  connecting  u");
}

TEST_F(CliSegmentBarTest, AWaitBeforeAnotherAttemptSaysWhatFailedAndWhenTheNextComes) {
  const std::string retry = "503 Service Unavailable, attempt 2 of 5 in 4 s";
  EXPECT_EQ(ProgressLine("f", "u", TksResourceStateList(), 100, retry),
            "f  503 Service Unavailable, attempt 2 of 5 in 4 s  u");
  EXPECT_EQ(ProgressLine("f", "u", FState, 200, retry),
            "f  [############........]   60.0%  60 B / 100 B  503 Service Unavailable, attempt 2 "
            "of 5 in 4 s  u");
}

}  // namespace
}  // namespace tarvik
