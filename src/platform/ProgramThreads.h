// The threads the program starts, counted from their start until they are joined, so that the
// program's end can wait until none of them runs any more before it releases what they use.
//
// Only a join tells that a thread has gone completely: after its body has returned, a thread
// still runs its thread_local destructors and the clean-up that libraries register for their
// per-thread state (OpenSSL frees its error and initialisation state there). A process that ends
// while a thread is in that stretch loses the state, which the leak checker reports, and may free
// global state under it. So no program thread is ever detached: one that frees itself hands its
// thread to the registry, which joins it once it has ended.
#pragma once

#include <pthread.h>

#include <chrono>
#include <functional>

namespace tarvik {

// A thread counted by the registry. Like std::jthread it joins in its destructor; a thread that
// outlives its owner is handed to the registry with HandOverEndingThread instead.
class TProgramThread {
 public:
  TProgramThread() = default;
  // Starts ABody on a new thread; raises std::system_error when the system refuses one. An
  // exception that leaves ABody ends the program, as it does on a std::thread.
  explicit TProgramThread(std::function<void()> ABody);
  ~TProgramThread();
  TProgramThread(TProgramThread&& other) noexcept;
  TProgramThread& operator=(TProgramThread&& other) noexcept;
  TProgramThread(const TProgramThread&) = delete;
  TProgramThread& operator=(const TProgramThread&) = delete;

  bool Joinable() const { return FJoinable; }
  void Join();

 private:
  friend void HandOverEndingThread(TProgramThread&& AThread);

  pthread_t FThread{};
  bool FJoinable = false;
};

// Called on a thread whose owner is gone (a thread object that frees itself) with that very
// thread, as the last thing it does: the registry joins it once it has ended, at the latest in
// WaitForProgramThreads.
void HandOverEndingThread(TProgramThread&& AThread);

// How many program threads were started and have not been joined yet.
int ProgramThreadCount();

// The end of the program: waits until every program thread has ended and has been joined, at
// most ALimit, and returns how many have not. Called on the main thread once the program has
// released its objects; its message queue is served meanwhile, since an ending thread may still
// send its end there (OnTerminate).
int WaitForProgramThreads(std::chrono::milliseconds ALimit);

}  // namespace tarvik
