// What the command line shows while items run. On a terminal: one live line per running item,
// redrawn in place by Redraw (the caller calls it at a modest rate, never per data block), with
// the lines of finished items printed above it. Elsewhere: only the line of each finished item.
// Errors go to standard error, after the live lines have been cleared away.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarvik {

class TksResourceStateList;

// The live line of one item: its file name first, then the segment bar, percent, bytes done of
// the size, speed, remaining and elapsed time, then the URL, all in AWidth columns. Where room
// is short the elapsed time and the bar give way, then the name and the URL lose their middle,
// so that two downloads stay apart on a narrow terminal. An item whose data has not started
// shows "connecting". While the item waits before another attempt, ARetry (what failed and when
// the next attempt comes) takes the place of "connecting", or of the speed and the times.
std::string ProgressLine(const std::string& AFileName, const std::string& AURL,
                         const TksResourceStateList& AState, size_t AWidth,
                         const std::string& ARetry = {});

class TCliProgress {
 public:
  struct TLiveItem {
    std::string FileName;  // the local file's name, without its folder
    std::string URL;       // as shown, without credentials
    const TksResourceStateList* State;
    std::string Retry;
  };

  // ALive: draw live lines (AOut is a terminal and the user did not ask for quiet).
  // AFinishedLines: print the line of each finished item.
  TCliProgress(std::FILE* AOut, std::FILE* AErr, bool ALive, bool AFinishedLines);
  ~TCliProgress();
  TCliProgress(const TCliProgress&) = delete;
  TCliProgress& operator=(const TCliProgress&) = delete;

  bool Live() const { return FLive; }
  void Redraw(const std::vector<TLiveItem>& AItems);
  void Finished(const std::string& ALine);
  void Error(const std::string& ALine);
  // Removes the live lines, for the end of the run.
  void ClearLive();

 private:
  size_t TerminalWidth() const;
  bool OutputGone() const;

  std::FILE* FOut;
  std::FILE* FErr;
  bool FLive;
  bool FFinishedLines;
  size_t FLiveLineCount = 0;
};

}  // namespace tarvik
