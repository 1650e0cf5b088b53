// A resource beyond 4 GiB downloaded end to end from nginx: every size and position on the way
// from the answer to the local file must hold 64 bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kFiveGiB = 5LL << 30;
constexpr int64_t kMarkSize = 64 * 1024;

int64_t FreeBytes(const fs::path& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

// A sparse file of size bytes with distinct marks written by dd at the given offsets.
bool MakeSparseFile(const fs::path& file, int64_t size, const std::vector<int64_t>& marks,
                    const fs::path& scratch) {
  const fs::path mark = scratch / "mark.bin";
  testing::WriteTextFile(mark, testing::PatternBytes(kMarkSize, 7));
  std::string command = "truncate -s " + std::to_string(size) + " '" + file.string() + "'";
  for (int64_t offset : marks) {
    command +=
        " && dd if='" + mark.string() + "' of='" + file.string() +
        "' bs=65536 oflag=seek_bytes conv=notrunc status=none seek=" + std::to_string(offset);
  }
  return std::system(command.c_str()) == 0 && fs::file_size(file) == static_cast<uint64_t>(size);
}

// Compares two files in chunks; the offset of the first difference, or -1 when they are equal.
int64_t FirstDifference(const fs::path& a, const fs::path& b) {
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  int64_t offset = 0;
  int64_t difference = (fa < 0 || fb < 0) ? 0 : -1;
  std::vector<char> bufferA(4 << 20), bufferB(4 << 20);
  while (difference < 0) {
    const ssize_t ra = read(fa, bufferA.data(), bufferA.size());
    const ssize_t rb = read(fb, bufferB.data(), bufferB.size());
    if (ra != rb || ra < 0) {
      difference = offset;
      break;
    }
    if (ra == 0) break;
    if (std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(ra)) != 0) {
      for (ssize_t i = 0; i < ra; ++i)
        if (bufferA[i] != bufferB[i]) {
          difference = offset + i;
          break;
        }
    }
    offset += ra;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return difference;
}

TEST(LargeDownLoadTest, FiveGibArriveByteForByteOverFiveConnections) {
  testing::TempDir folder{"large"};
  // The served file is sparse; the downloaded one is written in full.
  if (FreeBytes(folder.Path()) < kFiveGiB + (1LL << 30))
    GTEST_SKIP() << "needs 6 GiB free in " << folder.Path() << " for the downloaded copy";
  testing::NginxServer server;
  ASSERT_TRUE(server.Started()) << server.ErrorLog();
  const fs::path source = server.DocumentRoot() / "five.bin";
  // Marks across 2^31, across 2^32 and at the very end: a wrapped position puts them elsewhere.
  ASSERT_TRUE(MakeSparseFile(
      source, kFiveGiB,
      {(1LL << 31) - kMarkSize / 2, (1LL << 32) - kMarkSize / 2, kFiveGiB - kMarkSize},
      folder.Path()));

  TksMultiDownLoader downLoader{nullptr};
  downLoader.SetLocalFolder(folder.Path().string());
  downLoader.SetTimeOut(30000);
  downLoader.SetTryCount(2);
  downLoader.SetBatchSize(64 * 1024);
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  item->SetURL(server.HttpUrl("/five.bin"));
  item->SetThreadCount(5);
  downLoader.Start(item, true);
  ASSERT_TRUE(testing::ServeUntil(
      [&] { return !downLoader.IsBusy() && downLoader.DelayedItemCount() == 0; }, 600s));

  const fs::path local = folder.Path() / "five.bin";
  EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << item->Errors().Text();
  EXPECT_GE(item->ResourceState().Count(), 5);
  ASSERT_NE(item->ResourceInfo(), nullptr);
  EXPECT_EQ(item->ResourceInfo()->Size(), kFiveGiB);
  EXPECT_EQ(item->ResourceState().BytesProceed(), kFiveGiB);
  ASSERT_EQ(fs::file_size(local), static_cast<uint64_t>(kFiveGiB));
  EXPECT_EQ(FirstDifference(source, local), -1);
  fs::remove(local);
  fs::remove(source);
}

}  // namespace
}  // namespace tarvik
