/*
 * Reads a list one line at a time and turns it into download targets and error lines.
 * ParseInputList reads each line, reports lines that are too long, and passes the rest to
 * TListParser::TakeLine. The parser holds at most one pending target, FCurrent. Indented option
 * lines change that target. The next URL line, or Finish, moves it into the result. Every refusal
 * is stored as "SOURCE:LINE: reason", and parsing always goes on to the end of the input. Finish
 * must be called after the last line, or the last URL is lost.
 */
#include "cli/CliInputList.h"

#include <optional>
#include <string_view>
#include <vector>

#include "content/ksDigest.h"
#include "internet/ksUriUtils.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

// A line longer than this holds no URL a server would take; it is reported as bad.
constexpr size_t kMaxLineLength = 64 * 1024;

bool IsIndented(const std::string& ALine) {
  return !ALine.empty() && (ALine[0] == ' ' || ALine[0] == '\t');
}

bool IsDownloadableURL(const std::string& AURL) {
  if (AURL.find_first_of(" \t") != std::string::npos) return false;
  TksUrlParser parser;
  if (parser.Parse(AURL).empty()) return false;
  const TksUrlType type = parser.UrlType();
  return type == utHTTP || type == utHTTPS || type == utFTP;
}

class TListParser {
 public:
  explicit TListParser(std::string ASourceName) : FSourceName(std::move(ASourceName)) {}

  void TakeLine(std::string ALine) {
    ++FLineNumber;
    // A list saved with CRLF endings would otherwise keep a '\r' at the end of its last URL or
    // value.
    if (!ALine.empty() && ALine.back() == '\r') ALine.pop_back();
    const std::string text = Trim(ALine);
    if (text.empty() || text[0] == '#') return;
    // Indentation is judged on the raw line, because the trimmed text has lost its leading blanks.
    if (IsIndented(ALine))
      TakeOptionLine(text);
    else
      TakeURLLine(text);
  }

  // The line is still counted so later line numbers stay right. FCurrent is not touched, so option
  // lines after it still apply to the URL above.
  void TakeOverlongLine() {
    ++FLineNumber;
    Refuse("the line is longer than " + std::to_string(kMaxLineLength) + " bytes");
  }

  TCliInputList Finish() {
    KeepCurrent();
    return std::move(FList);
  }

 private:
  void TakeURLLine(const std::string& AText) {
    // The previous target is saved first, even when this URL line is then refused. This also
    // clears FCurrentRefused, so a new URL line starts over.
    KeepCurrent();
    const std::vector<std::string> urls = MirrorURLs(AText);
    for (const std::string& url : urls)
      if (!IsDownloadableURL(url)) {
        Refuse("\"" + url + "\" is not an http, https or ftp URL");
        // Option lines that follow the refused URL are now ignored without another error line.
        FCurrentRefused = true;
        return;
      }
    FCurrent = TCliTarget{urls.front(), {}, {}, {}, {urls.begin() + 1, urls.end()}};
    FCurrentLine = FLineNumber;
  }

  // The URLs of a line, split at its tabs; runs of tabs count as one.
  static std::vector<std::string> MirrorURLs(const std::string& AText) {
    std::vector<std::string> urls;
    size_t start = 0;
    // For "a<TAB><TAB>b": the first piece is "a" (0..1), the empty piece between the tabs is
    // skipped, and the third piece is "b".
    while (start < AText.size()) {
      const size_t tab = AText.find('\t', start);
      const size_t end = tab == std::string::npos ? AText.size() : tab;
      if (const std::string url = Trim(AText.substr(start, end - start)); !url.empty())
        urls.push_back(url);
      start = end + 1;
    }
    return urls;
  }

  void TakeOptionLine(const std::string& AText) {
    // An option line with no target is reported only when no refusal has already covered the URL
    // it belonged to.
    if (!FCurrent) {
      if (!FCurrentRefused) Refuse("an indented option line needs a URL line above it");
      return;
    }
    const size_t equals = AText.find('=');
    // Only the value is trimmed, not the name: "out =x" gives the name "out " and is refused as an
    // unknown option.
    const std::string name = AText.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : Trim(AText.substr(equals + 1));
    // A line with no '=', such as "out", and a line with an empty value, such as "out=", are both
    // refused.
    if (equals == std::string::npos || value.empty()) {
      RefuseOption("\"" + AText + "\" is not NAME=VALUE");
    } else if (name == "out") {
      FCurrent->OutputFile = value;
    } else if (name == "dir") {
      FCurrent->Directory = value;
    } else if (name == "checksum") {
      if (const std::optional<TksChecksum> checksum = ParseChecksum(value)) {
        // The checksum is stored in the normalized text form of the parsed checksum, not as the
        // user typed it.
        FCurrent->Checksum = checksum->Text();
      } else {
        RefuseOption("\"" + value + "\" is not ALGO=HEX with ALGO one of " +
                     ChecksumAlgorithmNames() + " and a digest of its length");
      }
    } else {
      RefuseOption("unknown option \"" + name + "\" (out, dir or checksum)");
    }
  }

  // Drops the pending target, so a URL with a bad option line is never run. The message names the
  // line of that URL.
  void RefuseOption(const std::string& AReason) {
    Refuse(AReason + Format(" (the URL of line %d is left out)", FCurrentLine));
    FCurrent.reset();
    FCurrentRefused = true;
  }

  void Refuse(const std::string& AReason) {
    FList.Errors.push_back(Format("%s:%d: ", FSourceName.c_str(), FLineNumber) + AReason);
  }

  void KeepCurrent() {
    if (FCurrent) FList.Targets.push_back(std::move(*FCurrent));
    FCurrent.reset();
    FCurrentRefused = false;
  }

  std::string FSourceName;
  TCliInputList FList;
  std::optional<TCliTarget> FCurrent;
  // The line number of the URL line that FCurrent came from, used in RefuseOption's message.
  int FCurrentLine = 0;
  // The URL above was refused or left out; its option lines are not reported again.
  bool FCurrentRefused = false;
  int FLineNumber = 0;
};

}  // namespace

TCliInputList ParseInputList(std::istream& AInput, const std::string& ASourceName) {
  TListParser parser(ASourceName);
  std::string line;
  while (std::getline(AInput, line)) {
    // getline has already read the whole line into memory. The length check only decides that the
    // line is reported and not parsed.
    if (line.size() > kMaxLineLength) {
      parser.TakeOverlongLine();
      continue;
    }
    parser.TakeLine(line);
  }
  // Saves the target of the last URL line, which no later URL line will save.
  return parser.Finish();
}

}  // namespace tarvik
