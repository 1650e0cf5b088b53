// Edits of a request's header lines by field name, for the client's own files.
#pragma once

#include <string>

#include "platform/Classes.h"
#include "util/ksUtils.h"

namespace tarvik::http_fields {

inline bool Has(const TStrings& ALines, const std::string& AName) {
  TStringList fields;
  BuildHeaderFieldList(0, ALines, fields);
  return fields.IndexOf(LowerCase(AName)) >= 0;
}

inline std::string Value(const TStrings& ALines, const std::string& AName) {
  TStringList fields;
  BuildHeaderFieldList(0, ALines, fields);
  return GetHeaderFieldValue(ALines, fields, LowerCase(AName));
}

// Every occurrence, with its folded lines.
inline void RemoveAll(TStrings& ALines, const std::string& AName) {
  while (Has(ALines, AName)) {
    TStringList fields;
    BuildHeaderFieldList(0, ALines, fields);
    RemoveHeaderField(ALines, fields, LowerCase(AName));
  }
}

inline void Replace(TStrings& ALines, const std::string& AName, const std::string& AValue) {
  RemoveAll(ALines, AName);
  AddHeaderField(ALines, AName, AValue);
}

}  // namespace tarvik::http_fields
