// The control's services that need no item: the cookies of the Internet layer's store, and the
// listing of an FTP directory. Both run on the calling thread and block it.
#include <vector>

#include "control/ksMultiDC.h"
#include "internet/ksConnection.h"
#include "internet/ksWinInetCookies.h"
#include "internet/ksWinInetErrors.h"
#include "util/ksWUtils.h"

namespace tarvik {

namespace {

// The port of an FTP server whose URL names none, and of a directory given by a URL of
// another scheme, whose port belongs to that scheme.
constexpr int32_t kDefaultFtpPort = 21;

// The longest name a listing entry keeps, in characters.
constexpr size_t kMaxListedNameLength = 260;

// The store answers with "name=value; name2=value2". A value may hold a blank, so only the
// separator "; " ends a pair.
void AddCookiePairs(const std::string& ACookies, TStrings& AList) {
  AList.BeginUpdate();
  size_t start = 0;
  while (start < ACookies.size()) {
    const size_t semicolon = ACookies.find(';', start);
    const size_t end = semicolon == std::string::npos ? ACookies.size() : semicolon;
    AList.Add(ACookies.substr(start, end - start));
    start = end;
    if (start < ACookies.size() && ACookies[start] == ';') ++start;
    if (start < ACookies.size() && ACookies[start] == ' ') ++start;
  }
  AList.EndUpdate();
}

int32_t FtpPortOf(const TksUrlParser& AParser) {
  return AParser.UrlType() == utFTP ? AParser.Port() : kDefaultFtpPort;
}

TksFtpFileInfo FileInfoOf(const WIN32_FIND_DATA& AEntry) {
  TksFtpFileInfo info;
  info.SetFileName(
      AEntry.cFileName.substr(0, Utf8PrefixForUtf16Units(AEntry.cFileName, kMaxListedNameLength)));
  info.SetSize(static_cast<int64_t>((static_cast<uint64_t>(AEntry.nFileSizeHigh) << 32) |
                                    AEntry.nFileSizeLow));
  info.SetIsDirectory((AEntry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  info.SetModifiedDate(FileTimeToLocalDateTime(FileTimeTicks(AEntry.ftLastWriteTime)));
  return info;
}

std::string ListingLine(const WIN32_FIND_DATA& AEntry, bool ADetails) {
  return ADetails ? FileInfoOf(AEntry).Build(lsMsDos) : AEntry.cFileName;
}

}  // namespace

void TksCustomInternetControl::SetCookie(const std::string& AURL, const std::string& AName,
                                         const std::string& AValue) {
  if (!InternetSetCookie(AURL.c_str(), AName.c_str(), AValue.c_str()))
    throw EksInternetError::CreateByLastError();
}

void TksCustomInternetControl::GetAllCookies(const std::string& AURL, TStrings& AList) {
  uint32_t size = 0;
  if (!InternetGetCookie(AURL.c_str(), nullptr, nullptr, &size))
    throw EksInternetError::CreateByLastError();
  std::vector<char> buffer(size);
  if (!InternetGetCookie(AURL.c_str(), nullptr, buffer.data(), &size))
    throw EksInternetError::CreateByLastError();
  AddCookiePairs(std::string(buffer.data(), size), AList);
}

std::string TksCustomInternetControl::GetCookie(const std::string& AURL, const std::string& AName) {
  TStringList cookies;
  GetAllCookies(AURL, cookies);
  return cookies.Values(AName);
}

// The listing uses the server the URL names, with its port, and the transfer mode every other
// FTP request of the control uses. The first search of an empty directory fails like a missing
// one (ERROR_NO_MORE_FILES), and callers are told so rather than given an empty list.
void TksCustomInternetControl::GetFtpDirList(const std::string& ADir, const std::string& AUser,
                                             const std::string& APassword, TStrings& AList,
                                             bool ADetails) {
  AList.Clear();
  TksUrlParser parser;
  if (parser.Parse(ADir).empty()) return;

  TksInternetConnection connection(nullptr);
  const std::string proxy = ProxyForUrlType(utFTP, HttpProxySettings(), FtpProxySettings());
  TksInternetOpenAction open(
      &connection, InternetAgent(),
      proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY, proxy,
      ProxyBypassText(ProxyBypass()), INTERNET_FLAG_NO_CACHE_WRITE);
  open.FireAction(INFINITE);
  if (!SetSocksProxyCredentials(open.hResource(), FtpProxySettings().Server(),
                                FtpProxySettings().UserName(), FtpProxySettings().Password()))
    throw EksInternetError::CreateByLastError();

  TksConnectAction connect(&connection, open.hResource(), parser.Host(), FtpPortOf(parser),
                           AUser.empty() ? parser.UserName() : AUser,
                           APassword.empty() ? parser.Password() : APassword, INTERNET_SERVICE_FTP,
                           PassiveFTPMode() ? INTERNET_FLAG_PASSIVE : 0);
  connect.FireAction(TimeOut());

  TksFtpFindFirstFileAction find(&connection, open.hResource(), connect.hResource(),
                                 parser.DecodedUrlpath(), INTERNET_FLAG_RELOAD);
  if (!find.FireAction(TimeOut(), true)) throw EksInternetError(find.ErrorText(), find.ErrorCode());
  AList.BeginUpdate();
  WIN32_FIND_DATA entry = find.lpFindFileData();
  do {
    AList.Add(ListingLine(entry, ADetails));
  } while (InternetFindNextFile(find.hResource(), &entry));
  AList.EndUpdate();
}

}  // namespace tarvik
