/*
 * Replaces a file crash-safely. The new bytes go to a temporary file created with O_EXCL in the
 * same folder. Its mode is set, it is written in full, optionally fsynced, closed, and then
 * renamed over the target with renameat. On any failure the temporary file is unlinked and the
 * original errno is kept for the caller. The path overload splits the path, opens the folder and
 * delegates to the handle overload.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/SysUtils.h"

namespace tarvik {

namespace {

// Only EEXIST clashes are retried, and at most this many times.
constexpr int kTempNameAttempts = 100;

// A name no file of ours has, unique across threads and processes; O_EXCL settles the rare
// clash.
std::string TempFileName() {
  // The pid keeps processes apart and the atomic counter keeps threads of one process apart. The
  // tick count varies the name between runs of a process that reuses a pid.
  static std::atomic<uint64_t> counter{0};
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return Format(".tmp-%d-%llu-%llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)),
                static_cast<unsigned long long>(ticks));
}

// Loops over partial writes and retries on EINTR. A write of 0 counts as failure so the loop
// cannot spin forever.
bool WriteAll(int fd, const uint8_t* bytes, int64_t size) {
  int64_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, bytes + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Returns the descriptor, or -1 with errno set. Any error other than EEXIST ends the attempts at
// once.
int CreateTempFile(int folder, mode_t mode, std::string& tempName) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    tempName = TempFileName();
    const int fd = openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Example: "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReplaceFileAtomically(int folderHandle, const std::string& name, const void* bytes,
                           int64_t size, mode_t mode, TFileDurability durability) {
  const bool flushed = durability == TFileDurability::kFlushed;
  std::string tempName;
  const int fd = CreateTempFile(folderHandle, mode, tempName);
  if (fd < 0) return false;
  // The umask may have taken bits away.
  bool stored = fchmod(fd, mode) == 0 && WriteAll(fd, static_cast<const uint8_t*>(bytes), size) &&
                (!flushed || fsync(fd) == 0);
  // close runs even after an earlier failure so the descriptor is not leaked. A failing close also
  // counts as a failed write.
  stored = close(fd) == 0 && stored;
  // The rename happens only once every earlier step succeeded, so the old file is replaced only by
  // complete content.
  stored = stored && renameat(folderHandle, tempName.c_str(), folderHandle, name.c_str()) == 0;
  if (!stored) {
    // errno is saved because unlinkat may overwrite the reason the caller should see.
    const int error = errno;
    unlinkat(folderHandle, tempName.c_str(), 0);
    errno = error;
    return false;
  }
  // Makes the rename itself survive a crash. The new file is already in place and visible, so
  // a failure here does not make the write a failure.
  if (flushed) fsync(folderHandle);
  return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                           TFileDurability durability) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in "/" leaves no file name, so it is refused.
  if (name.empty()) return false;
  const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  const bool stored = ReplaceFileAtomically(folder, name, content.data(),
                                            static_cast<int64_t>(content.size()), mode, durability);
  // close may change errno, which still has to report the outcome of the replacement.
  const int error = errno;
  close(folder);
  errno = error;
  return stored;
}

}  // namespace tarvik
