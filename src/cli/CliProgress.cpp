#include "cli/CliProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/CliFormat.h"
#include "control/ksMultiDC_ResourceState.h"

namespace tarvik {

namespace {

constexpr int kBarWidth = 20;
constexpr size_t kDefaultWidth = 80;
// A URL shortened to fewer columns than this tells too little to be worth its place.
constexpr size_t kMinUrlColumns = 16;
// A file name is never shortened below this, whatever else the line holds.
constexpr size_t kMinNameColumns = 12;
constexpr const char* kGap = "  ";
constexpr const char* kEllipsis = "...";

bool IsContinuationByte(char AByte) {
  return (static_cast<unsigned char>(AByte) & 0xC0) == 0x80;
}

// Characters stand in for columns: a UTF-8 character counts once, whatever its bytes.
size_t Columns(const std::string& AText) {
  return static_cast<size_t>(
      std::count_if(AText.begin(), AText.end(), [](char c) { return !IsContinuationByte(c); }));
}

// The byte offset after the first AColumns characters of AText.
size_t OffsetOfColumn(const std::string& AText, size_t AColumns) {
  size_t offset = 0;
  for (size_t seen = 0; offset < AText.size(); ++offset) {
    if (!IsContinuationByte(AText[offset]) && seen++ == AColumns) break;
  }
  return offset;
}

// Cuts a text to at most AWidth characters without splitting one; a line longer than the
// terminal would wrap and break the redraw in place.
std::string CutToWidth(const std::string& AText, size_t AWidth) {
  return AText.substr(0, OffsetOfColumn(AText, AWidth));
}

// Both ends of a file name or a URL tell more than its middle, so a text too long for its place
// loses its middle to "..."; AHeadShare of what is kept comes from the start.
std::string ShortenInTheMiddle(const std::string& AText, size_t AWidth, double AHeadShare = 0.5) {
  const size_t columns = Columns(AText);
  if (columns <= AWidth) return AText;
  const size_t ellipsis = std::char_traits<char>::length(kEllipsis);
  if (AWidth <= ellipsis) return CutToWidth(AText, AWidth);
  const size_t kept = AWidth - ellipsis;
  const auto head = static_cast<size_t>(static_cast<double>(kept) * AHeadShare + 0.5);
  const size_t tail = kept - head;
  return AText.substr(0, OffsetOfColumn(AText, head)) + kEllipsis +
         AText.substr(OffsetOfColumn(AText, columns - tail));
}

// A URL in fewer columns than it has: without its scheme first, then with its middle left out.
// The line starts with the file name already, so the host keeps the larger share: it is what
// tells two downloads of one name apart.
std::string ShortenUrl(const std::string& AURL, size_t AWidth) {
  if (Columns(AURL) <= AWidth) return AURL;
  const size_t schemeEnd = AURL.find("://");
  const std::string rest = schemeEnd == std::string::npos ? AURL : AURL.substr(schemeEnd + 3);
  constexpr double kHostShare = 2.0 / 3.0;
  return ShortenInTheMiddle(rest, AWidth, kHostShare);
}

// One part of a live line. Parts are placed in the order of the line but chosen in the order
// of their rank (0 first) while they fit; a part that may shrink (a name, a URL) first claims
// only its least width and grows into what the others leave.
struct TLinePart {
  std::string Text;
  int Rank;
  size_t MinWidth = 0;  // 0: the part is shown whole or not at all
  // What separates it from the part before; the size follows the bytes done as "1 KiB / 2 KiB".
  const char* Separator = kGap;
  size_t Width = 0;  // columns given to it; 0 while it is left out
};

// Rank of each part: the name tells which download a line is, the percent and speed how it
// goes; the URL tells two downloads of one name apart; the rest repeats what the first say.
enum TPartRank {
  prName,
  prPercent,
  prPace,  // speed and time left, or what a waiting or connecting download waits for
  prUrl,
  prDone,
  prBar,
  prSize,
  prElapsed,
};

std::vector<TLinePart> LineParts(const std::string& AFileName, const std::string& AURL,
                                 const TksResourceStateList& AState, const std::string& ARetry) {
  const int64_t size = AState.ResourceSize();
  const int64_t done = AState.BytesProceed();
  std::vector<TLinePart> parts;
  parts.push_back({AFileName, prName, kMinNameColumns});
  if (size <= 0 && done == 0) {
    parts.push_back({ARetry.empty() ? "connecting" : ARetry, prPace});
    parts.push_back({AURL, prUrl, kMinUrlColumns});
    return parts;
  }
  parts.push_back(
      {"[" + (size > 0 ? SegmentBar(AState, kBarWidth) : std::string(kBarWidth, ' ')) + "]",
       prBar});
  parts.push_back(
      {size > 0 ? Format("%5.1f%%", 100.0 * static_cast<double>(done) / static_cast<double>(size))
                : "    ?%",
       prPercent});
  parts.push_back({FormatBytes(static_cast<double>(done)), prDone});
  if (size > 0) parts.push_back({"/ " + FormatBytes(static_cast<double>(size)), prSize, 0, " "});
  if (!ARetry.empty()) {
    parts.push_back({ARetry, prPace});
  } else {
    const bool remainingKnown = size > 0 && AState.Speed() > 0;
    parts.push_back(
        {FormatBytes(AState.Speed()) + "/s" + kGap +
             (remainingKnown ? FormatDuration(AState.RemainingTime()) : std::string("?")) + " left",
         prPace});
    parts.push_back({FormatDuration(AState.ElapsedTime()) + " elapsed", prElapsed});
  }
  parts.push_back({AURL, prUrl, kMinUrlColumns});
  return parts;
}

// Gives each part its columns: by rank while they fit, then the rest of the width to the parts
// that shrank, by rank again. The name always has its place.
void FitParts(std::vector<TLinePart>& AParts, size_t AWidth) {
  std::vector<TLinePart*> byRank;
  for (TLinePart& part : AParts) byRank.push_back(&part);
  std::stable_sort(byRank.begin(), byRank.end(),
                   [](const TLinePart* a, const TLinePart* b) { return a->Rank < b->Rank; });
  size_t used = 0;
  for (TLinePart* part : byRank) {
    const size_t whole = Columns(part->Text);
    const size_t least = part->MinWidth > 0 ? std::min(part->MinWidth, whole) : whole;
    // Separators are counted at their widest, so a line never comes out longer than planned.
    const size_t needed = least + (used > 0 ? std::char_traits<char>::length(kGap) : 0);
    if (part->Rank != prName && used + needed > AWidth) continue;
    part->Width = least;
    used += needed;
  }
  for (TLinePart* part : byRank) {
    if (part->Width == 0) continue;
    const size_t growth =
        std::min(Columns(part->Text) - part->Width, AWidth - std::min(AWidth, used));
    part->Width += growth;
    used += growth;
  }
}

}  // namespace

std::string ProgressLine(const std::string& AFileName, const std::string& AURL,
                         const TksResourceStateList& AState, size_t AWidth,
                         const std::string& ARetry) {
  std::vector<TLinePart> parts = LineParts(AFileName, AURL, AState, ARetry);
  FitParts(parts, AWidth);
  std::string line;
  for (const TLinePart& part : parts) {
    if (part.Width == 0) continue;
    if (!line.empty()) line += part.Separator;
    line += part.Rank == prUrl ? ShortenUrl(part.Text, part.Width)
                               : ShortenInTheMiddle(part.Text, part.Width);
  }
  return CutToWidth(line, AWidth);
}

TCliProgress::TCliProgress(std::FILE* AOut, std::FILE* AErr, bool ALive, bool AFinishedLines)
    : FOut(AOut), FErr(AErr), FLive(ALive), FFinishedLines(AFinishedLines) {}

TCliProgress::~TCliProgress() {
  ClearLive();
}

size_t TCliProgress::TerminalWidth() const {
  winsize size{};
  if (ioctl(fileno(FOut), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return kDefaultWidth - 1;
}

// Once a write to the output failed (its reader went away, the disk is full), nothing more is
// written there; the run itself goes on.
bool TCliProgress::OutputGone() const {
  return std::ferror(FOut) != 0;
}

void TCliProgress::ClearLive() {
  if (FLiveLineCount == 0 || OutputGone()) return;
  // Up to the first live line, then erase from there to the end of the screen.
  std::fprintf(FOut, "\r\x1b[%zuA\x1b[J", FLiveLineCount);
  FLiveLineCount = 0;
  std::fflush(FOut);
}

void TCliProgress::Redraw(const std::vector<TLiveItem>& AItems) {
  if (!FLive || OutputGone()) return;
  const size_t width = TerminalWidth();
  std::string screen;
  if (FLiveLineCount > 0) screen += Format("\r\x1b[%zuA", FLiveLineCount);
  for (const TLiveItem& item : AItems) {
    screen +=
        "\x1b[2K" + ProgressLine(item.FileName, item.URL, *item.State, width, item.Retry) + "\n";
  }
  screen += "\x1b[J";
  std::fputs(screen.c_str(), FOut);
  std::fflush(FOut);
  FLiveLineCount = AItems.size();
}

void TCliProgress::Finished(const std::string& ALine) {
  if (!FFinishedLines || OutputGone()) return;
  ClearLive();
  std::fprintf(FOut, "%s\n", ALine.c_str());
  std::fflush(FOut);
}

void TCliProgress::Error(const std::string& ALine) {
  ClearLive();
  std::fflush(FOut);
  std::fprintf(FErr, "%s\n", ALine.c_str());
  std::fflush(FErr);
}

}  // namespace tarvik
