// Helpers that turn a fuzzer's bytes into the shapes the parsers take.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Classes.h"

namespace tarvik::fuzz {

// Takes bytes off the front of the input: choices first, then the text the parser reads.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, size_t size) : FRest(reinterpret_cast<const char*>(data), size) {}

  // One byte (0 when the input is used up), for a choice or a split size.
  uint8_t TakeByte() {
    if (FRest.empty()) return 0;
    const uint8_t value = static_cast<uint8_t>(FRest.front());
    FRest.remove_prefix(1);
    return value;
  }

  // Up to the next line feed (dropped), or all that is left.
  std::string TakeLine() {
    const size_t end = FRest.find('\n');
    std::string line(FRest.substr(0, end));
    FRest.remove_prefix(end == std::string_view::npos ? FRest.size() : end + 1);
    return line;
  }

  std::string TakeRest() {
    std::string rest(FRest);
    FRest = {};
    return rest;
  }

  bool Empty() const { return FRest.empty(); }

 private:
  std::string_view FRest;
};

// Writes bytes into stream in steps of step bytes (at least one), as a network read would
// hand them over.
inline void WriteInSteps(TStream& stream, const std::string& bytes, size_t step) {
  step = step == 0 ? 1 : step;
  for (size_t offset = 0; offset < bytes.size(); offset += step) {
    const size_t count = std::min(step, bytes.size() - offset);
    stream.WriteBuffer(bytes.data() + offset, static_cast<int64_t>(count));
  }
}

}  // namespace tarvik::fuzz
