// The program: the download manager's window over the core's download component.
#include <QApplication>
#include <QIcon>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/DownLoaderTest.h"
#include "app/Screenshot.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
#include "internet/ksWinInet.h"
#include "qtloop/MainThreadQueue.h"

namespace {

// Longer than an item waits for its own ending threads, so that the message below means that a
// thread hangs.
constexpr std::chrono::seconds kThreadEndLimit{10};

constexpr const char* kUsage =
    "Usage: tarvik [URL...]\n"
    "\n"
    "The download manager's window. Each http, https or ftp URL given becomes a task of the\n"
    "list; when a window is open already, it takes the URLs and no second one starts. Any other\n"
    "argument is listed in a dialog, not added.\n"
    "\n"
    "  -h, --help   print this help and exit\n"
    "\n"
    "In the list: Enter starts the selected tasks (or opens a finished file), Ctrl+D starts and\n"
    "Ctrl+T stops the selected tasks, Delete deletes them, Ctrl+A selects every task, Ctrl+N adds\n"
    "a task, Ctrl+V adds the URLs on the clipboard. Downloads without the window: tarvik-cli.\n";

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  return false;
}

int RunWindow(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvik"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tarvik"));
  QApplication::setDesktopFileName(QStringLiteral("tarvik"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarvik/tarvik.svg")));
  // URLs handed over by the desktop (the .desktop file's %U) or typed after the command. A
  // window already running takes them: two windows would each save their own task list over
  // the other's.
  const QStringList urls = QApplication::arguments().mid(1);
  if (tarvik::TSingleInstance::HandOver(urls)) return 0;

  // The window may live on in the tray, and a question shown while it is hidden is no last
  // window: the program ends when the window closes for good.
  QApplication::setQuitOnLastWindowClosed(false);
  // Before the window: the downloader delivers its events through the main thread's queue.
  tarvik::TMainThreadQueueServer queueServer;

  tarvik::TDownLoaderTest window;
  QObject::connect(&window, &tarvik::TDownLoaderTest::Closed, &application, &QApplication::quit,
                   Qt::QueuedConnection);
  tarvik::TSingleInstance instance(
      [&window](const QStringList& AURLs) {
        window.AddTasksFromTexts(AURLs);
        window.showNormal();
        window.raise();
        window.activateWindow();
      },
      [&window](const tarvik::TBrowserRequest& ARequest) {
        window.ReceiveBrowserRequest(ARequest);
      });
  if (!instance.Listen())
    qWarning("Tarvik: other starts of the program cannot hand their URLs to this window");
  window.show();
  window.AddTasksFromTexts(urls);
  tarvik::ScheduleScreenshotIfAsked(window);
  // Asked to end from outside (a logout, kill, Ctrl+C): no question is asked, and the window
  // saves its tasks as it goes away, as on a normal close.
  const tarvik::TStopSignals stopSignals([](int) { QCoreApplication::exit(0); });
  return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Before QApplication, which may start threads of its own.
  tarvik::InternetStartup();
  const int exitCode = RunWindow(argc, argv);
  const int running = tarvik::InternetShutdown(kThreadEndLimit);
  if (running == 0) return exitCode;
  std::fprintf(stderr,
               "Tarvik: %d of its threads did not end within %lld seconds; ending without them\n",
               running, static_cast<long long>(kThreadEndLimit.count()));
  // A normal exit would tear down the libraries and static objects under the threads that still
  // use them.
  std::fflush(nullptr);
  std::_Exit(exitCode);
}
