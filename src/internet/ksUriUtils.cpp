#include "internet/ksUriUtils.h"

#include <cstring>

#include "internet/ksWinInetErrors.h"
#include "platform/SysUtils.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// Sizes of the working buffers of one parse, terminating zero included. A part that does not
// fit makes the cracking fail, and with it the parse.
constexpr uint32_t kSchemeSize = 32;
constexpr uint32_t kHostSize = 256;
constexpr uint32_t kUserNameSize = 128;
constexpr uint32_t kPasswordSize = 128;
constexpr uint32_t kUrlPathSize = 2048;
constexpr uint32_t kExtraInfoSize = 4096;
// A rebuilt URL longer than this fails the rebuild, and the parse returns empty.
constexpr uint32_t kRebuiltUrlSize = 2055;

struct ParseBuffers {
  char Scheme[kSchemeSize] = {};
  char Host[kHostSize] = {};
  char UserName[kUserNameSize] = {};
  char Password[kPasswordSize] = {};
  char UrlPath[kUrlPathSize] = {};
  char ExtraInfo[kExtraInfoSize] = {};

  // The record points into this object's arrays, so it is usable only while the buffers live;
  // SingleParse keeps both in one scope.
  URL_COMPONENTS Components() {
    URL_COMPONENTS c;
    c.lpszScheme = Scheme;
    c.dwSchemeLength = kSchemeSize;
    c.lpszHostName = Host;
    c.dwHostNameLength = kHostSize;
    c.lpszUserName = UserName;
    c.dwUserNameLength = kUserNameSize;
    c.lpszPassword = Password;
    c.dwPasswordLength = kPasswordSize;
    c.lpszUrlPath = UrlPath;
    c.dwUrlPathLength = kUrlPathSize;
    c.lpszExtraInfo = ExtraInfo;
    c.dwExtraInfoLength = kExtraInfoSize;
    return c;
  }
};

// A part of the record as the URL creation reads it: no pointer is no part, length 0 a
// zero-terminated text.
std::string RecordPart(const char* pointer, uint32_t length) {
  if (!pointer) return {};
  return length == 0 ? std::string(pointer) : std::string(pointer, length);
}

// A blank credential becomes no part at all, so the rebuild gets none rather than an empty one.
void DropIfEmpty(char*& pointer, uint32_t& length) {
  if (!pointer || length == 0 || pointer[0] == '\0') {
    pointer = nullptr;
    length = 0;
  }
}

std::string ReplaceSpaces(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      result += "%20";
    } else {
      result += c;
    }
  }
  return result;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string AfterLastDelimiter(const std::string& text, char delimiter) {
  // "a/b/c.txt" gives "c.txt", "dir/" gives an empty text, and a text without the delimiter comes
  // back whole.
  const size_t last = text.rfind(delimiter);
  return last == std::string::npos ? text : text.substr(last + 1);
}

// The scheme written before "://", lower-cased; empty when the URL names none that way.
std::string WrittenScheme(const std::string& AUrl) {
  const std::string text = Trim(AUrl);
  const size_t end = text.find("://");
  if (end == std::string::npos || end == 0 || !IsAsciiLetter(text[0])) return {};
  for (size_t i = 1; i < end; ++i) {
    const char c = text[i];
    if (!IsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return LowerCase(text.substr(0, end));
}

// A credential as the URL wrote it stands for its decoded bytes; one a handler put in is plain.
std::string DecodedIfWritten(const std::string& AValue, const std::string& AWritten) {
  return AValue == AWritten ? PercentDecode(AValue) : AValue;
}

}  // namespace

// Clears every part so a failed parse leaves none of an earlier one.
void TksUrlParser::Reset() {
  FUrlType = utUnknown;
  FHost.clear();
  FUserName.clear();
  FPassword.clear();
  FUrlpath.clear();
  FExtra.clear();
  FPort = 0;
}

std::string TksUrlParser::Parse(const std::string& AFullUrl) {
  std::string result = SingleParse(AFullUrl);
  if (result.empty() && !AFullUrl.empty() && GetLastError() == ERROR_INTERNET_UNRECOGNIZED_SCHEME) {
    result = SingleParse("http://" + AFullUrl);
  }
  FAbsoluteUri = result;
  return result;
}

std::string TksUrlParser::SingleParse(const std::string& url) {
  Reset();
  ParseBuffers buffers;
  URL_COMPONENTS components = buffers.Components();
  if (!InternetCrackUrl(url.c_str(), static_cast<uint32_t>(url.size()), 0, &components)) {
    return {};
  }
  if (components.nScheme >= INTERNET_SCHEME_DEFAULT &&
      components.nScheme <= INTERNET_SCHEME_MAILTO) {
    FUrlType = static_cast<TksUrlType>(components.nScheme);
  }
  // Read before the hook, so a credential a handler puts in can be told from the written one.
  const std::string writtenUserName =
      RecordPart(components.lpszUserName, components.dwUserNameLength);
  const std::string writtenPassword =
      RecordPart(components.lpszPassword, components.dwPasswordLength);
  DoUrlParsing(components);
  // After the hook, so a blank part a handler leaves is dropped too.
  DropIfEmpty(components.lpszUserName, components.dwUserNameLength);
  DropIfEmpty(components.lpszPassword, components.dwPasswordLength);
  FHost = RecordPart(components.lpszHostName, components.dwHostNameLength);
  FUserName = DecodedIfWritten(RecordPart(components.lpszUserName, components.dwUserNameLength),
                               writtenUserName);
  FPassword = DecodedIfWritten(RecordPart(components.lpszPassword, components.dwPasswordLength),
                               writtenPassword);
  FUrlpath = RecordPart(components.lpszUrlPath, components.dwUrlPathLength);
  FExtra = RecordPart(components.lpszExtraInfo, components.dwExtraInfoLength);
  FPort = components.nPort;

  char rebuilt[kRebuiltUrlSize] = {};
  uint32_t length = kRebuiltUrlSize;
  // Built from the parts as the hook left them; length is then the length written.
  if (!InternetCreateUrl(&components, 0, rebuilt, &length)) return {};
  return ReplaceSpaces(Trim(std::string(rebuilt, length)));
}

void TksUrlParser::DoUrlParsing(URL_COMPONENTS& URLComponents) {
  if (FOnUrlParsing) FOnUrlParsing(this, URLComponents);
}

void TksUrlParser::Assign(const TksUrlParser& Source) {
  FAbsoluteUri = Source.FAbsoluteUri;
  FHost = Source.FHost;
  FUserName = Source.FUserName;
  FPassword = Source.FPassword;
  FUrlpath = Source.FUrlpath;
  FExtra = Source.FExtra;
  FPort = Source.FPort;
  FUrlType = Source.FUrlType;
}

std::string TksUrlParser::DecodedUrlpath() const {
  return PercentDecode(FUrlpath);
}

std::string TksUrlParser::AbsolutePath() const {
  if (FHost == "*") return "*";
  // The fragment belongs to the client: a request target never carries it.
  const std::string extra = FExtra.substr(0, FExtra.find('#'));
  std::string path = FUrlpath;
  if (!extra.empty()) {
    // A "?" joins path and query only when neither side has one: "/p" with "x=1" gives "/p?x=1";
    // with "?q=1#top" it gives "/p?q=1".
    if (extra.front() != '?' && !path.empty() && path.back() != '?') path += '?';
    path += extra;
  }
  if (path.empty()) path = "/";
  return ReplaceSpaces(Trim(path));
}

std::string TksUrlCorrector::GetLocalFileByURL(const std::string& AFullUrl,
                                               const std::string& ALocalFolder) {
  if (Parse(AFullUrl).empty()) return ALocalFolder;
  return EnsureTrailingPathDelimiter(ALocalFolder) +
         PlainFileName(PercentDecode(AfterLastDelimiter(Urlpath(), '/')));
}

std::string TksUrlCorrector::GetURLByLocalFile(const std::string& AFullUrl,
                                               const std::string& ALocalFile) {
  FLocalFile = ALocalFile;
  struct LocalFileMode {
    bool& flag;
    explicit LocalFileMode(bool& f) : flag(f) { flag = true; }
    ~LocalFileMode() { flag = false; }
  } mode(FIsByLocalFile);
  return Parse(AFullUrl);
}

void TksUrlCorrector::DoUrlParsing(URL_COMPONENTS& URLComponents) {
  if (FIsByLocalFile) {
    const std::string path = RecordPart(URLComponents.lpszUrlPath, URLComponents.dwUrlPathLength);
    const size_t lastSlash = path.rfind('/');
    // Keeps the path up to its last "/" and adds the local file's name after its last "/":
    // "/d/old.zip" with "out/new.zip" gives "/d/new.zip".
    FNewPath = lastSlash == std::string::npos ? std::string() : path.substr(0, lastSlash + 1);
    FNewPath += AfterLastDelimiter(FLocalFile, '/');
    URLComponents.lpszUrlPath = FNewPath.data();
    URLComponents.dwUrlPathLength = static_cast<uint32_t>(FNewPath.size());
  }
  // The base hook runs after the swap, so an OnUrlParsing handler sees the new path.
  TksUrlParser::DoUrlParsing(URLComponents);
}

bool HasTransferScheme(const std::string& AUrl) {
  const std::string written = WrittenScheme(AUrl);
  if (!written.empty() && written != "http" && written != "https" && written != "ftp") return false;
  TksUrlParser parser;
  if (parser.Parse(AUrl).empty()) return false;
  const TksUrlType type = parser.UrlType();
  return type == utHTTP || type == utHTTPS || type == utFTP;
}

}  // namespace tarvik
