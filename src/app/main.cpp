// The program: the download manager's window over the core's download component.
#include <QApplication>
#include <QIcon>
#include <QStringList>

#include "app/DarkSkin.h"
#include "app/DownLoaderTest.h"
#include "app/MainThreadQueue.h"
#include "app/Screenshot.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tarvik"));
  QApplication::setApplicationDisplayName(QStringLiteral("Tarvik"));
  QApplication::setDesktopFileName(QStringLiteral("tarvik"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarvik/tarvik.svg")));
  tarvik::ApplyDarkSkin(application);
  // Before the window: the downloader delivers its events through the main thread's queue.
  tarvik::TMainThreadQueueServer queueServer;

  int exitCode = 0;
  {
    tarvik::TDownLoaderTest window;
    window.show();
    // URLs handed over by the desktop (the .desktop file's %U) or typed after the command.
    for (const QString& url : QApplication::arguments().mid(1)) window.AddTaskWithURL(url);
    tarvik::ScheduleScreenshotIfAsked(window);
    exitCode = application.exec();
  }
  return exitCode;
}
