/*
 * Runs ParseMetalink over Metalink 4 documents, each given as text with the name "files.meta4",
 * and checks the targets and error lines it returns. Every file the parser can fetch as described
 * becomes one target: the URL with the lowest priority number, the others as mirrors, the
 * strongest whole-file digest, and any piece hashes. A file that cannot be fetched that way is
 * named in an error and left out. A document with the wrong root or broken XML yields no targets,
 * only one error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliMetalink.h"

namespace tarvik {
namespace {

// Three hex strings of the lengths the parser demands for sha-1 (40), sha-256 (64) and md5 (32)
// digests.
constexpr const char* kSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
constexpr const char* kSha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kMd5 = "d41d8cd98f00b204e9800998ecf8427e";

std::string Document(const std::string& AFiles) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\">\n"
         "  <generator>test</generator>\n" +
         AFiles + "</metalink>\n";
}

struct TMetalinkRow {
  const char* Name;
  std::string Text;
  std::vector<TCliTarget> Targets;
  std::vector<std::string> Errors;
};

class CliMetalinkTest : public ::testing::TestWithParam<TMetalinkRow> {};

// Sizes are asserted first so that the indexing below stays in range. Fields are then compared one
// by one, with SCOPED_TRACE(i) naming the target that differs. Directory is not compared.
TEST_P(CliMetalinkTest, TakesTheFilesItCanFetchAndNamesTheOthers) {
  const TCliMetalink metalink = ParseMetalink(GetParam().Text, "files.meta4");
  ASSERT_EQ(metalink.Targets.size(), GetParam().Targets.size());
  for (size_t i = 0; i < metalink.Targets.size(); ++i) {
    SCOPED_TRACE(i);
    const TCliTarget& got = metalink.Targets[i];
    const TCliTarget& expected = GetParam().Targets[i];
    EXPECT_EQ(got.URL, expected.URL);
    EXPECT_EQ(got.Mirrors, expected.Mirrors);
    EXPECT_EQ(got.OutputFile, expected.OutputFile);
    EXPECT_EQ(got.Checksum, expected.Checksum);
    EXPECT_EQ(got.Pieces, expected.Pieces);
  }
  EXPECT_EQ(metalink.Errors, GetParam().Errors);
}

// In the first row, the URLs come out ordered by priority 1, 2, 3, then the URL without a
// priority. The gopher URL and the torrent metaurl are dropped and location plays no part. SHA-256
// wins over md5 and is written in lower case. With size 5 and pieces of length 2, the file needs
// ceil(5/2) = 3 piece hashes; the "short" row gives only 1, so that file is refused. Pieces of an
// unknown type such as sha-512 are dropped, but their file is kept.
const TMetalinkRow kRows[] = {
    {"UrlsByPriorityStrongestDigestAndPieces",
     Document(std::string("<file name=\"a.iso\"><size>5</size>"
                          "<hash type=\"md5\">") +
              kMd5 + "</hash><hash type=\"SHA-256\">" + kSha256 +
              "</hash>"
              "<pieces length=\"2\" type=\"sha-1\"><hash>" +
              kSha1 + "</hash><hash>" + kSha1 + "</hash><hash>" + kSha1 +
              "</hash></pieces>"
              "<url location=\"de\" priority=\"3\">http://c/a.iso</url>"
              "<url>gopher://x/a.iso</url>"
              "<url location=\"fr\" priority=\"1\">ftp://a/a.iso</url>"
              "<url priority=\"2\">https://b/a.iso</url>"
              "<url>http://d/a.iso</url>"
              "<metaurl mediatype=\"torrent\">http://t/a.torrent</metaurl></file>"
              "<file name=\"docs/b.txt\"><url>http://a/b.txt</url></file>"),
     {{"ftp://a/a.iso",
       "a.iso",
       "",
       std::string("sha-256=") + kSha256,
       {"https://b/a.iso", "http://c/a.iso", "http://d/a.iso"},
       {"sha-1", 2, {kSha1, kSha1, kSha1}}},
      {"http://a/b.txt", "docs/b.txt", "", ""}},
     {}},
    {"PiecesOfAnUnknownKindAreNotChecked",
     Document("<file name=\"a\"><size>4</size><pieces length=\"2\" type=\"sha-512\"><hash>00</hash>"
              "</pieces><url>http://a/a</url></file>"),
     {{"http://a/a", "a", "", ""}},
     {}},
    {"FilesThatCannotBeFetchedAsDescribedAreLeftOut",
     Document(std::string("<file name=\"../up\"><url>http://a/up</url></file>"
                          "<file name=\"none\"><url>mailto:x@y</url></file>"
                          "<file name=\"short\"><size>5</size><pieces length=\"2\" "
                          "type=\"sha-1\"><hash>") +
              kSha1 +
              "</hash></pieces><url>http://a/short</url></file>"
              "<file name=\"ok\"><url>http://a/ok</url></file>"),
     {{"http://a/ok", "ok", "", ""}},
     {"files.meta4: a <file> without a safe name (\"../up\") is left out",
      "files.meta4: none: no http, https or ftp URL; the file is left out",
      "files.meta4: short: 1 pieces do not make a file of its <size>; the file is left out"}},
    {"NotAMetalinkDocument",
     "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink:v3\"><file name=\"a\"/></metalink>",
     {},
     {"files.meta4: not a Metalink 4 document (its root is not <metalink> of "
      "urn:ietf:params:xml:ns:metalink)"}},
    {"MalformedXmlTakesNothing",
     Document("<file name=\"a\"><url>http://a/a</url></file><file name=\"b\"><url>http://a/b"),
     {},
     {"files.meta4: line 4: Opening and ending tag mismatch."}},
};

// Each instance is named after its row, so a failing case reads
// Rows/CliMetalinkTest.TakesTheFilesItCanFetchAndNamesTheOthers/NotAMetalinkDocument.
INSTANTIATE_TEST_SUITE_P(Rows, CliMetalinkTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarvik
