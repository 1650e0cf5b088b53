// Expected digests of downloaded files: the "ALGO=HEX" text an item keeps (sha-256, sha-1 or
// md5), and the digest of a file computed with OpenSSL's EVP functions to compare with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

struct TksChecksum {
  std::string Algorithm;  // "sha-256", "sha-1" or "md5", as written in the text
  std::string Digest;     // lower-case hexadecimal, as long as the algorithm's digest

  // "ALGO=HEX".
  std::string Text() const { return Algorithm + "=" + Digest; }
};

// The checksum of "ALGO=HEX"; the algorithm's name is taken in any case, the digits in either
// case. None when the algorithm is unknown or the digits are not exactly its digest.
std::optional<TksChecksum> ParseChecksum(std::string_view AText);

// The algorithms ParseChecksum takes, for messages: "sha-256, sha-1, md5".
std::string ChecksumAlgorithmNames();

// The lower-case hexadecimal digest of the whole file by AAlgorithm (a name ParseChecksum takes).
// Raises EFOpenError or EReadError when the file cannot be read.
std::string FileDigest(const std::string& AAlgorithm, const std::string& AFileName);
// The same of ALength bytes from AOffset on (fewer when the file ends before).
std::string FileRangeDigest(const std::string& AAlgorithm, const std::string& AFileName,
                            int64_t AOffset, int64_t ALength);

}  // namespace tarvik
