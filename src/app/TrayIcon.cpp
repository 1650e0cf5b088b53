/*
 * Builds a tray icon whose menu entries each emit one of the class's request signals, so users of
 * the class connect to signals, not to actions; clicking or double-clicking the icon emits
 * ShowRequested too. The icon stays hidden until Show finds a tray. The menu has no parent and is
 * deleted by the destructor, while the icon is a child of this object.
 */
#include "app/TrayIcon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tarvik {

TTrayIcon::TTrayIcon(QObject* AParent)
    : QObject(AParent), FMenu(new QMenu), FIcon(new QSystemTrayIcon(this)) {
  setObjectName(QStringLiteral("TrayIcon"));
  FMenu->setObjectName(QStringLiteral("TrayMenu"));
  AddAction("actTrayShow", QStringLiteral("Show"), &TTrayIcon::ShowRequested);
  FMenu->addSeparator();
  AddAction("actTrayStartAll", QStringLiteral("Start All"), &TTrayIcon::StartAllRequested);
  AddAction("actTrayStopAll", QStringLiteral("Stop All"), &TTrayIcon::StopAllRequested);
  AddAction("actTrayAddFromClipboard", QStringLiteral("Add URL from Clipboard"),
            &TTrayIcon::AddFromClipboardRequested);
  FMenu->addSeparator();
  AddAction("actTrayExit", QStringLiteral("Exit"), &TTrayIcon::ExitRequested);
  // The application's window icon is read once here; a later change does not reach the tray.
  FIcon->setIcon(QGuiApplication::windowIcon());
  FIcon->setToolTip(QStringLiteral("Tarvik"));
  FIcon->setContextMenu(FMenu);
  // A click on the icon itself brings the window back, as the menu's first entry does.
  connect(FIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AWhy) {
    if (AWhy == QSystemTrayIcon::Trigger || AWhy == QSystemTrayIcon::DoubleClick)
      emit ShowRequested();
  });
}

TTrayIcon::~TTrayIcon() {
  delete FMenu;
}

bool TTrayIcon::IsTrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TTrayIcon::Show() {
  if (IsTrayAvailable()) FIcon->show();
}

void TTrayIcon::SetToolTip(const QString& AText) {
  FIcon->setToolTip(AText);
}

QString TTrayIcon::ToolTip() const {
  return FIcon->toolTip();
}

QAction* TTrayIcon::AddAction(const char* AName, const QString& AText,
                              void (TTrayIcon::*ASignal)()) {
  QAction* action = FMenu->addAction(AText);
  action->setObjectName(QLatin1String(AName));
  // Each action re-emits the signal passed as a member pointer; triggered's checked argument is
  // dropped.
  connect(action, &QAction::triggered, this, ASignal);
  return action;
}

}  // namespace tarvik
