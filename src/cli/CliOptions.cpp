#include "cli/CliOptions.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/SysUtils.h"

#ifndef TARVIK_VERSION
#define TARVIK_VERSION "unknown"
#endif

namespace tarvik {

namespace {

constexpr const char* kProgramName = "tarvik-cli";

// Raised inside the parser; ParseCommandLine turns it into the one-line usage error.
class ECliUsage : public Exception {
 public:
  using Exception::Exception;
};

[[noreturn]] void RefuseValue(const std::string& AOption, const std::string& AValue,
                              const std::string& AExpected) {
  throw ECliUsage(Format("invalid value \"%s\" for %s: expected %s", AValue.c_str(),
                         AOption.c_str(), AExpected.c_str()));
}

// Digits only: a sign, blanks or a unit would be silently dropped by the usual conversions.
int64_t ParseWholeNumber(const std::string& AOption, const std::string& AValue, int64_t AMin,
                         int64_t AMax, const char* AUnit = "", const char* ANote = "") {
  int64_t value = 0;
  const char* end = AValue.data() + AValue.size();
  const bool digitsOnly =
      !AValue.empty() && AValue.find_first_not_of("0123456789") == std::string::npos;
  const auto [stop, error] = std::from_chars(AValue.data(), end, value);
  if (!digitsOnly || error != std::errc() || stop != end || value < AMin || value > AMax) {
    RefuseValue(AOption, AValue,
                Format("a whole number%s from %lld to %lld%s", AUnit, static_cast<long long>(AMin),
                       static_cast<long long>(AMax), ANote));
  }
  return value;
}

int32_t ParseInt32(const std::string& AOption, const std::string& AValue, int32_t AMin,
                   int32_t AMax, const char* AUnit = "", const char* ANote = "") {
  return static_cast<int32_t>(ParseWholeNumber(AOption, AValue, AMin, AMax, AUnit, ANote));
}

// The downloader counts its time-outs and pauses in milliseconds, in 32 bits.
constexpr int32_t kMaxSeconds = INT32_MAX / 1000;
constexpr int32_t kMaxBatchSize = 64 * 1024 * 1024;

int32_t ParseSecondsAsMs(const std::string& AOption, const std::string& AValue) {
  return ParseInt32(AOption, AValue, 1, kMaxSeconds, " of seconds") * 1000;
}

std::string RequireText(const std::string& AOption, const std::string& AValue,
                        const char* AExpected) {
  if (AValue.empty()) RefuseValue(AOption, AValue, AExpected);
  return AValue;
}

// HOST:PORT; the host may carry its own scheme ("http://proxy:3128") or be an IPv6 literal in
// brackets, so the port is whatever follows the last colon.
TCliProxy ParseProxy(const std::string& AOption, const std::string& AValue) {
  const char* expected = "HOST:PORT with a port from 1 to 65535";
  const size_t colon = AValue.rfind(':');
  if (colon == std::string::npos || colon == 0) RefuseValue(AOption, AValue, expected);
  const std::string port = AValue.substr(colon + 1);
  int64_t number = 0;
  const auto [stop, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  const bool digitsOnly =
      !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
  if (!digitsOnly || error != std::errc() || stop != port.data() + port.size() || number < 1 ||
      number > 65535) {
    RefuseValue(AOption, AValue, expected);
  }
  return TCliProxy{AValue.substr(0, colon), static_cast<int32_t>(number)};
}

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
  const std::vector<std::string> names = SplitList(AValue);
  if (names.empty()) RefuseValue(AOption, AValue, expected);
  uint32_t checks = 0;
  for (const std::string& name : names) {
    bool known = false;
    for (const auto& check : kChecks) {
      if (check.Name == name) {
        checks |= check.Check;
        known = true;
      }
    }
    if (!known) RefuseValue(AOption, AValue, expected);
  }
  return checks;
}

TCliExistsAction ParseExistsAction(const std::string& AOption, const std::string& AValue) {
  static constexpr struct {
    std::string_view Name;
    TCliExistsAction Action;
  } kActions[] = {{"replace", TCliExistsAction::eaReplace},
                  {"rename", TCliExistsAction::eaRename},
                  {"skip", TCliExistsAction::eaSkip},
                  {"stop", TCliExistsAction::eaStop}};
  for (const auto& action : kActions) {
    if (action.Name == AValue) return action.Action;
  }
  RefuseValue(AOption, AValue, "one of replace, rename, skip, stop");
}

// The first line of the file, so that a file written with a trailing line break works.
std::string ReadPasswordFile(const std::string& AOption, const std::string& AFileName) {
  std::ifstream file(AFileName, std::ios::binary);
  if (!file) {
    throw ECliUsage(Format("cannot read %s \"%s\": %s", AOption.c_str(), AFileName.c_str(),
                           std::strerror(errno)));
  }
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The parser's state besides the options: which option chose the mode or gave a value that
// another option conflicts with, for the messages.
struct TParseState {
  TCliOptions Options;
  std::string ModeOption;
  std::string OutputOption;
  std::string PasswordOption;
  std::string DetailsOption;
  bool Finished = false;  // --help or --version: the rest of the line does not matter
};

void SetMode(TParseState& AState, const std::string& AOption, TCliMode AMode) {
  if (!AState.ModeOption.empty() && AState.Options.Mode != AMode) {
    throw ECliUsage(
        Format("%s cannot be combined with %s", AOption.c_str(), AState.ModeOption.c_str()));
  }
  AState.Options.Mode = AMode;
  AState.ModeOption = AOption;
}

void SetPassword(TParseState& AState, const std::string& AOption, std::string APassword) {
  if (!AState.PasswordOption.empty() && AState.PasswordOption != AOption) {
    throw ECliUsage(
        Format("%s cannot be combined with %s", AOption.c_str(), AState.PasswordOption.c_str()));
  }
  AState.Options.Password = std::move(APassword);
  AState.PasswordOption = AOption;
}

using TOptionHandler = void (*)(TParseState& AState, const std::string& AOption,
                                const std::string& AValue);

struct TOptionDef {
  char Short;  // 0 when the option has only a long form
  std::string_view Long;
  bool TakesValue;
  TOptionHandler Handle;
};

constexpr TOptionDef kOptionDefs[] = {
    {0, "info", false,
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmInfo);
     }},
    {0, "delete", false,
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmDelete);
     }},
    {0, "queue", false,
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmQueue);
     }},
    {0, "tasks", false,
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmTasks);
     }},
    {0, "list-ftp", false,
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmListFtp);
     }},
    {0, "details", false,
     [](TParseState& s, const std::string& o, const std::string&) {
       s.Options.Details = true;
       s.DetailsOption = o;
     }},
    {0, "cookies", false,
     [](TParseState& s, const std::string& o, const std::string&) {
       SetMode(s, o, TCliMode::cmCookies);
     }},
    {'h', "help", false,
     [](TParseState& s, const std::string&, const std::string&) {
       s.Options.Mode = TCliMode::cmHelp;
       s.Finished = true;
     }},
    {0, "version", false,
     [](TParseState& s, const std::string&, const std::string&) {
       s.Options.Mode = TCliMode::cmVersion;
       s.Finished = true;
     }},
    {'o', "output", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.OutputFile = RequireText(o, v, "a file name");
       s.OutputOption = o;
     }},
    {'d', "dir", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.Directory = RequireText(o, v, "a folder name");
     }},
    {'n', "threads", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.ThreadCount = ParseInt32(o, v, 1, 10);
     }},
    {'j', "max-started", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.MaxStartedItems = ParseInt32(o, v, 0, INT32_MAX, "", " (0: no limit)");
     }},
    {0, "batch-size", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.BatchSize = ParseInt32(o, v, 1, kMaxBatchSize, " of bytes");
     }},
    {0, "timeout", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.TimeOutMs = ParseSecondsAsMs(o, v);
     }},
    {0, "try-count", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.TryCount = ParseInt32(o, v, 1, INT32_MAX);
     }},
    {0, "reconnect-after", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.ReconnectAfterMs = ParseSecondsAsMs(o, v);
     }},
    {0, "user", true,
     [](TParseState& s, const std::string&, const std::string& v) { s.Options.UserName = v; }},
    {0, "password", true,
     [](TParseState& s, const std::string& o, const std::string& v) { SetPassword(s, o, v); }},
    {0, "password-file", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       SetPassword(s, o, ReadPasswordFile(o, v));
     }},
    {0, "http-proxy", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.HttpProxy = ParseProxy(o, v);
     }},
    {0, "ftp-proxy", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.FtpProxy = ParseProxy(o, v);
     }},
    {0, "proxy-bypass", true,
     [](TParseState& s, const std::string&, const std::string& v) {
       s.Options.ProxyBypass = SplitList(v);
     }},
    {0, "proxy-user", true,
     [](TParseState& s, const std::string&, const std::string& v) { s.Options.ProxyUser = v; }},
    {0, "proxy-password", true,
     [](TParseState& s, const std::string&, const std::string& v) { s.Options.ProxyPassword = v; }},
    {0, "passive-ftp", false,
     [](TParseState& s, const std::string&, const std::string&) { s.Options.PassiveFTP = true; }},
    {0, "no-compression", false,
     [](TParseState& s, const std::string&, const std::string&) {
       s.Options.NoCompression = true;
     }},
    {0, "ignore-cert", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.IgnoredCertificateChecks |= ParseCertificateChecks(o, v);
     }},
    {0, "on-exists", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.OnExists = ParseExistsAction(o, v);
     }},
    {0, "min-size", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.MinSize = ParseWholeNumber(o, v, 0, INT64_MAX, " of bytes", " (0: no limit)");
     }},
    {0, "max-size", true,
     [](TParseState& s, const std::string& o, const std::string& v) {
       s.Options.MaxSize = ParseWholeNumber(o, v, 0, INT64_MAX, " of bytes", " (0: no limit)");
     }},
    {'q', "quiet", false,
     [](TParseState& s, const std::string&, const std::string&) { s.Options.Quiet = true; }},
};

const TOptionDef* FindLongOption(std::string_view AName) {
  for (const TOptionDef& def : kOptionDefs) {
    if (def.Long == AName) return &def;
  }
  return nullptr;
}

const TOptionDef* FindShortOption(char AName) {
  for (const TOptionDef& def : kOptionDefs) {
    if (def.Short != 0 && def.Short == AName) return &def;
  }
  return nullptr;
}

// Takes the option at AArguments[AIndex] with its value ("--name=value", "--name value",
// "-xvalue" or "-x value"), advancing AIndex past a value given as the next argument.
void TakeOption(TParseState& AState, std::span<const std::string> AArguments, size_t& AIndex) {
  const std::string& argument = AArguments[AIndex];
  std::string option;
  std::optional<std::string> attachedValue;
  const TOptionDef* def = nullptr;
  if (argument.starts_with("--")) {
    const size_t equals = argument.find('=');
    option = argument.substr(0, equals);
    if (equals != std::string::npos) attachedValue = argument.substr(equals + 1);
    def = FindLongOption(std::string_view(option).substr(2));
  } else {
    option = argument.substr(0, 2);
    if (argument.size() > 2) attachedValue = argument.substr(2);
    def = FindShortOption(argument[1]);
  }
  if (def == nullptr) throw ECliUsage(Format("unknown option %s (see --help)", option.c_str()));

  std::string value;
  if (def->TakesValue) {
    if (attachedValue) {
      value = *attachedValue;
    } else if (AIndex + 1 < AArguments.size()) {
      value = AArguments[++AIndex];
    } else {
      throw ECliUsage(Format("%s needs a value", option.c_str()));
    }
  } else if (attachedValue) {
    throw ECliUsage(Format("%s takes no value", option.c_str()));
  }
  def->Handle(AState, option, value);
}

bool ModeTakesURLs(TCliMode AMode) {
  return AMode != TCliMode::cmTasks && AMode != TCliMode::cmHelp && AMode != TCliMode::cmVersion;
}

void CheckWholeLine(const TParseState& AState) {
  const TCliOptions& options = AState.Options;
  if (ModeTakesURLs(options.Mode) && options.URLs.empty()) {
    throw ECliUsage("no URL given (see --help)");
  }
  if (options.Mode == TCliMode::cmTasks && !options.URLs.empty()) {
    throw ECliUsage(Format("%s takes no URL", AState.ModeOption.c_str()));
  }
  const bool oneUrlMode =
      options.Mode == TCliMode::cmListFtp || options.Mode == TCliMode::cmCookies;
  if (oneUrlMode && options.URLs.size() != 1) {
    throw ECliUsage(Format("%s needs exactly one URL, got %zu", AState.ModeOption.c_str(),
                           options.URLs.size()));
  }
  if (!AState.DetailsOption.empty() && options.Mode != TCliMode::cmListFtp) {
    throw ECliUsage(Format("%s needs --list-ftp", AState.DetailsOption.c_str()));
  }
  if (!AState.OutputOption.empty()) {
    if (options.Mode != TCliMode::cmDownload && options.Mode != TCliMode::cmQueue) {
      throw ECliUsage(Format("%s cannot be combined with %s", AState.OutputOption.c_str(),
                             AState.ModeOption.c_str()));
    }
    if (options.URLs.size() != 1) {
      throw ECliUsage(Format("%s needs exactly one URL, got %zu", AState.OutputOption.c_str(),
                             options.URLs.size()));
    }
  }
}

}  // namespace

TCliParseResult ParseCommandLine(std::span<const std::string> AArguments) {
  TParseState state;
  try {
    bool optionsEnded = false;
    for (size_t i = 0; i < AArguments.size() && !state.Finished; ++i) {
      const std::string& argument = AArguments[i];
      if (!optionsEnded && argument == "--") {
        optionsEnded = true;
      } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
        TakeOption(state, AArguments, i);
      } else {
        state.Options.URLs.push_back(argument);
      }
    }
    if (!state.Finished) CheckWholeLine(state);
  } catch (const ECliUsage& error) {
    return TCliParseResult{{}, std::string(kProgramName) + ": " + error.Message()};
  }
  return TCliParseResult{std::move(state.Options), {}};
}

std::string CliUsageText() {
  return R"(Usage:
  tarvik-cli [options] URL...            download each URL
  tarvik-cli --info URL...               print each resource's information
  tarvik-cli --delete URL...             delete each remote resource
  tarvik-cli --queue [options] URL...    add to the stored task list that the window shows
  tarvik-cli --tasks                     print the stored task list
  tarvik-cli --list-ftp [--details] URL  list an FTP folder (--details: size, date, <DIR>)
  tarvik-cli --cookies URL               print the cookies stored for a URL

Options:
  -o, --output FILE          local file (one URL only)
  -d, --dir DIR              output folder (default: the current folder)
  -n, --threads N            connections per download, 1 to 10 (default 5)
  -j, --max-started N        downloads running at once, 0 for no limit (default 5)
      --batch-size BYTES     read block size, also the smallest segment (default 65536)
      --timeout SEC          time-out of each network operation (default 5)
      --try-count N          attempts per segment (default 5)
      --reconnect-after SEC  pause before a new attempt (default 5)
      --user U               user name for the server
      --password P           password for the server
      --password-file F      read the password from the first line of F
      --http-proxy HOST:PORT proxy for HTTP and HTTPS
      --ftp-proxy HOST:PORT  proxy for FTP
      --proxy-bypass LIST    comma-separated hosts that bypass the proxies
      --proxy-user U         proxy user name
      --proxy-password P     proxy password
      --passive-ftp          use passive FTP
      --no-compression       do not ask for compressed content
      --ignore-cert LIST     certificate checks to skip: name,date,authority,revocation,usage
      --on-exists ACTION     replace, rename, skip or stop when the local file exists
      --min-size BYTES       refuse smaller resources (0: no limit)
      --max-size BYTES       refuse larger resources (0: no limit)
  -q, --quiet                no progress, only errors
  -h, --help                 this text
      --version              the program's version

Exit status: 0 when every download succeeded, 1 when any did not (or on Ctrl+C), 2 for a
usage error.
)";
}

std::string CliVersionText() {
  return std::string(kProgramName) + " " TARVIK_VERSION "\n";
}

}  // namespace tarvik
