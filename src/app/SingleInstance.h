// One window per user: the first program started listens on a local socket of the user; a
// program started later hands its URLs to the first one and ends, and the browser's host hands
// it the browser's downloads.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "host/BrowserItem.h"

class QLocalServer;

namespace tarvik {

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  using TReceiveURLs = std::function<void(const QStringList& AURLs)>;
  using TReceiveBrowserRequest = std::function<void(const TBrowserRequest& ARequest)>;

  // The socket lives in $XDG_RUNTIME_DIR, which only its user can enter (else in the temporary
  // folder, made reachable by its user only); its name holds the user's id.
  static QString ServerName();

  // Hands the URLs to a running program. True when one was there and took them; false when this
  // program is the first.
  static bool HandOver(const QStringList& AURLs);

  // A browser's request reaches AReceiveRequest after the sender got its answer, from Qt's
  // event loop, so that the receiver may open windows of its own.
  TSingleInstance(TReceiveURLs AReceive, TReceiveBrowserRequest AReceiveRequest = {});
  ~TSingleInstance() override;

  // Starts listening; false when the socket cannot be made (the program then runs alone, as
  // before). A socket left by a program that crashed is removed first.
  bool Listen();

 private:
  void AcceptConnection();
  // The received text without its ending zero; the answer byte for the sender.
  char Receive(const QByteArray& AText);

  TReceiveURLs FReceive;
  TReceiveBrowserRequest FReceiveRequest;
  std::unique_ptr<QLocalServer> FServer;
};

}  // namespace tarvik
