/*
 * Turns the parsed command-line options into settings of the multi-downloader, of each download
 * item and of the socket HTTP client, and decides which local file each download writes. Most
 * options are applied only when given, so the other settings keep the component's values; the
 * block size always gets a value, kCliBatchSize by default. ApplyItemSettings may leave an item
 * with no file, or with only a folder. TCliDownLoader::CanProcessItem then gives such an item
 * FallbackLocalFile just before its data phase. Through FTakenFiles, it also moves a later item
 * off a file that an earlier item of the run already writes.
 */
#include "cli/CliSettings.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "internet/ksUriUtils.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// The name FallbackLocalFile uses when the URL yields no file name.
constexpr const char* kDefaultFileName = "index.html";

// The bits of TCliCertificateCheck and the item's flags, in the same order.
constexpr struct {
  TCliCertificateCheck Check;
  TksCertificateVerifyFlag Flag;
} kCertificateChecks[] = {{ccName, cfIgnoreCommonNameInvalid},
                          {ccDate, cfIgnoreDateInvalid},
                          {ccAuthority, cfIgnoreUnknownAuthority},
                          {ccRevocation, cfIgnoreRevocation},
                          {ccUsage, cfIgnoreWrongUsage}};

// Folds the check bits the user asked to ignore into the item's flag set, one table row per bit;
// bits with no row are dropped. Example: ccName | ccDate gives {cfIgnoreCommonNameInvalid,
// cfIgnoreDateInvalid}, and 0 gives an empty set.
TksCertificateVerifyFlags CertificateFlagsOf(uint32_t AChecks) {
  TksCertificateVerifyFlags flags;
  for (const auto& check : kCertificateChecks) {
    if (AChecks & check.Check) flags.Include(check.Flag);
  }
  return flags;
}

// Resolves a relative name against AFolder and normalizes it, so ("/d", "../x.bin") gives
// "/x.bin". An absolute name is returned exactly as given, without normalizing.
std::string InFolder(const std::string& AFolder, const std::string& AFileName) {
  const std::filesystem::path file(AFileName);
  if (file.is_absolute()) return AFileName;
  return (std::filesystem::path(AFolder) / file).lexically_normal().string();
}

// "socks5h://host" and the like: the firewall type, and whether the proxy resolves the names.
void ApplySocksProxy(TksHttp& AHttp, const TCliProxy& AProxy, const TCliOptions& AOptions) {
  // Only the scheme is read from the lower-cased copy; the host below is cut from the original
  // text, so its case is kept.
  const std::string server = LowerCase(AProxy.Server);
  const size_t separator = server.find("://");
  const std::string scheme = server.substr(0, separator);
  TksFirewallSettings firewall;
  firewall.SetFirewallType(scheme.starts_with("socks5") ? ftSocks5 : ftSocks4);
  firewall.SetNeedResolveIP(scheme == "socks4a" || scheme == "socks5h");
  // separator + 3 skips the "://" itself.
  firewall.SetServer(AProxy.Server.substr(separator + 3));
  firewall.SetPort(AProxy.Port);
  // Absent credentials are set as empty strings, replacing whatever the firewall object would have
  // held.
  firewall.SetUserName(AOptions.ProxyUser.value_or(""));
  firewall.SetPassword(AOptions.ProxyPassword.value_or(""));
  // The firewall settings are built whole and handed over in one call, unlike the HTTP proxy
  // below, which is edited in place.
  AHttp.SetFirewallSettings(firewall);
}

void ApplyHttpProxy(TksHttp& AHttp, const TCliProxy& AProxy, const TCliOptions& AOptions) {
  std::string server = AProxy.Server;
  if (LowerCase(server).starts_with("http://")) server.erase(0, 7);
  TksHttpProxySettings& proxy = AHttp.ProxySettings();
  proxy.SetServer(server);
  proxy.SetPort(AProxy.Port);
  proxy.SetUserName(AOptions.ProxyUser.value_or(""));
  proxy.SetPassword(AOptions.ProxyPassword.value_or(""));
}

}  // namespace

// An empty -d means the current folder. Either way the path is made absolute and normalized, so
// "dl/../out" started from /home/u becomes "/home/u/out".
std::string OutputFolder(const TCliOptions& AOptions) {
  const std::filesystem::path folder = AOptions.Directory.empty()
                                           ? std::filesystem::current_path()
                                           : std::filesystem::absolute(AOptions.Directory);
  return folder.lexically_normal().string();
}

void ApplyDownLoaderSettings(TksMultiDownLoader& ADownLoader, const TCliOptions& AOptions) {
  if (AOptions.MaxStartedItems) ADownLoader.SetMaxStartedItems(*AOptions.MaxStartedItems);
  // The block size is set even when not given, replacing the component's default with
  // kCliBatchSize.
  ADownLoader.SetBatchSize(AOptions.BatchSize.value_or(kCliBatchSize));
  if (AOptions.MinSegmentSize) ADownLoader.SetMinSegmentSize(*AOptions.MinSegmentSize);
  if (AOptions.TimeOutMs) ADownLoader.SetTimeOut(*AOptions.TimeOutMs);
  if (AOptions.MaxTimeSeconds) ADownLoader.SetMaxTime(*AOptions.MaxTimeSeconds);
  if (AOptions.TryCount) ADownLoader.SetTryCount(*AOptions.TryCount);
  if (AOptions.ReconnectAfterMs) ADownLoader.SetReconnectAfter(*AOptions.ReconnectAfterMs);
  if (AOptions.MinSize) ADownLoader.SetMinResourceSize(*AOptions.MinSize);
  if (AOptions.MaxSize) ADownLoader.SetMaxResourceSize(*AOptions.MaxSize);

  // The credentials below go to the HTTP proxy settings even when no HTTP proxy server was given.
  TksHttpProxySettings& httpProxy = ADownLoader.HttpProxySettings();
  if (AOptions.HttpProxy) {
    httpProxy.SetServer(AOptions.HttpProxy->Server);
    httpProxy.SetPort(AOptions.HttpProxy->Port);
  }
  // The FTP settings keep them too: a SOCKS proxy for FTP asks for them.
  TksFtpProxySettings& ftpProxy = ADownLoader.FtpProxySettings();
  if (AOptions.ProxyUser) {
    httpProxy.SetUserName(*AOptions.ProxyUser);
    ftpProxy.SetUserName(*AOptions.ProxyUser);
  }
  if (AOptions.ProxyPassword) {
    httpProxy.SetPassword(*AOptions.ProxyPassword);
    ftpProxy.SetPassword(*AOptions.ProxyPassword);
  }
  if (AOptions.FtpProxy) {
    ftpProxy.SetServer(AOptions.FtpProxy->Server);
    ftpProxy.SetPort(AOptions.FtpProxy->Port);
  }
  // The bypass list is replaced only when the option is present; a present but empty list still
  // replaces it with an empty one.
  if (AOptions.ProxyBypass) {
    TStringList bypass;
    for (const std::string& host : *AOptions.ProxyBypass) bypass.Add(host);
    ADownLoader.SetProxyBypass(bypass);
  }
  // This only turns passive mode on; without the option the component's own mode stays.
  if (AOptions.PassiveFTP) ADownLoader.SetPassiveFTPMode(true);
  if (AOptions.UserAgent) ADownLoader.SetInternetAgent(*AOptions.UserAgent);
  if (!AOptions.CAFile.empty()) ADownLoader.SetCAFile(AOptions.CAFile);
  if (AOptions.NoRedirect) ADownLoader.SetFollowRedirects(false);
  if (AOptions.MaxRedirects) ADownLoader.SetMaxRedirects(*AOptions.MaxRedirects);
  if (AOptions.NoDowngrade) ADownLoader.SetNoDowngrade(true);
  if (AOptions.MaxSpeed) ADownLoader.SetMaxSpeed(*AOptions.MaxSpeed);
}

// Creates one target per URL, all sharing the same -o, checksum and mirror list; members not
// listed keep their defaults. With one -o and several URLs every item names the same file, and
// CanProcessItem later moves the later ones to free names.
std::vector<TCliTarget> CommandLineTargets(const TCliOptions& AOptions) {
  std::vector<TCliTarget> targets;
  for (const std::string& url : AOptions.URLs)
    targets.push_back(
        TCliTarget{url, AOptions.OutputFile, {}, AOptions.Checksum, AOptions.Mirrors});
  return targets;
}

void ApplyItemSettings(TksDownLoadItem& AItem, const TCliOptions& AOptions,
                       const TCliTarget& ATarget, const std::string& AFolder) {
  // Example: AFolder "/d" and target folder "sub" give "/d/sub"; an absolute target folder is
  // taken as it is.
  const std::string folder =
      ATarget.Directory.empty() ? AFolder : InFolder(AFolder, ATarget.Directory);
  AItem.SetURL(ATarget.URL);
  if (AOptions.UserName) AItem.SetUserName(*AOptions.UserName);
  if (AOptions.Password) AItem.SetPassword(*AOptions.Password);
  if (AOptions.ThreadCount) AItem.SetThreadCount(*AOptions.ThreadCount);
  if (AOptions.MaxItemSpeed) AItem.SetMaxSpeed(*AOptions.MaxItemSpeed);
  if (AOptions.NoCompression) AItem.SetAllowCompression(false);
  AItem.SetCertificateFlags(CertificateFlagsOf(AOptions.IgnoredCertificateChecks));
  for (const std::string& line : AOptions.Headers) AItem.RequestHeaders().Add(line);
  // Referer and checksum are set even when empty, unlike the optional settings above.
  AItem.SetReferer(AOptions.Referer);
  AItem.SetChecksum(ATarget.Checksum);
  for (const std::string& mirror : ATarget.Mirrors) AItem.Mirrors().Add(mirror);
  AItem.SetPieceHashes(ATarget.Pieces);
  // "-" means standard output. This branch comes after the thread count and compression settings
  // above, so its single connection and lack of compression win over any option.
  if (ATarget.OutputFile == "-") {
    AItem.SetLocalFile(std::string());
    AItem.SetThreadCount(1);
    AItem.SetAllowCompression(false);
  } else if (!ATarget.OutputFile.empty()) {
    // An explicit output name goes into the target's folder: "a.bin" with folder "/d/sub" gives
    // "/d/sub/a.bin". An absolute name is kept unchanged.
    AItem.SetLocalFile(InFolder(folder, ATarget.OutputFile));
  } else if (AItem.LocalFile().empty() || AItem.LocalFile().ends_with('/')) {
    // The URL names no file: the target's own folder alone, so that the name found later (the
    // server's, or the fallback) goes into it; without one, the run's folder.
    AItem.SetLocalFile(ATarget.Directory.empty() ? std::string()
                                                 : EnsureTrailingPathDelimiter(folder));
  } else {
    // Otherwise the item already holds a file name after SetURL, and CombineFolderAndFileName
    // places it in the folder.
    AItem.SetLocalFile(CombineFolderAndFileName(AItem.LocalFile(), folder));
  }
}

// Asks the URL corrector for the file the URL maps to in AFolder. When that yields nothing, a
// folder, or AFolder itself, the result is "index.html" there, so "/d" becomes "/d/index.html".
std::string FallbackLocalFile(const std::string& AURL, const std::string& AFolder) {
  TksUrlCorrector corrector;
  const std::string file = corrector.GetLocalFileByURL(AURL, AFolder);
  if (file.empty() || file.ends_with('/') || file == AFolder) {
    return EnsureTrailingPathDelimiter(AFolder) + kDefaultFileName;
  }
  return file;
}

void ApplyHttpClientSettings(TksHttp& AHttp, const TCliOptions& AOptions) {
  if (AOptions.UserName) AHttp.SetUserName(*AOptions.UserName);
  if (AOptions.Password) AHttp.SetPassword(*AOptions.Password);
  if (AOptions.TimeOutMs) AHttp.SetTimeOut(*AOptions.TimeOutMs);
  AHttp.SetBatchSize(AOptions.BatchSize.value_or(kCliBatchSize));
  // MaxSpeed counts bytes per second while the client counts bits: 1,000,000 becomes 8,000,000,
  // but 300,000,000 would be 2,400,000,000, so it is clamped to INT32_MAX. Zero or a negative
  // value leaves the client's rate untouched.
  if (AOptions.MaxSpeed && *AOptions.MaxSpeed > 0) {
    AHttp.SetBitsPerSec(static_cast<int>(std::min<int64_t>(*AOptions.MaxSpeed * 8, INT32_MAX)));
  }
  if (AOptions.UserAgent) AHttp.SetUserAgent(*AOptions.UserAgent);
  // The client's own limit of 0 means none; here, as for downloads, it means no redirect.
  const int32_t maxRedirects = AOptions.MaxRedirects.value_or(ksDefaultMaxRedirects);
  if (AOptions.NoRedirect || maxRedirects == 0) AHttp.SetAllowRedirects(false);
  // The limit is passed even when redirects are off, and it is ksDefaultMaxRedirects when not
  // given.
  AHttp.SetMaxRedirects(maxRedirects);
  if (AOptions.NoCompression) AHttp.SetAllowCompression(false);
  AHttp.SetCertificateFlags(CertificateFlagsOf(AOptions.IgnoredCertificateChecks));
  // Without a proxy option, the client's proxy and firewall settings stay as they were.
  if (!AOptions.HttpProxy) return;
  if (IsSocksProxyServer(AOptions.HttpProxy->Server))
    ApplySocksProxy(AHttp, *AOptions.HttpProxy, AOptions);
  else
    ApplyHttpProxy(AHttp, *AOptions.HttpProxy, AOptions);
}

// Resolves against the same output folder as downloads, so -o "ans.html" with -d /d gives
// "/d/ans.html".
std::string FormAnswerFile(const TCliOptions& AOptions, const std::string& AUrl) {
  const std::string folder = OutputFolder(AOptions);
  if (!AOptions.OutputFile.empty()) return InFolder(folder, AOptions.OutputFile);
  return FallbackLocalFile(AUrl, folder);
}

// The question comes again when the item commits; by then the file is the item's own.
bool TCliDownLoader::CanProcessItem(TksInternetItem* Item) {
  // The cast assumes every item this downloader processes is a download item.
  auto* item = static_cast<TksDownLoadItem*>(Item);
  // On the commit pass the name was settled on the earlier pass, so none of the renaming below
  // runs again.
  if (item->IsCommit()) return TksMultiDownLoader::CanProcessItem(Item);
  // A local file that is only a folder (or nothing: the run's folder) gets the fallback name in
  // that folder. An item whose data goes to a stream of the program's own needs no file.
  const std::string file = item->LocalFile();
  // An empty file falls back into the downloader's LocalFolder(), while a trailing "/" keeps the
  // folder the item already names. Items that write to a DataStream are left without a file.
  if ((file.empty() || file.ends_with('/')) && !item->DataStream()) {
    item->RenameLocalFile(FallbackLocalFile(item->URL(), file.empty() ? LocalFolder() : file));
  }
  // Runs before the base check, so the base class sees the final name.
  MoveOffTakenFile(*item);
  if (!TksMultiDownLoader::CanProcessItem(Item)) return false;
  // The file is registered only once the base class accepts the item. emplace leaves an existing
  // entry alone, so the first item stays the owner.
  if (!item->LocalFile().empty()) FTakenFiles.emplace(item->LocalFile(), item);
  // The data-phase callback comes last, after the name is final.
  if (FOnDataPhase) FOnDataPhase(*item);
  return true;
}

void TCliDownLoader::MoveOffTakenFile(TksDownLoadItem& AItem) {
  const std::string file = AItem.LocalFile();
  const auto taken = FTakenFiles.find(file);
  // Nothing to do for an item with no file, a file nobody holds, or a file this same item already
  // holds when asked again.
  if (file.empty() || taken == FTakenFiles.end() || taken->second == &AItem) return;
  // The item gets a free name, and the callback receives the name it could not have.
  AItem.RenameLocalFile(FreeLocalFileName(file, &AItem));
  if (FOnFileTaken) FOnFileTaken(AItem, file);
}

}  // namespace tarvik
