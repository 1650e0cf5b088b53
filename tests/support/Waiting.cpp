#include "support/Waiting.h"

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace tarvik::testing {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t KernelThreadId() {
  return gettid();
}

// The state is the field after the command name, which is in parentheses and may itself hold
// spaces and parentheses: "1234 (name) S ...".
bool ThreadIsAsleep(pid_t kernelThreadId) {
  std::ifstream stat("/proc/self/task/" + std::to_string(kernelThreadId) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return false;
  const char state = line[nameEnd + 2];
  return state == 'S' || state == 'D';
}

}  // namespace tarvik::testing
