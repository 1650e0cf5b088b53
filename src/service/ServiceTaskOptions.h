// aria2's per-download options (dir, out, split, header, ...) as settings of a download item.
#pragma once

#include <QJsonObject>
#include <string>

#include "control/ksMultiDownLoader.h"

namespace tarvik {

// Checks every option the service knows and sets the item's URL-independent settings, its
// local file (dir and out) included; raises ETaskError (code 1) naming the first bad option.
// Options the service does not know are kept by the caller and otherwise ignored, as a client
// written for aria2 sends many that mean nothing here.
void ApplyTaskOptions(TksDownLoadItem& AItem, const QJsonObject& AOptions,
                      const std::string& ADefaultFolder);

// Only the options that can change while the task runs: the speed limit. Raises ETaskError for
// a bad value.
void ApplyRunningTaskOptions(TksDownLoadItem& AItem, const QJsonObject& AOptions);

// Bytes a second from aria2's notation: digits with an optional K or M (1024 or 1024^2).
// Raises ETaskError naming AOption for anything else.
int64_t ParseSpeedOption(const std::string& AOption, const QJsonValue& AValue);

// The local file for a URL whose path names no file: its last path segment, or index.html.
std::string FallbackFileName(const std::string& AURL);

}  // namespace tarvik
