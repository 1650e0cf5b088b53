// How the command line's options become the downloader's and the items' settings. Only the
// options the user gave are applied; every other setting keeps the component's own value, but
// for the read block size, and the component's setters keep their own quiet checks.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/CliInputList.h"
#include "cli/CliOptions.h"
#include "control/ksMultiDownLoader.h"
#include "http/ksHttp.h"

namespace tarvik {

// Where the window keeps its stored settings and task list.
inline constexpr const char* kTarvikRegistryKey = "\\Software\\orreltools\\Tarvik";
// The value of that key that holds them.
inline constexpr const char* kTarvikRegistryValue = "Data";

// The read block size of the command line's downloads when --batch-size is not given. Every
// block is one call to the main thread and back; a terminal redraws five times a second and
// has no use for the window's 8 KiB steps, while on a fast link 64 KiB blocks cost the main
// thread an eighth of the calls.
inline constexpr int32_t kCliBatchSize = 65536;

// The output folder of a run: the one given with -d, else the current folder; absolute, so
// that every message names the file the same way wherever the program was started.
std::string OutputFolder(const TCliOptions& AOptions);

// Transfer, proxy, size, certificate authority, user agent and redirect settings of the
// downloader.
void ApplyDownLoaderSettings(TksMultiDownLoader& ADownLoader, const TCliOptions& AOptions);

// The downloads the command line names, with what -o and --checksum say of its one URL.
std::vector<TCliTarget> CommandLineTargets(const TCliOptions& AOptions);

// Sets a new item's URL, credentials, thread count, compression, certificate checks, request
// header lines, checksum and local file. The target's folder (AFolder unless it names one,
// relative to AFolder unless absolute) receives the file; the target's output file names it. A
// URL whose path ends in "/" names the folder itself, which cannot be opened as a file: the
// item is left without a local file instead, so that the server's own file name can still fill
// it. A download to standard output has no local file, one connection and no compression.
void ApplyItemSettings(TksDownLoadItem& AItem, const TCliOptions& AOptions,
                       const TCliTarget& ATarget, const std::string& AFolder);

// The name the command line gives an item that still has no local file when its data phase
// is about to start: the last segment of the URL's path in AFolder, or "index.html" there.
std::string FallbackLocalFile(const std::string& AURL, const std::string& AFolder);

// Credentials, time-out, block size and speed, user agent, redirects, compression,
// certificate checks and proxy (an HTTP proxy, or a SOCKS one as the client's firewall) of the
// socket HTTP client that --form uses.
void ApplyHttpClientSettings(TksHttp& AHttp, const TCliOptions& AOptions);

// The file that receives the answer to a form sent to AUrl: -o in the output folder, else the
// name FallbackLocalFile gives.
std::string FormAnswerFile(const TCliOptions& AOptions, const std::string& AUrl);

// The downloader of the command line. An item without a local file would keep its data in
// memory only, which a program that ends right after the download would lose; so before the
// data phase such an item gets FallbackLocalFile. By then the server's file name (from its
// Content-Disposition) has had its chance.
//
// Two items of one run never write one file: the first whose data phase begins takes the file,
// and a later one that names it gets a free name instead (OnFileTaken tells which file it
// could not have), whatever --on-exists says, since the file is not the user's but this run's.
class TCliDownLoader : public TksMultiDownLoader {
 public:
  using TksMultiDownLoader::TksMultiDownLoader;
  using TOnFileTaken = std::function<void(TksDownLoadItem& AItem, const std::string& ATakenFile)>;
  using TOnDataPhase = std::function<void(TksDownLoadItem& AItem)>;

  bool CanProcessItem(TksInternetItem* Item) override;
  void SetOnFileTaken(TOnFileTaken Value) { FOnFileTaken = std::move(Value); }
  // Called when an item's data phase is about to begin, its resource information known and no
  // byte of its data written yet.
  void SetOnDataPhase(TOnDataPhase Value) { FOnDataPhase = std::move(Value); }

 private:
  void MoveOffTakenFile(TksDownLoadItem& AItem);

  // The local files whose data phase began, and the item that writes each.
  std::map<std::string, const TksDownLoadItem*> FTakenFiles;
  TOnFileTaken FOnFileTaken;
  TOnDataPhase FOnDataPhase;
};

}  // namespace tarvik
