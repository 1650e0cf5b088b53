// The program: the download manager's window over the core's download component.
#include <QApplication>
#include <QIcon>
#include <QStringList>

#include "app/DarkSkin.h"
#include "app/DownLoaderTest.h"
#include "app/MainThreadQueue.h"
#include "app/Screenshot.h"
#include "app/SingleInstance.h"
#include "app/StopSignals.h"
#include "internet/ksWinInet.h"

int main(int argc, char** argv) {
  // Before QApplication, which may start threads of its own.
  tarvik::InternetStartup();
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

  tarvik::ApplyDarkSkin(application);
  // Before the window: the downloader delivers its events through the main thread's queue.
  tarvik::TMainThreadQueueServer queueServer;

  int exitCode = 0;
  {
    tarvik::TDownLoaderTest window;
    tarvik::TSingleInstance instance([&window](const QStringList& AURLs) {
      window.AddTasksFromTexts(AURLs);
      window.showNormal();
      window.raise();
      window.activateWindow();
    });
    if (!instance.Listen())
      qWarning("Tarvik: other starts of the program cannot hand their URLs to this window");
    window.show();
    window.AddTasksFromTexts(urls);
    tarvik::ScheduleScreenshotIfAsked(window);
    // Asked to end from outside (a logout, kill, Ctrl+C): no question is asked, and the window
    // saves its tasks as it goes away below, as on a normal close.
    const tarvik::TStopSignals stopSignals([](int) { QCoreApplication::exit(0); });
    exitCode = application.exec();
  }
  return exitCode;
}
