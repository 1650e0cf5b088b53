// The data stream of a download to standard output (-O -): the bytes go to a descriptor as they
// come, in order. Nothing is kept, so nothing can be read back, and there is nothing to reserve.
#pragma once

#include <cstdint>

#include "platform/Classes.h"

namespace tarvik {

class TCliOutputStream : public TStream {
 public:
  explicit TCliOutputStream(int AHandle) : FHandle(AHandle) {}

  // Nothing is kept to read: 0 bytes.
  int64_t Read(void* buffer, int64_t count) override;
  // Raises EWriteError for bytes that would not follow the ones written so far (a pipe cannot
  // go back) and when the descriptor refuses them.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return 0; }
  void SetSize(int64_t) override {}

  int64_t BytesWritten() const { return FWritten; }

 private:
  int FHandle;
  int64_t FWritten = 0;
  int64_t FPosition = 0;
};

}  // namespace tarvik
