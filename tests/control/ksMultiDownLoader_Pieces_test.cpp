// Piece digests from two nginx mirrors, one of them serving other bytes of the same size and
// date: every piece it spoils is fetched again from the other source, and the file is whole; when
// every source spoils them the run fails instead of saving a wrong file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NginxServer;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;

// With 256 KiB pieces, the 2 MiB file splits into exactly 8 pieces, so PiecesOf yields 8 digests.
constexpr size_t kSize = 2 * 1024 * 1024;
constexpr int64_t kPieceLength = 256 * 1024;
constexpr int64_t kModified = 1700000000;

// Returns the digest as lowercase hex, high nibble first, so byte 0xA3 becomes "a3" and a 32-byte
// SHA-256 digest becomes 64 characters.
std::string Sha256(std::string_view AData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(AData.data(), AData.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}

// Hashes consecutive kPieceLength slices; substr clamps the last slice, so a body whose size is
// not a multiple of the piece length gets a shorter final piece.
TksPieceHashes PiecesOf(const std::string& ABody) {
  TksPieceHashes pieces{"sha-256", kPieceLength, {}};
  for (size_t at = 0; at < ABody.size(); at += kPieceLength)
    pieces.Digests.push_back(Sha256(std::string_view(ABody).substr(at, kPieceLength)));
  return pieces;
}

// Both servers give the file the same date, so their validators agree and neither is dropped.
void Serve(const NginxServer& AServer, const std::string& ABody) {
  AServer.WriteFile("file.bin", ABody);
  // The first entry sets the access time and the second the modification time, from which nginx
  // derives Last-Modified; flag 0 follows symlinks.
  const timespec times[2] = {{kModified, 0}, {kModified, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (AServer.DocumentRoot() / "file.bin").c_str(), times, 0), 0);
}

TEST(PiecesTest, ASpoiledPieceIsFetchedAgainFromAnotherSource) {
  // Both bodies have the same length, but the digests are built from good only, so pieces read
  // from spoiled are the ones expected to fail.
  const std::string good = PatternBytes(kSize, 21);
  const std::string spoiled = PatternBytes(kSize, 22);
  struct Case {
    const char* name;
    bool urlSpoils;
    bool mirrorSpoils;
  };
  const std::vector<Case> cases = {
      {"the mirror spoils", false, true},
      {"the URL spoils", true, false},
      {"every source spoils", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh servers and a fresh folder, so no partial file carries over between
    // cases.
    NginxServer main;
    NginxServer mirror;
    ASSERT_TRUE(main.Started()) << main.ErrorLog();
    ASSERT_TRUE(mirror.Started()) << mirror.ErrorLog();
    Serve(main, c.urlSpoils ? spoiled : good);
    Serve(mirror, c.mirrorSpoils ? spoiled : good);
    testing::TempDir folder("pieces");

    TksMultiDownLoader downLoader(nullptr);
    downLoader.SetLocalFolder(folder.Path().string());
    downLoader.SetTimeOut(10000);
    downLoader.SetReconnectAfter(50);
    downLoader.SetMinSegmentSize(kPieceLength);
    TksDownLoadItem* item = downLoader.DownLoadList().Add();
    item->SetURL(main.HttpUrl("/file.bin"));
    item->SetThreadCount(4);
    item->Mirrors().Add(mirror.HttpUrl("/file.bin"));
    // The piece digests and the whole-file checksum both come from good, so only good bytes can
    // pass either check.
    item->SetPieceHashes(PiecesOf(good));
    item->SetChecksum("sha-256=" + Sha256(good));
    downLoader.Start(item, true);
    // Waits until the run is idle and nothing is delayed; ServeUntil returns false if 60 seconds
    // pass first.
    ASSERT_TRUE(ServeUntil(
        [&] { return !downLoader.IsBusy() && downLoader.DelayedItemCount() == 0; }, 60s));

    const std::string errors = item->Errors().Text();
    // One source spoils pieces in every case, so a refetch message is expected even when the
    // download succeeds.
    EXPECT_NE(errors.find("it is fetched again"), std::string::npos) << errors;
    if (c.urlSpoils && c.mirrorSpoils) {
      EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
      EXPECT_NE(errors.find("has the wrong digest from every source"), std::string::npos) << errors;
      EXPECT_NE(item->ChecksumState(), csVerified);
    } else {
      EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << errors;
      EXPECT_TRUE(ReadFile(folder.Path() / "file.bin") == good);
      EXPECT_EQ(item->ChecksumState(), csVerified);
      // Equal sizes and dates keep the validators equal, so neither source should be dropped.
      EXPECT_EQ(errors.find("was dropped"), std::string::npos) << errors;
    }
  }
}

}  // namespace
}  // namespace tarvik
