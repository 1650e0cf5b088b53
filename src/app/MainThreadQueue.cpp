#include "app/MainThreadQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>

#include "platform/MessageQueue.h"
#include "platform/SysUtils.h"

namespace tarvik {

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

void TMainThreadQueueServer::Serve() {
  FWakeUpFile->Clear();
  FQueue->ProcessMessages();
}

}  // namespace tarvik
