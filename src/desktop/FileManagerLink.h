// Shows a file in the desktop's file manager with the file selected, through the file manager's
// D-Bus interface (org.freedesktop.FileManager1, which Nautilus, Dolphin, Nemo, Caja and Thunar
// answer); without one, opens the folder another way (the window hands xdg-open).
#pragma once

#include <QDBusConnection>
#include <QString>
#include <functional>

namespace tarvik {

enum class TShowItemResult { FileSelected, FolderOpened, NotShown };

class TFileManagerLink {
 public:
  // Opens a folder some other way; true when a program took it.
  using TOpenFolder = std::function<bool(const QString& AFolder)>;

  TFileManagerLink(QDBusConnection ABus, TOpenFolder AOpenFolder);

  TShowItemResult ShowItem(const QString& AFileName) const;

 private:
  bool SelectInFileManager(const QString& AFileName) const;

  QDBusConnection FBus;
  TOpenFolder FOpenFolder;
};

}  // namespace tarvik
