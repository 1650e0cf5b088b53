// tarvik-cli with several sources for one file: mirrors given on the command line or in an input
// list, and Metalink documents read from a file or fetched, against two nginx servers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CliProgramRunner.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSize = 2 * 1024 * 1024;
constexpr size_t kPieceLength = 256 * 1024;
constexpr int64_t kModified = 1700000000;

std::string Bytes(size_t count, uint32_t seed) {
  std::string bytes(count, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string Sha256(std::string_view AData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(AData.data(), AData.size(), digest, &length, EVP_sha256(), nullptr);
  std::ostringstream text;
  for (unsigned int i = 0; i < length; ++i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text << kDigits[digest[i] >> 4] << kDigits[digest[i] & 0x0F];
  }
  return text.str();
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream input(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << input.rdbuf();
  return bytes.str();
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Data requests ask for a range; the information request asks for none.
size_t RangedRequests(const NginxServer& AServer, const std::string& APath) {
  size_t ranged = 0;
  for (const NginxLoggedRequest& request : AServer.AccessLog())
    if (request.RequestLine.find(" " + APath + " ") != std::string::npos && request.Range != "-")
      ++ranged;
  return ranged;
}

// The cases' argument builders reach the servers and the folder, so they are public.
class CliMirrorsTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(FFirst.Started()) << FFirst.ErrorLog();
    ASSERT_TRUE(FSecond.Started()) << FSecond.ErrorLog();
    fs::create_directories(FOut);
  }

  // Both servers give their file the same date, so that their validators agree.
  void Serve(const NginxServer& AServer, const std::string& AName, const std::string& ABody) {
    AServer.WriteFile(AName, ABody);
    const timespec times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (AServer.DocumentRoot() / AName).c_str(), times, 0), 0);
  }

  std::string Metalink(const std::string& AName, const std::string& ABody) const {
    std::string pieces;
    for (size_t at = 0; at < ABody.size(); at += kPieceLength)
      pieces += "<hash>" + Sha256(std::string_view(ABody).substr(at, kPieceLength)) + "</hash>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"><file name=\"" +
           AName + "\"><size>" + std::to_string(ABody.size()) + "</size><hash type=\"sha-256\">" +
           Sha256(ABody) + "</hash><pieces length=\"" + std::to_string(kPieceLength) +
           "\" type=\"sha-256\">" + pieces + "</pieces><url priority=\"2\">" +
           FSecond.HttpUrl("/" + AName) + "</url><url priority=\"1\">" +
           FFirst.HttpUrl("/" + AName) + "</url></file></metalink>\n";
  }

  NginxServer FFirst;
  NginxServer FSecond;
  TempDir FDir{"cli-mirrors"};
  fs::path FOut = FDir.Path() / "out";
};

// Every way of naming two sources of one file fetches segments from both; with a Metalink
// document the second source serves other bytes of the same size and date, and the pieces it
// spoils are fetched again from the first.
TEST_F(CliMirrorsTest, TwoSourcesOfOneFileBothServeIt) {
  struct Case {
    const char* name;
    bool secondSpoils;
    std::function<std::vector<std::string>(CliMirrorsTest&, const std::string&)> arguments;
  };
  const std::vector<Case> cases = {
      {"--mirror", false,
       [](CliMirrorsTest& t, const std::string& name) {
         return std::vector<std::string>{t.FFirst.HttpUrl("/" + name), "--mirror",
                                         t.FSecond.HttpUrl("/" + name)};
       }},
      {"a list line with a tab", false,
       [](CliMirrorsTest& t, const std::string& name) {
         const fs::path list = t.FDir.Path() / (name + ".list");
         WriteBytes(list,
                    t.FFirst.HttpUrl("/" + name) + "\t" + t.FSecond.HttpUrl("/" + name) + "\n");
         return std::vector<std::string>{"-i", list.string()};
       }},
      {"--metalink FILE", true,
       [](CliMirrorsTest& t, const std::string& name) {
         const fs::path document = t.FDir.Path() / (name + ".meta4");
         WriteBytes(document, t.Metalink(name, Bytes(kSize, 1)));
         return std::vector<std::string>{"--metalink", document.string()};
       }},
      {"--metalink URL", true,
       [](CliMirrorsTest& t, const std::string& name) {
         t.FFirst.WriteFile(name + ".meta4", t.Metalink(name, Bytes(kSize, 1)));
         return std::vector<std::string>{"--metalink", t.FFirst.HttpUrl("/" + name + ".meta4")};
       }},
  };
  const std::string body = Bytes(kSize, 1);
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "file" + std::to_string(++number) + ".bin";
    Serve(FFirst, name, body);
    Serve(FSecond, name, c.secondSpoils ? Bytes(kSize, 2) : body);
    std::vector<std::string> arguments = {"-q", "-n", "4", "--min-split-size", "262144"};
    for (std::string& argument : c.arguments(*this, name)) arguments.push_back(argument);

    const ProgramResult result = RunCli(arguments, FOut);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(ReadBytes(FOut / name) == body);
    EXPECT_GT(RangedRequests(FFirst, "/" + name), 0u);
    EXPECT_GT(RangedRequests(FSecond, "/" + name), 0u);
  }
}

}  // namespace
}  // namespace tarvik::testing
