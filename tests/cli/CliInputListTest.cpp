/*
 * Runs ParseInputList over a table of list texts and compares the targets it keeps and the error
 * lines it gives with each row's expectation. A row's text is read through an istringstream, as
 * from a file named "list.txt", so every error starts with that name and the line number it refers
 * to. A list line holds a URL, or several separated by tabs. The indented option lines below it
 * apply to that URL, and a bad option drops the URL above it while the other entries still come
 * through.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/CliInputList.h"

namespace tarvik {

// gtest finds this PrintTo by argument-dependent lookup in namespace tarvik and uses it when an
// EXPECT_EQ on targets fails, so a mismatch shows the URL, output file, folder, checksum and
// mirrors by name instead of raw bytes.
void PrintTo(const TCliTarget& ATarget, std::ostream* AOut) {
  *AOut << "{" << ATarget.URL << ", out=" << ATarget.OutputFile << ", dir=" << ATarget.Directory
        << ", checksum=" << ATarget.Checksum << ", mirrors=";
  // Each mirror is followed by a blank, so a target without mirrors prints "mirrors=}" with
  // nothing in between.
  for (const std::string& mirror : ATarget.Mirrors) *AOut << mirror << " ";
  *AOut << "}";
}

namespace {

// Forty hex digits, the length a sha-1 digest needs, so the checksum option passes the length
// check; the row writes "SHA-1=" and expects "sha-1=" back.
constexpr const char* kSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Name becomes the test's name. Targets are compared whole through their operator==, and Errors
// are compared in order.
struct TListRow {
  const char* Name;
  std::string Text;
  std::vector<TCliTarget> Targets;
  std::vector<std::string> Errors;
};

class CliInputListTest : public ::testing::TestWithParam<TListRow> {};

TEST_P(CliInputListTest, KeepsTheGoodEntriesAndNamesTheBadLines) {
  std::istringstream input(GetParam().Text);
  // "list.txt" is only the name put in front of each error, as in "list.txt:2:"; nothing is read
  // from disk.
  const TCliInputList list = ParseInputList(input, "list.txt");
  EXPECT_EQ(list.Targets, GetParam().Targets);
  EXPECT_EQ(list.Errors, GetParam().Errors);
}

const TListRow kListRows[] = {
    {"UrlsCommentsAndBlankLines",
     "# downloads\n\nhttp://a/x\n   \nftp://b/y\r\n  # an indented comment\nhttps://c/z",
     {{"http://a/x", "", "", ""}, {"ftp://b/y", "", "", ""}, {"https://c/z", "", "", ""}},
     {}},
    {"OptionsApplyToTheUrlAbove",
     std::string("http://a/x\n  out=first.bin\n\tdir=sub\n  checksum=SHA-1=") + kSha1 +
         "\nhttp://a/y\n  out=second.bin\n",
     {{"http://a/x", "first.bin", "sub", std::string("sha-1=") + kSha1},
      {"http://a/y", "second.bin", "", ""}},
     {}},
    {"BadUrlIsReportedAndTheOthersRun",
     "http://a/x\nnot a url\n  out=ignored\nmailto:someone@example.org\nhttp://a/y\n",
     {{"http://a/x", "", "", ""}, {"http://a/y", "", "", ""}},
     {"list.txt:2: \"not a url\" is not an http, https or ftp URL",
      "list.txt:4: \"mailto:someone@example.org\" is not an http, https or ftp URL"}},
    {"BadOptionLeavesItsUrlOut",
     "http://a/x\n  out=x.bin\n  speed=2M\n  dir=later\nhttp://a/y\n",
     {{"http://a/y", "", "", ""}},
     {"list.txt:3: unknown option \"speed\" (out, dir or checksum) (the URL of line 1 is left "
      "out)"}},
    {"BadChecksumLeavesItsUrlOut",
     "http://a/x\n  checksum=md5=abc\nhttp://a/y\n",
     {{"http://a/y", "", "", ""}},
     {"list.txt:2: \"md5=abc\" is not ALGO=HEX with ALGO one of sha-256, sha-1, md5 and a digest "
      "of its length (the URL of line 1 is left out)"}},
    {"OptionWithoutValue",
     "http://a/x\n  out=\n",
     {},
     {"list.txt:2: \"out=\" is not NAME=VALUE (the URL of line 1 is left out)"}},
    {"OptionLineBeforeAnyUrl",
     "  out=x.bin\nhttp://a/x\n",
     {{"http://a/x", "", "", ""}},
     {"list.txt:1: an indented option line needs a URL line above it"}},
    {"EmptyList", "", {}, {}},
    {"TabsSeparateMirrorsOfOneFile",
     "http://a/x\tftp://b/x\t\thttps://c/x \n  out=x.bin\nhttp://a/y\t\n",
     {{"http://a/x", "x.bin", "", "", {"ftp://b/x", "https://c/x"}}, {"http://a/y", "", "", ""}},
     {}},
    {"ABadMirrorLeavesItsLineOut",
     "http://a/x\tmailto:someone@example.org\n  out=x.bin\nhttp://a/y\n",
     {{"http://a/y", "", "", ""}},
     {"list.txt:1: \"mailto:someone@example.org\" is not an http, https or ftp URL"}},
};

// The lambda names each instance after its row, for example
// Rows/CliInputListTest.KeepsTheGoodEntriesAndNamesTheBadLines/EmptyList, so row names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CliInputListTest, ::testing::ValuesIn(kListRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarvik
