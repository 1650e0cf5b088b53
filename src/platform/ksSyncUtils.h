// Running calls on the thread that created an object: the thread synchronizer.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Threads.h"

namespace tarvik {

class TksThreadSynchronizer;

// The call a synchronizer runs on its thread: a non-owning reference, so handing a call over
// allocates nothing. Synchronize blocks until the call has run, which keeps it alive.
using TThreadMethod = TCallRef;

// One entry per thread that owns synchronizers.
struct TksSyncInfo {
  TThreadID FSyncBaseThreadID = 0;
  // The thread's message queue, through which calls reach it; none until created.
  std::shared_ptr<TMessageQueue> FThreadWindow;
  // Live synchronizers of the thread plus releases not yet processed.
  int32_t FThreadCount = 0;
};

// Keeps one entry per thread, shared by all synchronizers of that thread and counted.
class TksSynchronizerManager {
 public:
  static TksSynchronizerManager& Instance();

  TksSynchronizerManager() = default;
  ~TksSynchronizerManager();
  TksSynchronizerManager(const TksSynchronizerManager&) = delete;
  TksSynchronizerManager& operator=(const TksSynchronizerManager&) = delete;

  void AddThread(TksThreadSynchronizer* ASynchronizer);
  // Releases the synchronizer's share of its entry on the entry's own thread, where the
  // release is posted; it is processed when that thread next serves its queue. Never raises:
  // without an entry (the program's end released them all) there is nothing to release.
  void RemoveThread(TksThreadSynchronizer* ASynchronizer);
  // Runs the synchronizer's method on its thread and returns when it has run.
  void Synchronize(TksThreadSynchronizer* ASynchronizer);

  // The entry of a thread, or none.
  TksSyncInfo* FindSyncInfo(TThreadID AThreadID);
  // The entry of a thread; raises Exception when there is none.
  TksSyncInfo* GetSyncInfo(TThreadID AThreadID);

 private:
  std::shared_ptr<TMessageQueue> CreateSyncWindow();
  void ReleaseSyncInfo(TksSyncInfo* AInfo);
  void FreeSyncInfo(TksSyncInfo* AInfo);
  static void RunMethod(TksThreadSynchronizer* ASynchronizer);

  TCriticalSection FThreadLock;
  std::vector<std::unique_ptr<TksSyncInfo>> FList;
};

// Remembers the thread that created it; Synchronize runs a call on that thread and returns
// when the call has finished there, raising again whatever the call raised. The creating
// thread must serve its message queue (its message loop or a message-serving wait) for calls
// from other threads to run. One thread at a time calls Synchronize on a synchronizer.
class TksThreadSynchronizer {
 public:
  TksThreadSynchronizer();
  ~TksThreadSynchronizer();
  TksThreadSynchronizer(const TksThreadSynchronizer&) = delete;
  TksThreadSynchronizer& operator=(const TksThreadSynchronizer&) = delete;

  // Raises EMessageQueueClosed when the synchronizer's thread has ended.
  void Synchronize(TThreadMethod Method);
  TThreadID SyncBaseThreadID() const { return FSyncBaseThreadID; }
  void BeginWork() { FAccessor.Enter(); }
  void EndWork() { FAccessor.Leave(); }

 private:
  friend class TksSynchronizerManager;

  TThreadMethod FMethod;
  std::exception_ptr FSynchronizeException;
  const TThreadID FSyncBaseThreadID;
  TCriticalSection FAccessor;
};

}  // namespace tarvik
