/*
 * Helpers that turn a file into its bytes and text into sorted lines, so tests can compare output
 * by content, or regardless of line order.
 */
#include "support/FileText.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarvik::testing {

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << input.rdbuf();
  return bytes.str();
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream input(text);
  // getline drops each newline, and a final newline adds no empty last line.
  for (std::string line; std::getline(input, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace tarvik::testing
