#include "app/SingleInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "host/WindowHandOver.h"

namespace tarvik {

QString TSingleInstance::ServerName() {
  return WindowSocketName();
}

// The message is the URLs, one a line, and ends when the sender closes its side; the receiver
// answers one byte once it has taken them, so the sender knows a live window got them.
bool TSingleInstance::HandOver(const QStringList& AURLs) {
  return HandOverToWindow((AURLs.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) ==
         THandOverResult::hoTaken;
}

TSingleInstance::TSingleInstance(TReceiveURLs AReceive, TReceiveBrowserRequest AReceiveRequest)
    : FReceive(std::move(AReceive)), FReceiveRequest(std::move(AReceiveRequest)) {}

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
      const QByteArray received = socket->peek(kMaxBrowserMessageSize + 1);
      if (received.size() > kMaxBrowserMessageSize) {
        socket->abort();
        return;
      }
      if (!received.endsWith('\0')) return;
      socket->readAll();
      const char answer = Receive(received.chopped(1));
      socket->write(&answer, 1);
      socket->flush();
    });
  }
}

// A browser's request is a JSON object; a line of URLs never begins with a brace, so the plain
// hand-overs of other starts of the program keep working.
char TSingleInstance::Receive(const QByteArray& AText) {
  if (!AText.startsWith('{')) {
    FReceive(QString::fromUtf8(AText).split(QLatin1Char('\n'), Qt::SkipEmptyParts));
    return '+';
  }
  QString error;
  std::optional<TBrowserRequest> request = ParseBrowserRequest(AText, error);
  if (!request || !FReceiveRequest) return '-';
  QMetaObject::invokeMethod(
      this, [this, taken = std::move(*request)] { FReceiveRequest(taken); }, Qt::QueuedConnection);
  return '+';
}

}  // namespace tarvik
