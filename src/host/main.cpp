// tarvik-browser-host: the browser starts it for each download the extension hands over, writes
// one message to its standard input and reads the answer from its standard output.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <iostream>

#include "host/BrowserHost.h"

namespace {

using namespace tarvik;

// The window installed beside this program, else the one on the PATH.
QString WindowProgram() {
  const QString beside =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarvik"));
  if (QFileInfo(beside).isExecutable()) return beside;
  return QStandardPaths::findExecutable(QStringLiteral("tarvik"));
}

bool StartWindow() {
  const QString program = WindowProgram();
  return !program.isEmpty() && QProcess::startDetached(program, {});
}

}  // namespace

int main(int argc, char** argv) {
  // The browser passes the caller's origin (and on some systems a window handle); nothing in
  // them changes what the host does, since the manifest already limits who may call.
  QCoreApplication application(argc, argv);
  TWindowLink link;
  link.StartWindow = StartWindow;
  std::ios::sync_with_stdio(false);
  for (;;) {
    QByteArray message;
    const TFrameReadResult result = ReadNativeMessage(std::cin, message);
    if (result == TFrameReadResult::frEnd) return 0;
    if (result != TFrameReadResult::frMessage) {
      // The stream cannot be read on after a broken frame.
      WriteNativeMessage(std::cout, AnswerUnreadableFrame(result));
      return 1;
    }
    if (!WriteNativeMessage(std::cout, AnswerBrowserMessage(message, link))) return 1;
  }
}
