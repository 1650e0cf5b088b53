// What a browser hands over for downloading, as the browser extension, the native messaging host
// and the window exchange it: one message of JSON that each side checks with the same rules, so
// a page's text can never reach a request line or a file path unchecked.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace tarvik {

// One download the browser started or the user picked from a page.
struct TBrowserItem {
  QString URL;
  // Where the browser's own request ended after its redirects; empty when it did not say.
  QString FinalURL;
  // The name the browser suggested, reduced to a bare file name.
  QString FileName;
  QString Referer;
  QString UserAgent;
  // The browser's cookies for the URL, as one Cookie field value ("a=1; b=2"). Secret: it is
  // never logged and never stored.
  QString Cookies;

  // The URL the download asks for: the one the browser resolved when it gave one.
  const QString& DownloadURL() const { return FinalURL.isEmpty() ? URL : FinalURL; }
};

enum class TBrowserRequestKind {
  brDownload,     // start the items (or only list them, as the user chose)
  brChooseLinks,  // show the items for the user to choose which to download
};

struct TBrowserRequest {
  TBrowserRequestKind Kind = TBrowserRequestKind::brDownload;
  QList<TBrowserItem> Items;
};

// Bounds of one message: a native messaging host gets at most this much from the browser, and
// the window takes nothing larger from the host either.
inline constexpr qsizetype kMaxBrowserMessageSize = 1024 * 1024;
// More links than any page a person picks from.
inline constexpr qsizetype kMaxBrowserItems = 5000;

// Reads and checks a request; nullopt with the reason in AError when it breaks a rule. The
// reason names the field and the rule, never the value, since a value may be a secret.
std::optional<TBrowserRequest> ParseBrowserRequest(const QByteArray& AJson, QString& AError);
QByteArray BrowserRequestToJson(const TBrowserRequest& ARequest);

// True for the schemes a download may use: http, https and ftp, with a host.
bool IsBrowserDownloadURL(const QString& AURL);

}  // namespace tarvik
