/*
 * Accepts bytes only in order and sends them to a file descriptor, through a gzip inflater once
 * DecodeGzip has been called. Seek only moves a recorded position, and Write checks that position
 * against the count written so far.
 */
#include "cli/CliOutputStream.h"

#include <unistd.h>

#include <cerrno>

#include "content/ksZLibStreams.h"
#include "platform/SysUtils.h"

namespace tarvik {

// Writes every byte it is given to the descriptor, whatever the position says.
class TCliOutputStream::TDescriptorStream : public TStream {
 public:
  explicit TDescriptorStream(int AHandle) : FHandle(AHandle) {}

  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* bytes = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = write(FHandle, bytes + done, static_cast<size_t>(count - done));
      // A write cut off by a signal is retried; a short write goes on from the bytes done.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EWriteError("Standard output: " + SysErrorMessage(errno));
      done += n;
    }
    return done;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

 private:
  int FHandle;
};

TCliOutputStream::TCliOutputStream(int AHandle)
    : FDescriptor(std::make_unique<TDescriptorStream>(AHandle)) {}

TCliOutputStream::~TCliOutputStream() = default;

int64_t TCliOutputStream::Read(void*, int64_t) {
  return 0;
}

int64_t TCliOutputStream::Write(const void* buffer, int64_t count) {
  // After 100 bytes, a seek to 100 (or soEnd with 0) lets this write through, while a seek to 50
  // makes it throw.
  if (FPosition != FWritten) {
    throw EWriteError(
        Format("Standard output takes the data only in order: byte %lld came "
               "after %lld bytes",
               static_cast<long long>(FPosition), static_cast<long long>(FWritten)));
  }
  // The decoder writes into FDescriptor, so decoded bytes reach the same descriptor. FWritten
  // still counts the bytes before decoding.
  TStream& target = FDecoder ? static_cast<TStream&>(*FDecoder) : *FDescriptor;
  target.WriteBuffer(buffer, count);
  FWritten += count;
  FPosition = FWritten;
  return count;
}

int64_t TCliOutputStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning:
      FPosition = offset;
      break;
    case TSeekOrigin::soCurrent:
      FPosition += offset;
      break;
    case TSeekOrigin::soEnd:
      FPosition = FWritten + offset;
      break;
  }
  return FPosition;
}

void TCliOutputStream::DecodeGzip() {
  FDecoder = std::make_unique<TksGZipInflateStream>(*FDescriptor);
}

bool TCliOutputStream::Complete() const {
  // Without a decoder, whatever was written is the whole output.
  return !FDecoder || FDecoder->IsTrailerVerified();
}

}  // namespace tarvik
