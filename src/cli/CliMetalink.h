// Metalink 4 documents (RFC 5854) for tarvik-cli --metalink: each <file> becomes one download
// of its name, its URLs (the best priority first, the others as mirrors), its size, its
// whole-file digest (checked as --checksum checks one) and its piece digests.
#pragma once

#include <string>
#include <vector>

#include "cli/CliInputList.h"
#include "cli/CliOptions.h"

namespace tarvik {

struct TCliMetalink {
  std::vector<TCliTarget> Targets;
  // "SOURCE: what is wrong"; a file that cannot be downloaded as the document describes it is
  // left out.
  std::vector<std::string> Errors;
};

// A document larger than this is not read.
constexpr size_t kMaxMetalinkBytes = 16 * 1024 * 1024;

// ASourceName names the document in the error lines.
TCliMetalink ParseMetalink(const std::string& AText, const std::string& ASourceName);

// The document of --metalink: read from its file, or fetched from its URL with the run's
// network settings, then parsed.
TCliMetalink LoadMetalink(const TCliOptions& AOptions);

}  // namespace tarvik
