/*
 * While enabled, each clipboard change is passed through WatchedURL and emitted as URLCopied
 * unless it equals the URL last offered. Enabling records the current text as already offered.
 */
#include "app/ClipboardWatcher.h"

#include <QClipboard>
#include <QUrl>

namespace tarvik {

TClipboardWatcher::TClipboardWatcher(QClipboard& AClipboard, QObject* AParent)
    : QObject(AParent), FClipboard(AClipboard) {
  connect(&FClipboard, &QClipboard::dataChanged, this, &TClipboardWatcher::ClipboardChanged);
}

void TClipboardWatcher::SetEnabled(bool AEnabled) {
  FEnabled = AEnabled;
  // What was on the clipboard before the watch began is not news.
  FLastOffered = AEnabled ? WatchedURL(FClipboard.text()) : QString();
}

void TClipboardWatcher::SetWatchedTypes(const QStringList& ATypes) {
  FTypes.clear();
  // Types are trimmed and lower-cased here, and WatchedURL lower-cases the extension, so "ISO"
  // matches "file.iso".
  for (const QString& type : ATypes) FTypes << type.trimmed().toLower();
}

QString TClipboardWatcher::WatchedURL(const QString& AText) const {
  const QString text = AText.trimmed();
  // Text with a line break is never taken as a URL, so a copied list is ignored.
  if (text.isEmpty() || text.contains(QLatin1Char('\n'))) return {};
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
       scheme != QLatin1String("ftp")))
    return {};
  const QString name = url.fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // Rejects names without an extension, and names like ".zip" whose only dot comes first.
  if (dot <= 0) return {};
  return FTypes.contains(name.mid(dot + 1).toLower()) ? text : QString();
}

void TClipboardWatcher::ClipboardChanged() {
  if (!FEnabled) return;
  const QString url = WatchedURL(FClipboard.text());
  if (url.isEmpty() || url == FLastOffered) return;
  FLastOffered = url;
  emit URLCopied(url);
}

}  // namespace tarvik
