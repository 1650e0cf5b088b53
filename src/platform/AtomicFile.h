// Crash-safe replacement of a small file: the new bytes go to a temporary file in the same
// folder, which is flushed to disk and then renamed over the old file. The rename is atomic, so
// a reader in any process, and whatever is left after a crash, is the old file or the new one,
// never a mix. A file that only has to outlive the process, not a power loss, may skip the
// flushes, which cost far more than the rest.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarvik {

enum class TFileDurability {
  kFlushed,  // on the disk before the call returns, the rename included
  kCached,   // left to the kernel to write when it will
};

// Replaces (or creates) the file name in the folder open as folderHandle. False, with the old
// file left as it was and errno telling why, when the new one cannot be written completely.
bool ReplaceFileAtomically(int folderHandle, const std::string& name, const void* bytes,
                           int64_t size, mode_t mode,
                           TFileDurability durability = TFileDurability::kFlushed);

// The same for a file given by its path.
bool ReplaceFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                           TFileDurability durability = TFileDurability::kFlushed);

}  // namespace tarvik
