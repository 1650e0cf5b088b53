// The state of an unfinished download, kept in a small text file beside its local file
// ("<local file>.tarvik"): the resource it comes from (URL, size, validators) and every segment's
// start, end and position. The file's presence marks the local file as incomplete; its content
// lets a later run, in this process or another, continue the segments where they stopped.
//
// The format is line-based text, versioned by its first line:
//
//   tarvik-state 1
//   url http://example.org/file.iso
//   size 1048576
//   etag "abc"
//   last-modified Wed, 02 Jan 2019 03:04:05 GMT
//   segment 0 524288 1000          (start, end, position; end exclusive, all absolute)
//   segment 524288 1048576 524288
//   verification failed            (only after a finished file failed its checksum)
//   end
//
// Text values escape "%", CR and LF as %25, %0D and %0A. Segments appear in the order of the
// item's list, which need not be the order of their starts. A file whose bytes all arrived but
// did not have the expected digest keeps its state file with the "verification failed" line, so
// that it is never taken for a complete file and is never resumed from either; a reader that
// does not know the line refuses the whole text, which starts the download over as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"

namespace tarvik {

struct TksStateSegment {
  int64_t Start = 0;
  int64_t End = 0;  // one past the segment's last byte
  int64_t Position = 0;

  bool operator==(const TksStateSegment&) const = default;
};

struct TksDownloadState {
  std::string URL;
  int64_t Size = 0;
  std::string ETag;
  std::string LastModified;
  std::vector<TksStateSegment> Segments;
  // The finished file did not have the expected digest.
  bool VerificationFailed = false;

  bool operator==(const TksDownloadState&) const = default;
};

// A state file larger than this is not one of ours.
constexpr int64_t kMaxDownloadStateFileSize = 1024 * 1024;
// More segments than a download ever splits into.
constexpr size_t kMaxDownloadStateSegments = 4096;

// "<local file>.tarvik".
std::string DownloadStateFileName(const std::string& ALocalFile);

std::string FormatDownloadState(const TksDownloadState& AState);
// The state the text describes, when it is complete and consistent: our magic and version, every
// line in its place, a known size, and segments that cover the resource exactly once, each
// position within its segment. Anything else, nothing: such a file cannot be resumed from.
std::optional<TksDownloadState> ParseDownloadState(std::string_view AText);

// Nothing when the file is missing, unreadable, too large or not a valid state.
std::optional<TksDownloadState> ReadDownloadState(const std::string& AStateFile);
// Replaces the file atomically; false when it could not be written.
bool WriteDownloadState(const std::string& AStateFile, const TksDownloadState& AState,
                        TFileDurability ADurability = TFileDurability::kFlushed);

}  // namespace tarvik
