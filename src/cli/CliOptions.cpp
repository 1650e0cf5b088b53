/*
 * Parses the command line into TCliOptions and produces the help and version texts from the same
 * option table. ParseCommandLine walks the arguments. For each option, TakeOption finds its entry
 * in kOptionDefs by long or short name, gets its value, and calls its handler. The handler checks
 * the value and records in TParseState which option, as the user wrote it, set a conflicting
 * setting. When every argument is taken, CheckWholeLine checks the combinations. Any refusal
 * throws ECliUsage, which becomes a single "tarvik-cli: message" error. --help, --version and the
 * completion modes stop parsing at once and skip those checks.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "content/ksDigest.h"
#include "control/ksMultiDownLoader.h"
#include "platform/SysUtils.h"
#include "transfer/ksDC.h"

#ifndef TARVIK_VERSION
#define TARVIK_VERSION "unknown"
#endif

namespace tarvik {

namespace {

constexpr const char* kProgramName = "tarvik-cli";
// Width of the option-name column in --help. Names this wide or wider push their text onto the
// next line.
constexpr size_t kUsageNameColumn = 26;

// Raised inside the parser; ParseCommandLine turns it into the one-line usage error.
class ECliUsage : public Exception {
 public:
  using Exception::Exception;
};

// Gives messages such as: invalid value "11" for --threads: expected a whole number from 1 to 10.
[[noreturn]] void RefuseValue(const std::string& AOption, const std::string& AValue,
                              const std::string& AExpected) {
  throw ECliUsage(Format("invalid value \"%s\" for %s: expected %s", AValue.c_str(),
                         AOption.c_str(), AExpected.c_str()));
}

// Digits only: a sign, blanks or a unit would be silently dropped by the usual conversions.
int64_t ParseWholeNumber(const std::string& AOption, const std::string& AValue, int64_t AMin,
                         int64_t AMax, const char* AUnit = "", const char* ANote = "") {
  int64_t value = 0;
  // A value that does not parse and a value outside [AMin, AMax] get the same message, which
  // states the allowed range.
  if (!TryParseDigits(AValue, value) || value < AMin || value > AMax) {
    RefuseValue(AOption, AValue,
                Format("a whole number%s from %lld to %lld%s", AUnit, static_cast<long long>(AMin),
                       static_cast<long long>(AMax), ANote));
  }
  return value;
}

int32_t ParseInt32(const std::string& AOption, const std::string& AValue, int32_t AMin,
                   int32_t AMax, const char* AUnit = "", const char* ANote = "") {
  // The cast cannot lose digits, because the value has been checked against two int32_t bounds.
  return static_cast<int32_t>(ParseWholeNumber(AOption, AValue, AMin, AMax, AUnit, ANote));
}

// Bytes a second, with an optional K, M or G for 1024, 1024^2 or 1024^3 of them ("500K", "2M").
int64_t ParseSpeed(
    const std::string& AOption, const std::string& AValue,
    const char* kExpected = "a whole number of bytes a second, with K, M or G (0: no limit)") {
  // Examples: "500K" gives 500 << 10 = 512000, "2m" gives 2 << 20 = 2097152 (the unit is
  // case-blind), and "700" has no unit, so its shift is 0.
  std::string digits = AValue;
  const char unit =
      digits.empty() ? '\0'
                     : static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
  const std::string_view units = "KMG";
  const size_t unitIndex = units.find(unit);
  // K, M and G sit at indexes 0, 1 and 2, so their shifts are 10, 20 and 30 bits.
  const int shift = unitIndex == std::string_view::npos ? 0 : 10 * static_cast<int>(unitIndex + 1);
  if (shift > 0) digits.pop_back();
  int64_t value = 0;
  // The number is refused when shifting it would pass INT64_MAX: with G the largest allowed is
  // INT64_MAX >> 30.
  if (!TryParseDigits(digits, value) || value > (INT64_MAX >> shift))
    RefuseValue(AOption, AValue, kExpected);
  return value << shift;
}

// The downloader counts its time-outs and pauses in milliseconds, in 32 bits.
constexpr int32_t kMaxSeconds = INT32_MAX / 1000;
// The largest read block --batch-size accepts: 64 MiB.
constexpr int32_t kMaxBatchSize = 64 * 1024 * 1024;

int32_t ParseSecondsAsMs(const std::string& AOption, const std::string& AValue) {
  // Multiplying by 1000 cannot overflow, since at most kMaxSeconds is allowed: 2147483 s gives
  // 2147483000 ms, below INT32_MAX. Zero seconds is refused.
  return ParseInt32(AOption, AValue, 1, kMaxSeconds, " of seconds") * 1000;
}

std::string RequireText(const std::string& AOption, const std::string& AValue,
                        const char* AExpected) {
  // Only an empty value is refused. Any other text, including "-", is kept as given.
  if (AValue.empty()) RefuseValue(AOption, AValue, AExpected);
  return AValue;
}

// HOST:PORT; the host may carry its own scheme ("http://proxy:3128") or be an IPv6 literal in
// brackets, so the port is whatever follows the last colon.
TCliProxy ParseProxy(const std::string& AOption, const std::string& AValue,
                     const std::string& AHostPort, const char* AExpected) {
  const size_t colon = AHostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) RefuseValue(AOption, AValue, AExpected);
  const std::string port = AHostPort.substr(colon + 1);
  int64_t number = 0;
  if (!TryParseDigits(port, number) || number < 1 || number > 65535) {
    RefuseValue(AOption, AValue, AExpected);
  }
  // The cast is exact, since the port was checked to be 1 to 65535.
  return TCliProxy{AHostPort.substr(0, colon), static_cast<int32_t>(number)};
}

TCliProxy ParseProxy(const std::string& AOption, const std::string& AValue) {
  // For --http-proxy and --ftp-proxy the whole value is HOST:PORT and also names the option's
  // value in the message.
  return ParseProxy(AOption, AValue, AValue, "HOST:PORT with a port from 1 to 65535");
}

// %XX escapes of a URL's user information; false for a broken escape.
bool DecodePercent(const std::string& AText, std::string& ADecoded) {
  ADecoded.clear();
  // Example: "us%40er" gives "us@er". Characters other than escapes are copied unchanged.
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '%') {
      ADecoded += AText[i];
      continue;
    }
    unsigned value = 0;
    // A '%' needs two hex digits after it: "ab%4" at the end, or "%zz", makes the whole value
    // invalid.
    if (i + 2 >= AText.size() || !std::isxdigit(static_cast<unsigned char>(AText[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(AText[i + 2])))
      return false;
    std::from_chars(AText.data() + i + 1, AText.data() + i + 3, value, 16);
    ADecoded += static_cast<char>(value);
    // Skips the two hex digits that were just decoded.
    i += 2;
  }
  return true;
}

struct TCliProxyUrl {
  TCliProxy Proxy;
  // Optional, so that "no user given" differs from an empty user or password.
  std::optional<std::string> User, Password;
};

// SCHEME://[USER[:PASSWORD]@]HOST:PORT[/]. The server keeps its scheme, so that FTP too goes
// through an HTTP proxy as such (a tunnel) and not as an FTP gateway.
TCliProxyUrl ParseProxyUrl(const std::string& AOption, const std::string& AValue) {
  const char* expected =
      "SCHEME://[USER:PASSWORD@]HOST:PORT with SCHEME http, socks4, socks4a, socks5 or socks5h "
      "and a port from 1 to 65535";
  const size_t schemeEnd = AValue.find("://");
  if (schemeEnd == std::string::npos) RefuseValue(AOption, AValue, expected);
  const std::string scheme = LowerCase(AValue.substr(0, schemeEnd));
  static constexpr std::string_view kSchemes[] = {"http", "socks4", "socks4a", "socks5", "socks5h"};
  if (std::find(std::begin(kSchemes), std::end(kSchemes), scheme) == std::end(kSchemes))
    RefuseValue(AOption, AValue, expected);
  std::string rest = AValue.substr(schemeEnd + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  TCliProxyUrl result;
  // The last '@' ends the user information, so a password may hold an '@'. The first ':' ends the
  // user, so a password may hold a ':'.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = rest.substr(0, at);
    const size_t colon = userInfo.find(':');
    std::string user, password;
    if (!DecodePercent(userInfo.substr(0, colon), user) ||
        (colon != std::string::npos && !DecodePercent(userInfo.substr(colon + 1), password)))
      RefuseValue(AOption, AValue, expected);
    result.User = user;
    if (colon != std::string::npos) result.Password = password;
    rest = rest.substr(at + 1);
  }
  // What remains must be a bare HOST:PORT. A path, query, fragment or further '@' is refused.
  if (rest.find_first_of("/?#@") != std::string::npos) RefuseValue(AOption, AValue, expected);
  result.Proxy = ParseProxy(AOption, AValue, rest, expected);
  result.Proxy.Server = scheme + "://" + result.Proxy.Server;
  return result;
}

// Entries are trimmed and empty ones dropped: " a, ,b " gives {"a", "b"}.
std::vector<std::string> SplitList(const std::string& AValue) {
  std::vector<std::string> entries;
  std::string entry;
  std::istringstream input(AValue);
  while (std::getline(input, entry, ',')) {
    entry = Trim(entry);
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

uint32_t ParseCertificateChecks(const std::string& AOption, const std::string& AValue) {
  static constexpr struct {
    std::string_view Name;
    TCliCertificateCheck Check;
  } kChecks[] = {{"name", ccName},
                 {"date", ccDate},
                 {"authority", ccAuthority},
                 {"revocation", ccRevocation},
                 {"usage", ccUsage}};
  const char* expected = "a comma-separated list of name, date, authority, revocation, usage";
  // A value of only commas or blanks gives no names and is refused.
  const std::vector<std::string> names = SplitList(AValue);
  if (names.empty()) RefuseValue(AOption, AValue, expected);
  uint32_t checks = 0;
  for (const std::string& name : names) {
    bool known = false;
    for (const auto& check : kChecks) {
      if (check.Name == name) {
        // Names are ORed into a bit set, so repeating a name does no harm. One unknown name
        // refuses the whole value.
        checks |= check.Check;
        known = true;
      }
    }
    if (!known) RefuseValue(AOption, AValue, expected);
  }
  return checks;
}

uint32_t ParseGrabOptions(const std::string& AOption, const std::string& AValue) {
  static constexpr struct {
    std::string_view Name;
    TksGrabOption Option;
  } kOptions[] = {{"all", gaGrabAll},
                  {"images", gaGrabImages},
                  {"data", gaGrabData},
                  {"av", gaGrabAudioVideo},
                  {"browsable", gaMakeBrowsable},
                  {"frames", gaGrabFrames},
                  {"replace", gaReplaceExisting}};
  const char* expected =
      "a comma-separated list of all, images, data, av, browsable, frames, replace";
  const std::vector<std::string> names = SplitList(AValue);
  if (names.empty()) RefuseValue(AOption, AValue, expected);
  uint32_t options = 0;
  for (const std::string& name : names) {
    const auto* known = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&](const auto& option) { return option.Name == name; });
    // One unknown word refuses the whole list. A known word adds its bit.
    if (known == std::end(kOptions)) RefuseValue(AOption, AValue, expected);
    options |= GrabOptionBit(known->Option);
  }
  // A list of only the ways to grab (browsable, frames, replace) names no kind of content: the
  // downloader's default kind, images, stays, or the grab would keep nothing but pages.
  constexpr uint32_t kContentKinds = GrabOptionBit(gaGrabAll) | GrabOptionBit(gaGrabImages) |
                                     GrabOptionBit(gaGrabData) | GrabOptionBit(gaGrabAudioVideo);
  if ((options & kContentKinds) == 0) options |= GrabOptionBit(gaGrabImages);
  return options;
}

TCliExistsAction ParseExistsAction(const std::string& AOption, const std::string& AValue) {
  static constexpr struct {
    std::string_view Name;
    TCliExistsAction Action;
  } kActions[] = {{"replace", TCliExistsAction::eaReplace},
                  {"rename", TCliExistsAction::eaRename},
                  {"skip", TCliExistsAction::eaSkip},
                  {"stop", TCliExistsAction::eaStop}};
  // Names must match exactly, case included.
  for (const auto& action : kActions) {
    if (action.Name == AValue) return action.Action;
  }
  // RefuseValue never returns, so control never falls off the end without a value.
  RefuseValue(AOption, AValue, "one of replace, rename, skip, stop");
}

std::string ParseChecksumOption(const std::string& AOption, const std::string& AValue) {
  const std::optional<TksChecksum> checksum = ParseChecksum(AValue);
  if (!checksum) {
    RefuseValue(
        AOption, AValue,
        "ALGO=HEX with ALGO one of " + ChecksumAlgorithmNames() + " and a digest of its length");
  }
  // The checksum is stored in the normalized text form of the parsed checksum.
  return checksum->Text();
}

bool HasLineBreak(const std::string& AValue) {
  // The string_view is given length 3 so that the NUL is one of the characters searched for. As a
  // plain C string, "\r\n\0" would stop before it.
  return AValue.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

std::string RequireSingleLine(const std::string& AOption, const std::string& AValue,
                              const char* AExpected) {
  // Refuses a value that is empty or that holds a CR, LF or NUL.
  if (AValue.empty() || HasLineBreak(AValue)) RefuseValue(AOption, AValue, AExpected);
  return AValue;
}

// RFC 9110 section 5.6.2: a field name is a token.
bool IsTokenCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// "Name: value" on one line: a line break would let the value start a header line of its own,
// and the request would carry lines the user never wrote.
std::string ParseHeaderLine(const std::string& AOption, const std::string& AValue) {
  const char* expected = "\"Name: value\" on one line";
  // The first ':' ends the name. An empty name (colon first) or no colon at all is refused.
  const size_t colon = AValue.find(':');
  // A name must consist of token characters only, so "X-A : v", with a blank before the colon, is
  // refused.
  if (colon == 0 || colon == std::string::npos || HasLineBreak(AValue) ||
      !std::all_of(AValue.begin(), AValue.begin() + static_cast<std::ptrdiff_t>(colon),
                   IsTokenCharacter))
    RefuseValue(AOption, AValue, expected);
  const std::string value = Trim(AValue.substr(colon + 1));
  // Control characters other than tab are refused in the trimmed value, alongside the CR, LF and
  // NUL refused above.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 32 && c != '\t'; }))
    RefuseValue(AOption, AValue, expected);
  // The header is rebuilt with one blank after the colon: "X-A:   b " becomes "X-A: b".
  return AValue.substr(0, colon) + ": " + value;
}

std::string RequireReadableFile(const std::string& AOption, const std::string& AFileName) {
  // The file is opened only to prove it can be read. It closes when the stream leaves scope, and
  // only the name is kept.
  std::ifstream file(AFileName, std::ios::binary);
  // An empty name is refused here too, with the message built from errno.
  if (AFileName.empty() || !file) {
    throw ECliUsage(Format("cannot read %s \"%s\": %s", AOption.c_str(), AFileName.c_str(),
                           std::strerror(errno)));
  }
  return AFileName;
}

// The first line of the file, so that a file written with a trailing line break works.
std::string ReadPasswordFile(const std::string& AOption, const std::string& AFileName) {
  std::ifstream file(AFileName, std::ios::binary);
  if (!file) {
    throw ECliUsage(Format("cannot read %s \"%s\": %s", AOption.c_str(), AFileName.c_str(),
                           std::strerror(errno)));
  }
  std::string line;
  // An empty file gives an empty password, since getline then leaves the line empty.
  std::getline(file, line);
  // A file saved with CRLF endings would otherwise put a '\r' at the end of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::pair<std::string, std::string> ParseFormField(const std::string& AOption,
                                                   const std::string& AValue) {
  // The first '=' splits: "a=b=c" gives name "a" and value "b=c". An empty value is allowed and an
  // empty name is not.
  const size_t equals = AValue.find('=');
  if (equals == std::string::npos || equals == 0)
    throw ECliUsage(Format("%s needs NAME=VALUE, got \"%s\"", AOption.c_str(), AValue.c_str()));
  return {AValue.substr(0, equals), AValue.substr(equals + 1)};
}

// The parser's state besides the options: which option chose the mode or gave a value that
// another option conflicts with, for the messages.
struct TParseState {
  // Each *Option field below stays empty until its option appears, and then holds the option as
  // written ("-o" or "--output"), so messages name what the user typed.
  TCliOptions Options;
  // The option that set Options.Mode. SetMode compares it with later mode options.
  std::string ModeOption;
  std::string OutputOption;
  std::string PasswordOption;
  std::string DetailsOption;
  std::string GrabSettingOption;
  std::string FormSettingOption;
  std::string CAFileOption;
  std::string InputOption;
  std::string ChecksumOption;
  std::string MirrorOption;
  std::string PrintJsonOption;
  // --proxy names the proxy of every scheme, --http-proxy and --ftp-proxy that of one.
  std::string EveryProxyOption;
  std::string OneProxyOption;
  // --proxy with credentials in its URL, or --proxy-user / --proxy-password.
  std::string ProxyCredentialsOption;
  // An --rpc-... option, which needs --daemon.
  std::string RpcSettingOption;
  std::string RemoveOption;
  bool Finished = false;  // --help or --version: the rest of the line does not matter
};

// Repeating one mode is allowed: --daemon with --enable-rpc both give cmDaemon. Only two different
// modes conflict. --help and the like set Mode directly and so bypass this check.
void SetMode(TParseState& AState, const std::string& AOption, TCliMode AMode) {
  if (!AState.ModeOption.empty() && AState.Options.Mode != AMode) {
    throw ECliUsage(
        Format("%s cannot be combined with %s", AOption.c_str(), AState.ModeOption.c_str()));
  }
  AState.Options.Mode = AMode;
  AState.ModeOption = AOption;
}

void SetPassword(TParseState& AState, const std::string& AOption, std::string APassword) {
  // The same option given twice keeps the last value. --password together with --password-file is
  // refused.
  if (!AState.PasswordOption.empty() && AState.PasswordOption != AOption) {
    throw ECliUsage(
        Format("%s cannot be combined with %s", AOption.c_str(), AState.PasswordOption.c_str()));
  }
  AState.Options.Password = std::move(APassword);
  AState.PasswordOption = AOption;
}

void RefuseCombination(const std::string& AOption, const std::string& AEarlier) {
  // No earlier option, or the same option again, is not a conflict.
  if (!AEarlier.empty() && AEarlier != AOption)
    throw ECliUsage(Format("%s cannot be combined with %s", AOption.c_str(), AEarlier.c_str()));
}

void SetProxyCredentials(TParseState& AState, const std::string& AOption,
                         std::optional<std::string>& ASetting, const std::string& AValue) {
  // Refused only when --proxy carried credentials. --proxy-user and --proxy-password do not record
  // themselves here, so they can be given together.
  RefuseCombination(AOption, AState.ProxyCredentialsOption);
  ASetting = AValue;
}

void SetOneProxy(TParseState& AState, const std::string& AOption,
                 std::optional<TCliProxy>& ASetting, const std::string& AValue) {
  // --http-proxy or --ftp-proxy after --proxy is refused, and SetEveryProxy refuses the reverse
  // order.
  RefuseCombination(AOption, AState.EveryProxyOption);
  ASetting = ParseProxy(AOption, AValue);
  AState.OneProxyOption = AOption;
}

void SetEveryProxy(TParseState& AState, const std::string& AOption, const std::string& AValue) {
  RefuseCombination(AOption, AState.OneProxyOption);
  const TCliProxyUrl url = ParseProxyUrl(AOption, AValue);
  // One --proxy URL sets both the HTTP and the FTP proxy.
  AState.Options.HttpProxy = AState.Options.FtpProxy = url.Proxy;
  AState.EveryProxyOption = AOption;
  // A --proxy URL without credentials leaves any --proxy-user or --proxy-password given before or
  // after it in place.
  if (!url.User && !url.Password) return;
  // The credentials of a --proxy URL conflict with --proxy-user or --proxy-password given earlier.
  // Given later, those options are refused by SetProxyCredentials.
  if (AState.Options.ProxyUser) RefuseCombination(AOption, "--proxy-user");
  if (AState.Options.ProxyPassword) RefuseCombination(AOption, "--proxy-password");
  AState.Options.ProxyUser = url.User;
  AState.Options.ProxyPassword = url.Password.value_or("");
  AState.ProxyCredentialsOption = AOption;
}

using TOptionHandler = void (*)(TParseState& AState, const std::string& AOption,
                                const std::string& AValue);

// One option: how it is written, how it is documented (--help, the manual page and the
// completion script all come from here) and what it does.
struct TOptionDef {
  char Short;  // 0 when the option has only a long form
  std::string_view Long;
  std::string_view ValueName;  // empty when the option takes no value
  std::string_view Help;       // empty for the build's own modes, which stay undocumented
  std::string_view Choices;    // the words the value may be, for completion
  // Gets the option as the user wrote it, for messages, and its value, which is empty for an
  // option that takes none.
  TOptionHandler Handle;

  // Whether an option takes a value follows only from ValueName, which is also what --help, the
  // manual page and completion show.
  bool TakesValue() const { return !ValueName.empty(); }
};

void SetFlag(bool& AFlag) {
  AFlag = true;
}

// The order of entries is the order of --help, the manual page and the completion scripts.
// Handlers are lambdas without captures, so they convert to TOptionHandler and the table can be
// constexpr.
constexpr TOptionDef kOptionDefs[] = {
    {0, "info", "", "print each resource's information instead of downloading it", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmInfo);
     }},
    {0, "delete", "", "delete each remote resource", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmDelete);
     }},
    {0, "queue", "", "add the URLs to the stored task list that the window shows", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmQueue);
     }},
    {0, "tasks", "", "print the stored task list with what each task came to", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmTasks);
     }},
    {0, "list-ftp", "", "list the FTP folder URL instead of downloading, a name a line", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmListFtp);
     }},
    {0, "details", "", "with --list-ftp: MS-DOS style lines with date, size and <DIR>", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       // --details only sets a flag. CheckWholeLine refuses it without --list-ftp.
       s.Options.Details = true;
       s.DetailsOption = o;
     }},
    {0, "cookies", "", "print the cookies stored for URL", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmCookies);
     }},
    {0, "grab", "", "mirror the website of URL into the output folder (needs --depth)", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmGrab);
     }},
    {0, "depth", "N", "with --grab: nesting levels to follow, 1 for the page alone, 0 for all",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // 0 is accepted here, and per its help text it means every level.
       s.Options.GrabDepth = ParseInt32(o, v, 0, INT32_MAX);
       s.GrabSettingOption = o;
     }},
    {0, "grab-options", "LIST",
     "with --grab: images (default), data, av, all, browsable, frames, replace",
     "images data av all browsable frames replace",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // A repeated --grab-options replaces the earlier set, unlike --ignore-cert, which adds to
       // it.
       s.Options.GrabOptions = ParseGrabOptions(o, v);
       s.GrabSettingOption = o;
     }},
    {0, "form", "",
     "fetch the page URL, fill its form and send it; the answer is saved like a download", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmForm);
     }},
    {0, "form-name", "NAME", "with --form: the form's name (default: the page's first form)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.FormName = RequireText(o, v, "the name of a form");
       s.FormSettingOption = o;
     }},
    {0, "field", "NAME=VALUE",
     "with --form: the value of a field; a file input's value is the file to send (repeatable)",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Each --field adds one pair, so repeated fields, even of the same name, are all kept in
       // order.
       s.Options.FormFields.push_back(ParseFormField(o, v));
       s.FormSettingOption = o;
     }},
    {0, "submit", "NAME", "with --form: the submit button that sends it (default: the first)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.SubmitName = RequireText(o, v, "the name of a submit button");
       s.FormSettingOption = o;
     }},
    {'i', "input-file", "FILE",
     "read more URLs from FILE, - for standard input (see the manual)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // "-" passes RequireText as well, and per its help text it means standard input.
       s.Options.InputList = RequireText(o, v, "a file name, or - for standard input");
       s.InputOption = o;
     }},
    {'o', "output", "FILE", "local file (one URL only); - writes to standard output", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.OutputFile = RequireText(o, v, "a file name");
       s.OutputOption = o;
     }},
    {'O', "output-document", "FILE", "the same as --output", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Identical to --output except for the wording of its message. Both fill OutputOption for
       // the later checks.
       s.Options.OutputFile = RequireText(o, v, "a file name, or - for standard output");
       s.OutputOption = o;
     }},
    {'d', "dir", "DIR", "output folder (default: the current folder)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The folder is not recorded in TParseState, so it takes part in no combination check.
       s.Options.Directory = RequireText(o, v, "a folder name");
     }},
    {'n', "threads", "N", "connections per download, 1 to 10 (default 5)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Connections per download are limited to 1 to 10.
       s.Options.ThreadCount = ParseInt32(o, v, 1, 10);
     }},
    {'j', "max-started", "N", "downloads running at once, 0 for no limit (default 5)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // 0 means no limit on downloads running at once.
       s.Options.MaxStartedItems = ParseInt32(o, v, 0, INT32_MAX, "", " (0: no limit)");
     }},
    {0, "batch-size", "BYTES", "read block size (default 65536)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The read block is limited to 1 byte through kMaxBatchSize, 64 MiB.
       s.Options.BatchSize = ParseInt32(o, v, 1, kMaxBatchSize, " of bytes");
     }},
    {0, "min-split-size", "BYTES",
     "smallest part of a file a connection of its own fetches (default 1048576)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Any size from 0 up is accepted for the smallest split.
       s.Options.MinSegmentSize = ParseWholeNumber(o, v, 0, INT64_MAX, " of bytes");
     }},
    {0, "timeout", "SEC", "time-out of each network operation (default 5)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Seconds are stored as milliseconds. ParseSecondsAsMs refuses 0 and any value whose
       // milliseconds would not fit in 32 bits.
       s.Options.TimeOutMs = ParseSecondsAsMs(o, v);
     }},
    {0, "max-time", "SEC", "most seconds a download may take in all (0: no limit)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Kept in seconds, so the full int32_t range is allowed here, with 0 meaning no limit.
       s.Options.MaxTimeSeconds = ParseInt32(o, v, 0, INT32_MAX, " of seconds", " (0: no limit)");
     }},
    {0, "try-count", "N", "attempts per segment (default 5)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // At least one attempt per segment is required.
       s.Options.TryCount = ParseInt32(o, v, 1, INT32_MAX);
     }},
    {0, "reconnect-after", "SEC", "pause before a new attempt (default 5)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.ReconnectAfterMs = ParseSecondsAsMs(o, v);
     }},
    {0, "checksum", "ALGO=HEX",
     "expected digest (sha-256, sha-1, md5) of the one URL's file",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Stored in normalized form. CheckSingleDownloadOption later requires exactly one
       // command-line URL.
       s.Options.Checksum = ParseChecksumOption(o, v);
       s.ChecksumOption = o;
     }},
    {0, "mirror", "URL", "another URL of the one URL's file; segments come from all (repeatable)",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The mirror URL is not checked here. Only MirrorOption is recorded, so that the one-URL
       // rule can be enforced.
       s.Options.Mirrors.push_back(v);
       s.MirrorOption = o;
     }},
    {0, "metalink", "FILE|URL",
     "download the files of a Metalink 4 document from all their URLs, checking their digests",
     "",
     [](TParseState& s, const std::string&, const std::string& v) { s.Options.Metalink = v; }},
    {0, "user", "U", "user name for the server", "",
     [](TParseState& s, const std::string&, const std::string& v) { s.Options.UserName = v; }},
    {0, "password", "P", "password for the server", "",
     [](TParseState& s, const std::string& o, const std::string& v) { SetPassword(s, o, v); }},
    {0, "password-file", "FILE", "read the password from the first line of FILE", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The file is read while parsing, so an unreadable password file is reported as a usage
       // error before anything runs.
       SetPassword(s, o, ReadPasswordFile(o, v));
     }},
    {0, "header", "LINE", "send \"Name: value\" with every request (repeatable)",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Headers add up, one per --header, each normalized by ParseHeaderLine.
       s.Options.Headers.push_back(ParseHeaderLine(o, v));
     }},
    {0, "user-agent", "TEXT", "the user agent to announce (default: the program's own)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // An empty user agent, or one holding a line break, is refused.
       s.Options.UserAgent = RequireSingleLine(o, v, "a text on one line");
     }},
    {0, "referer", "URL", "the page the resources are asked for from", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The referer is only checked to be one non-empty line, not to be a URL.
       s.Options.Referer = RequireSingleLine(o, v, "a URL on one line");
     }},
    {0, "ca-file", "FILE", "trust the authorities in the PEM file, not the system's",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Readability is checked at parse time. CAFileOption lets CheckForm refuse the file
       // together with --form.
       s.Options.CAFile = RequireReadableFile(o, v);
       s.CAFileOption = o;
     }},
    {0, "no-redirect", "", "do not follow redirects: a redirect fails the download", "",
     [](TParseState& s, const std::string&, const std::string&) { SetFlag(s.Options.NoRedirect); }},
    {0, "max-redirects", "N", "redirects followed in a row, 0 to 100 (default 10)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The upper bound is ksMaxRedirectsLimit.
       s.Options.MaxRedirects = ParseInt32(o, v, 0, ksMaxRedirectsLimit);
     }},
    {0, "no-downgrade", "",
     "refuse a redirect from https to plain http: the download fails instead", "",
     [](TParseState& s, const std::string&, const std::string&) {
       SetFlag(s.Options.NoDowngrade);
     }},
    {0, "max-speed", "RATE",
     "the most bytes a second for all downloads together, K, M or G for KiB, MiB or GiB "
     "(0: no limit)",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Accepts K, M or G suffixes. 0 is allowed and per the help means no limit.
       s.Options.MaxSpeed = ParseSpeed(o, v);
     }},
    {0, "max-item-speed", "RATE",
     "the most bytes a second for each download, shared by its connections (0: no limit)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.MaxItemSpeed = ParseSpeed(o, v);
     }},
    {0, "proxy", "URL",
     "proxy for every download, SCHEME://[USER:PASSWORD@]HOST:PORT with SCHEME http, socks4, "
     "socks4a, socks5 or socks5h",
     "",
     [](TParseState& s, const std::string& o, const std::string& v) { SetEveryProxy(s, o, v); }},
    {0, "http-proxy", "HOST:PORT", "proxy for HTTP and HTTPS", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The HTTP proxy also serves HTTPS, per its help text.
       SetOneProxy(s, o, s.Options.HttpProxy, v);
     }},
    {0, "ftp-proxy", "HOST:PORT", "proxy for FTP", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       SetOneProxy(s, o, s.Options.FtpProxy, v);
     }},
    {0, "proxy-bypass", "LIST", "comma-separated hosts that bypass the proxies", "",
     [](TParseState& s, const std::string&, const std::string& v) {
       // A repeated --proxy-bypass replaces the earlier list.
       s.Options.ProxyBypass = SplitList(v);
     }},
    {0, "proxy-user", "U", "proxy user name", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       SetProxyCredentials(s, o, s.Options.ProxyUser, v);
     }},
    {0, "proxy-password", "P", "proxy password", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       SetProxyCredentials(s, o, s.Options.ProxyPassword, v);
     }},
    {0, "passive-ftp", "", "use passive FTP", "",
     [](TParseState& s, const std::string&, const std::string&) { SetFlag(s.Options.PassiveFTP); }},
    {0, "no-compression", "", "do not ask for compressed content", "",
     [](TParseState& s, const std::string&, const std::string&) {
       SetFlag(s.Options.NoCompression);
     }},
    {0, "ignore-cert", "LIST",
     "certificate checks to skip: name,date,authority,revocation,usage",
     "name date authority revocation usage",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Repeats add up: "--ignore-cert name --ignore-cert date" skips both checks.
       s.Options.IgnoredCertificateChecks |= ParseCertificateChecks(o, v);
     }},
    {0, "on-exists", "ACTION",
     "replace, rename, skip or stop when a local file exists that no earlier run left unfinished "
     "(default: rename, to the first free NAME1.EXT, NAME2.EXT, ...)",
     "replace rename skip stop",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Only the four exact words are accepted.
       s.Options.OnExists = ParseExistsAction(o, v);
     }},
    {0, "min-size", "BYTES", "refuse smaller resources (0: no limit)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // 0 disables the lower limit.
       s.Options.MinSize = ParseWholeNumber(o, v, 0, INT64_MAX, " of bytes", " (0: no limit)");
     }},
    {0, "max-size", "BYTES", "refuse larger resources (0: no limit)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // 0 disables the upper limit.
       s.Options.MaxSize = ParseWholeNumber(o, v, 0, INT64_MAX, " of bytes", " (0: no limit)");
     }},
    {0, "print-json", "",
     "one JSON object a line per finished download (with --tasks, per stored task), no progress",
     "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetFlag(s.Options.PrintJson);
       // Recorded so that CheckStandardOutput can refuse --print-json together with "-o -".
       s.PrintJsonOption = o;
     }},
    {0, "summary", "", "print a table of every download at the end", "",
     [](TParseState& s, const std::string&, const std::string&) { SetFlag(s.Options.Summary); }},
    {0, "daemon", "",
     "run without a window or terminal, driven through aria2's JSON-RPC interface, until "
     "SIGTERM or aria2.shutdown",
     "",
     [](TParseState& s, const std::string& o, const std::string&) {
       // Goes through SetMode like the other modes, so --daemon together with --enable-rpc is not
       // a conflict.
       SetMode(s, o, TCliMode::cmDaemon);
     }},
    {0, "browser-setup", "",
     "let the browsers hand their downloads to Tarvik: write the native messaging host's "
     "manifests for Chromium, Google Chrome, Brave, Vivaldi, Microsoft Edge and Firefox, and "
     "print where",
     "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmBrowserSetup);
     }},
    {0, "remove", "", "with --browser-setup: remove the manifests it wrote", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       // Recorded so that CheckWholeLine can refuse --remove without --browser-setup.
       SetFlag(s.Options.RemoveBrowserSetup);
       s.RemoveOption = o;
     }},
    {0, "enable-rpc", "", "the same as --daemon", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmDaemon);
     }},
    {0, "rpc-listen-port", "PORT", "with --daemon: the port of the JSON-RPC service (6800)", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Ports below 1024 are refused. The range check makes the uint16_t cast exact.
       s.Options.Rpc.ListenPort = static_cast<uint16_t>(ParseInt32(o, v, 1024, 65535));
       s.RpcSettingOption = o;
     }},
    {0, "rpc-listen-all", "", "with --daemon: listen on every interface, not only loopback", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetFlag(s.Options.Rpc.ListenAll);
       s.RpcSettingOption = o;
     }},
    {0, "rpc-secret", "TOKEN", "with --daemon: calls must carry \"token:TOKEN\" first", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // The secret must be one non-empty line.
       s.Options.Rpc.Secret = RequireSingleLine(o, v, "a secret without line breaks");
       s.RpcSettingOption = o;
     }},
    {0, "rpc-secure", "", "with --daemon: TLS (needs --rpc-certificate and --rpc-private-key)",
     "",
     [](TParseState& s, const std::string& o, const std::string&) {
       // CheckDaemon requires both --rpc-certificate and --rpc-private-key when this flag is set.
       SetFlag(s.Options.Rpc.Secure);
       s.RpcSettingOption = o;
     }},
    {0, "rpc-certificate", "FILE", "with --rpc-secure: the server's PEM certificate", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       // Only checked to be non-empty, not read at parse time as --ca-file is.
       s.Options.Rpc.CertificateFile = RequireText(o, v, "a file name");
       s.RpcSettingOption = o;
     }},
    {0, "rpc-private-key", "FILE", "with --rpc-secure: the certificate's PEM private key", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.Rpc.PrivateKeyFile = RequireText(o, v, "a file name");
       s.RpcSettingOption = o;
     }},
    {0, "rpc-allow-origin-all", "",
     "with --daemon: let pages of any site call (Access-Control-Allow-Origin: *)", "",
     [](TParseState& s, const std::string& o, const std::string&) {
       SetFlag(s.Options.Rpc.AllowOriginAll);
       s.RpcSettingOption = o;
     }},
    {0, "rpc-max-request-size", "BYTES",
     "with --daemon: refuse larger requests (2M), with K or M", "",
     [](TParseState& s, const std::string& o, const std::string& v) {
       constexpr const char* kExpected = "a whole number of bytes from 1, with K, M or G";
       // Reuses ParseSpeed for the K, M and G suffixes: "2M" gives 2097152 bytes. 0, which
       // ParseSpeed allows, is refused just after.
       s.Options.Rpc.MaxRequestSize = ParseSpeed(o, v, kExpected);
       if (s.Options.Rpc.MaxRequestSize == 0) RefuseValue(o, v, kExpected);
       s.RpcSettingOption = o;
     }},
    {'q', "quiet", "", "no progress, only errors", "",
     [](TParseState& s, const std::string&, const std::string&) { SetFlag(s.Options.Quiet); }},
    {'h', "help", "", "this text", "",
     [](TParseState& s, const std::string&, const std::string&) {
       // Sets Mode directly, not through SetMode, so it overrides any mode given before it.
       // Finished stops the loop, and the arguments after it go unread.
       s.Options.Mode = TCliMode::cmHelp;
       s.Finished = true;
     }},
    {0, "version", "", "the program's version", "",
     [](TParseState& s, const std::string&, const std::string&) {
       s.Options.Mode = TCliMode::cmVersion;
       // Like --help, it overrides an earlier mode, and parsing ends here.
       s.Finished = true;
     }},
    {0, "help-man", "", "", "",
     [](TParseState& s, const std::string&, const std::string&) {
       // An empty Help keeps this entry and the next three out of CliOptionHelp, and so out of
       // --help, the manual page and completion.
       s.Options.Mode = TCliMode::cmManualPage;
       s.Finished = true;
     }},
    {0, "help-bash", "", "", "",
     [](TParseState& s, const std::string&, const std::string&) {
       s.Options.Mode = TCliMode::cmBashCompletion;
       s.Finished = true;
     }},
    {0, "help-zsh", "", "", "",
     [](TParseState& s, const std::string&, const std::string&) {
       s.Options.Mode = TCliMode::cmZshCompletion;
       s.Finished = true;
     }},
    {0, "help-fish", "", "", "",
     [](TParseState& s, const std::string&, const std::string&) {
       s.Options.Mode = TCliMode::cmFishCompletion;
       s.Finished = true;
     }},
};

const TOptionDef* FindLongOption(std::string_view AName) {
  // A linear search of the table. The first entry whose long name matches is used.
  for (const TOptionDef& def : kOptionDefs) {
    if (def.Long == AName) return &def;
  }
  return nullptr;
}

const TOptionDef* FindShortOption(char AName) {
  for (const TOptionDef& def : kOptionDefs) {
    // The Short != 0 test keeps the entries that have only a long form from ever matching.
    if (def.Short != 0 && def.Short == AName) return &def;
  }
  return nullptr;
}

// Takes the option at AArguments[AIndex] with its value ("--name=value", "--name value",
// "-xvalue" or "-x value"), advancing AIndex past a value given as the next argument.
void TakeOption(TParseState& AState, std::span<const std::string> AArguments, size_t& AIndex) {
  // Examples: "--threads=3" gives option "--threads" and value "3". "-n3" gives option "-n" and
  // value "3". "-qn" is not a group of flags: it is "-q" with the value "n", and is refused.
  const std::string& argument = AArguments[AIndex];
  std::string option;
  std::optional<std::string> attachedValue;
  const TOptionDef* def = nullptr;
  if (argument.starts_with("--")) {
    const size_t equals = argument.find('=');
    option = argument.substr(0, equals);
    if (equals != std::string::npos) attachedValue = argument.substr(equals + 1);
    // The text after "--" up to any '=' is the long name. "--=x" gives an empty name and is
    // reported as unknown.
    def = FindLongOption(std::string_view(option).substr(2));
  } else {
    option = argument.substr(0, 2);
    if (argument.size() > 2) attachedValue = argument.substr(2);
    // The caller passes only arguments longer than one character, so argument[1] exists.
    def = FindShortOption(argument[1]);
  }
  if (def == nullptr) throw ECliUsage(Format("unknown option %s (see --help)", option.c_str()));

  std::string value;
  if (def->TakesValue()) {
    if (attachedValue) {
      value = *attachedValue;
    } else if (AIndex + 1 < AArguments.size()) {
      // The next argument is taken as the value even when it starts with '-': "--user -x" gives
      // the user name "-x".
      value = AArguments[++AIndex];
    } else {
      throw ECliUsage(Format("%s needs a value", option.c_str()));
    }
  } else if (attachedValue) {
    throw ECliUsage(Format("%s takes no value", option.c_str()));
  }
  // The option is passed as written, with no value attached, so messages say "-n" or "--threads"
  // as the user did.
  def->Handle(AState, option, value);
}

bool ModeTakesURLs(TCliMode AMode) {
  // Every mode other than these five needs a URL from the command line, a list or a Metalink
  // document.
  return AMode != TCliMode::cmTasks && AMode != TCliMode::cmHelp && AMode != TCliMode::cmVersion &&
         AMode != TCliMode::cmDaemon && AMode != TCliMode::cmBrowserSetup;
}

bool ModeDownloads(TCliMode AMode) {
  // Download and queue are the only modes to which --checksum and --mirror apply.
  return AMode == TCliMode::cmDownload || AMode == TCliMode::cmQueue;
}

// Modes that save what they receive into one file that -o may name.
bool ModeSavesOneAnswer(TCliMode AMode) {
  // Form mode saves the answer of its request, so it may take -o as well.
  return ModeDownloads(AMode) || AMode == TCliMode::cmForm;
}

// An option that names the file of one download: it cannot go with a list or other modes.
void CheckSingleDownloadOption(const TParseState& AState, const std::string& AOption,
                               bool (*AModeAllows)(TCliMode) = ModeDownloads) {
  const TCliOptions& options = AState.Options;
  // An empty AOption means the option was not given, and there is nothing to check.
  if (AOption.empty()) return;
  if (!AModeAllows(options.Mode))
    throw ECliUsage(
        Format("%s cannot be combined with %s", AOption.c_str(), AState.ModeOption.c_str()));
  if (!AState.InputOption.empty())
    throw ECliUsage(
        Format("%s cannot be combined with %s", AOption.c_str(), AState.InputOption.c_str()));
  // Only command-line URLs count: "-o f URL1 URL2" gives "-o needs exactly one URL, got 2".
  if (options.URLs.size() != 1)
    throw ECliUsage(
        Format("%s needs exactly one URL, got %zu", AOption.c_str(), options.URLs.size()));
}

// Standard output carries the data, so it can carry nothing else, and the data comes in order
// only over one connection.
void CheckStandardOutput(const TParseState& AState) {
  const TCliOptions& options = AState.Options;
  if (!options.ToStandardOutput()) return;
  // Only download and form modes can write their data to standard output.
  if (options.Mode != TCliMode::cmDownload && options.Mode != TCliMode::cmForm)
    throw ECliUsage(Format("%s - cannot be combined with %s", AState.OutputOption.c_str(),
                           AState.ModeOption.c_str()));
  if (!AState.PrintJsonOption.empty())
    throw ECliUsage(Format("%s - cannot be combined with %s", AState.OutputOption.c_str(),
                           AState.PrintJsonOption.c_str()));
  if (!AState.ChecksumOption.empty())
    throw ECliUsage(Format("%s - cannot be combined with %s: the data is in no file to check",
                           AState.OutputOption.c_str(), AState.ChecksumOption.c_str()));
}

// The FTP listing, the cookies and a grab are of one URL given on the command line.
void CheckOneUrlMode(const TParseState& AState) {
  const TCliOptions& options = AState.Options;
  // Listing, cookies, grab and form each work on one command-line URL. Every other mode returns at
  // once.
  if (options.Mode != TCliMode::cmListFtp && options.Mode != TCliMode::cmCookies &&
      options.Mode != TCliMode::cmGrab && options.Mode != TCliMode::cmForm)
    return;
  if (!AState.InputOption.empty())
    throw ECliUsage(Format("%s cannot be combined with %s", AState.InputOption.c_str(),
                           AState.ModeOption.c_str()));
  if (options.URLs.size() != 1)
    throw ECliUsage(Format("%s needs exactly one URL, got %zu", AState.ModeOption.c_str(),
                           options.URLs.size()));
}

// Without a limit a grab follows a site to its end, so the depth is always asked for.
void CheckGrab(const TParseState& AState) {
  const TCliOptions& options = AState.Options;
  if (options.Mode != TCliMode::cmGrab) {
    if (!AState.GrabSettingOption.empty())
      throw ECliUsage(Format("%s needs --grab", AState.GrabSettingOption.c_str()));
    return;
  }
  // Only whether --depth was given is tested here, not its value.
  if (!options.GrabDepth) throw ECliUsage("--grab needs --depth N");
}

// The form's client speaks HTTP itself and trusts the system's authorities only.
void CheckForm(const TParseState& AState) {
  if (AState.Options.Mode != TCliMode::cmForm) {
    if (!AState.FormSettingOption.empty())
      throw ECliUsage(Format("%s needs --form", AState.FormSettingOption.c_str()));
    return;
  }
  // --ca-file together with --form is refused, whichever of the two came first.
  if (!AState.CAFileOption.empty()) RefuseCombination(AState.CAFileOption, AState.ModeOption);
}

// The service takes its tasks from its clients and its session, and TLS needs both files.
void CheckDaemon(const TParseState& AState) {
  const TCliOptions& options = AState.Options;
  if (options.Mode != TCliMode::cmDaemon) {
    if (!AState.RpcSettingOption.empty())
      throw ECliUsage(Format("%s needs --daemon", AState.RpcSettingOption.c_str()));
    return;
  }
  // The service takes no URL and no input list.
  if (!options.URLs.empty() || !options.InputList.empty())
    throw ECliUsage(Format("%s takes no URL: add downloads through the JSON-RPC interface",
                           AState.ModeOption.c_str()));
  // Secure RPC with either file missing is refused.
  if (options.Rpc.Secure &&
      (options.Rpc.CertificateFile.empty() || options.Rpc.PrivateKeyFile.empty()))
    throw ECliUsage("--rpc-secure needs --rpc-certificate and --rpc-private-key");
}

// The checks run in this order, so when several apply, the message of the earliest one is the one
// reported.
void CheckWholeLine(const TParseState& AState) {
  const TCliOptions& options = AState.Options;
  CheckDaemon(AState);
  // A Metalink document counts as a source of URLs too.
  if (ModeTakesURLs(options.Mode) && options.URLs.empty() && options.InputList.empty() &&
      options.Metalink.empty()) {
    throw ECliUsage("no URL given (see --help)");
  }
  if (!AState.RemoveOption.empty() && options.Mode != TCliMode::cmBrowserSetup)
    throw ECliUsage(Format("%s needs --browser-setup", AState.RemoveOption.c_str()));
  if ((options.Mode == TCliMode::cmTasks || options.Mode == TCliMode::cmBrowserSetup) &&
      (!options.URLs.empty() || !options.InputList.empty())) {
    throw ECliUsage(Format("%s takes no URL", AState.ModeOption.c_str()));
  }
  CheckOneUrlMode(AState);
  if (!AState.DetailsOption.empty() && options.Mode != TCliMode::cmListFtp) {
    throw ECliUsage(Format("%s needs --list-ftp", AState.DetailsOption.c_str()));
  }
  CheckGrab(AState);
  CheckForm(AState);
  // -o is also allowed in form mode. --checksum and --mirror keep the default rule, which allows
  // only download and queue modes.
  CheckSingleDownloadOption(AState, AState.OutputOption, ModeSavesOneAnswer);
  CheckSingleDownloadOption(AState, AState.ChecksumOption);
  CheckSingleDownloadOption(AState, AState.MirrorOption);
  // Runs after the single-download checks, so "-o -" with several URLs is reported by those checks
  // first.
  CheckStandardOutput(AState);
}

}  // namespace

TCliParseResult ParseCommandLine(std::span<const std::string> AArguments) {
  TParseState state;
  try {
    bool optionsEnded = false;
    // The loop stops once Finished is set: "--help --bogus" prints the help, and "--bogus" is
    // never read.
    for (size_t i = 0; i < AArguments.size() && !state.Finished; ++i) {
      const std::string& argument = AArguments[i];
      // After "--" every argument is a URL, including a later "--" and arguments that start with
      // '-'.
      if (!optionsEnded && argument == "--") {
        optionsEnded = true;
      } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
        // May advance i past a value taken from the next argument.
        TakeOption(state, AArguments, i);
      } else {
        state.Options.URLs.push_back(argument);
      }
    }
    // Combination checks are skipped for --help, --version and the completion modes.
    if (!state.Finished) CheckWholeLine(state);
  } catch (const ECliUsage& error) {
    // Every usage error becomes a result with default options and one message that starts with the
    // program's name.
    return TCliParseResult{{}, std::string(kProgramName) + ": " + error.Message()};
  }
  return TCliParseResult{std::move(state.Options), {}};
}

std::vector<TCliOptionHelp> CliOptionHelp() {
  std::vector<TCliOptionHelp> documented;
  for (const TOptionDef& def : kOptionDefs) {
    // Only entries with help text are documented, so the completion modes stay out.
    if (!def.Help.empty())
      documented.push_back({def.Short, def.Long, def.ValueName, def.Help, def.Choices});
  }
  return documented;
}

std::string CliUsageText() {
  std::string text = std::string(kCliUsageSynopsis) + "\nOptions:\n";
  for (const TCliOptionHelp& option : CliOptionHelp()) {
    // Long-only options are indented by four blanks, the width of "-x, ", so all long names line
    // up.
    std::string names = option.Short ? std::string("-") + option.Short + ", " : "    ";
    names += "--" + std::string(option.Long);
    if (!option.ValueName.empty()) names += " " + std::string(option.ValueName);
    // A name too long for its column puts its text on the next line.
    if (names.size() >= kUsageNameColumn) names += "\n" + std::string(kUsageNameColumn + 3, ' ');
    // %-*s pads a shorter name to the column width, so the texts of all short names start in one
    // column.
    text += Format("  %-*s %s\n", static_cast<int>(kUsageNameColumn), names.c_str(),
                   std::string(option.Text).c_str());
  }
  // The exit statuses follow the options after a blank line.
  return text + "\n" + kCliExitStatusText;
}

std::string CliVersionText() {
  // TARVIK_VERSION is joined to the text at compile time. It is "unknown" when the build does not
  // define it.
  return std::string(kProgramName) + " " TARVIK_VERSION "\n";
}

}  // namespace tarvik
