// Internal to ksWinInet: the per-protocol halves of the operations that take either an HTTP
// request or an FTP file, and the FTP login of InternetConnect.
#pragma once

#include <cstdint>
#include <string>

#include "internet/ksWinInet_Handles.h"

namespace tarvik::wininet {

// Connects and logs in; false with the last error set on failure.
bool LogInToFtpServer(FtpConnectionHandle& connection);

// With wait false only bytes that have arrived are handed out, and 0 bytes is no failure.
bool ReadHttpAnswer(HttpRequestHandle& request, void* buffer, uint32_t size, uint32_t* read,
                    bool wait);
bool ReadFtpFile(FtpFileHandle& file, void* buffer, uint32_t size, uint32_t* read, bool wait);
// The URL the answer came from after the redirects followed; before a send, the request's own.
std::string AnsweredHttpUrl(HttpRequestHandle& request);

// Resolves a move to an absolute position; false when it would be negative or needs a length
// that is not known.
bool TargetPosition(int64_t current, int64_t length, int64_t distance, uint32_t moveMethod,
                    int64_t& target);
uint32_t SetHttpFilePointer(HttpRequestHandle& request, int64_t distance, uint32_t moveMethod,
                            int32_t* distanceHigh);
uint32_t SetFtpFilePointer(FtpFileHandle& file, int64_t distance, uint32_t moveMethod,
                           int32_t* distanceHigh);
// The layer's own queries of an FTP file (KS_INTERNET_OPTION_FTP_*).
bool QueryFtpFileOption(FtpFileHandle& file, uint32_t option, void* buffer, uint32_t* bufferLength);

// Writes a result the Windows way: a text with the size-first protocol, or a fixed-size value.
bool WriteText(const std::string& text, void* buffer, uint32_t* bufferLength);
bool WriteValue(const void* value, uint32_t size, void* buffer, uint32_t* bufferLength);

// The low 32 bits of position as the result of InternetSetFilePointer, the high ones in
// *distanceHigh when given. Without distanceHigh a position beyond 32 bits fails.
uint32_t ReportPosition(int64_t position, int32_t* distanceHigh);

}  // namespace tarvik::wininet
