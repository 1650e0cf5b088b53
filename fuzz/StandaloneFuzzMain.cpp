// Runs a fuzz target without libFuzzer: every file named on the command line, and every file
// of every folder named there, goes once through LLVMFuzzerTestOneInput. A parser fault shows as
// a crash (or a sanitizer report in a sanitizer build) naming the file it came from.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputFiles(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path path(argv[i]);
    if (fs::is_directory(path)) {
      for (const auto& entry : fs::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<fs::path> files = InputFiles(argc, argv);
  if (files.empty()) {
    std::fprintf(stderr, "No input files\n");
    return 1;
  }
  for (const fs::path& file : files) {
    std::fprintf(stderr, "Running %s\n", file.c_str());
    // Exactly the file's size, so that a read past the end leaves the allocation.
    const std::vector<uint8_t> input = FileBytes(file);
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::fprintf(stderr, "Ran %zu inputs\n", files.size());
  return 0;
}
