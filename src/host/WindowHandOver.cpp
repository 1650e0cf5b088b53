/*
 * Connects to the window's per-user local socket, sends one zero-terminated message and reads a
 * one-byte answer, waiting at most two seconds to connect and five for each transfer step.
 */
#include "host/WindowHandOver.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>

#include "platform/XdgFolders.h"

namespace tarvik {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kTransferTimeoutMs = 5000;

}  // namespace

QString WindowSocketName() {
  QString folder = QString::fromStdString(XdgRuntimeDir());
  if (folder.isEmpty()) folder = QDir::tempPath();
  // For user id 1000 with the runtime folder /run/user/1000, the name is
  // /run/user/1000/tarvik-1000.socket.
  return folder + QStringLiteral("/tarvik-%1.socket").arg(getuid());
}

THandOverResult HandOverToWindow(const QByteArray& AMessage) {
  QLocalSocket socket;
  socket.connectToServer(WindowSocketName());
  if (!socket.waitForConnected(kConnectTimeoutMs)) return THandOverResult::hoNoWindow;
  socket.write(AMessage);
  socket.write(QByteArray(1, '\0'));
  if (!socket.waitForBytesWritten(kTransferTimeoutMs) ||
      !socket.waitForReadyRead(kTransferTimeoutMs))
    return THandOverResult::hoNoWindow;
  // Any first byte other than "+" counts as a refusal.
  return socket.read(1) == "+" ? THandOverResult::hoTaken : THandOverResult::hoRefused;
}

}  // namespace tarvik
