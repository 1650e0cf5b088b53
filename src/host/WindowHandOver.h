// The way into the running window: the first window listens on a local socket of the user, and
// any later program (a second start of the window, the browser's host) hands it what to download.
#pragma once

#include <QByteArray>
#include <QString>

namespace tarvik {

enum class THandOverResult {
  hoTaken,     // a window answered that it took the message
  hoRefused,   // a window answered that it could not take it
  hoNoWindow,  // no window listens, or it did not answer in time
};

// The socket lives in $XDG_RUNTIME_DIR, which only its user can enter (else in the temporary
// folder, made reachable by its user only); its name holds the user's id.
QString WindowSocketName();

// The message ends with a zero byte; the window answers "+" once it took it and "-" when it
// refused it.
THandOverResult HandOverToWindow(const QByteArray& AMessage);

}  // namespace tarvik
