#include "app/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include "platform/XdgFolders.h"

namespace tarvik {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kTransferTimeoutMs = 5000;
// Far more than any list of URLs a desktop hands to a program.
constexpr qint64 kMaxMessageSize = 1024 * 1024;

}  // namespace

QString TSingleInstance::ServerName() {
  QString folder = QString::fromStdString(XdgRuntimeDir());
  if (folder.isEmpty()) folder = QDir::tempPath();
  return folder + QStringLiteral("/tarvik-%1.socket").arg(getuid());
}

// The message is the URLs, one a line, and ends when the sender closes its side; the receiver
// answers one byte once it has taken them, so the sender knows a live window got them.
bool TSingleInstance::HandOver(const QStringList& AURLs) {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  socket.write((AURLs.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
  socket.write(QByteArray(1, '\0'));
  if (!socket.waitForBytesWritten(kTransferTimeoutMs)) return false;
  return socket.waitForReadyRead(kTransferTimeoutMs) && socket.read(1) == "+";
}

TSingleInstance::TSingleInstance(TReceiveURLs AReceive) : FReceive(std::move(AReceive)) {}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::Listen() {
  FServer = std::make_unique<QLocalServer>();
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  connect(FServer.get(), &QLocalServer::newConnection, this, &TSingleInstance::AcceptConnection);
  if (FServer->listen(ServerName())) return true;
  // Nobody answered on the socket (the caller tried), so it is a leftover of a program that
  // did not end cleanly.
  QLocalServer::removeServer(ServerName());
  return FServer->listen(ServerName());
}

void TSingleInstance::AcceptConnection() {
  while (QLocalSocket* socket = FServer->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      const QByteArray received = socket->peek(kMaxMessageSize + 1);
      if (received.size() > kMaxMessageSize) {
        socket->abort();
        return;
      }
      if (!received.endsWith('\0')) return;
      socket->readAll();
      const QString text = QString::fromUtf8(received.chopped(1));
      socket->write("+");
      socket->flush();
      FReceive(text.split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    });
  }
}

}  // namespace tarvik
