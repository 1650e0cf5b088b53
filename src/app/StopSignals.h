// The signals that ask a program to end (SIGTERM from a logout or `kill`, SIGINT from Ctrl+C,
// SIGHUP from a closed terminal), taken as a call on the main thread's event loop, so that the
// program can save what it holds and end the normal way instead of dying where it stands.
#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace tarvik {

class TStopSignals {
 public:
  using TOnStop = std::function<void(int ASignal)>;

  // Takes the signals over until the object goes; only one may exist at a time. A second
  // signal of a kind ends the program at once, as it would have without this object: a
  // program that does not end when asked is ended the hard way.
  explicit TStopSignals(TOnStop AOnStop);
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

 private:
  void ReadArrivedSignals();

  TOnStop FOnStop;
  int FReadEnd = -1;
  int FWriteEnd = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
  struct sigaction FPrevious[3] = {};
};

}  // namespace tarvik
