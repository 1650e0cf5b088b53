/*
 * Maps Internet API error codes to English messages and keeps, for each thread, the error and text
 * of the last server response. InternetErrorMessage searches a constant table from front to back
 * and returns an empty string for codes it does not hold. SetLastResponseInfo and
 * ClearLastResponseInfo write a thread-local record, and InternetGetLastResponseInfo copies it
 * out, so each thread sees only what its own calls stored.
 */
#include "internet/ksWinInetErrors.h"

#include <cstring>
#include <utility>

#include "platform/SysUtils.h"

namespace tarvik {

namespace {

struct ErrorText {
  uint32_t code;
  const char* text;
};

// Searched front to back, so entry order does not matter and a repeated code would yield its first
// text.
constexpr ErrorText kErrorTexts[] = {
    {ERROR_INVALID_HANDLE, "The handle is invalid or has already been closed"},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory to complete the operation"},
    {ERROR_NO_MORE_FILES, "No more files were found"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data"},
    {ERROR_NO_MORE_ITEMS, "No more data is available"},
    {ERROR_CANCELLED, "The operation was cancelled by the user"},
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more Internet handles could be created"},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out"},
    {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information"},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the Internet layer"},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid"},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name could not be resolved"},
    {ERROR_INTERNET_PROTOCOL_NOT_FOUND, "No protocol could handle the request"},
    {ERROR_INTERNET_INVALID_OPTION, "The option is not known"},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The option value has the wrong length"},
    {ERROR_INTERNET_OPTION_NOT_SETTABLE, "The option cannot be set"},
    {ERROR_INTERNET_SHUTDOWN, "The Internet layer is shutting down"},
    {ERROR_INTERNET_INCORRECT_USER_NAME, "The server rejected the user name"},
    {ERROR_INTERNET_INCORRECT_PASSWORD, "The user name or password was rejected"},
    {ERROR_INTERNET_LOGIN_FAILURE, "The login to the server failed"},
    {ERROR_INTERNET_INVALID_OPERATION, "The operation is not valid"},
    {ERROR_INTERNET_OPERATION_CANCELLED,
     "The operation was cancelled because its handle was closed"},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The handle is of the wrong type for the operation"},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE,
     "The handle is not in the right state for the operation"},
    {ERROR_INTERNET_ITEM_NOT_FOUND, "The item was not found"},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection to the server could not be established"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection to the server was ended"},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection to the server was reset"},
    {ERROR_INTERNET_FORCE_RETRY, "The request must be sent again"},
    {ERROR_INTERNET_INVALID_PROXY_REQUEST, "The request to the proxy was not valid"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID,
     "The server's certificate has expired or is not yet valid"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The server's certificate does not name the server"},
    {ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, "The server asks for a client certificate"},
    {ERROR_INTERNET_INVALID_CA, "The server's certificate was issued by an untrusted authority"},
    {ERROR_INTERNET_SEC_CERT_ERRORS, "The server's certificate is not valid"},
    {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR,
     "A redirect from a secure (https) to a plain (http) connection was refused"},
    {ERROR_INTERNET_SEC_CERT_REVOKED, "The server's certificate has been revoked"},
    {ERROR_INTERNET_SEC_CERT_WRONG_USAGE,
     "The server's certificate is not meant for authenticating a server"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "The secure channel to the server failed"},
    {ERROR_INTERNET_DECODING_FAILED, "The content could not be decoded"},
    {ERROR_FTP_TRANSFER_IN_PROGRESS, "Another FTP transfer is in progress on this connection"},
    {ERROR_FTP_DROPPED, "The FTP transfer was dropped"},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header was not found"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server's answer could not be understood"},
    {ERROR_HTTP_INVALID_HEADER, "The header is not valid"},
    {ERROR_HTTP_INVALID_QUERY_REQUEST, "The header query is not valid"},
    {ERROR_HTTP_HEADER_ALREADY_EXISTS, "The header already exists"},
    {ERROR_HTTP_REDIRECT_FAILED, "The redirection failed"},
    {ERROR_HTTP_COOKIE_DECLINED, "The cookie was declined for this address"},
    {ERROR_HTTP_HEADER_SIZE_OVERFLOW, "The server sent a header that is too long"},
};

// An error of 0 with empty text is the state of a thread that has stored nothing yet or has been
// cleared.
struct LastResponse {
  uint32_t error = 0;
  std::string text;
};

LastResponse& ThreadLastResponse() {
  // One instance per thread, created the first time that thread calls this.
  thread_local LastResponse response;
  return response;
}

}  // namespace

std::string InternetErrorMessage(uint32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

// Fails with ERROR_INVALID_PARAMETER when either pointer is null. Otherwise *lpdwError is filled
// even when the copy then fails.
bool InternetGetLastResponseInfo(uint32_t* lpdwError, char* lpszBuffer,
                                 uint32_t* lpdwBufferLength) {
  if (!lpdwError || !lpdwBufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const LastResponse& response = ThreadLastResponse();
  *lpdwError = response.error;
  const size_t needed = response.text.size() + 1;
  if (response.text.empty()) {
    // With no text the call succeeds and reports length 0, writing an empty string only when a
    // buffer with room was given.
    if (lpszBuffer && *lpdwBufferLength > 0) lpszBuffer[0] = '\0';
    *lpdwBufferLength = 0;
    return true;
  }
  // A null or short buffer fails and reports the size needed, terminating zero included: a
  // 7-character text reports 8.
  if (!lpszBuffer || *lpdwBufferLength < needed) {
    *lpdwBufferLength = static_cast<uint32_t>(needed);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  // Copies the zero as well; on success the reported length leaves it out.
  std::memcpy(lpszBuffer, response.text.data(), needed);
  *lpdwBufferLength = static_cast<uint32_t>(response.text.size());
  return true;
}

// Overwrites both parts, so each call replaces the earlier record rather than adding to it.
void SetLastResponseInfo(uint32_t error, std::string text) {
  LastResponse& response = ThreadLastResponse();
  response.error = error;
  response.text = std::move(text);
}

// Returns the thread to the state a fresh thread starts in.
void ClearLastResponseInfo() {
  SetLastResponseInfo(0, {});
}

}  // namespace tarvik
