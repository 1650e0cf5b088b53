#include "platform/ksSyncUtils.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tarvik {

TksSynchronizerManager& TksSynchronizerManager::Instance() {
  static TksSynchronizerManager instance;
  return instance;
}

TksSynchronizerManager::~TksSynchronizerManager() {
  while (!FList.empty()) FreeSyncInfo(FList.back().get());
}

TksSyncInfo* TksSynchronizerManager::FindSyncInfo(TThreadID AThreadID) {
  std::lock_guard lock(FThreadLock);
  for (const auto& info : FList) {
    if (info->FSyncBaseThreadID == AThreadID) return info.get();
  }
  return nullptr;
}

TksSyncInfo* TksSynchronizerManager::GetSyncInfo(TThreadID AThreadID) {
  TksSyncInfo* info = FindSyncInfo(AThreadID);
  if (info == nullptr)
    throw Exception("Cannot find SyncInfo for the specified thread synchronizer");
  return info;
}

std::shared_ptr<TMessageQueue> TksSynchronizerManager::CreateSyncWindow() {
  return TMessageQueue::Current();
}

void TksSynchronizerManager::AddThread(TksThreadSynchronizer* ASynchronizer) {
  std::lock_guard lock(FThreadLock);
  TksSyncInfo* info = FindSyncInfo(ASynchronizer->FSyncBaseThreadID);
  if (info == nullptr) {
    FList.push_back(std::make_unique<TksSyncInfo>());
    info = FList.back().get();
    info->FSyncBaseThreadID = ASynchronizer->FSyncBaseThreadID;
  }
  // Runs on the synchronizer's own thread, so the queue it takes is that thread's.
  if (info->FThreadCount == 0) info->FThreadWindow = CreateSyncWindow();
  ++info->FThreadCount;
}

void TksSynchronizerManager::RemoveThread(TksThreadSynchronizer* ASynchronizer) {
  std::lock_guard lock(FThreadLock);
  // Runs in the synchronizer's destructor, which must not raise. An entry is missing only once
  // the program's end has let go of every entry: there is nothing left to release then.
  TksSyncInfo* info = FindSyncInfo(ASynchronizer->FSyncBaseThreadID);
  if (info == nullptr) return;
  const bool posted = info->FThreadWindow->Post([this, info] { ReleaseSyncInfo(info); });
  // The thread has ended, so nobody will ever process a posted release: release it here
  // rather than keep the entry until the program ends.
  if (!posted) ReleaseSyncInfo(info);
}

void TksSynchronizerManager::ReleaseSyncInfo(TksSyncInfo* AInfo) {
  std::lock_guard lock(FThreadLock);
  if (--AInfo->FThreadCount == 0) FreeSyncInfo(AInfo);
}

void TksSynchronizerManager::FreeSyncInfo(TksSyncInfo* AInfo) {
  std::lock_guard lock(FThreadLock);
  AInfo->FThreadWindow.reset();
  const auto it = std::find_if(FList.begin(), FList.end(),
                               [AInfo](const auto& info) { return info.get() == AInfo; });
  if (it != FList.end()) FList.erase(it);
}

void TksSynchronizerManager::Synchronize(TksThreadSynchronizer* ASynchronizer) {
  TMessageQueue* window;
  {
    // The list changes when other threads add or release entries, so even this lookup holds
    // the lock; the entry itself stays while the synchronizer lives, so sending needs none.
    std::lock_guard lock(FThreadLock);
    window = GetSyncInfo(ASynchronizer->FSyncBaseThreadID)->FThreadWindow.get();
  }
  window->Send([ASynchronizer] { RunMethod(ASynchronizer); });
}

void TksSynchronizerManager::RunMethod(TksThreadSynchronizer* ASynchronizer) {
  ASynchronizer->FSynchronizeException = nullptr;
  try {
    ASynchronizer->FMethod();
  } catch (...) {
    ASynchronizer->FSynchronizeException = std::current_exception();
  }
}

TksThreadSynchronizer::TksThreadSynchronizer() : FSyncBaseThreadID(GetCurrentThreadId()) {
  TksSynchronizerManager::Instance().AddThread(this);
}

TksThreadSynchronizer::~TksThreadSynchronizer() {
  TksSynchronizerManager::Instance().RemoveThread(this);
}

void TksThreadSynchronizer::Synchronize(TThreadMethod Method) {
  FSynchronizeException = nullptr;
  FMethod = Method;
  try {
    TksSynchronizerManager::Instance().Synchronize(this);
  } catch (...) {
    FMethod = TThreadMethod();
    throw;
  }
  FMethod = TThreadMethod();
  if (FSynchronizeException) std::rethrow_exception(std::exchange(FSynchronizeException, nullptr));
}

}  // namespace tarvik
