// The data stream of a download to standard output (-O -): the bytes go to a descriptor as they
// come, in order. Nothing is kept, so nothing can be read back, and there is nothing to reserve.
// An answer in gzip coding is decoded on the way, as a download to a file is decoded when it
// ends: what a script reads is the resource, not its transfer coding.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Classes.h"

namespace tarvik {

class TksGZipInflateStream;

class TCliOutputStream : public TStream {
 public:
  explicit TCliOutputStream(int AHandle);
  ~TCliOutputStream() override;

  // Nothing is kept to read: 0 bytes.
  int64_t Read(void* buffer, int64_t count) override;
  // Raises EWriteError for bytes that would not follow the ones written so far (a pipe cannot
  // go back) and when the descriptor refuses them; EksZLibError for damaged gzip data.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return 0; }
  void SetSize(int64_t) override {}

  // The bytes taken so far, as they came (before decoding).
  int64_t BytesWritten() const { return FWritten; }

  // The bytes from now on are gzip data; called before the first one arrives.
  void DecodeGzip();
  // False while gzip data has not reached its verified end: the output would be cut short.
  bool Complete() const;

 private:
  class TDescriptorStream;

  std::unique_ptr<TDescriptorStream> FDescriptor;
  std::unique_ptr<TksGZipInflateStream> FDecoder;
  int64_t FWritten = 0;
  int64_t FPosition = 0;
};

}  // namespace tarvik
