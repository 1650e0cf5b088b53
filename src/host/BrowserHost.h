// The native messaging host's work on one message from the browser: check it, hand it to the
// window (starting the window when none runs) and say how it went. The browser cancels its own
// download only on an answer of {"ok":true}.
#pragma once

#include <QByteArray>
#include <chrono>
#include <functional>

#include "host/NativeMessaging.h"
#include "host/WindowHandOver.h"

namespace tarvik {

struct TWindowLink {
  std::function<THandOverResult(const QByteArray& AMessage)> HandOver = HandOverToWindow;
  // Starts the window without arguments; false when the program could not be started.
  std::function<bool()> StartWindow;
  // How long a window that was just started gets to begin listening.
  std::chrono::milliseconds StartLimit{20000};
  std::chrono::milliseconds RetryInterval{200};
};

// The answer to one message; AMessage is what the browser sent.
QByteArray AnswerBrowserMessage(const QByteArray& AMessage, const TWindowLink& ALink);
// The answer to a frame that could not be read as a message.
QByteArray AnswerUnreadableFrame(TFrameReadResult AResult);

}  // namespace tarvik
