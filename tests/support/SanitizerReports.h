// Tells a sanitizer's report in a child program apart from the program's own failure. A report
// ends the child with the runtime's exit status, by default 1 for most of them, which a test that
// expects the program to fail would take for that failure; so every child runs with statuses of
// its own for a report, and its standard error is searched for one as well.
#pragma once

#include <string>
#include <vector>

namespace tarvik::testing {

// Statuses no program of ours ends with. The leak checker of an AddressSanitizer build shares
// that sanitizer's status: the runtime keeps one status for both, set by LSAN_OPTIONS when that
// holds one, since it is read last.
inline constexpr int kAddressSanitizerExitCode = 81;
inline constexpr int kUndefinedBehaviorSanitizerExitCode = 82;
inline constexpr int kThreadSanitizerExitCode = 83;

struct TSanitizerVariable {
  std::string Name;
  std::string Value;
};

// The sanitizers' option variables for a child: each one as inherited (or as given in
// AInherited, which holds NAME=VALUE entries like environ) with the report status appended,
// which overrides any status set before it.
std::vector<TSanitizerVariable> SanitizerExitCodeVariables(
    const std::vector<std::string>& AInherited);

// What the child's status and standard error show of a report: "" for none, else the kind of
// report and how it showed.
std::string SanitizerReportIn(int AExitCode, const std::string& AErrorOutput);

}  // namespace tarvik::testing
