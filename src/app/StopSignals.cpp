#include "app/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "platform/SysUtils.h"

namespace tarvik {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe end the handler writes to; -1 while no object takes the signals.
std::atomic<int> GSignalWriteEnd{-1};

// Runs on whatever thread the signal lands on, between any two instructions: it only writes
// the signal's number into the pipe, which is all it may safely do.
void HandleStopSignal(int ASignal) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(ASignal);
  // A full pipe holds signals enough to act on already.
  [[maybe_unused]] const ssize_t written = write(GSignalWriteEnd.load(), &number, 1);
  errno = savedErrno;
}

}  // namespace

TStopSignals::TStopSignals(TOnStop AOnStop) : FOnStop(std::move(AOnStop)) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Exception("Cannot watch the stop signals: " + SysErrorMessage(errno));
  FReadEnd = ends[0];
  FWriteEnd = ends[1];
  GSignalWriteEnd.store(FWriteEnd);
  FNotifier = std::make_unique<QSocketNotifier>(FReadEnd, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { ReadArrivedSignals(); });
  struct sigaction action = {};
  action.sa_handler = HandleStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &action, &FPrevious[i]);
}

TStopSignals::~TStopSignals() {
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &FPrevious[i], nullptr);
  GSignalWriteEnd.store(-1);
  FNotifier.reset();
  close(FReadEnd);
  close(FWriteEnd);
}

void TStopSignals::ReadArrivedSignals() {
  unsigned char numbers[16];
  const ssize_t count = read(FReadEnd, numbers, sizeof numbers);
  for (ssize_t i = 0; i < count; ++i) FOnStop(numbers[i]);
}

}  // namespace tarvik
