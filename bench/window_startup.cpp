// The window's start-up with a long stored task list: the time from creating the window to its
// first paint with every row in place, and the memory the process holds then.
//
// The list is written first, as the window would have stored it after many downloads: a mix of
// finished, failed, stopped, queued and new tasks. Settings and list live in a folder of their
// own; the user's are neither read nor changed.
//
//   bench_window_startup [--tasks 10000]
#include <sys/resource.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTableWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/DownLoaderTest.h"
#include "control/ksMultiDownLoader.h"
#include "qtloop/MainThreadQueue.h"
#include "support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

void StoreTaskList(int ACount, const fs::path& ADownloads) {
  tarvik::TksMultiDownLoader list(nullptr);
  list.SetLocalFolder(ADownloads.string());
  for (int i = 0; i < ACount; ++i) {
    tarvik::TksDownLoadItem* item = list.DownLoadList().Add();
    item->SetURL("http://downloads.example.test/files/" + std::to_string(i / 100) + "/file-" +
                 std::to_string(i) + ".iso");
    switch (i % 5) {
      case 0:
        item->SetTaskState(tarvik::tkDone);
        item->SetDoneSize(int64_t{1} << (20 + i % 12));
        item->SetDoneTime(1765000000 + i);
        break;
      case 1:
        item->SetTaskState(tarvik::tkFailed);
        item->SetFailReason("12029 Cannot connect to the server");
        break;
      case 2:
        item->SetTaskState(tarvik::tkStopped);
        break;
      case 3:
        item->SetTaskState(tarvik::tkQueued);
        break;
      default:
        break;
    }
  }
  list.WriteRegistry(tarvik::kSettingsKeyPath);
}

long PeakMemoryKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  int tasks = 10000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--tasks")) tasks = std::max(0, std::atoi(argv[i + 1]));

  tarvik::testing::TempDir home("bench-startup");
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
  StoreTaskList(tasks, downloads);
  const long memoryBefore = PeakMemoryKiB();

  const auto start = std::chrono::steady_clock::now();
  double seconds = 0;
  int rows = 0;
  {
    tarvik::TDownLoaderTest window;
    window.show();
    QCoreApplication::processEvents();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rows = window.findChild<QTableWidget*>(QStringLiteral("ListView"))->rowCount();
    const long memory = PeakMemoryKiB();
    std::printf(
        "%d stored tasks, %d rows: start-up %.3f s, peak memory %.1f MB "
        "(%.1f MB before the window)\n",
        tasks, rows, seconds, memory / 1024.0, memoryBefore / 1024.0);
  }
  return rows == tasks ? 0 : 1;
}
