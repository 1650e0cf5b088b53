// What went wrong, as the command line tells it: the class of each failure, the exit status the
// failures of a run make, and the command line's own words for an item's error codes. The
// component's error texts are written for the window's error list; a script wants a status it
// can branch on, and a user at a terminal wants "404 Not Found" and the proxy's name.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "cli/CliOptions.h"

namespace tarvik {

class TksDownLoadItem;

// What a caller may do about a failure decides its class: fix the command or the file system,
// try again later, or ask the server's owner.
enum class TCliFailure {
  cfOther,          // none of the classes below
  cfNetwork,        // no connection, a time-out, a dropped answer, a 5xx after every attempt
  cfServerRefused,  // a 4xx status, a refused login, an FTP error reply
  cfCertificate,    // the server's TLS certificate was not accepted
  cfChecksum,       // the file arrived but its digest is not the one given
  cfLocalFile,      // the local file could not be opened, reserved or written
};

// The class of one error code an item recorded.
TCliFailure FailureOfCode(int32_t ACode);
// The class of a failed item: a digest that did not match, else its last error's.
TCliFailure FailureOfItem(const TksDownLoadItem& AItem);
int ExitStatusOf(TCliFailure AFailure);

// The exit status of a run that records its failures as they come.
class TCliRunStatus {
 public:
  void Failed(TCliFailure AFailure) { FFailures.insert(AFailure); }
  // The user's stop signal ends the run with 128 and its number, as shells report it.
  void StoppedBySignal(int ASignal) {
    if (FSignal == 0) FSignal = ASignal;
  }
  bool Succeeded() const { return FFailures.empty() && FSignal == 0; }
  // 0 without failures; the class's own status when all failures share one class; otherwise
  // kCliExitFailure, since no one class would tell the truth.
  int ExitStatus() const;

 private:
  std::set<TCliFailure> FFailures;
  int FSignal = 0;
};

// "404 Not Found"; a status without a standard phrase is named by its number and class.
std::string HttpStatusText(int32_t AStatus);

// The proxy the options send a request for AURL through, as "SERVER:PORT"; empty when the
// request goes direct (no proxy for its scheme, or its host is in the bypass list).
std::string ProxyForUrl(const TCliOptions& AOptions, const std::string& AURL);

// The words for one error of an item: an HTTP status with its reason phrase, the proxy named
// when it is the proxy that refused or could not be reached, a folder that cannot be written
// named as such; every other error keeps the component's text.
std::string ErrorWords(const TCliOptions& AOptions, const std::string& AURL,
                       const std::string& ALocalFile, const std::string& AText, int32_t ACode);

}  // namespace tarvik
