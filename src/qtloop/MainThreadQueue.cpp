#include "qtloop/MainThreadQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/MessageQueue.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

constexpr std::chrono::milliseconds kServeBudget{8};
constexpr std::chrono::microseconds kFollowingCallWait{500};

}  // namespace

struct TMainThreadQueueServer::TWakeUpFile {
  TWakeUpFile() : FHandle(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (FHandle < 0)
      throw Exception("Cannot create the main thread's wake-up: " + SysErrorMessage(errno));
  }
  ~TWakeUpFile() { close(FHandle); }
  TWakeUpFile(const TWakeUpFile&) = delete;
  TWakeUpFile& operator=(const TWakeUpFile&) = delete;

  // Any thread. The counter cannot overflow in practice, and a full counter still wakes.
  void Signal() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FHandle, &one, sizeof one);
  }
  // Main thread: resets the counter, so the notifier fires again only for a new signal.
  void Clear() const {
    uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(FHandle, &count, sizeof count);
  }

  const int FHandle;
};

TMainThreadQueueServer::TMainThreadQueueServer()
    : FQueue(TMessageQueue::Current()), FWakeUpFile(std::make_shared<TWakeUpFile>()) {
  FNotifier = std::make_unique<QSocketNotifier>(FWakeUpFile->FHandle, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Serve(); });
  FQueue->SetWakeUp([file = FWakeUpFile] { file->Signal(); });
  // Calls that arrived before the wake-up was installed found no one to wake.
  FWakeUpFile->Signal();
}

TMainThreadQueueServer::~TMainThreadQueueServer() {
  FQueue->SetWakeUp(nullptr);
  FNotifier.reset();
}

// A download sends a call for every block it reads, one right after the other. Going back to
// Qt's loop after each one costs a wake-up through the eventfd and the loop's poll per block;
// staying here for the calls that follow closely lets the queue's own wait, which watches for
// a call a moment before it sleeps, take them as cheaply as the command line's loop does. The
// budget keeps the window's own events from waiting longer than a frame.
void TMainThreadQueueServer::Serve() {
  using Clock = std::chrono::steady_clock;
  FWakeUpFile->Clear();
  const Clock::time_point end = Clock::now() + kServeBudget;
  FQueue->ProcessMessages();
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    const Clock::time_point waitEnd = std::min(end, now + kFollowingCallWait);
    FQueue->WaitForMessage(waitEnd);
    // No call came in time: the senders have paused, and Qt's loop waits for the next one.
    if (Clock::now() >= waitEnd) break;
    FQueue->ProcessMessages();
  }
}

}  // namespace tarvik
