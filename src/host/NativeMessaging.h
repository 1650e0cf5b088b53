// The browsers' native messaging frame: a message is its length as a 32-bit unsigned number in
// the machine's byte order, then that many bytes of UTF-8 JSON.
#pragma once

#include <QByteArray>
#include <istream>
#include <ostream>

namespace tarvik {

enum class TFrameReadResult {
  frMessage,    // a whole message was read
  frEnd,        // the browser closed the pipe before a new message
  frTruncated,  // the pipe ended inside the length or the message
  frEmpty,      // a length of zero
  frTooLong,    // longer than a message may be; its bytes were not read
};

// Reads one frame; AMessage holds it only when the result is frMessage.
TFrameReadResult ReadNativeMessage(std::istream& AInput, QByteArray& AMessage);
// Writes one frame and flushes it: the browser waits for the answer.
bool WriteNativeMessage(std::ostream& AOutput, const QByteArray& AMessage);

}  // namespace tarvik
