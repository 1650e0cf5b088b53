// The icon in the desktop's tray: the overall progress in its tool tip and a menu to show the
// window, start or stop every task, add the URL on the clipboard, or end the program. Without a
// tray on the desktop the icon is never shown and the window behaves as without it.
#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace tarvik {

class TTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit TTrayIcon(QObject* AParent = nullptr);
  ~TTrayIcon() override;

  static bool IsTrayAvailable();
  // Shows the icon when the desktop has a tray.
  void Show();
  void SetToolTip(const QString& AText);
  QString ToolTip() const;
  QMenu& Menu() const { return *FMenu; }

 signals:
  void ShowRequested();
  void StartAllRequested();
  void StopAllRequested();
  void AddFromClipboardRequested();
  void ExitRequested();

 private:
  QAction* AddAction(const char* AName, const QString& AText, void (TTrayIcon::*ASignal)());

  // The menu belongs to no window: the tray shows it while the window is hidden.
  QMenu* FMenu;
  QSystemTrayIcon* FIcon;
};

}  // namespace tarvik
