// The byte tables behind the character sets that translate without the code-page converter.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvik {

struct TksBytePair {
  uint8_t CharSetByte;
  uint8_t BaseByte;
};

struct TksCharSetTableSource {
  std::string_view Name;
  std::span<const TksBytePair> Pairs;
};

// In the order GetSupportedCharSets lists them.
extern const std::array<TksCharSetTableSource, 12> CharSetTableSources;

}  // namespace tarvik
