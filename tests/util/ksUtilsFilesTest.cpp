// File and folder names, against a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "util/ksUtils.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Relative paths drop empty components and the leading folders both paths share, compared with
// case, and then add ".." for each remaining folder of the first path. Example: "/site/p/q/a.htm"
// against "/site/b.png" shares only "site", leaves p and q, and so gives "../../b.png".
TEST(ksUtilsPathTest, NamesAndRelativePaths) {
  struct Case {
    const char* name;
    // Actual values are computed when the array is built, so a throw would come before any trace
    // is set.
    std::string actual, expected;
  } cases[] = {
      {"delimiter appended", EnsureTrailingPathDelimiter("/a"), "/a/"},
      {"delimiter kept", EnsureTrailingPathDelimiter("/a/"), "/a/"},
      {"empty stays empty", EnsureTrailingPathDelimiter(""), ""},
      {"combine takes the name part", CombineFolderAndFileName("x/y/f.txt", "/d"), "/d/f.txt"},
      {"combine without a name", CombineFolderAndFileName("", "/d"), "/d/"},
      {"combine without a folder", CombineFolderAndFileName("f.txt", ""), "f.txt"},
      {"combine keeps colons", CombineFolderAndFileName("a:b.txt", "/d/"), "/d/a:b.txt"},
      {"sibling folder", MakeRelativePath("/site/pages/a.htm", "/site/img/b.png"), "../img/b.png"},
      {"same folder", MakeRelativePath("/site/a.htm", "/site/b.png"), "b.png"},
      {"deeper folder", MakeRelativePath("/site/a.htm", "/site/img/x/b.png"), "img/x/b.png"},
      {"two folders up", MakeRelativePath("/site/p/q/a.htm", "/site/b.png"), "../../b.png"},
      {"names compared with case", MakeRelativePath("/Site/a.htm", "/site/b.png"), "../site/b.png"},
      {"empty components dropped", MakeRelativePath("//site//a.htm", "/site/img//b.png"),
       "img/b.png"},
      {"relative paths", MakeRelativePath("a.htm", "img/b.png"), "img/b.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// Only the part after the last '/' or '\' is kept, control bytes including DEL are removed and
// blanks are trimmed. A name of dots alone or one ending in a separator gives an empty result.
TEST(ksUtilsPathTest, PlainFileNameStaysInsideTheFolder) {
  struct Case {
    const char* name;
    std::string proposed, plain;
  } cases[] = {
      {"plain", "report.pdf", "report.pdf"},
      {"folder parts dropped", "../../etc/passwd", "passwd"},
      {"backslash folder parts dropped", "C:\\Windows\\x.exe", "x.exe"},
      {"control bytes dropped", "a\nb\x7f.txt", "ab.txt"},
      {"blanks trimmed", "  name.txt  ", "name.txt"},
      {"parent", "..", ""},
      {"only dots", "....", ""},
      {"ends in a separator", "dir/", ""},
      {"empty", "", ""},
      {"dots inside kept", "a..b", "a..b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlainFileName(c.proposed), c.plain);
  }
}

// Each test gets its own scratch folder named after the process id, emptied before the test and
// removed after it.
class ksUtilsFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    FRoot = fs::temp_directory_path() / ("ksutils-files-" + std::to_string(getpid()));
    fs::remove_all(FRoot);
    fs::create_directories(FRoot);
  }
  void TearDown() override { fs::remove_all(FRoot); }
  std::string Path(const std::string& ARelative) const { return (FRoot / ARelative).string(); }
  // One byte is written, so the file exists and is not empty.
  void Touch(const std::string& ARelative) const { std::ofstream(FRoot / ARelative).put('x'); }

  fs::path FRoot;
};

// Empty and root paths count as success, and trailing or doubled slashes are accepted. A plain
// file anywhere along the path makes creation fail.
TEST_F(ksUtilsFolderTest, ForceFolderCreatesMissingParents) {
  EXPECT_TRUE(ForceFolder(""));
  EXPECT_TRUE(ForceFolder("/"));
  EXPECT_TRUE(ForceFolder(Path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(FRoot / "a/b/c"));
  EXPECT_TRUE(ForceFolder(Path("a/b/c/")));
  EXPECT_TRUE(ForceFolder(Path("a/d//")));
  EXPECT_TRUE(fs::is_directory(FRoot / "a/d"));

  // Only the folder part is created, not the file; a name with no folder part returns true with
  // nothing to create.
  EXPECT_TRUE(ForceFileFolder(Path("f/g/file.txt")));
  EXPECT_TRUE(fs::is_directory(FRoot / "f/g"));
  EXPECT_FALSE(fs::exists(FRoot / "f/g/file.txt"));
  EXPECT_TRUE(ForceFileFolder("file-without-folder.txt"));

  Touch("plain");
  EXPECT_FALSE(ForceFolder(Path("plain")));
  EXPECT_FALSE(ForceFolder(Path("plain/sub")));
  EXPECT_FALSE(ForceFileFolder(Path("plain/sub/file.txt")));
}

TEST_F(ksUtilsFolderTest, ForceFolderCreatesAFolderWithoutParentPart) {
  const fs::path saved = fs::current_path();
  // The folder is created relative to the working directory, which is restored before the check so
  // later tests are not affected.
  fs::current_path(FRoot);
  EXPECT_TRUE(ForceFolder("relative"));
  EXPECT_TRUE(ForceFolder("relative/inner"));
  fs::current_path(saved);
  EXPECT_TRUE(fs::is_directory(FRoot / "relative/inner"));
}

// A counter goes before the last dot of the name part, starting at 1 and skipping taken numbers:
// with page.htm and page1.htm present, page.htm gives page2.htm. A folder or a dangling link
// already holding the name counts as taken.
TEST_F(ksUtilsFolderTest, FindFreeFileNamePicksANameNotInUse) {
  Touch("page.htm");
  Touch("page1.htm");
  Touch("README");
  Touch("archive.tar.gz");
  fs::create_directory(FRoot / "dir.d");
  Touch("dir.d/notes");
  fs::create_directory(FRoot / "taken.txt");
  fs::create_symlink(FRoot / "nowhere", FRoot / "link.txt");
  struct Case {
    const char* name;
    std::string path, expected;
  } cases[] = {
      {"free name unchanged", "free.htm", "free.htm"},
      {"counter skips taken numbers", "page.htm", "page2.htm"},
      {"no extension", "README", "README1"},
      {"before the last dot", "archive.tar.gz", "archive.tar1.gz"},
      {"dot in a folder name is no extension", "dir.d/notes", "dir.d/notes1"},
      {"a folder takes the name", "taken.txt", "taken1.txt"},
      {"a dangling link takes the name", "link.txt", "link1.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindFreeFileName(Path(c.path)), Path(c.expected));
  }
}

}  // namespace
}  // namespace tarvik
