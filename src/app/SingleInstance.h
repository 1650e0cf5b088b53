// One window per user: the first program started listens on a local socket of the user; a
// program started later hands its URLs to the first one and ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QLocalServer;

namespace tarvik {

class TSingleInstance : public QObject {
  Q_OBJECT

 public:
  using TReceiveURLs = std::function<void(const QStringList& AURLs)>;

  // The socket lives in $XDG_RUNTIME_DIR, which only its user can enter (else in the temporary
  // folder, made reachable by its user only); its name holds the user's id.
  static QString ServerName();

  // Hands the URLs to a running program. True when one was there and took them; false when this
  // program is the first.
  static bool HandOver(const QStringList& AURLs);

  explicit TSingleInstance(TReceiveURLs AReceive);
  ~TSingleInstance() override;

  // Starts listening; false when the socket cannot be made (the program then runs alone, as
  // before). A socket left by a program that crashed is removed first.
  bool Listen();

 private:
  void AcceptConnection();

  TReceiveURLs FReceive;
  std::unique_ptr<QLocalServer> FServer;
};

}  // namespace tarvik
