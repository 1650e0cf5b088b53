/*
 * Parses the "ALGO=HEX" checksum text against a small table of OpenSSL digests, and computes the
 * hexadecimal digest of a file or of a byte range of one, reading 1 MiB blocks. The table serves
 * both jobs: ParseChecksum checks the name and digit count with it, and FileRangeDigest finds the
 * digest function by the same name. So a parsed checksum's algorithm is always one FileRangeDigest
 * knows.
 */
#include "content/ksDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

struct TDigestAlgorithm {
  std::string_view Name;
  const EVP_MD* (*Method)();
};

constexpr TDigestAlgorithm kAlgorithms[] = {
    {"sha-256", &EVP_sha256},
    {"sha-1", &EVP_sha1},
    {"md5", &EVP_md5},
};

constexpr int64_t kReadBlockSize = 1 << 20;

// Names match in any case, so "SHA-1" finds "sha-1"; unknown names give null.
const TDigestAlgorithm* FindAlgorithm(std::string_view AName) {
  const std::string name = LowerCase(std::string(AName));
  for (const TDigestAlgorithm& algorithm : kAlgorithms)
    if (algorithm.Name == name) return &algorithm;
  return nullptr;
}

bool IsHexText(std::string_view AText) {
  return std::all_of(AText.begin(), AText.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Writes two lower-case digits per byte, high nibble first: 0xAF gives "af".
std::string HexText(const unsigned char* ABytes, unsigned int ACount) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(ACount * 2);
  for (unsigned int i = 0; i < ACount; ++i) {
    text += kDigits[ABytes[i] >> 4];
    text += kDigits[ABytes[i] & 0x0F];
  }
  return text;
}

// Lets unique_ptr free the context on every path, including the throws below.
struct TDigestContextFree {
  void operator()(EVP_MD_CTX* AContext) const { EVP_MD_CTX_free(AContext); }
};

}  // namespace

std::optional<TksChecksum> ParseChecksum(std::string_view AText) {
  const size_t equals = AText.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const TDigestAlgorithm* algorithm = FindAlgorithm(AText.substr(0, equals));
  const std::string_view digits = AText.substr(equals + 1);
  // The digit count must be twice the digest size: 64 for sha-256, 40 for sha-1, 32 for md5. An
  // empty digit string passes IsHexText but fails this count.
  if (!algorithm || !IsHexText(digits) ||
      digits.size() != 2 * static_cast<size_t>(EVP_MD_get_size(algorithm->Method())))
    return std::nullopt;
  // The table's spelling of the name is stored, so "SHA-256=..." keeps "sha-256".
  return TksChecksum{std::string(algorithm->Name), LowerCase(std::string(digits))};
}

std::string ChecksumAlgorithmNames() {
  std::string names;
  for (const TDigestAlgorithm& algorithm : kAlgorithms) {
    if (!names.empty()) names += ", ";
    names += algorithm.Name;
  }
  return names;
}

std::string FileDigest(const std::string& AAlgorithm, const std::string& AFileName) {
  // INT64_MAX stands for "to the end", since the read loop stops when the file runs out.
  return FileRangeDigest(AAlgorithm, AFileName, 0, INT64_MAX);
}

std::string FileRangeDigest(const std::string& AAlgorithm, const std::string& AFileName,
                            int64_t AOffset, int64_t ALength) {
  const TDigestAlgorithm* algorithm = FindAlgorithm(AAlgorithm);
  if (!algorithm) throw Exception(Format("Unknown digest algorithm %s", AAlgorithm.c_str()));
  TFileStream file(AFileName, fmOpenRead);
  file.SetPosition(AOffset);
  const std::unique_ptr<EVP_MD_CTX, TDigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), algorithm->Method(), nullptr) != 1)
    throw Exception(Format("Cannot compute the %s digest", AAlgorithm.c_str()));
  std::vector<unsigned char> block(kReadBlockSize);
  // A read of zero or less ends the loop, so a range past the end of the file digests only the
  // bytes present, and an offset beyond the end digests nothing.
  for (int64_t left = ALength; left > 0;) {
    const int64_t count = file.Read(block.data(), std::min(kReadBlockSize, left));
    if (count <= 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(count));
    left -= count;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return HexText(digest, length);
}

}  // namespace tarvik
