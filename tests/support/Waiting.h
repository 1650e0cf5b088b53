// Waiting for what another thread or process brings about. A test waits for the condition it
// expects, with a limit far beyond any normal run, so that a loaded machine (tests run side by
// side) makes it slower but never fails it.
//
//   ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 1; }));
//   std::thread worker([&] { id = KernelThreadId(); Block(); });
//   ASSERT_TRUE(WaitUntil([&] { return id != 0 && ThreadIsAsleep(id); }));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace tarvik::testing {

// The limit for conditions that come about in milliseconds on an idle machine.
inline constexpr std::chrono::seconds kGenerousWait{30};

// Checks done() every few milliseconds until it holds or limit has passed; whether it holds.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kGenerousWait);

// The kernel's id of the calling thread, which ThreadIsAsleep takes.
pid_t KernelThreadId();

// Whether a thread of this process sleeps in the kernel, as one blocked in a wait, a poll or a
// read does. A thread that has not reached its blocking call yet is running or runnable.
bool ThreadIsAsleep(pid_t kernelThreadId);

}  // namespace tarvik::testing
