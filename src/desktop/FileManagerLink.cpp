#include "desktop/FileManagerLink.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace tarvik {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
// A file manager started by the bus for this call may take a moment; one that does not answer
// by then is taken as none.
constexpr int kCallTimeoutMs = 5000;

}  // namespace

TFileManagerLink::TFileManagerLink(QDBusConnection ABus, TOpenFolder AOpenFolder)
    : FBus(std::move(ABus)), FOpenFolder(std::move(AOpenFolder)) {}

TShowItemResult TFileManagerLink::ShowItem(const QString& AFileName) const {
  if (QFileInfo(AFileName).exists() && SelectInFileManager(AFileName))
    return TShowItemResult::FileSelected;
  const QString folder = QFileInfo(AFileName).absolutePath();
  if (QFileInfo(folder).isDir() && FOpenFolder && FOpenFolder(folder))
    return TShowItemResult::FolderOpened;
  return TShowItemResult::NotShown;
}

bool TFileManagerLink::SelectInFileManager(const QString& AFileName) const {
  if (!FBus.isConnected() || !FBus.interface()) return false;
  // A service the bus can start counts as well: the file manager need not be running.
  if (!FBus.interface()->isServiceRegistered(kService).value() &&
      !FBus.interface()->activatableServiceNames().value().contains(kService))
    return false;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(QFileInfo(AFileName).absoluteFilePath()).toString()}
       << QString();
  return FBus.call(call, QDBus::Block, kCallTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

}  // namespace tarvik
