// Running threaders from a test: the test's thread creates them, so their events come to it,
// and it serves its message queue while it waits, as the main thread of the program does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MessageQueue.h"
#include "transfer/ksDC.h"

namespace tarvik::testing {

using namespace std::chrono_literals;

// Serves the calling thread's queue until done() holds or the time is up.
inline bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (int round = 0; round < 1000000; ++round) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForAny({}, 5);
  }
  return done();
}

inline void ServeFor(std::chrono::milliseconds duration) {
  ServeUntil([] { return false; }, duration);
}

// Starts the threader and serves the queue until it has ended. A threader that does not end in
// time is stopped and waited for, and the result is false.
inline bool RunToEnd(TksCustomThreader& threader, std::chrono::milliseconds bound = 60s) {
  threader.Perform();
  const std::shared_ptr<TEvent> handle = threader.Handle();
  TEvent* const events[] = {handle.get()};
  if (MsgWaitForAny(events, static_cast<int32_t>(bound.count())) == 0) return true;
  threader.Stop();
  threader.Wait();
  return false;
}

inline bool Ended(const TksCustomThreader& threader) {
  return threader.Handle()->WaitFor(0) == wrSignaled;
}

// Every event of one threader as the test's thread saw it.
struct TThreaderEvents {
  std::vector<TksProcessStatus> Statuses;
  std::vector<std::pair<std::string, int32_t>> Errors;
  std::vector<TksResourceInfo> Infos;  // copies taken in the event
  std::vector<int64_t> Proceeded;      // BytesProceed of each block
  std::string Data;                    // the blocks in order
  bool EveryBlockEndsWithZero = true;
  int Terminations = 0;
  bool AllOnCreatingThread = true;
  std::function<void(int64_t)> OnBlock;  // extra action after a block was recorded

  void Attach(TksCustomThreader& threader) {
    const std::thread::id creator = std::this_thread::get_id();
    const auto check = [this, creator] {
      if (std::this_thread::get_id() != creator) AllOnCreatingThread = false;
    };
    threader.OnStatusChanged = [this, check](TObject*, TksProcessStatus status) {
      check();
      Statuses.push_back(status);
    };
    threader.OnError = [this, check](TObject*, const std::string& error, int32_t code) {
      check();
      Errors.emplace_back(error, code);
    };
    threader.OnGetResourceInfo = [this, check](TObject*, TksResourceInfo* info) {
      check();
      Infos.push_back(info ? *info : TksResourceInfo());
    };
    threader.OnDataItemProceed = [this, check](TObject*, TksResourceInfo*, int64_t bytesProceed,
                                               const char* data, int32_t size) {
      check();
      Proceeded.push_back(bytesProceed);
      Data.append(data, static_cast<size_t>(size));
      if (data[size] != '\0') EveryBlockEndsWithZero = false;
      if (OnBlock) OnBlock(bytesProceed);
    };
    threader.OnTerminate = [this, check](TObject*) {
      check();
      ++Terminations;
    };
  }
};

// Quick settings for tests: short delays, small blocks.
inline void UseTestSettings(TksCustomThreader& threader) {
  threader.SetTimeOut(10000);
  threader.SetReconnectAfter(50);
  threader.SetTryCount(3);
  threader.SetBatchSize(4096);
}

// Deterministic bytes that differ from block to block, so a block at a wrong place shows.
inline std::string PatternBytes(size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; i += sizeof state) {
    state = state * 1664525u + 1013904223u;
    std::memcpy(bytes.data() + i, &state, std::min(sizeof state, size - i));
  }
  return bytes;
}

inline std::string StreamBytes(TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Size()));
}

}  // namespace tarvik::testing
