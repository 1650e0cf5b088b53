/*
 * Reads and writes the browsers' length-prefixed frames on standard streams, copying the length
 * bytes as they lie in memory so their order is the machine's own.
 */
#include "host/NativeMessaging.h"

#include <cstdint>
#include <cstring>

#include "host/BrowserItem.h"

namespace tarvik {

TFrameReadResult ReadNativeMessage(std::istream& AInput, QByteArray& AMessage) {
  AMessage.clear();
  char prefix[sizeof(uint32_t)];
  AInput.read(prefix, sizeof prefix);
  // No byte at all means the pipe closed between messages, which ends the host normally rather
  // than as a broken frame.
  if (AInput.gcount() == 0) return TFrameReadResult::frEnd;
  if (AInput.gcount() != static_cast<std::streamsize>(sizeof prefix))
    return TFrameReadResult::frTruncated;
  uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);
  if (length == 0) return TFrameReadResult::frEmpty;
  // Checked before anything is allocated: the length comes from the other side.
  if (length > static_cast<uint32_t>(kMaxBrowserMessageSize)) return TFrameReadResult::frTooLong;
  AMessage.resize(static_cast<qsizetype>(length));
  AInput.read(AMessage.data(), length);
  // A short read leaves no partial message behind.
  if (AInput.gcount() != static_cast<std::streamsize>(length)) {
    AMessage.clear();
    return TFrameReadResult::frTruncated;
  }
  return TFrameReadResult::frMessage;
}

bool WriteNativeMessage(std::ostream& AOutput, const QByteArray& AMessage) {
  const auto length = static_cast<uint32_t>(AMessage.size());
  char prefix[sizeof length];
  std::memcpy(prefix, &length, sizeof length);
  AOutput.write(prefix, sizeof prefix);
  AOutput.write(AMessage.constData(), AMessage.size());
  AOutput.flush();
  // False when any write or the flush failed.
  return static_cast<bool>(AOutput);
}

}  // namespace tarvik
