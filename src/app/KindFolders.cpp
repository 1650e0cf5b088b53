/*
 * Holds an ordered list of kinds, each with normalized extensions, and maps a file name to a kind
 * by its last suffix. KindOf checks kinds in list order, so an extension in two lists goes to the
 * earlier kind. PlaceOf moves only files that sit directly in the given folder. ToText and
 * FromText carry the enabled flag and the lists as lines of text; reading starts from the default
 * lists.
 */
#include "app/KindFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace tarvik {

namespace {

// Example: "*.MP4, .mkv;;mp4" splits into "*.MP4", ".mkv" and "mp4". These become "mp4" and "mkv",
// and the repeated "mp4" is dropped, giving [mp4, mkv].
QStringList Words(const QString& AText) {
  static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
  QStringList words;
  for (QString word : AText.split(separators, Qt::SkipEmptyParts)) {
    if (word.startsWith(QLatin1String("*."))) word.remove(0, 2);
    while (word.startsWith(QLatin1Char('.'))) word.remove(0, 1);
    word = word.toLower();
    if (!word.isEmpty() && !words.contains(word)) words << word;
  }
  return words;
}

}  // namespace

TKindFolders::TKindFolders()
    : FKinds{
          {QStringLiteral("Video"),
           Words(QStringLiteral("mp4 mkv avi mov webm m4v wmv flv mpg mpeg ts 3gp ogv"))},
          {QStringLiteral("Music"),
           Words(QStringLiteral("mp3 flac ogg oga opus m4a aac wav wma mka"))},
          {QStringLiteral("Archives"),
           Words(QStringLiteral("zip rar 7z tar gz tgz bz2 tbz2 xz txz zst lz lzma iso"))},
          {QStringLiteral("Documents"),
           Words(QStringLiteral("pdf doc docx odt rtf txt md epub xls xlsx ods ppt pptx odp csv"))},
          {QStringLiteral("Programs"),
           Words(QStringLiteral("deb rpm appimage flatpak snap run sh bin exe msi apk jar"))},
      } {}

void TKindFolders::SetExtensions(const QString& AKind, const QString& AText) {
  // A name that matches no kind changes nothing, which is how FromText passes over unknown lines.
  for (TKindFolder& kind : FKinds)
    if (kind.Name == AKind) kind.Extensions = Words(AText);
}

QString TKindFolders::ExtensionsText(const QString& AKind) const {
  for (const TKindFolder& kind : FKinds)
    if (kind.Name == AKind) return kind.Extensions.join(QLatin1Char(' '));
  return {};
}

// The last suffix decides, so "backup.tar.gz" is an archive and "movie.mp4.part" is not a video;
// a hidden file such as ".flac" has a name and no suffix.
QString TKindFolders::KindOf(const QString& AFileName) const {
  const QFileInfo file(AFileName);
  // The suffix is lowered, so "Song.MP3" matches "mp3".
  const QString suffix = file.completeBaseName().isEmpty() ? QString() : file.suffix().toLower();
  if (!suffix.isEmpty())
    for (const TKindFolder& kind : FKinds)
      if (kind.Extensions.contains(suffix)) return kind.Name;
  return QLatin1String(kOtherKind);
}

QString TKindFolders::PlaceOf(const QString& AFolder, const QString& AFileName) const {
  const QFileInfo file(AFileName);
  // Example: folder "dl/" and file "dl/a.zip" clean to the same "dl", giving "dl/Archives/a.zip".
  // "dl/x/a.zip" comes back unchanged, as does a name with no file part.
  if (AFolder.isEmpty() || file.fileName().isEmpty() ||
      QDir::cleanPath(file.path()) != QDir::cleanPath(AFolder))
    return AFileName;
  return QDir::cleanPath(AFolder) + QLatin1Char('/') + KindOf(file.fileName()) + QLatin1Char('/') +
         file.fileName();
}

QByteArray TKindFolders::ToText() const {
  QString text = QStringLiteral("Enabled=%1\n").arg(FEnabled ? 1 : 0);
  for (const TKindFolder& kind : FKinds)
    text +=
        kind.Name + QLatin1Char('=') + kind.Extensions.join(QLatin1Char(' ')) + QLatin1Char('\n');
  return text.toUtf8();
}

TKindFolders TKindFolders::FromText(const QByteArray& AText) {
  TKindFolders folders;
  // A line without "=" has itself as name and an empty value. It names a kind only by chance, and
  // that kind then gets an empty list; the empty trailing line matches no kind.
  for (const QString& line : QString::fromUtf8(AText).split(QLatin1Char('\n'))) {
    const QString name = line.section(QLatin1Char('='), 0, 0);
    const QString value = line.section(QLatin1Char('='), 1);
    if (name == QLatin1String("Enabled"))
      folders.FEnabled = value.trimmed() == QLatin1String("1");
    else
      folders.SetExtensions(name, value);
  }
  return folders;
}

}  // namespace tarvik
