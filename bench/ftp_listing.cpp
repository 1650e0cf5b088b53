// The memory of an FTP directory listing read through the Internet API: a server (pyftpdlib,
// bench/ftp_listing_server.py) answers MLSD with generated lines, the listing is searched with
// FtpFindFirstFile and walked to its end with InternetFindNextFile, and the program prints how
// far that raised the peak resident memory above what the process held before, per byte of
// listing. Every entry is counted, so a line merged into its neighbour shows as a missing one.
//
// Usage: bench_ftp_listing [lines] [tiny|full]   (default 2000000 tiny)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internet/ksWinInet.h"
#include "support/ChildProcess.h"

namespace {

using namespace tarvik;
using Clock = std::chrono::steady_clock;

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The bytes of the lines the server makes, as bench/ftp_listing_server.py writes them.
uint64_t ListingBytes(const std::string& AShape, uint64_t ALines) {
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < ALines; ++i)
    bytes += AShape == "tiny" ? 4 + std::to_string(i).size() : 84 + std::to_string(i * 37).size();
  return bytes;
}

uint16_t StartServer(testing::ChildProcess& AServer, const testing::TempDir& ADir, uint64_t ALines,
                     const std::string& AShape) {
  const std::filesystem::path portFile = ADir.Path() / "port";
  AServer = testing::ChildProcess(
      {"/usr/bin/python3", std::string(TARVIK_SOURCE_DIR) + "/bench/ftp_listing_server.py",
       "--port-file", portFile.string(), "--lines", std::to_string(ALines), "--shape", AShape},
      ADir.Path() / "server.log");
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  while (Clock::now() < deadline && AServer.Running()) {
    if (std::filesystem::exists(portFile)) {
      const auto port = static_cast<uint16_t>(std::stoi(testing::ReadTextFile(portFile)));
      return testing::WaitForPort(port, std::chrono::seconds(5), AServer) ? port : 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t lines = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const std::string shape = argc > 2 ? argv[2] : "tiny";
  if (lines == 0 || (shape != "tiny" && shape != "full")) {
    std::fprintf(stderr, "usage: %s [lines] [tiny|full]\n", argv[0]);
    return 2;
  }
  testing::TempDir dir("bench-ftp");
  testing::ChildProcess server;
  const uint16_t port = StartServer(server, dir, lines, shape);
  if (port == 0) {
    std::fprintf(stderr, "the FTP server did not start: %s\n",
                 testing::ReadTextFile(dir.Path() / "server.log").c_str());
    return 1;
  }
  HINTERNET root = InternetOpen("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection = InternetConnect(root, "127.0.0.1", port, "anonymous", "bench@",
                                         INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0);
  if (!connection) {
    std::fprintf(stderr, "no FTP connection: error %u\n", GetLastError());
    return 1;
  }
  const long before = PeakResidentKiB();
  const auto start = Clock::now();
  WIN32_FIND_DATA entry;
  HINTERNET find = FtpFindFirstFile(connection, "/list", &entry, INTERNET_FLAG_RELOAD, 0);
  uint64_t entries = 0;
  if (find) {
    do ++entries;
    while (InternetFindNextFile(find, &entry));
    InternetCloseHandle(find);
  } else {
    std::fprintf(stderr, "the listing failed: error %u\n", GetLastError());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double raisedMiB = static_cast<double>(PeakResidentKiB() - before) / 1024;
  const double listingMiB = static_cast<double>(ListingBytes(shape, lines)) / (1024 * 1024);
  InternetCloseHandle(connection);
  InternetCloseHandle(root);
  std::printf(
      "%s lines: %llu lines, %.1f MiB listing, %llu entries, %.2f s, peak memory raised by "
      "%.1f MiB, %.2f bytes per byte of listing\n",
      shape.c_str(), static_cast<unsigned long long>(lines), listingMiB,
      static_cast<unsigned long long>(entries), seconds, raisedMiB, raisedMiB / listingMiB);
  return entries == lines ? 0 : 1;
}
