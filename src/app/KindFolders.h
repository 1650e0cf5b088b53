// Folders by kind: a download whose name ends in one of a kind's extensions goes into that
// kind's folder under the output folder (Video, Music, Archives, Documents, Programs), any other
// into Other. Off by default; the extension lists are the user's to change.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace tarvik {

struct TKindFolder {
  QString Name;
  // Lower case, without the dot.
  QStringList Extensions;
};

class TKindFolders {
 public:
  TKindFolders();

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  const QList<TKindFolder>& Kinds() const { return FKinds; }
  // Takes a list as the user typed it: words separated by spaces, commas or semicolons, with or
  // without a leading dot or "*.".
  void SetExtensions(const QString& AKind, const QString& AText);
  QString ExtensionsText(const QString& AKind) const;

  // The folder of the kind a file name belongs to; "Other" when no list has its extension.
  QString KindOf(const QString& AFileName) const;
  // The file's place when it sits right in AFolder: AFolder/<kind>/<name>. A file elsewhere
  // was put there on purpose and stays.
  QString PlaceOf(const QString& AFolder, const QString& AFileName) const;

  // Lines "Enabled=0|1" and "<kind>=<extensions>"; unknown lines are passed over, so that a
  // kind not named keeps its default list.
  QByteArray ToText() const;
  static TKindFolders FromText(const QByteArray& AText);

 private:
  bool FEnabled = false;
  QList<TKindFolder> FKinds;
};

inline constexpr const char* kOtherKind = "Other";

}  // namespace tarvik
