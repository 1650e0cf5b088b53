/*
 * Saves and restores the progress of a segmented download as a line-based text file named after
 * the local file plus ".tarvik". FormatDownloadState writes a magic line, then url, size, etag and
 * last-modified, one line per segment, an optional "verification failed" line and a closing "end".
 * ParseDownloadState accepts only that exact order and rejects the whole text on any deviation,
 * returning nullopt rather than a partial state. Text fields are percent-escaped so that no value
 * can break a line. ReadDownloadState checks the file before parsing it, and WriteDownloadState
 * replaces the file through ReplaceFileAtomically with owner-only permissions.
 */
#include "control/ksDownloadState.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "platform/SysUtils.h"

namespace tarvik {

namespace {

// Must be the first line; a text that starts any other way is rejected.
constexpr std::string_view kMagicLine = "tarvik-state 1";
constexpr std::string_view kEndLine = "end";
// Allowed only directly before the "end" line.
constexpr std::string_view kVerificationFailedLine = "verification failed";
constexpr const char* kStateFileSuffix = ".tarvik";
// The URL may carry credentials.
constexpr mode_t kStateFileMode = 0600;

// Escapes only '%', CR and LF, so every line stays one line and decoding is unambiguous. For
// example, "a\nb" becomes "a%0Ab", and a literal "a%0Ab" becomes "a%250Ab".
std::string EscapeText(std::string_view AText) {
  std::string escaped;
  escaped.reserve(AText.size());
  for (const char c : AText) {
    if (c == '%')
      escaped += "%25";
    else if (c == '\r')
      escaped += "%0D";
    else if (c == '\n')
      escaped += "%0A";
    else
      escaped += c;
  }
  return escaped;
}

// Only the escapes the writer makes are valid.
std::optional<std::string> UnescapeText(std::string_view AText) {
  std::string text;
  text.reserve(AText.size());
  // Escapes are matched case-sensitively, so "%0a" is rejected. A truncated "%2" at the end yields
  // a two-character substring, which matches nothing and is rejected.
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      text += AText[i];
      continue;
    }
    const std::string_view escape = AText.substr(i, 3);
    if (escape == "%25")
      text += '%';
    else if (escape == "%0D")
      text += '\r';
    else if (escape == "%0A")
      text += '\n';
    else
      return std::nullopt;
    // Together with the loop's ++i, this steps past the whole three-character escape.
    i += 2;
  }
  return text;
}

// Plain decimal digits only: no sign, no space, nothing beyond what int64 holds.
std::optional<int64_t> ParseCount(std::string_view AText) {
  int64_t value = 0;
  if (!TryParseDigits(AText, value)) return std::nullopt;
  return value;
}

// Hands out the text's lines; a last line without its line feed was cut short and is not one.
class TLineReader {
 public:
  explicit TLineReader(std::string_view AText) : FText(AText) {}

  // Splits only at LF, so a CR before it stays in the line; a CRLF file therefore yields "end\r",
  // which never equals kEndLine.
  std::optional<std::string_view> Next() {
    const size_t end = FText.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = FText.substr(0, end);
    FText.remove_prefix(end + 1);
    return line;
  }
  // True only when every byte has been handed out, including any unterminated tail; the parser
  // uses it to reject anything after "end".
  bool AtEnd() const { return FText.empty(); }

 private:
  std::string_view FText;
};

// The value of a line "<key> <value>"; the value may be empty, the space may not be missing.
std::optional<std::string_view> ValueOf(std::optional<std::string_view> ALine,
                                        std::string_view AKey) {
  // With key "size": "size 42" gives "42" and "size " gives "". "size" alone and "sizes 1" (no
  // space right after the key) give nullopt.
  if (!ALine || ALine->size() <= AKey.size() || !ALine->starts_with(AKey) ||
      (*ALine)[AKey.size()] != ' ')
    return std::nullopt;
  return ALine->substr(AKey.size() + 1);
}

std::optional<std::string> TextOf(std::optional<std::string_view> ALine, std::string_view AKey) {
  const std::optional<std::string_view> value = ValueOf(ALine, AKey);
  if (!value) return std::nullopt;
  return UnescapeText(*value);
}

std::optional<int64_t> CountOf(std::optional<std::string_view> ALine, std::string_view AKey) {
  const std::optional<std::string_view> value = ValueOf(ALine, AKey);
  if (!value) return std::nullopt;
  return ParseCount(*value);
}

// "<start> <end> <position>".
std::optional<TksStateSegment> ParseSegment(std::string_view AValue) {
  std::optional<int64_t> numbers[3];
  for (size_t i = 0; i < 3; ++i) {
    // The first two numbers end at a space and the third runs to the end of the value, so "0 10 5"
    // gives {0, 10, 5}.
    const size_t space = i < 2 ? AValue.find(' ') : AValue.size();
    if (space == std::string_view::npos) return std::nullopt;
    numbers[i] = ParseCount(AValue.substr(0, space));
    if (!numbers[i]) return std::nullopt;
    AValue.remove_prefix(i < 2 ? space + 1 : space);
  }
  return TksStateSegment{*numbers[0], *numbers[1], *numbers[2]};
}

// Every byte of the resource belongs to exactly one segment, and no position claims a byte
// outside its segment: only then do the positions tell which bytes the file holds.
bool IsConsistent(const TksDownloadState& AState) {
  if (AState.Size <= 0 || AState.Segments.empty()) return false;
  // Sorts a copy, so the state keeps its segments in file order.
  std::vector<TksStateSegment> segments = AState.Segments;
  std::sort(segments.begin(), segments.end(),
            [](const TksStateSegment& a, const TksStateSegment& b) { return a.Start < b.Start; });
  int64_t covered = 0;
  for (const TksStateSegment& segment : segments) {
    // Example: Size 100 with segments {50,100,70} and {0,50,50} sorts to 0–50 and 50–100, both
    // with positions inside their range; covered reaches 100, so the state is accepted. A gap or
    // an overlap makes Start differ from covered.
    if (segment.Start != covered || segment.End <= segment.Start ||
        segment.Position < segment.Start || segment.Position > segment.End)
      return false;
    covered = segment.End;
  }
  return covered == AState.Size;
}

}  // namespace

// For example, "a.iso" gives "a.iso.tarvik".
std::string DownloadStateFileName(const std::string& ALocalFile) {
  return ALocalFile + kStateFileSuffix;
}

std::string FormatDownloadState(const TksDownloadState& AState) {
  std::string text;
  text.append(kMagicLine).append("\n");
  text.append("url ").append(EscapeText(AState.URL)).append("\n");
  text.append("size ").append(std::to_string(AState.Size)).append("\n");
  text.append("etag ").append(EscapeText(AState.ETag)).append("\n");
  text.append("last-modified ").append(EscapeText(AState.LastModified)).append("\n");
  // Segments are written in vector order. Every line ends with LF, including the last, because
  // TLineReader drops a line without one.
  for (const TksStateSegment& segment : AState.Segments)
    text.append("segment ")
        .append(std::to_string(segment.Start))
        .append(" ")
        .append(std::to_string(segment.End))
        .append(" ")
        .append(std::to_string(segment.Position))
        .append("\n");
  if (AState.VerificationFailed) text.append(kVerificationFailedLine).append("\n");
  text.append(kEndLine).append("\n");
  return text;
}

std::optional<TksDownloadState> ParseDownloadState(std::string_view AText) {
  // The size cap is checked before any parsing work.
  if (static_cast<int64_t>(AText.size()) > kMaxDownloadStateFileSize) return std::nullopt;
  TLineReader lines(AText);
  if (lines.Next() != kMagicLine) return std::nullopt;
  TksDownloadState state;
  // Each field is read in its own statement, so the lines are consumed in this fixed order; a
  // missing line or wrong key in any of them rejects the text.
  const std::optional<std::string> url = TextOf(lines.Next(), "url");
  const std::optional<int64_t> size = CountOf(lines.Next(), "size");
  const std::optional<std::string> etag = TextOf(lines.Next(), "etag");
  const std::optional<std::string> lastModified = TextOf(lines.Next(), "last-modified");
  if (!url || !size || !etag || !lastModified) return std::nullopt;
  state.URL = *url;
  state.Size = *size;
  state.ETag = *etag;
  state.LastModified = *lastModified;
  for (;;) {
    std::optional<std::string_view> line = lines.Next();
    if (line == kVerificationFailedLine) {
      state.VerificationFailed = true;
      line = lines.Next();
      // After "verification failed", only "end" may follow.
      if (line != kEndLine) return std::nullopt;
    }
    if (line == kEndLine) break;
    const std::optional<std::string_view> value = ValueOf(line, "segment");
    // Also ends the loop when the text runs out: Next returns nullopt, which ValueOf rejects. The
    // segment count is capped by kMaxDownloadStateSegments.
    if (!value || state.Segments.size() >= kMaxDownloadStateSegments) return std::nullopt;
    const std::optional<TksStateSegment> segment = ParseSegment(*value);
    if (!segment) return std::nullopt;
    state.Segments.push_back(*segment);
  }
  // Rejects bytes after "end" and any state whose segments do not tile the size exactly.
  if (!lines.AtEnd() || !IsConsistent(state)) return std::nullopt;
  return state;
}

std::optional<TksDownloadState> ReadDownloadState(const std::string& AStateFile) {
  // Anything but a small regular file is not ours (a FIFO would block the read).
  struct stat info {};
  if (stat(AStateFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > kMaxDownloadStateFileSize)
    return std::nullopt;
  std::ifstream file(AStateFile, std::ios::binary);
  if (!file) return std::nullopt;
  // One byte more than allowed shows a file that grew since it was examined.
  std::string text(static_cast<size_t>(kMaxDownloadStateFileSize) + 1, '\0');
  // Reads up to the cap plus one byte. If the file grew past the cap after stat, the text comes
  // out too long and ParseDownloadState refuses it.
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return ParseDownloadState(text);
}

bool WriteDownloadState(const std::string& AStateFile, const TksDownloadState& AState,
                        TFileDurability ADurability) {
  return ReplaceFileAtomically(AStateFile, FormatDownloadState(AState), kStateFileMode,
                               ADurability);
}

}  // namespace tarvik
