// One run of tarvik-cli: downloads, resource information, remote deletions, or the stored task
// list, over one downloader component, with the main thread's loop serving its events.
#pragma once

#include <cstdio>
#include <vector>

#include "cli/CliInputList.h"
#include "cli/CliOptions.h"

namespace tarvik {

class TCliApplication {
 public:
  TCliApplication(const TCliOptions& AOptions, std::FILE* AOut, std::FILE* AErr)
      : FOptions(AOptions), FOut(AOut), FErr(AErr) {}

  // The program's exit status.
  int Run();

 private:
  // The command line's URLs and those of the input list; false when the list could not be read
  // or had bad lines, which are reported.
  bool LoadTargets();
  int RunWithTargets();
  int RunDownloads();
  int PrintResourceInfo();
  int DeleteResources();
  int QueueTasks();
  int PrintTasks();

  const TCliOptions& FOptions;
  std::FILE* FOut;
  std::FILE* FErr;
  std::vector<TCliTarget> FTargets;
};

}  // namespace tarvik
