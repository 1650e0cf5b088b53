// URL parser and local file naming.
//
// Every URL the system handles is split by TksUrlParser through the Internet layer's URL
// cracking and rebuilt from its parts into one normalized absolute form; TksUrlCorrector derives
// a local file name from a URL and puts a local file's name into a URL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internet/ksWinInetUrl.h"
#include "platform/Classes.h"

namespace tarvik {

// The scheme of a URL; the values are the Internet layer's scheme numbers.
enum TksUrlType { utUnknown, utFTP, utGOPHER, utHTTP, utHTTPS, utFILE, utNEWS, utMAILTO };

// Called with the cracked parts before they are copied out; the handler may change them.
using TksOnUrlParsing = std::function<void(TObject* Sender, URL_COMPONENTS& URLComponents)>;

class TksUrlParser : public TObject {
 public:
  // Parses AFullUrl and returns the normalized absolute URL, or an empty text when it cannot be
  // parsed (the thread's last error then tells why). A URL without a scheme is taken as HTTP.
  // The user name and password written in the URL are decoded ("wonder%20land" is "wonder
  // land"); ones a handler of OnUrlParsing puts in instead are kept as given.
  std::string Parse(const std::string& AFullUrl);
  // Copies the parsed parts, not the event.
  virtual void Assign(const TksUrlParser& Source);

  const std::string& Host() const { return FHost; }
  const std::string& UserName() const { return FUserName; }
  const std::string& Password() const { return FPassword; }
  const std::string& Urlpath() const { return FUrlpath; }
  // The path with its percent-escapes decoded: the name a server that is not asked by URL (an
  // FTP server) knows the file by.
  std::string DecodedUrlpath() const;
  const std::string& Extra() const { return FExtra; }
  int32_t Port() const { return FPort; }
  TksUrlType UrlType() const { return FUrlType; }
  const std::string& AbsoluteUri() const { return FAbsoluteUri; }
  // The request target for the host: the path with the query, "/" when both are empty, "*"
  // for the host "*". The fragment is left out.
  std::string AbsolutePath() const;

  const TksOnUrlParsing& OnUrlParsing() const { return FOnUrlParsing; }
  void SetOnUrlParsing(TksOnUrlParsing value) { FOnUrlParsing = std::move(value); }

 protected:
  virtual void DoUrlParsing(URL_COMPONENTS& URLComponents);

 private:
  std::string SingleParse(const std::string& url);
  void Reset();

  std::string FUrlpath;
  std::string FUserName;
  std::string FExtra;
  std::string FHost;
  std::string FPassword;
  TksUrlType FUrlType = utUnknown;
  TksOnUrlParsing FOnUrlParsing;
  int32_t FPort = 0;
  std::string FAbsoluteUri;
};

class TksUrlCorrector : public TksUrlParser {
 public:
  // The local file for AFullUrl in ALocalFolder: the folder with a trailing separator and the
  // last segment of the URL's path without its query, percent-escapes decoded, reduced to a
  // plain name inside the folder (PlainFileName); a segment with nothing usable gives the folder
  // alone. An unparsable URL gives ALocalFolder unchanged. Extra() tells afterwards whether the
  // URL carries a query or fragment.
  std::string GetLocalFileByURL(const std::string& AFullUrl, const std::string& ALocalFolder);
  // AFullUrl with the last segment of its path replaced by the name of ALocalFile.
  std::string GetURLByLocalFile(const std::string& AFullUrl, const std::string& ALocalFile);

 protected:
  void DoUrlParsing(URL_COMPONENTS& URLComponents) override;

 private:
  bool FIsByLocalFile = false;
  std::string FLocalFile;
  // The replaced path, which the components record points at while a parse runs.
  std::string FNewPath;
};

// Whether the transfers can fetch the URL: it parses, and its scheme is HTTP, HTTPS or FTP (a
// URL without a scheme is taken as HTTP).
bool HasTransferScheme(const std::string& AUrl);

}  // namespace tarvik
