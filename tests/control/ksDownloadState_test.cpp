// The state file of an unfinished download: what is written reads back the same, and anything
// damaged, cut short or foreign reads as no state at all.
#include "control/ksDownloadState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "support/ChildProcess.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Segments in the order a list holds them after a split: the appended one covers the end of
// the first.
TksDownloadState SomeState() {
  TksDownloadState state;
  state.URL = "http://127.0.0.1:8080/dir/a%20b.iso?x=1";
  state.Size = 1000;
  state.ETag = "\"v1\"";
  state.LastModified = "Wed, 02 Jan 2019 03:04:05 GMT";
  state.Segments = {{0, 300, 120}, {500, 1000, 1000}, {300, 500, 300}};
  return state;
}

std::string Replaced(std::string text, const std::string& what, const std::string& by) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), by);
  return text;
}

std::string WithCarriageReturns(const std::string& text) {
  std::string converted;
  for (const char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return converted;
}

TEST(DownloadState, ReadsBackWhatWasWrittenWhateverTheTextHolds) {
  TksDownloadState state = SomeState();
  ASSERT_EQ(ParseDownloadState(FormatDownloadState(state)), state);
  // Line breaks and escapes inside values stay inside their line.
  state.ETag = "W/\"a\nb\r%0A\"";
  state.LastModified = "";
  ASSERT_EQ(ParseDownloadState(FormatDownloadState(state)), state);
  // A finished file that failed its checksum.
  state.VerificationFailed = true;
  ASSERT_EQ(ParseDownloadState(FormatDownloadState(state)), state);
  EXPECT_EQ(DownloadStateFileName("/d/f.iso"), "/d/f.iso.tarvik");
}

TEST(DownloadState, AnyTextCutShortIsNoState) {
  const std::string text = FormatDownloadState(SomeState());
  for (size_t length = 0; length < text.size(); ++length)
    EXPECT_FALSE(ParseDownloadState(text.substr(0, length))) << "cut at " << length;
}

TEST(DownloadState, DamagedOrForeignTextIsNoState) {
  const std::string text = FormatDownloadState(SomeState());
  const std::string segments = "segment 0 300 120\nsegment 500 1000 1000\nsegment 300 500 300\n";
  const std::vector<std::pair<const char*, std::string>> damages = {
      {"empty", ""},
      {"foreign magic", Replaced(text, "tarvik-state 1", "aria2-control 1")},
      {"later version", Replaced(text, "tarvik-state 1", "tarvik-state 2")},
      {"line missing", Replaced(text, "etag \"v1\"\n", "")},
      {"lines out of order",
       Replaced(text, "size 1000\netag \"v1\"\n", "etag \"v1\"\nsize 1000\n")},
      {"key without space", Replaced(text, "etag \"v1\"", "etag")},
      {"escape the writer never makes", Replaced(text, "a%2520b", "a%20b")},
      {"size unknown", Replaced(text, "size 1000", "size 0")},
      {"negative number", Replaced(text, "segment 0 300 120", "segment 0 300 -120")},
      {"signed number", Replaced(text, "size 1000", "size +1000")},
      {"hex number", Replaced(text, "segment 0 300 120", "segment 0 0x12c 120")},
      {"number with a space", Replaced(text, "segment 0 300 120", "segment 0  300 120")},
      {"number too large", Replaced(text, "size 1000", "size 99999999999999999999")},
      {"number with text", Replaced(text, "segment 0 300 120", "segment 0 300 12x")},
      {"segment with two numbers", Replaced(text, "segment 0 300 120", "segment 0 300")},
      {"segment with four numbers", Replaced(text, "segment 0 300 120", "segment 0 300 120 1")},
      {"no segments", Replaced(text, segments, "")},
      {"segment past the end", Replaced(text, "segment 500 1000 1000", "segment 500 1001 1000")},
      {"gap between segments", Replaced(text, "segment 300 500 300", "segment 301 500 301")},
      {"overlapping segments", Replaced(text, "segment 300 500 300", "segment 299 500 299")},
      {"segment twice", Replaced(text, segments, segments + "segment 300 500 300\n")},
      {"empty segment", Replaced(text, segments, segments + "segment 1000 1000 1000\n")},
      {"position before its segment", Replaced(text, "segment 300 500 300", "segment 300 500 299")},
      {"position after its segment", Replaced(text, "segment 0 300 120", "segment 0 300 301")},
      {"end missing", Replaced(text, "end\n", "")},
      {"verification mark before a segment",
       Replaced(text, "segment 300 500 300\n", "verification failed\nsegment 300 500 300\n")},
      {"verification mark twice",
       Replaced(text, "end\n", "verification failed\nverification failed\nend\n")},
      {"verification mark misspelt", Replaced(text, "end\n", "verification fail\nend\n")},
      {"text after the end", text + "segment 0 1000 0\n"},
      {"line ends of another system", WithCarriageReturns(text)},
  };
  for (const auto& [name, damaged] : damages) EXPECT_FALSE(ParseDownloadState(damaged)) << name;
}

TEST(DownloadState, SegmentsAreCountedAndTheFileSizeIsBounded) {
  TksDownloadState state = SomeState();
  state.Size = kMaxDownloadStateSegments;
  state.Segments.clear();
  for (size_t i = 0; i < kMaxDownloadStateSegments; ++i)
    state.Segments.push_back(
        {static_cast<int64_t>(i), static_cast<int64_t>(i) + 1, static_cast<int64_t>(i)});
  EXPECT_TRUE(ParseDownloadState(FormatDownloadState(state)));
  state.Size += 1;
  state.Segments.push_back({state.Size - 1, state.Size, state.Size});
  EXPECT_FALSE(ParseDownloadState(FormatDownloadState(state)));

  testing::TempDir folder("state");
  const std::string file = (folder.Path() / "f.tarvik").string();
  ASSERT_TRUE(WriteDownloadState(file, SomeState()));
  EXPECT_EQ(ReadDownloadState(file), SomeState());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A valid state followed by padding up to more than the bound.
  testing::WriteFile(
      file, FormatDownloadState(SomeState()) + std::string(kMaxDownloadStateFileSize, '\n'));
  EXPECT_FALSE(ReadDownloadState(file));
  EXPECT_FALSE(ReadDownloadState((folder.Path() / "missing.tarvik").string()));
  fs::create_directory(folder.Path() / "folder.tarvik");
  EXPECT_FALSE(ReadDownloadState((folder.Path() / "folder.tarvik").string()));
}

}  // namespace
}  // namespace tarvik
