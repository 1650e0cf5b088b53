#include "cli/CliProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/CliFormat.h"
#include "control/ksMultiDC_ResourceState.h"

namespace tarvik {

namespace {

constexpr int kBarWidth = 20;
constexpr size_t kDefaultWidth = 80;

// Cuts a UTF-8 text to at most AWidth bytes without splitting a character; bytes stand in for
// columns, which keeps a line from wrapping (a wrapped line would break the redraw in place).
std::string CutToWidth(const std::string& AText, size_t AWidth) {
  if (AText.size() <= AWidth) return AText;
  size_t end = AWidth;
  while (end > 0 && (static_cast<unsigned char>(AText[end]) & 0xC0) == 0x80) --end;
  return AText.substr(0, end);
}

}  // namespace

std::string ProgressLine(const std::string& AName, const TksResourceStateList& AState,
                         size_t AWidth, const std::string& ARetry) {
  const int64_t size = AState.ResourceSize();
  const int64_t done = AState.BytesProceed();
  std::string line;
  if (size <= 0 && done == 0) {
    line = "[" + std::string(kBarWidth, ' ') + "] " + (ARetry.empty() ? "connecting" : ARetry) +
           "  " + AName;
  } else {
    const std::string bar = size > 0 ? SegmentBar(AState, kBarWidth) : std::string(kBarWidth, ' ');
    const std::string percent =
        size > 0 ? Format("%5.1f%%", 100.0 * static_cast<double>(done) / static_cast<double>(size))
                 : "    ?%";
    const std::string amount = size > 0 ? FormatBytes(static_cast<double>(done)) + " / " +
                                              FormatBytes(static_cast<double>(size))
                                        : FormatBytes(static_cast<double>(done));
    const bool remainingKnown = size > 0 && AState.Speed() > 0;
    const std::string pace =
        ARetry.empty()
            ? FormatBytes(AState.Speed()) + "/s  " + FormatDuration(AState.ElapsedTime()) +
                  " elapsed  " +
                  (remainingKnown ? FormatDuration(AState.RemainingTime()) : std::string("?")) +
                  " left"
            : ARetry;
    line = "[" + bar + "] " + percent + "  " + amount + "  " + pace + "  " + AName;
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
    screen += "\x1b[2K" + ProgressLine(item.Name, *item.State, width, item.Retry) + "\n";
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
