/*
 * Checks ParseCommandLine, which turns tarvik-cli's argument list into a TCliOptions or into one
 * line of error text. In the valid rows, each argument list must parse, and a lambda then inspects
 * only the fields that row's options touch. In the invalid rows, each argument list must produce
 * one exact message, including the "tarvik-cli: " prefix. Two plain tests cover what a table fits
 * badly: rates with K, M and G units, where a valid and an invalid case share one message, and
 * --password-file, which reads a real file. Any change to a message's wording or to the field an
 * option fills shows up here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "control/ksMultiDownLoader.h"

namespace tarvik {
namespace {

// The argument list holds no program name; every row starts directly with options or URLs.
TCliParseResult Parse(const std::vector<std::string>& AArguments) {
  return ParseCommandLine(AArguments);
}

// Check runs only after Ok() holds, so it may read any field; one lambda per row keeps each check
// to the options that row gives.
struct TValidRow {
  const char* Name;
  std::vector<std::string> Arguments;
  std::function<void(const TCliOptions&)> Check;
};

class CliValidLineTest : public ::testing::TestWithParam<TValidRow> {};

// ASSERT ends the row on a failed parse and prints the error, so Check never inspects options from
// a refused line.
TEST_P(CliValidLineTest, ParsesIntoSettings) {
  const TCliParseResult result = Parse(GetParam().Arguments);
  ASSERT_TRUE(result.Ok()) << result.Error;
  GetParam().Check(result.Options);
}

// Each row needs at least one URL unless its mode takes none, such as --tasks, --browser-setup,
// --version, --help, -i or --enable-rpc; "u" serves as a URL because the parser does not check URL
// syntax here.
const TValidRow kValidRows[] = {
    {"UrlsOnlyDownloadWithDefaults",
     {"http://a/x", "ftp://b/y"},
     [](const TCliOptions& o) {
       // With no mode option given, the mode is download, and the URLs keep their command-line
       // order.
       EXPECT_EQ(o.Mode, TCliMode::cmDownload);
       EXPECT_EQ(o.URLs, (std::vector<std::string>{"http://a/x", "ftp://b/y"}));
       // These fields convert to false, so they stay empty or zero when their option is absent
       // instead of taking a built-in value.
       EXPECT_FALSE(o.ThreadCount || o.TimeOutMs || o.BatchSize || o.OnExists || o.HttpProxy);
       EXPECT_FALSE(o.Quiet || o.PassiveFTP || o.NoCompression);
       // The ignored certificate checks form a bit set, zero when nothing is ignored.
       EXPECT_EQ(o.IgnoredCertificateChecks, 0u);
     }},
    {"LongOptionWithEquals",
     {"--threads=3", "u"},
     [](const TCliOptions& o) { EXPECT_EQ(o.ThreadCount, 3); }},
    {"ShortOptionAttached",
     {"-n10", "u"},
     [](const TCliOptions& o) { EXPECT_EQ(o.ThreadCount, 10); }},
    {"ShortOptionSeparate",
     {"u", "-n", "1"},
     [](const TCliOptions& o) {
       // Options may follow the URL: "-n" takes the separate "1" as its value, so "1" is not added
       // to the URLs.
       EXPECT_EQ(o.ThreadCount, 1);
       EXPECT_EQ(o.URLs, std::vector<std::string>{"u"});
     }},
    {"DoubleDashEndsOptions",
     {"-q", "--", "-n", "--threads"},
     [](const TCliOptions& o) {
       // After "--", "-n" and "--threads" are kept as URLs; "--threads" does not complain that it
       // needs a value.
       EXPECT_TRUE(o.Quiet);
       EXPECT_EQ(o.URLs, (std::vector<std::string>{"-n", "--threads"}));
     }},
    {"SecondsBecomeMilliseconds",
     {"--timeout", "30", "--reconnect-after=2", "u"},
     [](const TCliOptions& o) {
       // Seconds are multiplied by 1000: 30 gives 30000 and 2 gives 2000. The largest accepted,
       // 2147483, gives 2147483000, still under 2147483647; 2147484 would not fit, and the invalid
       // rows refuse it.
       EXPECT_EQ(o.TimeOutMs, 30000);
       EXPECT_EQ(o.ReconnectAfterMs, 2000);
     }},
    {"LargestTimeOutStillFitsMilliseconds",
     {"--timeout", "2147483", "u"},
     [](const TCliOptions& o) { EXPECT_EQ(o.TimeOutMs, 2147483000); }},
    {"CountsAndSizes",
     {"-j", "0", "--batch-size", "65536", "--min-split-size", "0", "--try-count", "1", "--min-size",
      "0", "--max-size", "9223372036854775807", "u"},
     [](const TCliOptions& o) {
       // -j 0 is accepted as "no limit", and zero is allowed for the minimum split and minimum
       // size; 9223372036854775807 is the largest --max-size, and one more is refused in the
       // MaxSizeOverflows row.
       EXPECT_EQ(o.MaxStartedItems, 0);
       EXPECT_EQ(o.BatchSize, 65536);
       EXPECT_EQ(o.MinSegmentSize, 0);
       EXPECT_EQ(o.TryCount, 1);
       EXPECT_EQ(o.MinSize, 0);
       EXPECT_EQ(o.MaxSize, INT64_MAX);
     }},
    {"ProxiesSplitAtTheLastColon",
     {"--http-proxy", "http://proxy.local:3128", "--ftp-proxy=[::1]:2121", "u"},
     [](const TCliOptions& o) {
       ASSERT_TRUE(o.HttpProxy && o.FtpProxy);
       EXPECT_EQ(o.HttpProxy->Server, "http://proxy.local");
       EXPECT_EQ(o.HttpProxy->Port, 3128);
       EXPECT_EQ(o.FtpProxy->Server, "[::1]");
       EXPECT_EQ(o.FtpProxy->Port, 2121);
     }},
    {"ProxyUrlNamesTheProxyOfEverySchemeAndItsCredentials",
     {"--proxy", "SOCKS5h://us%40er:pa%3As:s@[::1]:1080/", "u"},
     [](const TCliOptions& o) {
       // --proxy fills both the HTTP and the FTP proxy with the same server. The scheme is lowered
       // ("SOCKS5h" becomes "socks5h") and stays in Server, and the brackets stay too. The
       // credentials are percent-decoded: "us%40er" becomes "us@er". The password is everything
       // after the user's first colon up to the last "@", so "pa%3As:s" becomes "pa:s:s". A lone
       // trailing "/" is allowed, while a path is refused in ProxyUrlWithPath.
       ASSERT_TRUE(o.HttpProxy && o.FtpProxy);
       EXPECT_EQ(o.HttpProxy->Server, "socks5h://[::1]");
       EXPECT_EQ(o.HttpProxy->Port, 1080);
       EXPECT_EQ(o.FtpProxy->Server, "socks5h://[::1]");
       EXPECT_EQ(o.FtpProxy->Port, 1080);
       EXPECT_EQ(o.ProxyUser, "us@er");
       EXPECT_EQ(o.ProxyPassword, "pa:s:s");
     }},
    {"ProxyUrlWithoutCredentials",
     {"--proxy", "http://proxy.local:3128", "--proxy-user", "pu", "u"},
     [](const TCliOptions& o) {
       // Without credentials in the proxy URL, --proxy-user may be given as well; the password
       // then stays empty.
       ASSERT_TRUE(o.HttpProxy && o.FtpProxy);
       EXPECT_EQ(o.FtpProxy->Server, "http://proxy.local");
       EXPECT_EQ(o.ProxyUser, "pu");
       EXPECT_FALSE(o.ProxyPassword);
     }},
    {"BypassListDropsBlanksAndEmptyEntries",
     {"--proxy-bypass", " a.local, b ,,*.c", "u"},
     [](const TCliOptions& o) {
       // The list is split at commas, blanks around each entry are trimmed, and the empty entry
       // between ",," is dropped.
       EXPECT_EQ(o.ProxyBypass, (std::vector<std::string>{"a.local", "b", "*.c"}));
     }},
    {"CertificateChecksAccumulate",
     {"--ignore-cert", "name,authority", "--ignore-cert=date", "u"},
     [](const TCliOptions& o) {
       // Each --ignore-cert ORs its bits into the set, so a later option adds to the earlier one
       // instead of replacing it.
       EXPECT_EQ(o.IgnoredCertificateChecks, ccName | ccAuthority | ccDate);
     }},
    {"EveryExistsAction",
     {"--on-exists", "rename", "u"},
     [](const TCliOptions& o) { EXPECT_EQ(o.OnExists, TCliExistsAction::eaRename); }},
    {"CredentialsAndFlags",
     {"--user", "bob", "--password", "", "--proxy-user=pu", "--proxy-password=pp", "--passive-ftp",
      "--no-compression", "u"},
     [](const TCliOptions& o) {
       EXPECT_EQ(o.UserName, "bob");
       // An empty --password is accepted, unlike an empty -o or --dir, which the invalid rows
       // refuse.
       EXPECT_EQ(o.Password, "");
       EXPECT_EQ(o.ProxyUser, "pu");
       EXPECT_EQ(o.ProxyPassword, "pp");
       // Flags take no value; "--quiet=yes" is refused in the FlagWithValue row.
       EXPECT_TRUE(o.PassiveFTP && o.NoCompression);
     }},
    {"OutputWithOneUrl",
     {"-o", "out.bin", "-d", "dir", "u"},
     [](const TCliOptions& o) {
       // -o and -d are accepted with a single URL; with two URLs -o is refused.
       EXPECT_EQ(o.OutputFile, "out.bin");
       EXPECT_EQ(o.Directory, "dir");
     }},
    {"QueueTakesOutput",
     {"--queue", "--output=a", "u"},
     [](const TCliOptions& o) { EXPECT_EQ(o.Mode, TCliMode::cmQueue); }},
    {"TasksWithoutUrls",
     {"--tasks"},
     [](const TCliOptions& o) { EXPECT_EQ(o.Mode, TCliMode::cmTasks); }},
    {"BrowserSetup",
     {"--browser-setup"},
     [](const TCliOptions& o) {
       // Without --remove, --browser-setup sets up rather than removes.
       EXPECT_EQ(o.Mode, TCliMode::cmBrowserSetup);
       EXPECT_FALSE(o.RemoveBrowserSetup);
     }},
    {"BrowserSetupRemove",
     {"--remove", "--browser-setup"},
     [](const TCliOptions& o) {
       // --remove counts even when it comes before --browser-setup; on its own it is refused.
       EXPECT_EQ(o.Mode, TCliMode::cmBrowserSetup);
       EXPECT_TRUE(o.RemoveBrowserSetup);
     }},
    {"SameModeTwice",
     {"--info", "--info", "u"},
     [](const TCliOptions& o) { EXPECT_EQ(o.Mode, TCliMode::cmInfo); }},
    {"HelpIgnoresTheRest",
     {"--help", "--threads=99"},
     [](const TCliOptions& o) { EXPECT_EQ(o.Mode, TCliMode::cmHelp); }},
    {"VersionNeedsNoUrl",
     {"--version"},
     [](const TCliOptions& o) { EXPECT_EQ(o.Mode, TCliMode::cmVersion); }},
    {"ListFtpWithDetails",
     {"--details", "--list-ftp", "ftp://h/d/"},
     [](const TCliOptions& o) {
       // --details is accepted only together with --list-ftp, which needs exactly one URL.
       EXPECT_EQ(o.Mode, TCliMode::cmListFtp);
       EXPECT_TRUE(o.Details);
       EXPECT_EQ(o.URLs, std::vector<std::string>{"ftp://h/d/"});
     }},
    {"GrabWithDepthAndOptions",
     {"--grab", "http://h/", "--depth", "0", "--grab-options", "images, browsable,replace"},
     [](const TCliOptions& o) {
       // A depth of 0 is accepted; the blank after the comma in "images, browsable" is trimmed.
       EXPECT_EQ(o.Mode, TCliMode::cmGrab);
       EXPECT_EQ(o.GrabDepth, 0);
       EXPECT_EQ(o.GrabOptions, GrabOptionBit(gaGrabImages) | GrabOptionBit(gaMakeBrowsable) |
                                    GrabOptionBit(gaReplaceExisting));
     }},
    {"GrabOptionsWithoutAKindKeepTheDefaultKind",
     {"--grab", "http://h/", "--depth", "1", "--grab-options", "browsable,frames"},
     [](const TCliOptions& o) {
       // With no kind among the options, the expected value is the GrabOptions of a freshly built
       // TksMultiDownLoader with browsable and frames added. When "images" is given, as in the row
       // above, the default kind is replaced instead.
       EXPECT_EQ(o.GrabOptions, TksMultiDownLoader(nullptr).GrabOptions() |
                                    GrabOptionBit(gaMakeBrowsable) | GrabOptionBit(gaGrabFrames));
     }},
    {"CookiesOfOneUrl",
     {"--cookies", "http://h/"},
     [](const TCliOptions& o) {
       // --cookies takes one URL and leaves Details off.
       EXPECT_EQ(o.Mode, TCliMode::cmCookies);
       EXPECT_FALSE(o.Details);
     }},
    {"InputListNeedsNoUrl",
     {"-i", "-"},
     [](const TCliOptions& o) {
       // "-" is kept as the list name, and -i stands in for URLs, so URLs may stay empty.
       EXPECT_EQ(o.InputList, "-");
       EXPECT_TRUE(o.URLs.empty());
     }},
    {"ChecksumIsKeptInLowerCase",
     {"--checksum", "SHA-1=DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "u"},
     [](const TCliOptions& o) {
       // Both the algorithm and the hex digits are lowered before they are stored.
       EXPECT_EQ(o.Checksum, "sha-1=da39a3ee5e6b4b0d3255bfef95601890afd80709");
     }},
    {"MirrorsOfTheOneUrl",
     {"--mirror", "ftp://m1/f", "u", "--mirror=http://m2/f"},
     [](const TCliOptions& o) {
       // --mirror may come before or after the URL, and repeats keep their order; URLs hold only
       // the positional argument.
       EXPECT_EQ(o.URLs, (std::vector<std::string>{"u"}));
       EXPECT_EQ(o.Mirrors, (std::vector<std::string>{"ftp://m1/f", "http://m2/f"}));
     }},
    {"RequestOptions",
     {"--header", "X-One:  1", "--header=Accept: text/plain", "--user-agent", "agent/1.0",
      "--referer", "http://r/", "--ca-file", "/dev/null", "--no-redirect", "--max-redirects", "0",
      "u"},
     [](const TCliOptions& o) {
       // The two blanks after "X-One:" come out as one. Headers keep their order, whether given
       // with a separate value or with "=".
       EXPECT_EQ(o.Headers, (std::vector<std::string>{"X-One: 1", "Accept: text/plain"}));
       EXPECT_EQ(o.UserAgent, "agent/1.0");
       EXPECT_EQ(o.Referer, "http://r/");
       EXPECT_EQ(o.CAFile, "/dev/null");
       EXPECT_TRUE(o.NoRedirect);
       // --no-redirect and --max-redirects 0 are accepted together.
       EXPECT_EQ(o.MaxRedirects, 0);
     }},
    {"FormWithNameFieldsAndOutput",
     {"--form", "u", "--form-name", "login", "--field", "user=joe", "--field=q=a=b", "--field",
      "empty=", "-o", "answer.html"},
     [](const TCliOptions& o) {
       // --form-name is kept as given.
       EXPECT_EQ(o.Mode, TCliMode::cmForm);
       EXPECT_EQ(o.FormName, "login");
       using Field = std::pair<std::string, std::string>;
       // Each field is split at its first "=": "q=a=b" gives the value "a=b", and "empty=" gives
       // an empty value, while a missing name or a missing "=" is refused.
       EXPECT_EQ(o.FormFields, (std::vector<Field>{{"user", "joe"}, {"q", "a=b"}, {"empty", ""}}));
       // -o is allowed with --form and holds the name of the answer file.
       EXPECT_EQ(o.OutputFile, "answer.html");
     }},
    {"OutputDocumentToStandardOutput",
     {"-O", "-", "--summary", "u"},
     [](const TCliOptions& o) {
       // "-O -" sends the data to standard output; it cannot be combined with --print-json,
       // --checksum or --queue.
       EXPECT_TRUE(o.ToStandardOutput());
       EXPECT_TRUE(o.Summary);
     }},
    {"EnableRpcRunsTheDaemonWithAria2Defaults",
     {"--enable-rpc"},
     [](const TCliOptions& o) {
       // --enable-rpc alone selects daemon mode with port 6800, listening only locally, no TLS, no
       // secret and a 2 MiB request limit.
       EXPECT_EQ(o.Mode, TCliMode::cmDaemon);
       EXPECT_EQ(o.Rpc.ListenPort, 6800);
       EXPECT_FALSE(o.Rpc.ListenAll || o.Rpc.Secure || o.Rpc.AllowOriginAll);
       EXPECT_EQ(o.Rpc.Secret, "");
       EXPECT_EQ(o.Rpc.MaxRequestSize, 2 * 1024 * 1024);
     }},
    {"DaemonWithRpcSettings",
     {"--daemon", "--rpc-listen-port", "6801", "--rpc-listen-all", "--rpc-secret", "tok",
      "--rpc-allow-origin-all", "--rpc-max-request-size", "64K", "--rpc-secure",
      "--rpc-certificate", "c.pem", "--rpc-private-key", "k.pem", "-j", "3"},
     [](const TCliOptions& o) {
       EXPECT_EQ(o.Mode, TCliMode::cmDaemon);
       EXPECT_EQ(o.Rpc.ListenPort, 6801);
       EXPECT_TRUE(o.Rpc.ListenAll && o.Rpc.Secure && o.Rpc.AllowOriginAll);
       EXPECT_EQ(o.Rpc.Secret, "tok");
       // "64K" is 64 × 1024 = 65536 bytes.
       EXPECT_EQ(o.Rpc.MaxRequestSize, 65536);
       EXPECT_EQ(o.Rpc.CertificateFile, "c.pem");
       EXPECT_EQ(o.Rpc.PrivateKeyFile, "k.pem");
       // -j still sets the started-item limit in daemon mode.
       EXPECT_EQ(o.MaxStartedItems, 3);
     }},
};

// Rates take K, M or G for powers of 1024, in either case; anything else around the digits, or
// a rate beyond 64 bits, is refused.
TEST(CliSpeedTest, RatesWithUnitsAreBytesASecond) {
  // "2M" is 2 << 20 = 2097152. "8589934591G" is (2^33 − 1) × 2^30 = 2^63 − 2^30, the largest
  // whole-G rate under 2^63. "8589934592G" would be exactly 2^63, so it is refused below.
  const std::pair<const char*, int64_t> valid[] = {
      {"0", 0},
      {"1024", 1024},
      {"500K", 500 * 1024},
      {"2M", 2 << 20},
      {"2m", 2 << 20},
      {"1G", int64_t{1} << 30},
      {"8589934591G", int64_t{8589934591} << 30},
  };
  // Each text goes to both rate options in one line, so both must parse to the same rate.
  for (const auto& [text, rate] : valid) {
    SCOPED_TRACE(text);
    const TCliParseResult result = Parse({"--max-speed", text, "--max-item-speed", text, "u"});
    ASSERT_TRUE(result.Ok()) << result.Error;
    EXPECT_EQ(result.Options.MaxSpeed, rate);
    EXPECT_EQ(result.Options.MaxItemSpeed, rate);
  }
  // Refused: an empty text, a unit alone, two letters, a sign, a fraction, a blank inside, an
  // unknown unit, G beyond 64 bits, and 20 digits beyond int64.
  for (const char* text : {"", "K", "2KB", "2MK", "-1", "+1", "1.5M", "2 M", "2T", "8589934592G",
                           "99999999999999999999"}) {
    SCOPED_TRACE(text);
    // Only --max-item-speed is checked here; the message adds "(0: no limit)".
    EXPECT_EQ(Parse({"--max-item-speed", text, "u"}).Error,
              "tarvik-cli: invalid value \"" + std::string(text) +
                  "\" for --max-item-speed: expected a whole number of bytes a second, with K, M "
                  "or G (0: no limit)");
  }
}

// Each instance is named after its row's Name.
INSTANTIATE_TEST_SUITE_P(Rows, CliValidLineTest, ::testing::ValuesIn(kValidRows),
                         [](const auto& info) { return std::string(info.param.Name); });

struct TInvalidRow {
  const char* Name;
  std::vector<std::string> Arguments;
  // The whole error line expected, compared exactly.
  const char* Message;
};

class CliInvalidLineTest : public ::testing::TestWithParam<TInvalidRow> {};

// Only Error is compared; the options of a refused parse are not looked at.
TEST_P(CliInvalidLineTest, RefusedWithOneLine) {
  const TCliParseResult result = Parse(GetParam().Arguments);
  EXPECT_EQ(result.Error, GetParam().Message);
}

// In refusals between two modes, or between --proxy and another proxy option, the option met later
// is named first: "--info" then "--delete" gives "--delete cannot be combined with --info".
// UnreadableCaFile and UnreadablePasswordFile show that those files are opened while parsing, and
// the system's error text ends the message. In "-qn5" the rest after -q counts as its value, so -q
// is refused.
const TInvalidRow kInvalidRows[] = {
    {"ThreadsBelowRange",
     {"-n", "0", "u"},
     "tarvik-cli: invalid value \"0\" for -n: expected a whole number from 1 to 10"},
    {"ThreadsAboveRange",
     {"--threads=11", "u"},
     "tarvik-cli: invalid value \"11\" for --threads: expected a whole number from 1 to 10"},
    {"ThreadsWithUnit",
     {"--threads", "5x", "u"},
     "tarvik-cli: invalid value \"5x\" for --threads: expected a whole number from 1 to 10"},
    {"ThreadsWithSign",
     {"--threads", "+5", "u"},
     "tarvik-cli: invalid value \"+5\" for --threads: expected a whole number from 1 to 10"},
    {"ThreadsWithBlank",
     {"--threads", " 5", "u"},
     "tarvik-cli: invalid value \" 5\" for --threads: expected a whole number from 1 to 10"},
    {"TimeOutZero",
     {"--timeout", "0", "u"},
     "tarvik-cli: invalid value \"0\" for --timeout: expected a whole number of seconds from 1 "
     "to 2147483"},
    {"TimeOutOverflowsMilliseconds",
     {"--timeout", "2147484", "u"},
     "tarvik-cli: invalid value \"2147484\" for --timeout: expected a whole number of seconds "
     "from 1 to 2147483"},
    {"ReconnectAfterNegative",
     {"--reconnect-after", "-1", "u"},
     "tarvik-cli: invalid value \"-1\" for --reconnect-after: expected a whole number of seconds "
     "from 1 to 2147483"},
    {"BatchSizeZero",
     {"--batch-size", "0", "u"},
     "tarvik-cli: invalid value \"0\" for --batch-size: expected a whole number of bytes from 1 "
     "to 67108864"},
    {"BatchSizeTooLarge",
     {"--batch-size", "67108865", "u"},
     "tarvik-cli: invalid value \"67108865\" for --batch-size: expected a whole number of bytes "
     "from 1 to 67108864"},
    {"MaxStartedNegative",
     {"-j", "-1", "u"},
     "tarvik-cli: invalid value \"-1\" for -j: expected a whole number from 0 to 2147483647 "
     "(0: no limit)"},
    {"TryCountZero",
     {"--try-count=0", "u"},
     "tarvik-cli: invalid value \"0\" for --try-count: expected a whole number from 1 to "
     "2147483647"},
    {"MaxSizeOverflows",
     {"--max-size", "9223372036854775808", "u"},
     "tarvik-cli: invalid value \"9223372036854775808\" for --max-size: expected a whole number "
     "of bytes from 0 to 9223372036854775807 (0: no limit)"},
    {"ProxyWithoutPort",
     {"--http-proxy", "proxy", "u"},
     "tarvik-cli: invalid value \"proxy\" for --http-proxy: expected HOST:PORT with a port from 1 "
     "to 65535"},
    {"ProxyWithoutHost",
     {"--http-proxy", ":80", "u"},
     "tarvik-cli: invalid value \":80\" for --http-proxy: expected HOST:PORT with a port from 1 "
     "to 65535"},
    {"ProxyPortZero",
     {"--ftp-proxy", "p:0", "u"},
     "tarvik-cli: invalid value \"p:0\" for --ftp-proxy: expected HOST:PORT with a port from 1 to "
     "65535"},
    {"ProxyPortTooLarge",
     {"--ftp-proxy=p:65536", "u"},
     "tarvik-cli: invalid value \"p:65536\" for --ftp-proxy: expected HOST:PORT with a port from "
     "1 to 65535"},
    {"ProxyUrlOfAnotherScheme",
     {"--proxy", "ftp://p:21", "u"},
     "tarvik-cli: invalid value \"ftp://p:21\" for --proxy: expected "
     "SCHEME://[USER:PASSWORD@]HOST:PORT with SCHEME http, socks4, socks4a, socks5 or socks5h "
     "and a port from 1 to 65535"},
    {"ProxyUrlWithoutScheme",
     {"--proxy", "p:1080", "u"},
     "tarvik-cli: invalid value \"p:1080\" for --proxy: expected "
     "SCHEME://[USER:PASSWORD@]HOST:PORT with SCHEME http, socks4, socks4a, socks5 or socks5h "
     "and a port from 1 to 65535"},
    {"ProxyUrlWithBrokenEscape",
     {"--proxy", "socks5://u:%zz@p:1080", "u"},
     "tarvik-cli: invalid value \"socks5://u:%zz@p:1080\" for --proxy: expected "
     "SCHEME://[USER:PASSWORD@]HOST:PORT with SCHEME http, socks4, socks4a, socks5 or socks5h "
     "and a port from 1 to 65535"},
    {"ProxyUrlWithPath",
     {"--proxy", "http://p:3128/x", "u"},
     "tarvik-cli: invalid value \"http://p:3128/x\" for --proxy: expected "
     "SCHEME://[USER:PASSWORD@]HOST:PORT with SCHEME http, socks4, socks4a, socks5 or socks5h "
     "and a port from 1 to 65535"},
    {"ProxyForEverySchemeAndForOne",
     {"--proxy", "socks5://p:1080", "--http-proxy", "q:3128", "u"},
     "tarvik-cli: --http-proxy cannot be combined with --proxy"},
    {"ProxyForOneSchemeAndForEvery",
     {"--ftp-proxy", "q:21", "--proxy", "socks5://p:1080", "u"},
     "tarvik-cli: --proxy cannot be combined with --ftp-proxy"},
    {"ProxyCredentialsFromTwoPlaces",
     {"--proxy-password", "x", "--proxy", "socks5://u:p@p:1080", "u"},
     "tarvik-cli: --proxy cannot be combined with --proxy-password"},
    {"ProxyCredentialsFromTwoPlacesTheOtherWay",
     {"--proxy", "socks5://u:p@p:1080", "--proxy-user", "v", "u"},
     "tarvik-cli: --proxy-user cannot be combined with --proxy"},
    {"UnknownCertificateCheck",
     {"--ignore-cert", "name,bogus", "u"},
     "tarvik-cli: invalid value \"name,bogus\" for --ignore-cert: expected a comma-separated list "
     "of name, date, authority, revocation, usage"},
    {"EmptyCertificateList",
     {"--ignore-cert=", "u"},
     "tarvik-cli: invalid value \"\" for --ignore-cert: expected a comma-separated list of name, "
     "date, authority, revocation, usage"},
    {"UnknownExistsAction",
     {"--on-exists", "overwrite", "u"},
     "tarvik-cli: invalid value \"overwrite\" for --on-exists: expected one of replace, rename, "
     "skip, stop"},
    {"EmptyOutput", {"-o", "", "u"}, "tarvik-cli: invalid value \"\" for -o: expected a file name"},
    {"EmptyFolder",
     {"--dir=", "u"},
     "tarvik-cli: invalid value \"\" for --dir: expected a folder name"},
    {"UnknownLongOption", {"--bogus", "u"}, "tarvik-cli: unknown option --bogus (see --help)"},
    {"UnknownLongOptionWithValue",
     {"--bogus=1", "u"},
     "tarvik-cli: unknown option --bogus (see --help)"},
    {"UnknownShortOption", {"-x", "u"}, "tarvik-cli: unknown option -x (see --help)"},
    {"MissingValue", {"u", "--threads"}, "tarvik-cli: --threads needs a value"},
    {"FlagWithValue", {"--quiet=yes", "u"}, "tarvik-cli: --quiet takes no value"},
    {"ShortFlagWithValue", {"-qn5", "u"}, "tarvik-cli: -q takes no value"},
    {"NoUrl", {"-n", "3"}, "tarvik-cli: no URL given (see --help)"},
    {"InfoWithoutUrl", {"--info"}, "tarvik-cli: no URL given (see --help)"},
    {"TasksWithUrl", {"--tasks", "u"}, "tarvik-cli: --tasks takes no URL"},
    {"ListFtpWithTwoUrls",
     {"--list-ftp", "u", "v"},
     "tarvik-cli: --list-ftp needs exactly one URL, got 2"},
    {"CookiesWithoutUrl", {"--cookies"}, "tarvik-cli: no URL given (see --help)"},
    {"DetailsWithoutListing", {"--details", "u"}, "tarvik-cli: --details needs --list-ftp"},
    {"GrabWithoutDepth", {"--grab", "u"}, "tarvik-cli: --grab needs --depth N"},
    {"DepthWithoutGrab", {"--depth", "2", "u"}, "tarvik-cli: --depth needs --grab"},
    {"GrabWithTwoUrls",
     {"--grab", "--depth", "1", "u", "v"},
     "tarvik-cli: --grab needs exactly one URL, got 2"},
    {"UnknownGrabOption",
     {"--grab", "--depth", "1", "--grab-options", "images,css", "u"},
     "tarvik-cli: invalid value \"images,css\" for --grab-options: expected a comma-separated "
     "list of all, images, data, av, browsable, frames, replace"},
    {"NegativeDepth",
     {"--grab", "--depth", "-1", "u"},
     "tarvik-cli: invalid value \"-1\" for --depth: expected a whole number from 0 to "
     "2147483647"},
    {"ListFtpWithInputList",
     {"--list-ftp", "-i", "-"},
     "tarvik-cli: -i cannot be combined with --list-ftp"},
    {"TwoModes",
     {"--info", "--delete", "u"},
     "tarvik-cli: --delete cannot be combined with --info"},
    {"BrowserSetupWithURL", {"--browser-setup", "u"}, "tarvik-cli: --browser-setup takes no URL"},
    {"RemoveWithoutBrowserSetup", {"--remove", "u"}, "tarvik-cli: --remove needs --browser-setup"},
    {"BrowserSetupWithDownloadMode",
     {"--info", "--browser-setup"},
     "tarvik-cli: --browser-setup cannot be combined with --info"},
    {"OutputWithTwoUrls", {"-o", "f", "u", "v"}, "tarvik-cli: -o needs exactly one URL, got 2"},
    {"OutputWithInfo",
     {"--info", "--output", "f", "u"},
     "tarvik-cli: --output cannot be combined with --info"},
    {"PasswordFromTwoPlaces",
     {"--password", "p", "--password-file", "/dev/null", "u"},
     "tarvik-cli: --password-file cannot be combined with --password"},
    {"HeaderWithLineFeed",
     {"--header", "X-A: 1\nX-B: 2", "u"},
     "tarvik-cli: invalid value \"X-A: 1\nX-B: 2\" for --header: expected \"Name: value\" on "
     "one line"},
    {"HeaderWithCarriageReturn",
     {"--header", "X-A: 1\r", "u"},
     "tarvik-cli: invalid value \"X-A: 1\r\" for --header: expected \"Name: value\" on one line"},
    {"HeaderWithoutColon",
     {"--header", "X-A 1", "u"},
     "tarvik-cli: invalid value \"X-A 1\" for --header: expected \"Name: value\" on one line"},
    {"HeaderNameWithBlank",
     {"--header", "X A: 1", "u"},
     "tarvik-cli: invalid value \"X A: 1\" for --header: expected \"Name: value\" on one line"},
    {"UserAgentWithLineFeed",
     {"--user-agent", "a\nb", "u"},
     "tarvik-cli: invalid value \"a\nb\" for --user-agent: expected a text on one line"},
    {"MaxRedirectsAboveRange",
     {"--max-redirects", "101", "u"},
     "tarvik-cli: invalid value \"101\" for --max-redirects: expected a whole number from 0 to "
     "100"},
    {"ChecksumOfUnknownAlgorithm",
     {"--checksum", "sha-512=00", "u"},
     "tarvik-cli: invalid value \"sha-512=00\" for --checksum: expected ALGO=HEX with ALGO one of "
     "sha-256, sha-1, md5 and a digest of its length"},
    {"ChecksumTooShort",
     {"--checksum", "md5=d41d8cd98f00b204e9800998ecf8427", "u"},
     "tarvik-cli: invalid value \"md5=d41d8cd98f00b204e9800998ecf8427\" for --checksum: expected "
     "ALGO=HEX with ALGO one of sha-256, sha-1, md5 and a digest of its length"},
    {"ChecksumWithTwoUrls",
     {"--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e", "u", "v"},
     "tarvik-cli: --checksum needs exactly one URL, got 2"},
    {"MirrorWithTwoUrls",
     {"--mirror", "http://m/f", "u", "v"},
     "tarvik-cli: --mirror needs exactly one URL, got 2"},
    {"MirrorWithInputList",
     {"--mirror", "http://m/f", "-i", "list"},
     "tarvik-cli: --mirror cannot be combined with -i"},
    {"OutputWithInputList",
     {"-o", "f", "-i", "list", "u"},
     "tarvik-cli: -o cannot be combined with -i"},
    {"StandardOutputWithJson",
     {"-O", "-", "--print-json", "u"},
     "tarvik-cli: -O - cannot be combined with --print-json"},
    {"StandardOutputWithChecksum",
     {"-O", "-", "--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e", "u"},
     "tarvik-cli: -O - cannot be combined with --checksum: the data is in no file to check"},
    {"StandardOutputWithQueue",
     {"--queue", "-O", "-", "u"},
     "tarvik-cli: -O - cannot be combined with --queue"},
    {"FieldWithoutValue",
     {"--form", "--field", "user", "u"},
     "tarvik-cli: --field needs NAME=VALUE, got \"user\""},
    {"FieldWithoutName",
     {"--form", "--field", "=x", "u"},
     "tarvik-cli: --field needs NAME=VALUE, got \"=x\""},
    {"FieldWithoutForm", {"--field", "a=b", "u"}, "tarvik-cli: --field needs --form"},
    {"FormNameWithoutForm", {"--form-name", "f", "u"}, "tarvik-cli: --form-name needs --form"},
    {"FormWithTwoUrls", {"--form", "u", "v"}, "tarvik-cli: --form needs exactly one URL, got 2"},
    {"FormWithCaFile",
     {"--form", "--ca-file", "/dev/null", "u"},
     "tarvik-cli: --ca-file cannot be combined with --form"},
    {"FormWithChecksum",
     {"--form", "--checksum", "md5=d41d8cd98f00b204e9800998ecf8427e", "u"},
     "tarvik-cli: --checksum cannot be combined with --form"},
    {"RpcOptionWithoutDaemon",
     {"--rpc-secret", "x", "u"},
     "tarvik-cli: --rpc-secret needs --daemon"},
    {"DaemonWithUrl",
     {"--daemon", "u"},
     "tarvik-cli: --daemon takes no URL: add downloads through the JSON-RPC interface"},
    {"DaemonWithOtherMode",
     {"--daemon", "--info"},
     "tarvik-cli: --info cannot be combined with --daemon"},
    {"SecureWithoutKey",
     {"--daemon", "--rpc-secure", "--rpc-certificate", "c.pem"},
     "tarvik-cli: --rpc-secure needs --rpc-certificate and --rpc-private-key"},
    {"RpcPortBelowRange",
     {"--daemon", "--rpc-listen-port", "80"},
     "tarvik-cli: invalid value \"80\" for --rpc-listen-port: expected a whole number from 1024 to "
     "65535"},
    {"EmptyRpcRequestSize",
     {"--daemon", "--rpc-max-request-size", "0"},
     "tarvik-cli: invalid value \"0\" for --rpc-max-request-size: expected a whole number of "
     "bytes from 1, with K, M or G"},
    {"UnreadableCaFile",
     {"--ca-file", "/nonexistent/ca.pem", "u"},
     "tarvik-cli: cannot read --ca-file \"/nonexistent/ca.pem\": No such file or directory"},
    {"UnreadablePasswordFile",
     {"--password-file", "/nonexistent/tarvik-password", "u"},
     "tarvik-cli: cannot read --password-file \"/nonexistent/tarvik-password\": No such file or "
     "directory"},
};

// Each instance is named after its row, as in Rows/CliInvalidLineTest.RefusedWithOneLine/TwoModes.
INSTANTIATE_TEST_SUITE_P(Rows, CliInvalidLineTest, ::testing::ValuesIn(kInvalidRows),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(CliPasswordFileTest, TakesTheFirstLineWithoutItsLineBreak) {
  // The process id in the name keeps concurrent runs of this test from writing to the same file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("tarvik-cli-password-" + std::to_string(getpid()));
  // The first line ends in "\r\n", and the parser must strip both characters while keeping the
  // inner blank; the second line must be ignored.
  std::ofstream(file, std::ios::binary) << "s3cret word\r\nsecond line\n";
  const TCliParseResult result = Parse({"--password-file", file.string(), "u"});
  // The file is removed before the ASSERT, so a failed parse does not leave it behind in the
  // temporary folder.
  std::filesystem::remove(file);
  ASSERT_TRUE(result.Ok()) << result.Error;
  EXPECT_EQ(result.Options.Password, "s3cret word");
}

}  // namespace
}  // namespace tarvik
