// CRC-32 and Adler-32, the checksums of the gzip trailer and of the zlib wrapper.
#include <algorithm>
#include <array>

#include "content/ksZLibStreams.h"

namespace tarvik {

namespace {

// ISO 3309 polynomial in reflected bit order.
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// Table k maps a byte to its CRC contribution k bytes further on, so eight bytes are folded in
// one step (slicing-by-8); every decoded byte of a download passes through here.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    tables[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (size_t k = 1; k < tables.size(); ++k) {
      const uint32_t previous = tables[k - 1][n];
      tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

uint32_t LoadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Runs the bare CRC register over the bytes; the complement before and after is the caller's.
uint32_t CrcUpdateRegister(uint32_t crc, const uint8_t* p, int64_t len) {
  const auto& t = kCrcTables;
  for (; len >= 8; p += 8, len -= 8) {
    const uint32_t low = LoadLittleEndian32(p) ^ crc;
    const uint32_t high = LoadLittleEndian32(p + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; len > 0; ++p, --len) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

constexpr uint32_t kAdlerModulus = 65521;
// Bytes summed before reducing; with this many the 32-bit sums cannot overflow.
constexpr int64_t kAdlerReduceInterval = 3800;

}  // namespace

void TksCrc32::Update(uint8_t AValue) {
  Update(&AValue, 1);
}

// The register is complemented before and after, so Value is the finished CRC at every moment.
void TksCrc32::Update(const void* ABuffer, int64_t ALen) {
  if (ALen <= 0) return;
  FValue = ~CrcUpdateRegister(~FValue, static_cast<const uint8_t*>(ABuffer), ALen);
}

void TksAdler32::Update(uint8_t AValue) {
  Update(&AValue, 1);
}

void TksAdler32::Update(const void* ABuffer, int64_t ALen) {
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  uint32_t a = FValue & 0xFFFF;
  uint32_t b = FValue >> 16;
  while (ALen > 0) {
    const int64_t run = std::min(ALen, kAdlerReduceInterval);
    for (const uint8_t* end = p + run; p < end; ++p) {
      a += *p;
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
    ALen -= run;
  }
  FValue = b << 16 | a;
}

}  // namespace tarvik
