// The window downloading a large body, side by side with the command line.
//
// nginx serves a sparse file from loopback. The window (offscreen) downloads it with five
// connections and the read block size it keeps stored, as a user would with Add New and
// DownLoad; tarvik-cli downloads it with the same block size and connections. Both write the
// file to a temporary folder, which is emptied after every run. The processor time of each
// (every thread; the window's own process, the command line as a child) is what counts: the
// window should cost little more than the command line.
//
//   bench_window_download --cli PATH [--size-mib 1024] [--runs 3]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMeasure.h"
#include "app/DownLoaderTest.h"
#include "control/ksMultiDownLoader.h"
#include "qtloop/MainThreadQueue.h"
#include "support/ChildProcess.h"
#include "support/NginxServer.h"

namespace {

namespace fs = std::filesystem;
using tarvik::bench::Measurement;

constexpr int kConnections = 5;
constexpr int kTimeoutMs = 600000;

double ChildCpuSeconds(const rusage& usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

void EmptyFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

bool DownloadWithWindow(tarvik::TDownLoaderTest& window, const std::string& url, uint64_t size,
                        Measurement& result) {
  auto* list = window.findChild<QTableWidget*>(QStringLiteral("ListView"));
  auto* download = window.findChild<QPushButton*>(QStringLiteral("btnDownLoad"));
  tarvik::TksDownLoadList& tasks = window.DownLoader().DownLoadList();
  while (tasks.Count() > 0) tasks.Delete(0);
  list->setRowCount(0);
  if (!window.AddTaskWithURL(QString::fromStdString(url))) return false;
  tarvik::TksDownLoadItem* item = tasks.Items(tasks.Count() - 1);
  item->SetThreadCount(kConnections);

  const auto start = std::chrono::steady_clock::now();
  const double cpuBefore = tarvik::bench::SelfCpuSeconds();
  download->click();
  if (!window.DownLoader().IsBusy()) return false;
  // The end of the run is an event of the loop; the timer only bounds the wait.
  QElapsedTimer clock;
  clock.start();
  QTimer deadline;
  deadline.start(1000);
  while (window.DownLoader().IsBusy()) {
    if (clock.elapsed() > kTimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  result.cpuSeconds = tarvik::bench::SelfCpuSeconds() - cpuBefore;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.bytes = size;
  return item->ResourceState().BytesProceed() == static_cast<int64_t>(size);
}

bool DownloadWithCli(const std::string& cli, const std::string& url, const fs::path& folder,
                     int batchSize, uint64_t size, Measurement& result) {
  const std::string batch = std::to_string(batchSize);
  const std::string threads = std::to_string(kConnections);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execl(cli.c_str(), cli.c_str(), "-q", "-d", folder.c_str(), "-n", threads.c_str(),
          "--batch-size", batch.c_str(), url.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpuSeconds = ChildCpuSeconds(usage);
  result.bytes = size;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Measurement& LeastCpu(const std::vector<Measurement>& runs) {
  return *std::min_element(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    return a.cpuSeconds < b.cpuSeconds;
  });
}

void PrintRow(const char* name, const std::vector<Measurement>& runs) {
  const Measurement& best = LeastCpu(runs);
  std::printf("%-12s %10.3f %10.0f   runs (CPU s):", name, best.cpuSeconds,
              best.MegabytesPerSecond());
  for (const Measurement& run : runs) std::printf(" %.3f", run.cpuSeconds);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t sizeMib = 1024;
  int runs = 3;
  std::string cli;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--size-mib")) sizeMib = std::strtoull(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--cli")) cli = argv[i + 1];
  }
  if (cli.empty()) {
    std::fprintf(stderr, "usage: %s --cli PATH [--size-mib N] [--runs N]\n", argv[0]);
    return 2;
  }
  // Settings, task list and downloads of its own: the user's are neither read nor changed.
  tarvik::testing::TempDir home("bench-window");
  const fs::path config = home.Path() / "config";
  const fs::path downloads = home.Path() / "downloads";
  fs::create_directories(config);
  fs::create_directories(downloads);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);
  setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);

  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  tarvik::TMainThreadQueueServer queueServer;
  tarvik::TDownLoaderTest window;
  window.show();
  const int batchSize = window.DownLoader().BatchSize();

  tarvik::testing::NginxServer server;
  const uint64_t size = sizeMib * 1024 * 1024;
  const std::string url = tarvik::bench::ServeSparseFile(server, size);
  if (url.empty()) return 1;

  std::vector<Measurement> ofWindow;
  std::vector<Measurement> ofCli;
  for (int run = 0; run < runs; ++run) {
    Measurement measurement;
    if (!DownloadWithWindow(window, url, size, measurement)) {
      std::fprintf(stderr, "the window's download failed\n");
      return 1;
    }
    ofWindow.push_back(measurement);
    EmptyFolder(downloads);
    if (!DownloadWithCli(cli, url, downloads, batchSize, size, measurement)) {
      std::fprintf(stderr, "tarvik-cli failed\n");
      return 1;
    }
    ofCli.push_back(measurement);
    EmptyFolder(downloads);
  }
  std::printf("%llu MiB from loopback nginx, %d connections, %d-byte blocks, %d runs\n",
              static_cast<unsigned long long>(sizeMib), kConnections, batchSize, runs);
  std::printf("%-12s %10s %10s\n", "", "CPU s", "MB/s");
  PrintRow("window", ofWindow);
  PrintRow("tarvik-cli", ofCli);
  const double ratio = LeastCpu(ofWindow).cpuSeconds / LeastCpu(ofCli).cpuSeconds;
  std::printf("window / tarvik-cli CPU time: %.2f (at most 1.30 expected)\n", ratio);
  return 0;
}
