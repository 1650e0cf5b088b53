/*
 * Checks aria2-style per-download options from a JSON object and writes them onto a download item.
 * Each option is read through TextOption, which accepts only strings, and every refusal goes
 * through RefuseOption as an ETaskError naming the option, so the first bad option ends the call.
 * ApplyTaskOptions sets the local file first, then connections, headers, referer, checksum and
 * credentials, and ends with ApplyRunningTaskOptions, which holds the one setting that may change
 * during a run. ParseSpeedOption and FallbackFileName also serve the task list for the global
 * speed limit and for URLs that name no file.
 */
#include "service/ServiceTaskOptions.h"

#include <QJsonArray>
#include <algorithm>
#include <cctype>
#include <climits>

#include "content/ksDigest.h"
#include "service/ServiceTasks.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// aria2 takes from 1 to 16 connections for one download; the component runs at most 10 threads
// for one item, and a client asking for more gets those 10.
constexpr int64_t kMaxConnections = 16;
// Applied after validation: "split" of 16 is accepted but becomes 10 threads.
constexpr int64_t kMaxItemThreads = 10;

[[noreturn]] void RefuseOption(const std::string& AOption, const std::string& AReason) {
  throw ETaskError("Invalid option '" + AOption + "': " + AReason);
}

// An absent option and an empty string both give an empty result; callers that must tell them
// apart check Has first.
std::string TextOption(const QJsonObject& AOptions, const std::string& AName) {
  const QJsonValue value = AOptions.value(QString::fromStdString(AName));
  if (value.isUndefined()) return {};
  if (!value.isString()) RefuseOption(AName, "expected a string");
  return value.toString().toStdString();
}

int64_t WholeNumberOption(const QJsonObject& AOptions, const std::string& AName, int64_t AMin,
                          int64_t AMax) {
  const std::string text = TextOption(AOptions, AName);
  int64_t value = 0;
  // The range check follows the parse, so "20" for split, with a maximum of 16, is refused with
  // the range in the message.
  if (!TryParseDigits(text, value) || value < AMin || value > AMax)
    RefuseOption(AName, Format("expected a whole number from %lld to %lld",
                               static_cast<long long>(AMin), static_cast<long long>(AMax)));
  return value;
}

// The header lines: one string or an array of strings, each "Name: value".
std::vector<std::string> HeaderLines(const QJsonObject& AOptions) {
  const QJsonValue value = AOptions.value("header");
  std::vector<std::string> lines;
  if (value.isUndefined()) return lines;
  // A single value is wrapped in an array, so one string and a list of strings go through the same
  // checks.
  const QJsonArray array = value.isArray() ? value.toArray() : QJsonArray{value};
  for (const QJsonValue& line : array) {
    if (!line.isString()) RefuseOption("header", "expected a string or an array of strings");
    const std::string text = line.toString().toStdString();
    // A line without a colon is refused, and so is any CR or LF, so one value cannot turn into
    // several header lines.
    if (text.find(':') == std::string::npos || text.find_first_of("\r\n") != std::string::npos)
      RefuseOption("header", "expected \"Name: value\", got \"" + text + "\"");
    lines.push_back(text);
  }
  return lines;
}

bool Has(const QJsonObject& AOptions, const char* AName) {
  return AOptions.contains(QLatin1String(AName));
}

// "out" names a file in "dir": a relative path that stays inside it.
std::string CheckedOutName(const QJsonObject& AOptions) {
  const std::string out = TextOption(AOptions, "out");
  if (out.empty()) return out;
  // Only whole ".." segments and a leading slash are refused: "/etc/x", "..", "../x", "a/../b" and
  // "a/.." fail, while "a..b" passes.
  if (out.front() == '/' || out == ".." || out.starts_with("../") ||
      out.find("/../") != std::string::npos || out.ends_with("/.."))
    RefuseOption("out", "a file name inside dir is expected");
  return out;
}

std::string NameOf(const std::string& AFile) {
  const size_t slash = AFile.rfind('/');
  // The text after the last slash: "a/b.iso" gives "b.iso", "a/" gives an empty string, and a name
  // without a slash is returned whole.
  return slash == std::string::npos ? AFile : AFile.substr(slash + 1);
}

void ApplyLocalFile(TksDownLoadItem& AItem, const QJsonObject& AOptions,
                    const std::string& ADefaultFolder) {
  std::string folder = TextOption(AOptions, "dir");
  if (folder.empty()) folder = ADefaultFolder;
  // A relative dir is placed under the default folder: default "/dl" with dir "music" gives
  // "/dl/music".
  if (!folder.empty() && folder.front() != '/') folder = ADefaultFolder + "/" + folder;
  // The trailing delimiter lets the folder and the name be joined by plain concatenation.
  folder = EnsureTrailingPathDelimiter(folder);
  const std::string out = CheckedOutName(AOptions);
  // Without "out" the component's own name from the URL stays; a URL that names no file leaves
  // the folder alone, and the server's name or the fallback name fills it in later.
  const std::string name = out.empty() ? NameOf(AItem.LocalFile()) : out;
  AItem.SetLocalFile(folder + name);
}

int32_t ConnectionCount(const QJsonObject& AOptions) {
  int64_t count = 0;
  if (Has(AOptions, "split")) count = WholeNumberOption(AOptions, "split", 1, kMaxConnections);
  if (Has(AOptions, "max-connection-per-server")) {
    const int64_t perServer =
        WholeNumberOption(AOptions, "max-connection-per-server", 1, kMaxConnections);
    // With both options the smaller wins: split 8 and max-connection-per-server 4 give 4. With
    // neither the result is 0.
    count = count == 0 ? perServer : std::min(count, perServer);
  }
  // The result stays in int32_t range because it never exceeds kMaxItemThreads.
  return static_cast<int32_t>(std::min(count, kMaxItemThreads));
}

}  // namespace

int64_t ParseSpeedOption(const std::string& AOption, const QJsonValue& AValue) {
  if (!AValue.isString()) RefuseOption(AOption, "expected a string");
  std::string digits = AValue.toString().toStdString();
  int shift = 0;
  if (!digits.empty()) {
    const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(digits.back())));
    if (unit == 'K') shift = 10;
    // The unit letter is case-insensitive: "2M" and "2m" both become 2 << 20 = 2097152.
    if (unit == 'M') shift = 20;
    if (shift > 0) digits.pop_back();
  }
  int64_t value = 0;
  // Checking against INT64_MAX shifted right before shifting left refuses any value whose shifted
  // result would not fit in int64_t.
  if (!TryParseDigits(digits, value) || value > (INT64_MAX >> shift))
    RefuseOption(AOption, "expected bytes a second, with K or M (0: no limit)");
  return value << shift;
}

void ApplyRunningTaskOptions(TksDownLoadItem& AItem, const QJsonObject& AOptions) {
  if (Has(AOptions, "max-download-limit"))
    AItem.SetMaxSpeed(ParseSpeedOption("max-download-limit", AOptions.value("max-download-limit")));
}

void ApplyTaskOptions(TksDownLoadItem& AItem, const QJsonObject& AOptions,
                      const std::string& ADefaultFolder) {
  ApplyLocalFile(AItem, AOptions, ADefaultFolder);
  // A count of 0 means neither option was given, and the item's thread count stays as it was.
  if (const int32_t connections = ConnectionCount(AOptions)) AItem.SetThreadCount(connections);
  TStringList headers;
  for (const std::string& line : HeaderLines(AOptions)) headers.Add(line);
  // The component has no agent per item; a header line of the item's own takes its place.
  if (const std::string agent = TextOption(AOptions, "user-agent"); !agent.empty())
    headers.Add("User-Agent: " + agent);
  // The header list is set on every call, to an empty list when neither header nor user-agent is
  // given.
  AItem.SetRequestHeaders(headers);
  AItem.SetReferer(TextOption(AOptions, "referer"));
  if (Has(AOptions, "checksum")) {
    const std::optional<TksChecksum> checksum = ParseChecksum(TextOption(AOptions, "checksum"));
    if (!checksum)
      RefuseOption("checksum", "expected TYPE=DIGEST with TYPE one of " + ChecksumAlgorithmNames());
    // The item gets the text of the parsed checksum rather than the client's string.
    AItem.SetChecksum(checksum->Text());
  }
  // Has is used here rather than an emptiness test, so an explicit empty string sets an empty user
  // name or password.
  if (Has(AOptions, "http-user")) AItem.SetUserName(TextOption(AOptions, "http-user"));
  if (Has(AOptions, "http-passwd")) AItem.SetPassword(TextOption(AOptions, "http-passwd"));
  // An empty all-proxy is accepted; only a non-empty one is refused.
  if (!TextOption(AOptions, "all-proxy").empty())
    RefuseOption("all-proxy",
                 "the proxy is a setting of the whole service here: change it with "
                 "aria2.changeGlobalOption");
  ApplyRunningTaskOptions(AItem, AOptions);
}

std::string FallbackFileName(const std::string& AURL) {
  std::string path = AURL.substr(0, AURL.find_first_of("?#"));
  const size_t scheme = path.find("://");
  const size_t pathStart = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  path = pathStart == std::string::npos ? std::string() : path.substr(pathStart);
  const std::string name = NameOf(path);
  return name.empty() || name == "." || name == ".." ? "index.html" : name;
}

}  // namespace tarvik
