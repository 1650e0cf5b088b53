/*
 * Two tables drive the work. kOptionsVariables gives each runtime's option variable and the status
 * it should end with. SanitizerReportIn first searches standard error for the opening lines in
 * kReportSigns, then falls back to matching the exit status against kReportStatuses. Standard
 * error comes first because it names the exact runtime, while status 81 cannot tell
 * AddressSanitizer from LeakSanitizer.
 */
#include "support/SanitizerReports.h"

#include <string_view>

namespace tarvik::testing {

namespace {

struct TOptionsVariable {
  std::string_view Name;
  int ExitCode;
};

constexpr TOptionsVariable kOptionsVariables[] = {
    {"ASAN_OPTIONS", kAddressSanitizerExitCode},
    {"LSAN_OPTIONS", kAddressSanitizerExitCode},
    {"UBSAN_OPTIONS", kUndefinedBehaviorSanitizerExitCode},
    {"TSAN_OPTIONS", kThreadSanitizerExitCode},
};

struct TReportStatus {
  int ExitCode;
  std::string_view Kind;
};

constexpr TReportStatus kReportStatuses[] = {
    {kAddressSanitizerExitCode, "AddressSanitizer or LeakSanitizer"},
    {kUndefinedBehaviorSanitizerExitCode, "UndefinedBehaviorSanitizer"},
    {kThreadSanitizerExitCode, "ThreadSanitizer"},
};

struct TReportSign {
  std::string_view Text;
  std::string_view Kind;
};

// The lines each runtime starts its report with; UndefinedBehaviorSanitizer writes its own after
// the place in the source ("file.cpp:12:5: runtime error: ...").
constexpr TReportSign kReportSigns[] = {
    {"ERROR: AddressSanitizer", "AddressSanitizer"},
    {"ERROR: LeakSanitizer", "LeakSanitizer"},
    {": runtime error: ", "UndefinedBehaviorSanitizer"},
    {"WARNING: ThreadSanitizer", "ThreadSanitizer"},
    {"ERROR: ThreadSanitizer", "ThreadSanitizer"},
};

// Returns the value of the first entry named exactly AName. "ASAN_OPTIONSX=1" does not match
// "ASAN_OPTIONS", and "ASAN_OPTIONS=" yields an empty value, treated the same as absent.
std::string InheritedValue(const std::vector<std::string>& AInherited, std::string_view AName) {
  for (const std::string& entry : AInherited) {
    if (entry.size() > AName.size() && entry.compare(0, AName.size(), AName) == 0 &&
        entry[AName.size()] == '=')
      return entry.substr(AName.size() + 1);
  }
  return {};
}

}  // namespace

std::vector<TSanitizerVariable> SanitizerExitCodeVariables(
    const std::vector<std::string>& AInherited) {
  std::vector<TSanitizerVariable> variables;
  for (const TOptionsVariable& variable : kOptionsVariables) {
    std::string value = InheritedValue(AInherited, variable.Name);
    // Options are separated by colons, and the appended status comes last so it wins.
    // "detect_leaks=1" becomes "detect_leaks=1:exitcode=81"; no inherited value gives just
    // "exitcode=81".
    if (!value.empty()) value += ':';
    value += "exitcode=" + std::to_string(variable.ExitCode);
    variables.push_back({std::string(variable.Name), value});
  }
  return variables;
}

std::string SanitizerReportIn(int AExitCode, const std::string& AErrorOutput) {
  for (const TReportSign& sign : kReportSigns) {
    // Signs come first: when both a sign and a status match, the sign names the runtime.
    if (AErrorOutput.find(sign.Text) != std::string::npos)
      return std::string(sign.Kind) + " report on standard error";
  }
  for (const TReportStatus& status : kReportStatuses) {
    if (AExitCode == status.ExitCode)
      return "exit status " + std::to_string(AExitCode) + " of a " + std::string(status.Kind) +
             " report";
  }
  return {};
}

}  // namespace tarvik::testing
