#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/XdgFolders.h"

namespace tarvik {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kValueMode = 0600;

// Anything that could step out of the key's folder, or be cut short by the system, is refused.
void CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    throw ERegistryException(Format("Invalid registry name '%s'", name.c_str()));
}

[[noreturn]] void RaiseSetDataFailed(const std::string& name) {
  throw ERegistryException(Format("Failed to set data for '%s'", name.c_str()));
}

[[noreturn]] void RaiseLockFailed(const std::string& name) {
  throw ERegistryException(Format("Failed to lock '%s'", name.c_str()));
}

// Takes the lock without blocking, trying again with growing pauses until the deadline: flock
// has no wait with a time limit, and a holder keeps the lock for a few milliseconds only.
bool TakeLockBefore(int handle, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono_literals;
  std::chrono::milliseconds pause = 1ms;
  for (;;) {
    if (flock(handle, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    if (errno != EWOULDBLOCK || now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

[[noreturn]] void RaiseGetDataFailed(const std::string& name) {
  throw ERegistryException(Format("Failed to get data for '%s'", name.c_str()));
}

std::vector<std::string> SplitKeyPath(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string::npos) end = key.size();
    if (end > start) parts.push_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Like mkdir -p, but every folder it makes is private to the user.
void MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), kFolderMode) == 0) chmod(prefix.c_str(), kFolderMode);
    if (slash == std::string::npos) return;
  }
}

// Opens (and with create, first makes) one sub-folder; takes over and closes parent.
int OpenSubFolder(int parent, const std::string& name, bool create) {
  if (create && mkdirat(parent, name.c_str(), kFolderMode) == 0)
    fchmodat(parent, name.c_str(), kFolderMode, 0);  // the umask may have taken bits away
  const int folder = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  close(parent);
  return folder;
}

int OpenKeyFolder(const std::vector<std::string>& parts, bool create) {
  const std::string root = TRegistry::RootFolder();
  if (create) MakeFolders(root);
  int folder = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const std::string& part : parts) {
    if (folder < 0) return -1;
    folder = OpenSubFolder(folder, part, create);
  }
  return folder;
}

}  // namespace

std::string TRegistry::RootFolder() {
  const std::string base = XdgConfigHome();
  return (base == "/" ? "" : base) + "/tarvik/registry";
}

TRegistry::~TRegistry() {
  CloseKey();
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  std::vector<std::string> parts;
  if (key.empty() || key[0] != '\\') parts = FKeyParts;
  for (std::string& part : SplitKeyPath(key)) {
    CheckName(part);
    parts.push_back(std::move(part));
  }
  const int folder = OpenKeyFolder(parts, canCreate);
  if (folder < 0) return false;
  CloseKey();
  FKeyHandle = folder;
  FKeyParts = std::move(parts);
  return true;
}

void TRegistry::CloseKey() {
  if (FKeyHandle >= 0) close(FKeyHandle);
  FKeyHandle = -1;
  FKeyParts.clear();
}

bool TRegistry::ValueExists(const std::string& name) const {
  return GetDataSize(name) >= 0;
}

int64_t TRegistry::GetDataSize(const std::string& name) const {
  CheckName(name);
  struct stat st;
  if (FKeyHandle < 0 || fstatat(FKeyHandle, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return st.st_size;
}

std::vector<uint8_t> TRegistry::ReadBinaryData(const std::string& name) const {
  CheckName(name);
  if (FKeyHandle < 0) RaiseGetDataFailed(name);
  const int fd = openat(FKeyHandle, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) RaiseGetDataFailed(name);
  std::vector<uint8_t> data;
  struct stat st;
  bool complete = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (complete) data.reserve(static_cast<size_t>(st.st_size));
  // Reads to the end of the file rather than to the size seen at the start: the descriptor
  // holds one version of the value, whatever replaces it meanwhile.
  uint8_t chunk[65536];
  while (complete) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) complete = false;
    if (n <= 0) break;
    data.insert(data.end(), chunk, chunk + n);
  }
  close(fd);
  if (!complete) RaiseGetDataFailed(name);
  return data;
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int64_t size) {
  CheckName(name);
  if (FKeyHandle < 0 || size < 0 ||
      !ReplaceFileAtomically(FKeyHandle, name, buffer, size, kValueMode))
    RaiseSetDataFailed(name);
}

bool TRegistry::DeleteValue(const std::string& name) {
  CheckName(name);
  return FKeyHandle >= 0 && unlinkat(FKeyHandle, name.c_str(), 0) == 0;
}

TRegistryValueLock::TRegistryValueLock(const TRegistry& ARegistry, const std::string& AName,
                                       std::chrono::milliseconds AWait) {
  CheckName(AName);
  const auto deadline = std::chrono::steady_clock::now() + AWait;
  if (ARegistry.FKeyHandle < 0) RaiseLockFailed(AName);
  FHandle = openat(ARegistry.FKeyHandle, (AName + ".lock").c_str(),
                   O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kValueMode);
  if (FHandle < 0) RaiseLockFailed(AName);
  if (!TakeLockBefore(FHandle, deadline)) {
    close(FHandle);
    RaiseLockFailed(AName);
  }
}

TRegistryValueLock::~TRegistryValueLock() {
  // Closing the only descriptor of the open file releases its lock.
  close(FHandle);
}

}  // namespace tarvik
