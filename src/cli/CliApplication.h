// One run of tarvik-cli: downloads, resource information, remote deletions, the stored task
// list, an FTP folder's listing, a URL's cookies or a website grab, over one downloader component,
// with the main thread's loop serving its events; or a page's form, filled and sent with the
// socket HTTP client.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "cli/CliInputList.h"
#include "cli/CliOptions.h"
#include "platform/Classes.h"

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
  // The files of --metalink; false when the document or one of its files was refused.
  bool LoadMetalinkTargets();
  int RunWithTargets();
  int RunDownloads();
  int PrintResourceInfo();
  int DeleteResources();
  int QueueTasks();
  int PrintTasks();
  int ListFtpFolder();
  int PrintCookies();
  int GrabWebsite();
  int SendForm();
  // The JSON-RPC service with the command line's transfer settings, until it is stopped.
  int RunDaemon();
  // Prints the lines, or the failure of the call that gives them; the exit status.
  int PrintLines(const std::function<void(TStrings&)>& AFill);

  const TCliOptions& FOptions;
  std::FILE* FOut;
  std::FILE* FErr;
  std::vector<TCliTarget> FTargets;
};

}  // namespace tarvik
