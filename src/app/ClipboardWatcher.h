// Watches the clipboard for a copied URL of a file type the user wants to hear of, and offers
// it once. Off until switched on: what users copy is their own business.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QClipboard;

namespace tarvik {

class TClipboardWatcher : public QObject {
  Q_OBJECT

 public:
  explicit TClipboardWatcher(QClipboard& AClipboard, QObject* AParent = nullptr);

  void SetEnabled(bool AEnabled);
  bool IsEnabled() const { return FEnabled; }
  // Extensions without the dot, in any case ("zip", "ISO").
  void SetWatchedTypes(const QStringList& ATypes);
  // The http, https or ftp URL the text is, when its path ends in a watched type; empty
  // otherwise.
  QString WatchedURL(const QString& AText) const;

 signals:
  void URLCopied(const QString& AURL);

 private:
  void ClipboardChanged();

  QClipboard& FClipboard;
  bool FEnabled = false;
  QStringList FTypes;
  // The last URL offered: the same copy reported again (a second selection, a program that
  // sets the clipboard twice) is not offered twice.
  QString FLastOffered;
};

}  // namespace tarvik
