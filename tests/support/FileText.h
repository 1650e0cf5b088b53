// Reading what a program under test wrote, for comparing it with what is expected.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvik::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

// The text's lines in sorted order, for output whose order does not matter.
std::vector<std::string> SortedLines(const std::string& text);

}  // namespace tarvik::testing
