// URL operations of the Internet API layer: cracking a URL into its parts, creating a URL from
// parts, and resolving a reference against a base URL.
//
// They keep the Windows Internet API's calling conventions, because the URL parser drives them
// exactly as it would drive the platform: a components record whose buffers and lengths the
// caller provides, a boolean result, and the reason of a failure in the calling thread's last
// error (SetLastError): ERROR_INTERNET_UNRECOGNIZED_SCHEME when the text names no scheme,
// ERROR_INTERNET_INVALID_URL for a malformed URL, ERROR_INSUFFICIENT_BUFFER when a buffer is too
// small, ERROR_INVALID_PARAMETER for a missing argument or an unsupported flag.
//
// Texts are 8-bit (UTF-8) and taken as written: escapes are neither decoded nor added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik {

using INTERNET_PORT = uint16_t;

enum INTERNET_SCHEME : int32_t {
  INTERNET_SCHEME_PARTIAL = -2,
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
  INTERNET_SCHEME_NEWS = 6,
  INTERNET_SCHEME_MAILTO = 7,
};

inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_FTP_PORT = 21;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_GOPHER_PORT = 70;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// InternetCombineUrl: a scheme-relative reference such as "http:g" against an http base is
// resolved as a browser does (RFC 3986 section 5.2.2, the non-strict reading).
inline constexpr uint32_t ICU_BROWSER_MODE = 0x02000000;

// The parts of a URL. For each part the caller chooses with the pointer and the length:
// - InternetCrackUrl: a buffer and its size in bytes (terminating zero included) receives a
//   copy of the part, and the length becomes the part's length; no buffer but a non-zero length
//   receives a pointer into the cracked text and the part's length; a zero length skips the
//   part.
// - InternetCreateUrl: no pointer leaves the part out; a pointer with length 0 is a
//   zero-terminated text; otherwise the length counts the bytes.
struct URL_COMPONENTS {
  uint32_t dwStructSize = sizeof(URL_COMPONENTS);
  char* lpszScheme = nullptr;
  uint32_t dwSchemeLength = 0;
  INTERNET_SCHEME nScheme = INTERNET_SCHEME_DEFAULT;
  char* lpszHostName = nullptr;
  uint32_t dwHostNameLength = 0;
  INTERNET_PORT nPort = 0;
  char* lpszUserName = nullptr;
  uint32_t dwUserNameLength = 0;
  char* lpszPassword = nullptr;
  uint32_t dwPasswordLength = 0;
  char* lpszUrlPath = nullptr;
  uint32_t dwUrlPathLength = 0;
  char* lpszExtraInfo = nullptr;  // query and fragment: from the first "?" or "#" on
  uint32_t dwExtraInfoLength = 0;
};

// Splits lpszUrl (dwUrlLength bytes, or up to its zero when 0) into lpUrlComponents. nScheme and
// nPort are always filled; the port is the scheme's default when the URL names none. When a part
// does not fit its buffer, the call fails with ERROR_INSUFFICIENT_BUFFER and that part's length
// becomes the size needed, terminating zero included. dwFlags must be 0.
bool InternetCrackUrl(const char* lpszUrl, uint32_t dwUrlLength, uint32_t dwFlags,
                      URL_COMPONENTS* lpUrlComponents);

// Builds a URL from lpUrlComponents into lpszUrl, whose size in bytes *lpdwUrlLength gives. On
// success *lpdwUrlLength is the URL's length without the terminating zero; when the buffer is
// missing or too small the call fails with ERROR_INSUFFICIENT_BUFFER and *lpdwUrlLength is the
// size needed, zero included. The scheme's default port is left out. dwFlags must be 0.
bool InternetCreateUrl(const URL_COMPONENTS* lpUrlComponents, uint32_t dwFlags, char* lpszUrl,
                       uint32_t* lpdwUrlLength);

// Resolves lpszRelativeUrl against lpszBaseUrl (RFC 3986 section 5, dot segments removed) into
// lpszBuffer, with the same size protocol as InternetCreateUrl. dwFlags may hold
// ICU_BROWSER_MODE only.
bool InternetCombineUrl(const char* lpszBaseUrl, const char* lpszRelativeUrl, char* lpszBuffer,
                        uint32_t* lpdwBufferLength, uint32_t dwFlags);

// The parts InternetCrackUrl finds, for callers inside the Internet layer that want them as
// strings.
struct CrackedUrl {
  std::string Scheme;
  INTERNET_SCHEME SchemeType = INTERNET_SCHEME_UNKNOWN;
  std::string HostName;
  INTERNET_PORT Port = 0;
  std::string UserName;
  std::string Password;
  std::string UrlPath;
  std::string ExtraInfo;
};

// Cracks url; on failure returns false and sets error to the code InternetCrackUrl reports.
bool CrackUrl(std::string_view url, CrackedUrl& parts, uint32_t& error);

}  // namespace tarvik
