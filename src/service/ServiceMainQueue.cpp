#include "service/ServiceMainQueue.h"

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

struct TServiceMainQueue::TWakeUpFile {
  TWakeUpFile() : FHandle(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (FHandle < 0)
      throw Exception("Cannot create the main thread's wake-up: " + SysErrorMessage(errno));
  }
  ~TWakeUpFile() { close(FHandle); }
  TWakeUpFile(const TWakeUpFile&) = delete;
  TWakeUpFile& operator=(const TWakeUpFile&) = delete;

  void Signal() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(FHandle, &one, sizeof one);
  }
  void Clear() const {
    uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(FHandle, &count, sizeof count);
  }

  const int FHandle;
};

TServiceMainQueue::TServiceMainQueue()
    : FQueue(TMessageQueue::Current()), FWakeUpFile(std::make_shared<TWakeUpFile>()) {
  FNotifier = std::make_unique<QSocketNotifier>(FWakeUpFile->FHandle, QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] { Serve(); });
  FQueue->SetWakeUp([file = FWakeUpFile] { file->Signal(); });
  // Calls that arrived before the wake-up was installed found no one to wake.
  FWakeUpFile->Signal();
}

TServiceMainQueue::~TServiceMainQueue() {
  FQueue->SetWakeUp(nullptr);
  FNotifier.reset();
}

// Every data block of a download is a call to this thread, one right after the other: staying
// for the calls that follow closely saves a wake-up and a poll per block. The budget keeps the
// network events of the RPC clients from waiting long.
void TServiceMainQueue::Serve() {
  using Clock = std::chrono::steady_clock;
  FWakeUpFile->Clear();
  const Clock::time_point end = Clock::now() + kServeBudget;
  FQueue->ProcessMessages();
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    const Clock::time_point waitEnd = std::min(end, now + kFollowingCallWait);
    FQueue->WaitForMessage(waitEnd);
    if (Clock::now() >= waitEnd) break;
    FQueue->ProcessMessages();
  }
}

}  // namespace tarvik
