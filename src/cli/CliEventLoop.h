// The main-thread loop of the command line: it serves the main thread's message queue (where
// the worker threads' events arrive), turns SIGINT and SIGTERM into a stop request, and calls a
// tick at a fixed rate for the progress display.
//
// The loop sleeps on the queue itself, not in poll(): every data block of a download is a call
// sent to this thread, and the queue's own wait takes it without a system call when calls come
// quickly. The signals are read by a small watcher thread, which hands them to the loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tarvik {

class TMessageQueue;

class TCliEventLoop {
 public:
  // Blocks SIGINT and SIGTERM for the calling thread. Called first in main, before any other
  // thread exists, so that every thread inherits the mask and the signals are only ever read
  // from the loop's signalfd, never delivered to a thread in the middle of a transfer.
  static void BlockStopSignals();

  // Serves the calling thread's queue; create it on the main thread.
  TCliEventLoop();
  ~TCliEventLoop();
  TCliEventLoop(const TCliEventLoop&) = delete;
  TCliEventLoop& operator=(const TCliEventLoop&) = delete;

  // Called on the loop's thread for each SIGINT or SIGTERM.
  void SetOnStopSignal(std::function<void()> AHandler) { FOnStopSignal = std::move(AHandler); }
  // The number of the first stop signal that arrived (SIGINT or SIGTERM); 0 before any.
  int StopSignal() const;
  // Called on the loop's thread every AInterval while the loop runs.
  void SetOnTick(std::function<void()> AHandler, std::chrono::milliseconds AInterval);

  // Serves the queue, signals and ticks until ADone is true, or at most AMaxWait; ADone is
  // asked after every round of queued calls. False when the time ran out.
  bool RunUntil(const std::function<bool()>& ADone,
                std::chrono::milliseconds AMaxWait = std::chrono::milliseconds::max());
  // Hands over the signals that arrived while the loop was not running, without waiting; for
  // work that blocks the main thread (a remote deletion), checked between two such steps.
  void TakePendingSignals();

 private:
  class TSignalWatcher;

  std::shared_ptr<TMessageQueue> FQueue;
  std::unique_ptr<TSignalWatcher> FSignals;
  std::function<void()> FOnStopSignal;
  std::function<void()> FOnTick;
  std::chrono::milliseconds FTickInterval{0};
};

}  // namespace tarvik
