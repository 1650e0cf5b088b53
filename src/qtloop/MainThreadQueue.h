// Serves the main thread's message queue from Qt's event loop, so that the calls worker threads
// send to the main thread (their events, delivered by the thread synchronizer) run between the
// program's own events: the window's, or the service's network events.
#pragma once

#include <memory>

class QSocketNotifier;

namespace tarvik {

class TMessageQueue;

// Create one on the main thread, after the Q(Core)Application and before anything sends calls to
// the main thread; destroy it before the Q(Core)Application. A sending thread wakes the event loop
// only when the queue goes from empty to non-empty, through an eventfd that a socket notifier
// watches; one wake-up then runs every call waiting at that moment.
class TMainThreadQueueServer {
 public:
  TMainThreadQueueServer();
  ~TMainThreadQueueServer();
  TMainThreadQueueServer(const TMainThreadQueueServer&) = delete;
  TMainThreadQueueServer& operator=(const TMainThreadQueueServer&) = delete;

 private:
  struct TWakeUpFile;

  void Serve();

  std::shared_ptr<TMessageQueue> FQueue;
  // Shared with the wake-up callback: a sender that picked the callback up just before it was
  // removed still writes to an open descriptor.
  std::shared_ptr<TWakeUpFile> FWakeUpFile;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace tarvik
