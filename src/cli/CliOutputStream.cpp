#include "cli/CliOutputStream.h"

#include <unistd.h>

#include <cerrno>

#include "platform/SysUtils.h"

namespace tarvik {

int64_t TCliOutputStream::Read(void*, int64_t) {
  return 0;
}

int64_t TCliOutputStream::Write(const void* buffer, int64_t count) {
  if (FPosition != FWritten) {
    throw EWriteError(
        Format("Standard output takes the data only in order: byte %lld came "
               "after %lld bytes",
               static_cast<long long>(FPosition), static_cast<long long>(FWritten)));
  }
  const auto* bytes = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = write(FHandle, bytes + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EWriteError("Standard output: " + SysErrorMessage(errno));
    done += n;
  }
  FWritten += done;
  FPosition = FWritten;
  return done;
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

}  // namespace tarvik
