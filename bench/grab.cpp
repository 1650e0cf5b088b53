// Website grabbing against nginx on loopback, two measurements:
//
//   bench_grab names [largest link count]   (default 400)
//     A page that links to itself under n queries (p.htm?1 ... p.htm?n), as paged listings do:
//     each copy takes a numbered name (p1.htm, p2.htm, ...), and each of the n pages found
//     holds the same n links again, n * n findings in all. Prints the grab's time for link
//     counts that double up to the largest; the time per finding stays flat when the cost of a
//     finding does not grow with the grab.
//
//   bench_grab page <MiB> [tags|attributes|links]   (default 16, tags)
//     One page of that size made of the smallest tags ("<i>"), of tags with attributes
//     ("<a x=1 y>") or of links that all lead to one page ("<a href=x>"), grabbed and searched.
//     Prints the page size and how far the grab raised the peak resident memory above what the
//     process held before, per byte of page.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "control/ksMultiDownLoader.h"
#include "platform/MessageQueue.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"

namespace {

using namespace tarvik;
using Clock = std::chrono::steady_clock;

bool Grab(testing::NginxServer& AServer, const std::string& APage, const std::string& AFolder,
          double& ASeconds) {
  TksMultiDownLoader downLoader(nullptr);
  downLoader.SetLocalFolder(AFolder);
  downLoader.SetTimeOut(30000);
  const auto start = Clock::now();
  downLoader.GrabWebsite(AServer.HttpUrl(APage), 0);
  const auto deadline = start + std::chrono::minutes(30);
  while (downLoader.IsGrabbing()) {
    if (Clock::now() >= deadline) return false;
    MsgWaitForAny({}, 5);
  }
  ASeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

int MeasureNames(testing::NginxServer& AServer, int ALargest) {
  std::printf("%8s %10s %10s %14s %8s\n", "links", "findings", "seconds", "us/finding", "ratio");
  double firstPerFinding = 0;
  for (int links = 50; links <= ALargest; links *= 2) {
    const std::string name = "p" + std::to_string(links) + ".htm";
    std::string page = "<html><body>\n";
    for (int i = 1; i <= links; ++i)
      page += "<a href=\"" + name + "?" + std::to_string(i) + "\">" + std::to_string(i) + "</a>\n";
    AServer.WriteFile(name, page + "</body></html>\n");
    testing::TempDir folder("bench-grab");
    double seconds = 0;
    if (!Grab(AServer, "/" + name, folder.Path().string(), seconds)) {
      std::printf("%8d did not end within 30 minutes\n", links);
      return 1;
    }
    const double findings = static_cast<double>(links) * (links + 1);
    const double perFinding = seconds * 1e6 / findings;
    if (firstPerFinding == 0) firstPerFinding = perFinding;
    std::printf("%8d %10.0f %10.2f %14.1f %8.2f\n", links, findings, seconds, perFinding,
                perFinding / firstPerFinding);
    std::fflush(stdout);
  }
  return 0;
}

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int MeasurePage(testing::NginxServer& AServer, double AMiB, const std::string& AShape) {
  const char* tag = AShape == "attributes" ? "<a x=1 y>\n"
                    : AShape == "links"    ? "<a href=x>\n"
                                           : "<i>\n";
  const auto size = static_cast<size_t>(AMiB * 1024 * 1024);
  // Written piece by piece, so that making the page does not raise the peak being measured.
  const std::filesystem::path file = AServer.DocumentRoot() / "big.htm";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block;
    while (block.size() < 64 * 1024) block += tag;
    for (size_t written = 0; written < size; written += block.size())
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
  testing::TempDir folder("bench-grab");
  const long before = PeakResidentKiB();
  double seconds = 0;
  if (!Grab(AServer, "/big.htm", folder.Path().string(), seconds)) return 1;
  const long after = PeakResidentKiB();
  const double pageMiB = static_cast<double>(size) / (1024 * 1024);
  const double raisedMiB = static_cast<double>(after - before) / 1024;
  std::printf("%s page %.1f MiB: %.2f s, peak memory raised by %.1f MiB, %.1f bytes per byte\n",
              AShape.c_str(), pageMiB, seconds, raisedMiB, raisedMiB / pageMiB);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "names" && mode != "page") {
    std::fprintf(stderr,
                 "usage: %s names [largest link count] | page [MiB] [tags|attributes|links]\n",
                 argv[0]);
    return 2;
  }
  testing::NginxServer server;
  if (!server.Started()) {
    std::fprintf(stderr, "nginx did not start: %s\n", server.ErrorLog().c_str());
    return 1;
  }
  if (mode == "names") return MeasureNames(server, argc > 2 ? std::atoi(argv[2]) : 400);
  return MeasurePage(server, argc > 2 ? std::atof(argv[2]) : 16, argc > 3 ? argv[3] : "tags");
}
