// The Internet API the transfer layer talks to: the operations, flags, option and query numbers
// and error codes of the Windows Internet API that this system uses, implemented over libcurl.
//
// Handles form a tree: a root from InternetOpen, a connection from InternetConnect, and below
// it a request (HttpOpenRequest), an FTP file (FtpOpenFile) or an FTP search
// (FtpFindFirstFile). Closing a handle closes its children. A call blocked on a handle or on one
// of its children (sending, reading, opening an FTP file, searching, deleting) returns at once
// with ERROR_INTERNET_OPERATION_CANCELLED when another thread closes that handle; that is the
// only way to abandon a call.
//
// Texts are UTF-8; each operation has one function for the Windows "A" and "W" variants and
// carries the unsuffixed name (InternetOpen stands for InternetOpenA, FtpFindFirstFile for
// FtpFindFirstFileW). A failed operation sets the calling thread's last error (GetLastError in
// platform/SysUtils.h); the codes are in internet/ksWinInetErrors.h.
//
// Differences from the Windows original that callers can see:
// - Each request and each FTP operation uses its own network connection; the connection limits
//   (options 73 and 74) are kept and reported but nothing waits on them.
// - InternetSetFilePointer cannot move within an HTTP answer, which is a stream the layer does
//   not keep: FILE_END reports the answer's length (plus the distance) and leaves the read
//   position where it was, so measuring the length of an answer never loses its body. On an FTP
//   file the pointer really moves: the transfer restarts at the new offset (REST), which lets a
//   retry continue a partial download where it broke off.
// - Access type INTERNET_OPEN_TYPE_PRECONFIG takes the proxies from the environment (http_proxy,
//   https_proxy, ftp_proxy, all_proxy, no_proxy), as Linux programs do.
// - Server certificates are checked against the system's trusted authorities, or against the
//   PEM file named by the request's KS_INTERNET_OPTION_CA_FILE, else by the environment variable
//   TARVIK_CA_FILE when that is set. TLS is never older than 1.2.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "internet/ksWinInetErrors.h"
#include "internet/ksWinInetUrl.h"
#include "platform/SysUtils.h"

namespace tarvik {

using HINTERNET = void*;

// 100-nanosecond intervals since 1 January 1601, UTC.
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// The two halves as one count of ticks.
inline uint64_t FileTimeTicks(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// One entry of an FTP directory search.
struct WIN32_FIND_DATA {
  uint32_t dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  std::string cFileName;
};

inline constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// A client certificate handed over with INTERNET_OPTION_CLIENT_CERT_CONTEXT: the certificate
// and its private key, both PEM.
struct CERT_CONTEXT {
  std::string certificatePem;
  std::string privateKeyPem;
};

// InternetOpen access types.
inline constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr uint32_t INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr uint32_t INTERNET_OPEN_TYPE_PROXY = 3;
inline constexpr uint32_t INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY = 4;

// InternetConnect services (the default ports come with the URL operations).
inline constexpr uint32_t INTERNET_SERVICE_FTP = 1;
inline constexpr uint32_t INTERNET_SERVICE_HTTP = 3;

// Flags of InternetOpen, InternetConnect, HttpOpenRequest, FtpOpenFile and FtpFindFirstFile.
inline constexpr uint32_t INTERNET_FLAG_RELOAD = 0x80000000;
inline constexpr uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
inline constexpr uint32_t INTERNET_FLAG_PASSIVE = 0x08000000;
inline constexpr uint32_t INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
inline constexpr uint32_t INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
inline constexpr uint32_t INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;
inline constexpr uint32_t INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
inline constexpr uint32_t FTP_TRANSFER_TYPE_ASCII = 0x1;
inline constexpr uint32_t FTP_TRANSFER_TYPE_BINARY = 0x2;
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;

// HttpAddRequestHeaders modes.
inline constexpr uint32_t HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
inline constexpr uint32_t HTTP_ADDREQ_FLAG_ADD = 0x20000000;

// HttpQueryInfo levels and modifiers.
inline constexpr uint32_t HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr uint32_t HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr uint32_t HTTP_QUERY_DATE = 9;
inline constexpr uint32_t HTTP_QUERY_LAST_MODIFIED = 11;
inline constexpr uint32_t HTTP_QUERY_VERSION = 18;
inline constexpr uint32_t HTTP_QUERY_STATUS_CODE = 19;
inline constexpr uint32_t HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr uint32_t HTTP_QUERY_RAW_HEADERS = 21;
inline constexpr uint32_t HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr uint32_t HTTP_QUERY_CONTENT_ENCODING = 29;
inline constexpr uint32_t HTTP_QUERY_LOCATION = 33;
inline constexpr uint32_t HTTP_QUERY_ACCEPT_RANGES = 42;
inline constexpr uint32_t HTTP_QUERY_SET_COOKIE = 43;
inline constexpr uint32_t HTTP_QUERY_CONTENT_DISPOSITION = 47;
inline constexpr uint32_t HTTP_QUERY_CUSTOM = 65535;
inline constexpr uint32_t HTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr uint32_t HTTP_QUERY_FLAG_SYSTEMTIME = 0x40000000;
inline constexpr uint32_t HTTP_QUERY_FLAG_NUMBER64 = 0x08000000;

// InternetSetFilePointer move methods and failure value.
inline constexpr uint32_t FILE_BEGIN = 0;
inline constexpr uint32_t FILE_CURRENT = 1;
inline constexpr uint32_t FILE_END = 2;
inline constexpr uint32_t INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr uint32_t INVALID_FILE_SIZE = 0xFFFFFFFF;

// Options.
inline constexpr uint32_t INTERNET_OPTION_USERNAME = 28;
inline constexpr uint32_t INTERNET_OPTION_PASSWORD = 29;
inline constexpr uint32_t INTERNET_OPTION_SECURITY_FLAGS = 31;
// Query only, on an HTTP request: the URL its answer came from, after the redirects it followed
// (before sending, the URL it is for).
inline constexpr uint32_t INTERNET_OPTION_URL = 34;
inline constexpr uint32_t INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr uint32_t INTERNET_OPTION_PROXY_PASSWORD = 44;
inline constexpr uint32_t INTERNET_OPTION_MAX_CONNS_PER_SERVER = 73;
inline constexpr uint32_t INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER = 74;
inline constexpr uint32_t INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84;
// This layer's own option, outside the platform's numbers: a request whose caller uses only the
// head of the answer (a non-zero DWORD, set before sending). Its connection then takes in as
// little of the body as TCP allows and nothing past the head until a read asks for it, so a
// server cannot push megabytes ahead for an answer that is closed after its head. Reading the
// body still works, only slowly; set to zero once the answer is in, it makes the body come at
// full speed again for a caller that wants it after all.
inline constexpr uint32_t KS_INTERNET_OPTION_HEAD_ONLY = 0x10001;
// This layer's own options of an HTTP request, likewise: the PEM file of the authorities that
// the server certificate is checked against (a text; empty for the system's, or TARVIK_CA_FILE's),
inline constexpr uint32_t KS_INTERNET_OPTION_CA_FILE = 0x10002;
// and the redirects followed in a row at most (a DWORD from 0 to 100, 10 unless set); the one
// beyond fails the send with ERROR_HTTP_REDIRECT_FAILED.
inline constexpr uint32_t KS_INTERNET_OPTION_MAX_REDIRECTS = 0x10003;
// A non-zero DWORD: a redirect of an https request to a plain http URL fails the send with
// ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR instead of being followed.
inline constexpr uint32_t KS_INTERNET_OPTION_NO_DOWNGRADE = 0x10004;
// Query only, on an FTP file: the modification time the server's MDTM named when the file was
// opened (a FILETIME); ERROR_INTERNET_ITEM_NOT_FOUND when it named none.
inline constexpr uint32_t KS_INTERNET_OPTION_FTP_MODIFIED_TIME = 0x10005;
// Query only, on an FTP file: a DWORD, non-zero when the server accepted a restart position
// (REST) when the file was opened, so that the file can be read from any offset.
inline constexpr uint32_t KS_INTERNET_OPTION_FTP_RESTARTABLE = 0x10006;

// Security flags (option 31).
inline constexpr uint32_t SECURITY_FLAG_SECURE = 0x00000001;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x00000200;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
inline constexpr uint32_t SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

// InternetErrorDlg flags.
inline constexpr uint32_t FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
inline constexpr uint32_t FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
inline constexpr uint32_t FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

// Status notifications.
inline constexpr uint32_t INTERNET_STATUS_SENDING_REQUEST = 30;
inline constexpr uint32_t INTERNET_STATUS_REQUEST_SENT = 31;
inline constexpr uint32_t INTERNET_STATUS_RESPONSE_RECEIVED = 41;
inline constexpr uint32_t INTERNET_STATUS_HANDLE_CREATED = 60;
inline constexpr uint32_t INTERNET_STATUS_HANDLE_CLOSING = 70;

// Status information of INTERNET_STATUS_HANDLE_CREATED: the new handle in dwResult.
struct INTERNET_ASYNC_RESULT {
  uintptr_t dwResult = 0;
  uint32_t dwError = 0;
};

using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET hInternet, uintptr_t dwContext,
                                          uint32_t dwInternetStatus, void* lpvStatusInformation,
                                          uint32_t dwStatusInformationLength);
inline const INTERNET_STATUS_CALLBACK INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<intptr_t>(-1));

// Sets up libcurl and OpenSSL for the whole process. A program calls it on its main thread before
// it starts any other; otherwise the first handle does it on whichever thread makes that, and
// OpenSSL's state for that thread from the set-up then belongs to a worker that may still be
// ending while the process exits.
void InternetStartup();
// The end of a program that called InternetStartup: waits at most ALimit until every thread the
// program started has ended (WaitForProgramThreads), then releases libcurl's and OpenSSL's
// process-wide state, after which neither the Internet API nor OpenSSL may be used again.
// Returns how many threads still run; the state is then left in place for them.
int InternetShutdown(std::chrono::milliseconds ALimit);

// Sessions and connections.
HINTERNET InternetOpen(const char* lpszAgent, uint32_t dwAccessType, const char* lpszProxy,
                       const char* lpszProxyBypass, uint32_t dwFlags);
// For FTP the call connects and logs in, so a wrong password or an unreachable server fails
// here; for HTTP it only records the server.
HINTERNET InternetConnect(HINTERNET hInternet, const char* lpszServerName,
                          INTERNET_PORT nServerPort, const char* lpszUserName,
                          const char* lpszPassword, uint32_t dwService, uint32_t dwFlags,
                          uintptr_t dwContext);
bool InternetCloseHandle(HINTERNET hInternet);

// HTTP. HttpSendRequest returns once the head of the final answer has arrived (redirects are
// followed unless INTERNET_FLAG_NO_AUTO_REDIRECT); sending again on the same request starts a
// new exchange with the request's current headers and options.
HINTERNET HttpOpenRequest(HINTERNET hConnect, const char* lpszVerb, const char* lpszObjectName,
                          const char* lpszVersion, const char* lpszReferrer,
                          const char** lplpszAcceptTypes, uint32_t dwFlags, uintptr_t dwContext);
// dwHeadersLength may be 0xFFFFFFFF for a zero-terminated text. Lines are separated by CR LF or
// LF. With HTTP_ADDREQ_FLAG_ADD_IF_NEW a line whose field is already present is not added and
// the call fails with ERROR_HTTP_HEADER_ALREADY_EXISTS (the other lines are still added). A line
// that is not "Name: value", or whose value holds a control character, fails the call with
// ERROR_HTTP_INVALID_HEADER and none of the lines is added.
bool HttpAddRequestHeaders(HINTERNET hRequest, const char* lpszHeaders, uint32_t dwHeadersLength,
                           uint32_t dwModifiers);
bool HttpSendRequest(HINTERNET hRequest, const char* lpszHeaders, uint32_t dwHeadersLength,
                     const void* lpOptional, uint32_t dwOptionalLength);
// Text results: *lpdwBufferLength is the buffer size on entry and the text length (without the
// terminating zero) on success; when the buffer is too small the call fails with
// ERROR_INSUFFICIENT_BUFFER and *lpdwBufferLength is the size needed including the zero.
// HTTP_QUERY_FLAG_NUMBER gives a uint32_t, HTTP_QUERY_FLAG_NUMBER64 a uint64_t,
// HTTP_QUERY_FLAG_SYSTEMTIME a TSystemTime in UTC. A number that does not fit the type asked
// for (a Content-Length of 5 GiB as a uint32_t, digits beyond 64 bits) fails with
// ERROR_INSUFFICIENT_BUFFER; it is never cut short. lpdwIndex (optional) selects among repeated
// headers and is advanced on success.
bool HttpQueryInfo(HINTERNET hRequest, uint32_t dwInfoLevel, void* lpBuffer,
                   uint32_t* lpdwBufferLength, uint32_t* lpdwIndex);

// Reading from a request or an FTP file: at least one byte and at most dwNumberOfBytesToRead,
// or 0 bytes with true at the end. An answer that ends early fails with
// ERROR_INTERNET_CONNECTION_ABORTED or ERROR_INTERNET_CONNECTION_RESET after the bytes received.
bool InternetReadFile(HINTERNET hFile, void* lpBuffer, uint32_t dwNumberOfBytesToRead,
                      uint32_t* lpdwNumberOfBytesRead);

// The buffer of InternetReadFileEx; only lpvBuffer and dwBufferLength (in: room, out: bytes
// read) are used.
struct INTERNET_BUFFERS {
  uint32_t dwStructSize = sizeof(INTERNET_BUFFERS);
  INTERNET_BUFFERS* Next = nullptr;
  const char* lpcszHeader = nullptr;
  uint32_t dwHeadersLength = 0;
  uint32_t dwHeadersTotal = 0;
  void* lpvBuffer = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBufferTotal = 0;
  uint32_t dwOffsetLow = 0;
  uint32_t dwOffsetHigh = 0;
};

inline constexpr uint32_t IRF_NO_WAIT = 0x08;

// InternetReadFile into lpBuffersOut. With IRF_NO_WAIT it never waits for the network: it hands
// out what has arrived, and 0 bytes with true when nothing has yet (as also at the end, which
// only a waiting read tells apart). Such a read needs no time-out, so a reader can take what is
// already there on its own thread and leave only the waits to a thread that can be abandoned.
bool InternetReadFileEx(HINTERNET hFile, INTERNET_BUFFERS* lpBuffersOut, uint32_t dwFlags,
                        uintptr_t dwContext);
// Returns the low 32 bits of the new position and puts the high ones in *lpDistanceToMoveHigh.
// Without lpDistanceToMoveHigh a position beyond 32 bits fails (INVALID_SET_FILE_POINTER with
// ERROR_INSUFFICIENT_BUFFER). On success the last error is ERROR_SUCCESS, which tells a low part
// of 0xFFFFFFFF apart from a failure.
uint32_t InternetSetFilePointer(HINTERNET hFile, int32_t lDistanceToMove,
                                int32_t* lpDistanceToMoveHigh, uint32_t dwMoveMethod,
                                uintptr_t dwContext);

// Options. Options 73 and 74 are process-wide and take a null handle. Credentials (28, 29, 43,
// 44) set on a root or connection are inherited by the handles opened below it.
bool InternetQueryOption(HINTERNET hInternet, uint32_t dwOption, void* lpBuffer,
                         uint32_t* lpdwBufferLength);
bool InternetSetOption(HINTERNET hInternet, uint32_t dwOption, const void* lpBuffer,
                       uint32_t dwBufferLength);

// The error dialog. The window may install a handler that settles the problem of a request
// (for example by setting options) and returns ERROR_SUCCESS, ERROR_INTERNET_FORCE_RETRY or
// ERROR_CANCELLED. Without a handler every call answers ERROR_CANCELLED.
using TInternetErrorDialogHandler =
    std::function<uint32_t(void* hWnd, HINTERNET hRequest, uint32_t dwError, uint32_t dwFlags)>;
void SetInternetErrorDialogHandler(TInternetErrorDialogHandler handler);
uint32_t InternetErrorDlg(void* hWnd, HINTERNET hRequest, uint32_t dwError, uint32_t dwFlags,
                          void** lppvData);

// The callback applies to the handle and to every handle opened below it afterwards. It is
// called, on the thread making the call, for handles with a non-zero context: a handle created,
// a request being sent and sent, an answer's head received, a handle closing. Returns the
// previous callback, or INTERNET_INVALID_STATUS_CALLBACK for an invalid handle.
INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET hInternet,
                                                   INTERNET_STATUS_CALLBACK lpfnInternetCallback);

// FTP. Paths go to the server as given ("/dir/file" is absolute, "file" is relative to the
// login folder). Only one file may be open per connection; other operations on the connection
// fail with ERROR_FTP_TRANSFER_IN_PROGRESS meanwhile. A failed exchange sets
// ERROR_INTERNET_EXTENDED_ERROR and leaves the server's reply for InternetGetLastResponseInfo.
HINTERNET FtpOpenFile(HINTERNET hConnect, const char* lpszFileName, uint32_t dwAccess,
                      uint32_t dwFlags, uintptr_t dwContext);
uint32_t FtpGetFileSize(HINTERNET hFile, uint32_t* lpdwFileSizeHigh);
// Lists a folder, or the one entry of a file path; from MLSD when the server has it, else from
// LIST in Unix or DOS style. Nothing found fails with ERROR_NO_MORE_FILES.
HINTERNET FtpFindFirstFile(HINTERNET hConnect, const char* lpszSearchFile,
                           WIN32_FIND_DATA* lpFindFileData, uint32_t dwFlags, uintptr_t dwContext);
bool InternetFindNextFile(HINTERNET hFind, WIN32_FIND_DATA* lpvFindData);
bool FtpDeleteFile(HINTERNET hConnect, const char* lpszFileName);
bool FtpRemoveDirectory(HINTERNET hConnect, const char* lpszDirectory);

}  // namespace tarvik
