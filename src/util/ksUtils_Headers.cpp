// RFC 822-style header blocks held in string lists, one header line per item.
#include <algorithm>

#include "util/ksUtils.h"

namespace tarvik {

namespace {

// RFC 822 section 3.1.1: a line that starts with linear white space continues the field above.
bool IsContinuationLine(const std::string& ALine) {
  return !ALine.empty() && (ALine[0] == '\t' || ALine[0] == ' ');
}

int FindField(const TStrings& AFields, const std::string& AName) {
  const std::string name = LowerCase(AName);
  for (int i = 0; i < AFields.Count(); ++i)
    if (AFields[i] == name) return i;
  return -1;
}

// The index of the field's line in the header, or -1 when the field list does not point into it.
int FieldLine(const TStrings& AHeader, const TStrings& AFields, int AIndex) {
  if (AIndex < 0 || AIndex >= AFields.Count()) return -1;
  const intptr_t line = AFields.Objects(AIndex);
  return (line >= 0 && line < AHeader.Count()) ? static_cast<int>(line) : -1;
}

bool EndsWithParamSeparator(const std::string& AText) {
  return !AText.empty() && (AText.back() == ',' || AText.back() == ';');
}

// Every line break of the value (CR LF, LF or CR) is followed by a TAB, so that each later line
// continues the field instead of starting a field of its own.
std::string FoldValue(const std::string& AValue) {
  std::string folded;
  folded.reserve(AValue.size() + 8);
  for (size_t i = 0; i < AValue.size(); ++i) {
    const char c = AValue[i];
    if (c != '\r' && c != '\n') {
      folded += c;
      continue;
    }
    if (c == '\r' && i + 1 < AValue.size() && AValue[i + 1] == '\n') ++i;
    folded += "\r\n\t";
  }
  if (!folded.empty() && folded.back() == '\t') folded.pop_back();
  return folded;
}

}  // namespace

void AddTextLines(TStrings& AList, const std::string& AText) {
  size_t lineStart = 0;
  size_t i = 0;
  while (i < AText.size()) {
    const char c = AText[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    AList.Add(AText.substr(lineStart, i - lineStart));
    i += (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ? 2 : 1;
    lineStart = i;
  }
  if (lineStart < AText.size()) AList.Add(AText.substr(lineStart));
}

void TksStringsUtils::AddTextStr(const std::string& AText) {
  AddTextLines(*FList, AText);
}

int TksStringsUtils::FindInStrings(const std::string& AText) const {
  return IndexOfTextInList(*FList, AText);
}

int BuildHeaderFieldList(int AStart, const TStrings& AHeader, TStrings& AFields) {
  AFields.Clear();
  int line = std::max(AStart, 0);
  for (; line < AHeader.Count() && !AHeader[line].empty(); ++line) {
    const std::string& text = AHeader[line];
    if (IsContinuationLine(text)) continue;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) AFields.AddObject(LowerCase(text.substr(0, colon)), line);
  }
  return line;
}

std::string GetHeaderFieldValueAt(const TStrings& AHeader, const TStrings& AFields, int AIndex) {
  const int line = FieldLine(AHeader, AFields, AIndex);
  if (line < 0) return {};
  const std::string& text = AHeader[line];
  const size_t valueStart = AFields[AIndex].size() + 1;
  std::string value = valueStart < text.size() ? TrimLeft(text.substr(valueStart)) : std::string();
  for (int next = line + 1; next < AHeader.Count() && IsContinuationLine(AHeader[next]); ++next) {
    if (!value.empty() && !EndsWithParamSeparator(value)) value += ';';
    value += Trim(AHeader[next]);
  }
  return value;
}

std::string GetHeaderFieldValue(const TStrings& AHeader, const TStrings& AFields,
                                const std::string& AName) {
  return GetHeaderFieldValueAt(AHeader, AFields, FindField(AFields, AName));
}

void AddHeaderField(TStrings& AHeader, const std::string& AName, const std::string& AValue) {
  if (AValue.empty()) return;
  AddTextLines(AHeader, AName + ": " + FoldValue(AValue));
}

void RemoveHeaderFieldAt(TStrings& AHeader, const TStrings& AFields, int AIndex) {
  const int line = FieldLine(AHeader, AFields, AIndex);
  if (line < 0) return;
  AHeader.Delete(line);
  while (line < AHeader.Count() && IsContinuationLine(AHeader[line])) AHeader.Delete(line);
}

void RemoveHeaderField(TStrings& AHeader, const TStrings& AFields, const std::string& AName) {
  RemoveHeaderFieldAt(AHeader, AFields, FindField(AFields, AName));
}

}  // namespace tarvik
