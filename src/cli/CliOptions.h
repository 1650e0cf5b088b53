// The command line of tarvik-cli: what the user asked for, checked and turned into values the
// downloader's settings take. Parsing never touches the downloader, so every rule here can be
// checked without a network.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/ServiceOptions.h"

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
  cmGrab,
  cmForm,          // fill and send the form of a page
  cmDaemon,        // serve the JSON-RPC interface until stopped
  cmBrowserSetup,  // write the browsers' host manifests
  cmHelp,
  cmVersion,
  cmManualPage,      // the manual page, for the build
  cmBashCompletion,  // the bash completion script, for the build
  cmZshCompletion,   // the zsh completion function, for the build
  cmFishCompletion,  // the fish completions, for the build
};

// What to do with a local file that exists already.
enum class TCliExistsAction { eaReplace, eaRename, eaSkip, eaStop };
// A file the user has is never replaced unless asked: a download goes to a free name instead, as
// wget and aria2c do.
inline constexpr TCliExistsAction kCliDefaultExistsAction = TCliExistsAction::eaRename;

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
  // -i: the list of further URLs, "-" for standard input; read when the run begins.
  std::string InputList;

  std::string OutputFile;  // "-": standard output
  std::string Directory;
  std::optional<int32_t> ThreadCount;
  std::optional<int32_t> MaxStartedItems;
  std::optional<int32_t> BatchSize;
  std::optional<int64_t> MinSegmentSize;
  std::optional<int32_t> TimeOutMs;
  std::optional<int32_t> MaxTimeSeconds;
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
  bool Details = false;                 // --list-ftp: MS-DOS style lines instead of bare names
  std::optional<int32_t> GrabDepth;     // --grab: nesting levels, 0 for no limit
  std::optional<uint32_t> GrabOptions;  // --grab: the downloader's TksGrabOptions bits

  std::string FormName;    // --form: the form to fill; empty for the page's first
  std::string SubmitName;  // --form: the submit button that sends it; empty for the first
  // --form: the values given to the form's fields, in the order given.
  std::vector<std::pair<std::string, std::string>> FormFields;

  std::string Checksum;              // "ALGO=HEX" as ParseChecksum gives it; empty: none
  std::vector<std::string> Mirrors;  // --mirror: further URLs of the one URL's file
  std::string Metalink;              // --metalink: a Metalink 4 document's file or URL
  std::vector<std::string> Headers;  // "Name: value"
  std::optional<std::string> UserAgent;
  std::string Referer;
  std::string CAFile;
  bool NoRedirect = false;
  std::optional<int32_t> MaxRedirects;
  bool NoDowngrade = false;
  std::optional<int64_t> MaxSpeed;      // bytes a second, 0: no limit
  std::optional<int64_t> MaxItemSpeed;  // likewise, for each item

  bool PrintJson = false;
  // With --browser-setup: remove the manifests instead.
  bool RemoveBrowserSetup = false;
  bool Summary = false;

  // --daemon: the JSON-RPC service's settings.
  TServiceOptions Rpc;

  bool ToStandardOutput() const { return OutputFile == "-"; }
};

// Exit statuses of the program, by the class of what failed; the numbers wget gives its
// classes where it has one.
inline constexpr int kCliExitSuccess = 0;
// Items failed for different reasons, or for none of the classes below.
inline constexpr int kCliExitFailure = 1;
inline constexpr int kCliExitUsage = 2;
inline constexpr int kCliExitLocalFile = 3;
inline constexpr int kCliExitNetwork = 4;
inline constexpr int kCliExitCertificate = 5;
inline constexpr int kCliExitServerRefused = 8;
inline constexpr int kCliExitChecksum = 9;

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

// One documented option, in the order of the usage text.
struct TCliOptionHelp {
  char Short;  // 0 when the option has only a long form
  std::string_view Long;
  std::string_view ValueName;  // empty for an option without a value
  std::string_view Text;
  std::string_view Choices;  // the words the value may be, space-separated; may be empty
};

std::vector<TCliOptionHelp> CliOptionHelp();

// The ways to run the program, and what its exit status says; the usage text and the manual
// page both show them.
inline constexpr const char* kCliUsageSynopsis =
    R"(Usage:
  tarvik-cli [options] URL...            download each URL
  tarvik-cli -i LIST [options] [URL...]  download the URLs of a list as well
  tarvik-cli --info URL...               print each resource's information
  tarvik-cli --delete URL...             delete each remote resource
  tarvik-cli --queue [options] URL...    add to the stored task list that the window shows
  tarvik-cli --tasks                     print the stored task list
  tarvik-cli --list-ftp [--details] URL  list an FTP folder
  tarvik-cli --cookies URL               print the cookies stored for a URL
  tarvik-cli --grab URL --depth N [--grab-options LIST]  mirror a website
  tarvik-cli --form URL [--form-name NAME] [--field NAME=VALUE]...  send a page's form
  tarvik-cli --daemon [--rpc-...] [options]  serve aria2's JSON-RPC interface until stopped
)";
inline constexpr const char* kCliExitStatusText =
    R"(Exit status:
  0    every download succeeded (or was skipped as asked)
  1    downloads failed for different reasons, or for none of those below; a bad line
       of an input list; the answer stop to an existing file
  2    usage error: an unknown option or a bad value
  3    local file error: a folder or file that cannot be written, a full disk
  4    network failure: no connection, a time-out, a dropped answer, or a server
       error (5xx) after every attempt
  5    the server's TLS certificate was not accepted
  8    the server refused: an HTTP status 4xx, a refused login, an FTP error reply
  9    checksum mismatch: the file arrived, but its digest is not the one given
  130  stopped by Ctrl+C (SIGINT); 143 stopped by SIGTERM
)";

std::string CliUsageText();
std::string CliVersionText();
// The manual page (roff) and the bash, zsh and fish completions, made from the same option
// table as the usage text.
std::string CliManualPage();
std::string CliBashCompletion();
std::string CliZshCompletion();
std::string CliFishCompletion();

}  // namespace tarvik
