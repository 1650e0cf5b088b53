// FTP: logging in, reading files, sizes, directory searches, deleting files and folders.
//
// Every operation runs on the connection's engine, so the control connection logged in by
// InternetConnect is reused as long as the server keeps it. Paths reach the server unchanged:
// libcurl is told not to change folders (CURLFTPMETHOD_NOCWD) and gets the path
// percent-encoded, an absolute path with its leading slash as "%2F".
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>

#include "internet/ksWinInet.h"
#include "internet/ksWinInet_FtpListing.h"
#include "internet/ksWinInet_Handles.h"
#include "internet/ksWinInet_Operations.h"
#include "internet/ksWinInet_Tls.h"
#include "platform/SysUtils.h"

namespace tarvik {

using namespace wininet;

namespace wininet {

namespace {

// What a listing may send, and what its packed entries may take: a server that never ends its
// listing, or lists more than a desktop can hold, fails the search with ERROR_NOT_ENOUGH_MEMORY.
constexpr uint64_t kMaxListingBytes = uint64_t{1024} * 1024 * 1024;
constexpr size_t kMaxHeldListingBytes = 256 * 1024 * 1024;
constexpr size_t kListingChunk = 64 * 1024;

// Where libcurl connects and as whom.
struct FtpRoute {
  std::string host;
  INTERNET_PORT port;
  std::string user;
  // As RootHandle::ProxyFor: nullopt for the environment's proxy, empty for none.
  std::optional<std::string> proxy;
};

bool StartsWithText(const std::string& text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return text.size() >= length && SameText(text.substr(0, length), prefix);
}

// "host", "host:port" or "[v6]:port", as written after "ftp://".
void SplitHostPort(std::string text, std::string& host, INTERNET_PORT& port) {
  const size_t slash = text.find('/');
  if (slash != std::string::npos) text.resize(slash);
  port = INTERNET_DEFAULT_FTP_PORT;
  const size_t colon = text.rfind(':');
  const size_t bracket = text.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    // A port that is not one leaves the default, so the proxy is never reached on a wrapped one.
    uint32_t number = 0;
    if (TryParseDigits(std::string_view(text).substr(colon + 1), number) && number >= 1 &&
        number <= 65535)
      port = static_cast<INTERNET_PORT>(number);
    text.resize(colon);
  }
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  host = text;
}

FtpRoute RouteOf(const FtpConnectionHandle& connection) {
  FtpRoute route{connection.Host(), connection.Port(),
                 connection.Credential(INTERNET_OPTION_USERNAME),
                 connection.Root().ProxyFor("ftp", connection.Host())};
  if (route.proxy && StartsWithText(*route.proxy, "ftp://")) {
    // An FTP proxy is a gateway: the client logs in to it as "user@server" and it relays the
    // session to that server.
    SplitHostPort(route.proxy->substr(6), route.host, route.port);
    route.user =
        (route.user.empty() ? std::string("anonymous") : route.user) + "@" + connection.Host();
    if (connection.Port() != INTERNET_DEFAULT_FTP_PORT) {
      route.user += ":" + std::to_string(connection.Port());
    }
    route.proxy = std::string();
  }
  return route;
}

std::string EncodeFtpPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (std::isalnum(c) || std::strchr("-._~", c) || (c == '/' && i > 0)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

void ConfigureTransfer(FtpConnectionHandle& connection, const std::string& encodedPath) {
  CurlEngine& engine = connection.Engine();
  engine.PrepareTransfer();
  const FtpRoute route = RouteOf(connection);
  const std::string url =
      "ftp://" + HostForUrl(route.host) + ":" + std::to_string(route.port) + "/" + encodedPath;
  engine.SetOption(CURLOPT_URL, url.c_str());
  engine.SetOption(CURLOPT_PROTOCOLS_STR, "ftp");
  engine.SetOption(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  if (!route.user.empty()) {
    const std::string password = connection.Credential(INTERNET_OPTION_PASSWORD);
    engine.SetOption(CURLOPT_USERNAME, route.user.c_str());
    engine.SetOption(CURLOPT_PASSWORD, password.c_str());
  }
  // In active mode the server would open the data connection to us itself, around a SOCKS
  // proxy (which relays only connections we make): through one, transfers are passive.
  const bool throughSocks = route.proxy && IsSocksProxyUrl(*route.proxy);
  if (!connection.Passive() && !throughSocks) engine.SetOption(CURLOPT_FTPPORT, "-");
  if (route.proxy) engine.SetOption(CURLOPT_PROXY, route.proxy->c_str());
  if (!route.proxy || !route.proxy->empty()) {
    // Through an HTTP proxy an FTP session needs a tunnel; a forwarded GET could not delete,
    // list by our commands or resume. A SOCKS proxy relays every connection as it is.
    if (!throughSocks) engine.SetOption(CURLOPT_HTTPPROXYTUNNEL, 1L);
    const std::string proxyUser = connection.Credential(INTERNET_OPTION_PROXY_USERNAME);
    const std::string proxyPassword = connection.Credential(INTERNET_OPTION_PROXY_PASSWORD);
    if (!proxyUser.empty() || !proxyPassword.empty()) {
      engine.SetOption(CURLOPT_PROXYUSERNAME, proxyUser.c_str());
      engine.SetOption(CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
      engine.SetOption(CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
    ApplyTlsOptions(engine, 0, std::nullopt, std::string());
  }
}

// The server's last reply becomes the calling thread's last response.
void RecordReply(const CurlEngine& engine) {
  if (engine.HasReply()) SetLastResponseInfo(engine.LastReply().code, engine.LastReply().text);
}

bool FailTransfer(const CurlEngine& engine) {
  return Fail(ErrorFromTransfer(engine.Easy(), engine.Result(), engine.ErrorDetail(),
                                engine.LastReply().code));
}

bool ReadyForCommand(const FtpConnectionHandle& connection) {
  if (connection.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  if (connection.FileOpen) return Fail(ERROR_FTP_TRANSFER_IN_PROGRESS);
  return true;
}

// Runs a configured transfer that carries no data to its end.
bool RunToEnd(FtpConnectionHandle& connection) {
  CurlEngine& engine = connection.Engine();
  if (!engine.StartTransfer()) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  const DriveResult outcome = engine.Drive(WaitFor::kEnd, connection.ClosedFlag());
  RecordReply(engine);
  if (outcome == DriveResult::kCancelled) {
    engine.StopTransfer();
    return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  }
  return engine.Result() == CURLE_OK || FailTransfer(engine);
}

// A read from the start also asks what a caller needs to read the file in parts: its
// modification time (MDTM), which tells a later run whether the parts still fit together, and
// whether the server takes a restart position. "REST 0" restarts nowhere; the asterisk lets the
// transfer go on when a server refuses it.
void AskForRestartAndTime(FtpFileHandle& file) {
  CurlEngine& engine = file.Connection().Engine();
  if (!file.PreQuote) file.PreQuote = curl_slist_append(nullptr, "*REST 0");
  engine.SetOption(CURLOPT_PREQUOTE, file.PreQuote);
  engine.SetOption(CURLOPT_FILETIME, 1L);
}

void RecordRestartAndTime(FtpFileHandle& file) {
  CurlEngine& engine = file.Connection().Engine();
  curl_off_t modified = -1;
  if (curl_easy_getinfo(engine.Easy(), CURLINFO_FILETIME_T, &modified) != CURLE_OK) modified = -1;
  file.ModifiedTime = modified;
  file.Restartable = engine.RestartAccepted();
}

// Starts reading the file at offset; the connection's call lock is held.
bool StartRetrieving(FtpFileHandle& file, int64_t offset) {
  FtpConnectionHandle& connection = file.Connection();
  CurlEngine& engine = connection.Engine();
  engine.ClearReplies();
  ConfigureTransfer(connection, EncodeFtpPath(file.Path));
  CURL* easy = engine.Easy();
  if (file.Ascii) engine.SetOption(CURLOPT_TRANSFERTEXT, 1L);
  if (offset > 0)
    engine.SetOption(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
  else
    AskForRestartAndTime(file);
  if (!engine.StartTransfer()) return Fail(ERROR_INTERNET_INTERNAL_ERROR);
  const DriveResult outcome = engine.Drive(WaitFor::kTransferStart, file.ClosedFlag());
  RecordReply(engine);
  if (outcome == DriveResult::kCancelled) {
    engine.StopTransfer();
    return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  }
  if (outcome == DriveResult::kFinished && engine.Result() != CURLE_OK) {
    return FailTransfer(engine);
  }
  if (offset == 0) {
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    file.Size = length;
    RecordRestartAndTime(file);
  }
  file.Position = offset;
  return true;
}

enum class ListingOutcome { kListed, kRefused, kFailed };

// The entries are read from each piece as it arrives, so that only the packed entries and one
// piece are held, never the listing's whole text.
ListingOutcome FetchListing(FtpConnectionHandle& connection, const std::string& command,
                            FtpListingReader& reader) {
  CurlEngine& engine = connection.Engine();
  engine.ClearReplies();
  ConfigureTransfer(connection, "");
  engine.SetOption(CURLOPT_CUSTOMREQUEST, command.c_str());
  if (!engine.StartTransfer()) {
    Fail(ERROR_INTERNET_INTERNAL_ERROR);
    return ListingOutcome::kFailed;
  }
  std::string chunk(kListingChunk, '\0');
  DriveResult outcome = DriveResult::kReady;
  uint64_t received = 0;
  while (size_t got =
             engine.ReadBody(chunk.data(), chunk.size(), connection.ClosedFlag(), outcome)) {
    reader.Add(chunk.data(), got);
    received += got;
    if (received > kMaxListingBytes || reader.HeldBytes() > kMaxHeldListingBytes) {
      engine.StopTransfer();
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return ListingOutcome::kFailed;
    }
  }
  RecordReply(engine);
  if (outcome == DriveResult::kCancelled) {
    engine.StopTransfer();
    Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    return ListingOutcome::kFailed;
  }
  if (engine.Result() == CURLE_OK) {
    reader.Finish();
    return ListingOutcome::kListed;
  }
  FailTransfer(engine);
  return engine.LastReply().code >= 400 ? ListingOutcome::kRefused : ListingOutcome::kFailed;
}

std::string CommandLine(const char* verb, const std::string& argument) {
  return argument.empty() ? std::string(verb) : std::string(verb) + " " + argument;
}

// MLSD gives exact sizes and UTC times but lists folders only; LIST also takes a file or a
// wildcard pattern, so it is the fallback whenever the server refuses MLSD.
bool ListEntries(FtpConnectionHandle& connection, const std::string& search,
                 FtpEntryQueue& entries) {
  const bool wildcard = search.find_first_of("*?") != std::string::npos;
  if (!connection.MlsdUnsupported && !wildcard) {
    FtpListingReader reader(FtpListingFormat::kMlsd, 0);
    switch (FetchListing(connection, CommandLine("MLSD", search), reader)) {
      case ListingOutcome::kListed:
        entries = std::move(reader.Entries());
        return true;
      case ListingOutcome::kFailed:
        return false;
      case ListingOutcome::kRefused: {
        const int code = connection.Engine().LastReply().code;
        if (code == 500 || code == 502 || code == 504) connection.MlsdUnsupported = true;
        break;
      }
    }
  }
  FtpListingReader reader(FtpListingFormat::kList, static_cast<int64_t>(std::time(nullptr)));
  if (FetchListing(connection, CommandLine("LIST", search), reader) != ListingOutcome::kListed) {
    return false;
  }
  entries = std::move(reader.Entries());
  return true;
}

bool RunCommand(HINTERNET hConnect, const char* verb, const char* argument) {
  auto connection = FindHandleAs<FtpConnectionHandle>(hConnect, {HandleKind::kFtpConnection});
  if (!connection) return false;
  const std::string text = TextOf(argument);
  // A line break would end the command and start another one of the caller's choosing.
  if (HasLineBreakOrZero(text)) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(connection->CallLock());
  if (!ReadyForCommand(*connection)) return false;
  CurlEngine& engine = connection->Engine();
  engine.ClearReplies();
  ConfigureTransfer(*connection, "");
  curl_slist* commands = curl_slist_append(nullptr, (std::string(verb) + " " + text).c_str());
  engine.SetOption(CURLOPT_NOBODY, 1L);
  engine.SetOption(CURLOPT_QUOTE, commands);
  const bool done = RunToEnd(*connection);
  engine.SetOption(CURLOPT_QUOTE, nullptr);
  curl_slist_free_all(commands);
  return done;
}

// A path FtpOpenFile can read: libcurl would list a folder for a path ending in "/".
bool IsFilePath(const std::string& path) {
  return !path.empty() && path.back() != '/' && !HasLineBreakOrZero(path);
}

}  // namespace

bool LogInToFtpServer(FtpConnectionHandle& connection) {
  std::lock_guard<std::mutex> lock(connection.CallLock());
  connection.Engine().ClearReplies();
  ConfigureTransfer(connection, "");
  connection.Engine().SetOption(CURLOPT_NOBODY, 1L);
  return RunToEnd(connection);
}

bool ReadFtpFile(FtpFileHandle& file, void* buffer, uint32_t size, uint32_t* read, bool wait) {
  FtpConnectionHandle& connection = file.Connection();
  std::lock_guard<std::mutex> lock(connection.CallLock());
  if (file.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  CurlEngine& engine = connection.Engine();
  DriveResult outcome = DriveResult::kReady;
  const size_t got =
      wait ? engine.ReadBody(static_cast<char*>(buffer), size, file.ClosedFlag(), outcome)
           : engine.ReadArrivedBody(static_cast<char*>(buffer), size);
  if (got > 0 || size == 0 || !wait) {
    *read = static_cast<uint32_t>(got);
    file.Position += static_cast<int64_t>(got);
    return true;
  }
  if (outcome == DriveResult::kCancelled) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  RecordReply(engine);
  return engine.Result() == CURLE_OK || FailTransfer(engine);
}

uint32_t SetFtpFilePointer(FtpFileHandle& file, int64_t distance, uint32_t moveMethod,
                           int32_t* distanceHigh) {
  std::lock_guard<std::mutex> lock(file.Connection().CallLock());
  if (file.Closed()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED, INVALID_SET_FILE_POINTER);
  int64_t target = 0;
  if (!TargetPosition(file.Position, file.Size, distance, moveMethod, target)) {
    return INVALID_SET_FILE_POINTER;
  }
  if (target != file.Position && !StartRetrieving(file, target)) return INVALID_SET_FILE_POINTER;
  return ReportPosition(target, distanceHigh);
}

FtpFileHandle::~FtpFileHandle() {
  if (Holding) {
    FtpConnectionHandle& connection = Connection();
    std::lock_guard<std::mutex> lock(connection.CallLock());
    connection.Engine().StopTransfer();
    connection.FileOpen = false;
  }
  curl_slist_free_all(PreQuote);
}

bool QueryFtpFileOption(FtpFileHandle& file, uint32_t option, void* buffer,
                        uint32_t* bufferLength) {
  std::lock_guard<std::mutex> lock(file.Connection().CallLock());
  if (option == KS_INTERNET_OPTION_FTP_RESTARTABLE) {
    const uint32_t restartable = file.Restartable ? 1 : 0;
    return WriteValue(&restartable, sizeof restartable, buffer, bufferLength);
  }
  if (file.ModifiedTime < 0) return Fail(ERROR_INTERNET_ITEM_NOT_FOUND);
  const FILETIME modified = FileTimeFromUnix(file.ModifiedTime);
  return WriteValue(&modified, sizeof modified, buffer, bufferLength);
}

}  // namespace wininet

HINTERNET FtpOpenFile(HINTERNET hConnect, const char* lpszFileName, uint32_t dwAccess,
                      uint32_t dwFlags, uintptr_t dwContext) {
  auto connection = FindHandleAs<FtpConnectionHandle>(hConnect, {HandleKind::kFtpConnection});
  if (!connection) return nullptr;
  const std::string path = TextOf(lpszFileName);
  if (!IsFilePath(path) || (dwAccess & GENERIC_WRITE) || !(dwAccess & GENERIC_READ)) {
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  }
  // Declared before the lock: when opening fails, the file's last reference goes after the
  // lock is released, and its destructor takes that lock.
  auto file = std::make_shared<FtpFileHandle>(
      connection, path, (dwFlags & 0x3) == FTP_TRANSFER_TYPE_ASCII, dwContext);
  {
    std::lock_guard<std::mutex> lock(connection->CallLock());
    if (!ReadyForCommand(*connection)) return nullptr;
    if (!file->Register()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED, HINTERNET{});
    connection->FileOpen = true;
    file->Holding = true;
    if (!StartRetrieving(*file, 0)) {
      DiscardFailed(*file);
      return nullptr;
    }
  }
  file->NotifyCreated();
  return file->Value();
}

uint32_t FtpGetFileSize(HINTERNET hFile, uint32_t* lpdwFileSizeHigh) {
  auto file = FindHandleAs<FtpFileHandle>(hFile, {HandleKind::kFtpFile});
  if (!file) return INVALID_FILE_SIZE;
  std::lock_guard<std::mutex> lock(file->Connection().CallLock());
  if (file->Size < 0) return Fail(ERROR_INTERNET_ITEM_NOT_FOUND, INVALID_FILE_SIZE);
  if (lpdwFileSizeHigh) *lpdwFileSizeHigh = static_cast<uint32_t>(file->Size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<uint32_t>(file->Size);
}

HINTERNET FtpFindFirstFile(HINTERNET hConnect, const char* lpszSearchFile,
                           WIN32_FIND_DATA* lpFindFileData, uint32_t /*dwFlags*/,
                           uintptr_t dwContext) {
  auto connection = FindHandleAs<FtpConnectionHandle>(hConnect, {HandleKind::kFtpConnection});
  if (!connection) return nullptr;
  const std::string search = TextOf(lpszSearchFile);
  if (!lpFindFileData || HasLineBreakOrZero(search)) {
    return Fail(ERROR_INVALID_PARAMETER, HINTERNET{});
  }
  FtpEntryQueue entries;
  {
    std::lock_guard<std::mutex> lock(connection->CallLock());
    if (!ReadyForCommand(*connection) || !ListEntries(*connection, search, entries)) {
      return nullptr;
    }
  }
  WIN32_FIND_DATA first;
  if (!entries.Pop(first)) return Fail(ERROR_NO_MORE_FILES, HINTERNET{});
  auto find = std::make_shared<FtpFindHandle>(connection, std::move(entries), dwContext);
  if (!find->Register()) return Fail(ERROR_INTERNET_OPERATION_CANCELLED, HINTERNET{});
  *lpFindFileData = std::move(first);
  find->NotifyCreated();
  return find->Value();
}

bool InternetFindNextFile(HINTERNET hFind, WIN32_FIND_DATA* lpvFindData) {
  auto find = FindHandleAs<FtpFindHandle>(hFind, {HandleKind::kFtpFind});
  if (!find) return false;
  if (!lpvFindData) return Fail(ERROR_INVALID_PARAMETER);
  return find->Next(*lpvFindData) || Fail(ERROR_NO_MORE_FILES);
}

bool FtpDeleteFile(HINTERNET hConnect, const char* lpszFileName) {
  return RunCommand(hConnect, "DELE", lpszFileName);
}

bool FtpRemoveDirectory(HINTERNET hConnect, const char* lpszDirectory) {
  return RunCommand(hConnect, "RMD", lpszDirectory);
}

}  // namespace tarvik
