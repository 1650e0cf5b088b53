// How the end-to-end tests tell a sanitizer's report in tarvik-cli from the program's own exit
// status.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/SanitizerReports.h"

namespace tarvik::testing {
namespace {

TEST(SanitizerReportsTest, AReportIsFoundWhateverStatusTheProgramEndedWith) {
  struct Case {
    const char* name;
    int exitCode;
    const char* errorOutput;
    const char* expected;  // a part of what is reported; "" for no report
  };
  const Case cases[] = {
      {"the program's own failure", 1, "tarvik-cli: cannot connect to 127.0.0.1\n", ""},
      {"a usage error", 2, "tarvik-cli: unknown option --x\n", ""},
      {"a program that was killed", -1, "", ""},
      {"a leak reported with the status a failed download has", 1,
       "=================================================================\n"
       "==4711==ERROR: LeakSanitizer: detected memory leaks\n",
       "LeakSanitizer report"},
      {"a leak after a successful download", kAddressSanitizerExitCode,
       "==4711==ERROR: LeakSanitizer: detected memory leaks\n", "LeakSanitizer report"},
      {"an invalid access", kAddressSanitizerExitCode,
       "==4711==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020\n",
       "AddressSanitizer report"},
      {"undefined behaviour that the run survived", 0,
       "src/control/x.cpp:12:5: runtime error: signed integer overflow\n",
       "UndefinedBehaviorSanitizer report"},
      {"a race", 0, "WARNING: ThreadSanitizer: data race (pid=4711)\n", "ThreadSanitizer report"},
      {"a report status with the output lost", kThreadSanitizerExitCode, "",
       "exit status 83 of a ThreadSanitizer report"},
      {"an undefined behaviour status", kUndefinedBehaviorSanitizerExitCode, "",
       "UndefinedBehaviorSanitizer"},
  };
  for (const Case& c : cases) {
    const std::string report = SanitizerReportIn(c.exitCode, c.errorOutput);
    if (*c.expected == '\0') {
      EXPECT_EQ(report, "") << c.name;
    } else {
      EXPECT_NE(report.find(c.expected), std::string::npos) << c.name << ": " << report;
    }
  }
}

TEST(SanitizerReportsTest, TheChildKeepsTheInheritedOptionsWithTheReportStatusLast) {
  const std::vector<std::string> inherited = {
      "ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=1",
      "ASAN_OPTIONS_EXTRA=unrelated",
      "TSAN_OPTIONS=halt_on_error=1",
      "PATH=/usr/bin",
  };
  std::map<std::string, std::string> variables;
  for (const TSanitizerVariable& variable : SanitizerExitCodeVariables(inherited))
    variables[variable.Name] = variable.Value;
  EXPECT_EQ(variables,
            (std::map<std::string, std::string>{
                {"ASAN_OPTIONS", "detect_leaks=1:halt_on_error=1:exitcode=1:exitcode=81"},
                {"LSAN_OPTIONS", "exitcode=81"},
                {"UBSAN_OPTIONS", "exitcode=82"},
                {"TSAN_OPTIONS", "halt_on_error=1:exitcode=83"},
            }));
}

}  // namespace
}  // namespace tarvik::testing
