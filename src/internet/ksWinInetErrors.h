// Error codes of the Internet API layer (ksWinInet), their texts, and the calling thread's
// last server response text.
//
// The codes keep the numbers of the Windows Internet API so that callers, stored error lists and
// retry rules (12032 "send again", 12152 "invalid answer", the certificate codes) read the same
// as on that platform. They share the thread's last-error slot (SetLastError) with errno values;
// InternetErrorMessage knows only the codes this layer produces.
#pragma once

#include <cstdint>
#include <string>

namespace tarvik {

// General codes the Internet API reports beside its own range.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
inline constexpr uint32_t ERROR_CANCELLED = 1223;

inline constexpr uint32_t ERROR_INTERNET_OUT_OF_HANDLES = 12001;
inline constexpr uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr uint32_t ERROR_INTERNET_EXTENDED_ERROR = 12003;
inline constexpr uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr uint32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr uint32_t ERROR_INTERNET_PROTOCOL_NOT_FOUND = 12008;
inline constexpr uint32_t ERROR_INTERNET_INVALID_OPTION = 12009;
inline constexpr uint32_t ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
inline constexpr uint32_t ERROR_INTERNET_OPTION_NOT_SETTABLE = 12011;
inline constexpr uint32_t ERROR_INTERNET_SHUTDOWN = 12012;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
inline constexpr uint32_t ERROR_INTERNET_LOGIN_FAILURE = 12015;
inline constexpr uint32_t ERROR_INTERNET_INVALID_OPERATION = 12016;
inline constexpr uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr uint32_t ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
inline constexpr uint32_t ERROR_INTERNET_ITEM_NOT_FOUND = 12028;
inline constexpr uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr uint32_t ERROR_INTERNET_FORCE_RETRY = 12032;
inline constexpr uint32_t ERROR_INTERNET_INVALID_PROXY_REQUEST = 12033;
inline constexpr uint32_t ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
inline constexpr uint32_t ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
inline constexpr uint32_t ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
inline constexpr uint32_t ERROR_INTERNET_INVALID_CA = 12045;
inline constexpr uint32_t ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr uint32_t ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
inline constexpr uint32_t ERROR_INTERNET_SEC_CERT_REVOKED = 12170;
inline constexpr uint32_t ERROR_INTERNET_SEC_CERT_WRONG_USAGE = 12179;
inline constexpr uint32_t ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
inline constexpr uint32_t ERROR_INTERNET_DECODING_FAILED = 12175;
inline constexpr uint32_t ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
inline constexpr uint32_t ERROR_FTP_DROPPED = 12111;
inline constexpr uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr uint32_t ERROR_HTTP_INVALID_HEADER = 12153;
inline constexpr uint32_t ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;
inline constexpr uint32_t ERROR_HTTP_HEADER_ALREADY_EXISTS = 12155;
inline constexpr uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr uint32_t ERROR_HTTP_COOKIE_DECLINED = 12162;
// The answer's head is longer than the layer accepts; the number the Windows HTTP API gives the
// same failure.
inline constexpr uint32_t ERROR_HTTP_HEADER_SIZE_OVERFLOW = 12183;

// Our own text for a code this layer produces; empty for every other code (errno values
// included), so a caller can fall back to the system's table.
std::string InternetErrorMessage(uint32_t code);

// The calling thread's last server response (for FTP: the last reply the server sent, such as
// "550 No such file or directory."). Windows-like protocol:
// - lpdwBufferLength holds the buffer size in bytes on entry;
// - when the text and its terminating zero fit, they are copied, *lpdwBufferLength becomes the
//   text length without the zero, and the result is true;
// - otherwise (no buffer, or too small) *lpdwBufferLength becomes the size needed including the
//   zero, the last error is set to ERROR_INSUFFICIENT_BUFFER and the result is false;
// - an empty text succeeds with length 0 whatever the buffer.
// lpdwError receives the error code recorded with the text. A null lpdwError or
// lpdwBufferLength fails with ERROR_INVALID_PARAMETER.
bool InternetGetLastResponseInfo(uint32_t* lpdwError, char* lpszBuffer, uint32_t* lpdwBufferLength);

// Internal: records the calling thread's last server response (the FTP code calls it after
// every exchange with the server). Replaces what was recorded before.
void SetLastResponseInfo(uint32_t error, std::string text);
// Internal: forgets the calling thread's last server response.
void ClearLastResponseInfo();

}  // namespace tarvik
