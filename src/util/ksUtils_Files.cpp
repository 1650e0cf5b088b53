// File and folder names on "/" paths.
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "util/ksUtils.h"

namespace tarvik {

namespace {

constexpr char kPathDelimiter = '/';

bool IsDirectory(const std::string& APath) {
  struct stat info;
  return stat(APath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Anything at the path, a dangling symbolic link included, makes the name taken: a file
// created there would replace it or be written through it.
bool PathInUse(const std::string& APath) {
  struct stat info;
  return lstat(APath.c_str(), &info) == 0;
}

// The folder part of a path, up to and including its last delimiter.
std::string ExtractFilePath(const std::string& APath) {
  const size_t delimiter = APath.rfind(kPathDelimiter);
  return delimiter == std::string::npos ? std::string() : APath.substr(0, delimiter + 1);
}

std::string ExtractFileName(const std::string& APath) {
  const size_t delimiter = APath.rfind(kPathDelimiter);
  return delimiter == std::string::npos ? APath : APath.substr(delimiter + 1);
}

std::vector<std::string> SplitPath(const std::string& APath) {
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= APath.size()) {
    size_t end = APath.find(kPathDelimiter, start);
    if (end == std::string::npos) end = APath.size();
    if (end > start) components.push_back(APath.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

}  // namespace

std::string EnsureTrailingPathDelimiter(const std::string& APath) {
  if (APath.empty() || APath.back() == kPathDelimiter) return APath;
  return APath + kPathDelimiter;
}

std::string CombineFolderAndFileName(const std::string& AFileName, const std::string& AFolder) {
  return EnsureTrailingPathDelimiter(AFolder) + ExtractFileName(AFileName);
}

bool ForceFolder(const std::string& AFolder) {
  std::string folder = AFolder;
  while (!folder.empty() && folder.back() == kPathDelimiter) folder.pop_back();
  // An empty folder, or the root once its delimiter is gone, needs nothing.
  if (folder.empty() || IsDirectory(folder)) return true;
  const std::string parent = ExtractFilePath(folder);
  if (!parent.empty() && !ForceFolder(parent)) return false;
  // Another thread may create the same folder at the same time; the folder is there either way.
  return mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && IsDirectory(folder));
}

bool ForceFileFolder(const std::string& AFilePath) {
  return ForceFolder(ExtractFilePath(AFilePath));
}

std::string MakeRelativePath(const std::string& AFromFile, const std::string& AToFile) {
  const std::vector<std::string> from = SplitPath(ExtractFilePath(AFromFile));
  const std::vector<std::string> to = SplitPath(AToFile);
  size_t shared = 0;
  while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
  std::string result;
  for (size_t i = shared; i < from.size(); ++i) result += "../";
  for (size_t i = shared; i < to.size(); ++i) {
    if (i > shared) result += kPathDelimiter;
    result += to[i];
  }
  return result;
}

std::string FindFreeFileName(const std::string& APath) {
  // The number goes before the extension of the name; a dot in a folder name is not one.
  const size_t nameStart = APath.rfind(kPathDelimiter) + 1;
  size_t dot = APath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = APath.size();
  const std::string stem = APath.substr(0, dot);
  const std::string extension = APath.substr(dot);
  std::string candidate = APath;
  for (int counter = 1; PathInUse(candidate); ++counter)
    candidate = stem + IntToStr(counter) + extension;
  return candidate;
}

std::string PlainFileName(const std::string& AProposed) {
  const size_t separator = AProposed.find_last_of("/\\");
  std::string name = separator == std::string::npos ? AProposed : AProposed.substr(separator + 1);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
  name = Trim(name);
  return name.find_first_not_of('.') == std::string::npos ? std::string() : name;
}

}  // namespace tarvik
