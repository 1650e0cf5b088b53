// tarvik-cli --grab against a small site on loopback nginx: a page brings what it needs to be
// shown offline (its stylesheets and what they import and name, its scripts, image sets and
// posters), and with browsable every link to them, in the page and in the stylesheets, points
// at the saved copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliProgramRunner.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/NginxServer.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

TEST(CliGrabTest, APageBringsWhatItNeedsAndItsLinksPointAtTheCopies) {
  NginxServer nginx;
  ASSERT_TRUE(nginx.Started()) << nginx.ErrorLog();
  nginx.WriteFile("req/index.html",
                  "<link rel=\"stylesheet\" href=\"/req/style.css\">"
                  "<img src=\"a.png\" srcset=\"/req/a.png 1x, /req/b2.png 2x\">"
                  "<script src=\"/req/app.js\"></script>"
                  "<video poster=\"/req/poster.png\"><source src=\"clip.webm\"></video>");
  nginx.WriteFile("req/style.css",
                  "@import \"more.css\";\nbody { background: url(/req/bg.png) }\n"
                  ".dot { background: url('img/dot.gif') }\n");
  nginx.WriteFile("req/more.css", "p { background: url(\"/req/tile.png\") }\n");
  for (const char* file : {"a.png", "b2.png", "poster.png", "bg.png", "img/dot.gif", "tile.png"})
    nginx.WriteFile(std::string("req/") + file, "GIF89a");
  nginx.WriteFile("req/app.js", "let shown = true;\n");
  nginx.WriteFile("req/clip.webm", "video");
  TempDir folder("cli-grab");
  const std::string root = nginx.HttpUrl("/req/");
  const fs::path site = folder.Path() / "req";

  // browsable alone keeps the default kind of content, the images, and what pages need.
  const ProgramResult result =
      RunCli({"--grab", root, "--depth", "4", "--grab-options", "browsable"}, folder.Path());

  EXPECT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> expected = {"Refused " + root + "clip.webm (content type)",
                                       "Saved " + root + " -> " + (site / "index.htm").string()};
  for (const char* file : {"a.png", "b2.png", "poster.png", "bg.png", "img/dot.gif", "tile.png",
                           "app.js", "style.css", "more.css"})
    expected.push_back("Saved " + root + file + " -> " + (site / file).string());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedLines(result.out), expected);
  EXPECT_EQ(ReadFile(site / "index.htm"),
            "<link rel=\"stylesheet\" href=\"style.css\">"
            "<img src=\"a.png\" srcset=\"a.png 1x, b2.png 2x\">"
            "<script src=\"app.js\"></script>"
            "<video poster=\"poster.png\"><source src=\"clip.webm\"></video>");
  EXPECT_EQ(ReadFile(site / "style.css"),
            "@import \"more.css\";\nbody { background: url(bg.png) }\n"
            ".dot { background: url('img/dot.gif') }\n");
  EXPECT_EQ(ReadFile(site / "more.css"), "p { background: url(\"tile.png\") }\n");
}

}  // namespace
}  // namespace tarvik::testing
