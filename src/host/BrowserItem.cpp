/*
 * Checks a browser's JSON message field by field and writes the checked request back out.
 * ParseBrowserRequest bounds the size, reads the type and the item list, then runs ReadItem on
 * each item. ReadItem applies the kFieldRules table (name, target member, length limit, whether
 * required) and then the URL checks. BrowserRequestToJson walks the same table, so the names
 * written are exactly those read, and a request it writes parses back to the same items.
 */
#include "host/BrowserItem.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace tarvik {

namespace {

// Longer than any address or header a browser sends, short enough that a list of the most links
// stays within one message.
constexpr qsizetype kMaxURLLength = 8192;
constexpr qsizetype kMaxFileNameLength = 255;
constexpr qsizetype kMaxUserAgentLength = 1024;
constexpr qsizetype kMaxCookiesLength = 64 * 1024;

// One row per text field: the JSON key, a pointer to the TBrowserItem member it fills, its longest
// length in UTF-16 units as QString counts them, and whether an item without it is refused.
struct TFieldRule {
  const char* Name;
  QString TBrowserItem::*Field;
  qsizetype MaxLength;
  bool Required;
};

// Only url is required; rows are checked in this order, so the first broken field is the one named
// in the error.
constexpr TFieldRule kFieldRules[] = {
    {"url", &TBrowserItem::URL, kMaxURLLength, true},
    {"finalUrl", &TBrowserItem::FinalURL, kMaxURLLength, false},
    {"fileName", &TBrowserItem::FileName, kMaxFileNameLength, false},
    {"referrer", &TBrowserItem::Referer, kMaxURLLength, false},
    {"userAgent", &TBrowserItem::UserAgent, kMaxUserAgentLength, false},
    {"cookies", &TBrowserItem::Cookies, kMaxCookiesLength, false},
};

// A value that becomes part of a request head must not be able to end its line.
bool HasControlCharacter(const QString& AText) {
  // Refuses the C0 controls, CR, LF and tab among them, and DEL; every other character passes.
  for (const QChar c : AText)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  return false;
}

// Stricter than a download URL: a referrer may only be http or https, never ftp.
bool IsWebPageURL(const QString& AURL) {
  const QUrl url(AURL, QUrl::StrictMode);
  const QString scheme = url.scheme();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The browser's suggestion may carry a folder ("sub/dir/name.zip" on some sites) or a name that
// means a folder; only the last part is a file name, and "." or ".." is none.
QString BareFileName(const QString& AName) {
  // "sub/dir/name.zip" gives "name.zip", "a\b.txt" gives "b.txt", and "dir/" gives an empty name,
  // as ".." does.
  const QString name = AName.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
  if (name == QLatin1String(".") || name == QLatin1String("..")) return {};
  return name;
}

bool ReadItem(const QJsonValue& AValue, TBrowserItem& AItem, QString& AError) {
  if (!AValue.isObject()) {
    AError = QStringLiteral("an item is not an object");
    return false;
  }
  const QJsonObject object = AValue.toObject();
  for (const TFieldRule& rule : kFieldRules) {
    const QJsonValue value = object.value(QLatin1String(rule.Name));
    // A JSON null counts as absent, so an optional field may be sent as null.
    if (value.isUndefined() || value.isNull()) {
      if (!rule.Required) continue;
      AError = QStringLiteral("an item has no %1").arg(QLatin1String(rule.Name));
      return false;
    }
    if (!value.isString()) {
      AError = QStringLiteral("the %1 of an item is not text").arg(QLatin1String(rule.Name));
      return false;
    }
    const QString text = value.toString();
    if (text.size() > rule.MaxLength || HasControlCharacter(text)) {
      AError = QStringLiteral("the %1 of an item is too long or holds control characters")
                   .arg(QLatin1String(rule.Name));
      return false;
    }
    // Stores through the member pointer, so one loop fills every field of the table.
    AItem.*rule.Field = text;
  }
  // Runs after the loop, once every field has passed its length and character checks; an empty
  // FinalURL means the browser gave none and is allowed.
  if (!IsBrowserDownloadURL(AItem.URL) ||
      (!AItem.FinalURL.isEmpty() && !IsBrowserDownloadURL(AItem.FinalURL))) {
    AError = QStringLiteral("only http, https and ftp addresses can be downloaded");
    return false;
  }
  if (!AItem.Referer.isEmpty() && !IsWebPageURL(AItem.Referer)) {
    AError = QStringLiteral("the referrer of an item is not a web page");
    return false;
  }
  // Reduced last, after the control-character check; an empty result leaves the name out of
  // BrowserRequestToJson's output.
  AItem.FileName = BareFileName(AItem.FileName);
  return true;
}

// Any other value, a missing or non-string one included, gives nullopt.
std::optional<TBrowserRequestKind> RequestKind(const QJsonValue& AValue) {
  if (AValue == QLatin1String("download")) return TBrowserRequestKind::brDownload;
  if (AValue == QLatin1String("links")) return TBrowserRequestKind::brChooseLinks;
  return std::nullopt;
}

}  // namespace

bool IsBrowserDownloadURL(const QString& AURL) {
  const QUrl url(AURL, QUrl::StrictMode);
  const QString scheme = url.scheme();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
          scheme == QLatin1String("ftp"));
}

std::optional<TBrowserRequest> ParseBrowserRequest(const QByteArray& AJson, QString& AError) {
  // Checked before parsing, the same limit the native messaging reader puts on a frame.
  if (AJson.size() > kMaxBrowserMessageSize) {
    AError = QStringLiteral("the message is larger than 1 MiB");
    return std::nullopt;
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(AJson, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
    AError = QStringLiteral("the message is not a JSON object");
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  TBrowserRequest request;
  const std::optional<TBrowserRequestKind> kind = RequestKind(object.value(QLatin1String("type")));
  if (!kind) {
    AError = QStringLiteral("the message's type is neither download nor links");
    return std::nullopt;
  }
  request.Kind = *kind;
  const QJsonValue items = object.value(QLatin1String("items"));
  // An empty list is refused as well as a missing one.
  if (!items.isArray() || items.toArray().isEmpty()) {
    AError = QStringLiteral("the message has no items");
    return std::nullopt;
  }
  if (items.toArray().size() > kMaxBrowserItems) {
    AError = QStringLiteral("the message has more than %1 items").arg(kMaxBrowserItems);
    return std::nullopt;
  }
  for (const QJsonValue& value : items.toArray()) {
    TBrowserItem item;
    if (!ReadItem(value, item, AError)) return std::nullopt;
    request.Items.append(item);
  }
  return request;
}

QByteArray BrowserRequestToJson(const TBrowserRequest& ARequest) {
  QJsonArray items;
  for (const TBrowserItem& item : ARequest.Items) {
    QJsonObject object;
    for (const TFieldRule& rule : kFieldRules)
      if (!(item.*rule.Field).isEmpty()) object.insert(QLatin1String(rule.Name), item.*rule.Field);
    items.append(object);
  }
  QJsonObject request;
  request.insert(QStringLiteral("type"), ARequest.Kind == TBrowserRequestKind::brChooseLinks
                                             ? QStringLiteral("links")
                                             : QStringLiteral("download"));
  request.insert(QStringLiteral("items"), items);
  return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

}  // namespace tarvik
