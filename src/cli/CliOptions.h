// The command line of tarvik-cli: what the user asked for, checked and turned into values the
// downloader's settings take. Parsing never touches the downloader, so every rule here can be
// checked without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvik {

// What one run of the program does.
enum class TCliMode {
  cmDownload,
  cmInfo,
  cmDelete,
  cmQueue,
  cmTasks,
  cmListFtp,
  cmCookies,
  cmHelp,
  cmVersion
};

// What to do with a local file that exists already.
enum class TCliExistsAction { eaReplace, eaRename, eaSkip, eaStop };

// The certificate checks --ignore-cert can switch off, in the order of the item's flags.
enum TCliCertificateCheck : uint32_t {
  ccName = 1u << 0,
  ccDate = 1u << 1,
  ccAuthority = 1u << 2,
  ccRevocation = 1u << 3,
  ccUsage = 1u << 4,
};

struct TCliProxy {
  std::string Server;
  int32_t Port = 0;
};

// A setting left empty keeps the downloader's own value.
struct TCliOptions {
  TCliMode Mode = TCliMode::cmDownload;
  std::vector<std::string> URLs;

  std::string OutputFile;
  std::string Directory;
  std::optional<int32_t> ThreadCount;
  std::optional<int32_t> MaxStartedItems;
  std::optional<int32_t> BatchSize;
  std::optional<int32_t> TimeOutMs;
  std::optional<int32_t> TryCount;
  std::optional<int32_t> ReconnectAfterMs;
  std::optional<int64_t> MinSize;
  std::optional<int64_t> MaxSize;

  std::optional<std::string> UserName;
  std::optional<std::string> Password;

  std::optional<TCliProxy> HttpProxy;
  std::optional<TCliProxy> FtpProxy;
  std::optional<std::vector<std::string>> ProxyBypass;
  std::optional<std::string> ProxyUser;
  std::optional<std::string> ProxyPassword;

  bool PassiveFTP = false;
  bool NoCompression = false;
  uint32_t IgnoredCertificateChecks = 0;  // TCliCertificateCheck bits
  std::optional<TCliExistsAction> OnExists;
  bool Quiet = false;
  bool Details = false;  // --list-ftp: MS-DOS style lines instead of bare names
};

// Exit statuses of the program.
inline constexpr int kCliExitSuccess = 0;
inline constexpr int kCliExitFailure = 1;
inline constexpr int kCliExitUsage = 2;

struct TCliParseResult {
  TCliOptions Options;
  // Empty when the command line is valid; otherwise one line naming the option and what it
  // accepts, for standard error, and the run ends with kCliExitUsage.
  std::string Error;

  bool Ok() const { return Error.empty(); }
};

// Parses the arguments after the program name. A password file named by --password-file is
// read here, so that a file that cannot be read is a usage error like any other bad value.
TCliParseResult ParseCommandLine(std::span<const std::string> AArguments);

std::string CliUsageText();
std::string CliVersionText();

}  // namespace tarvik
