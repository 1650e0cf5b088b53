// Compressed test data, as a server sends content with "Content-Encoding: gzip".
#pragma once

#include <string>

namespace tarvik::testing {

// AData in a gzip wrapper, compressed as hard as zlib can.
std::string Gzip(const std::string& AData);

}  // namespace tarvik::testing
