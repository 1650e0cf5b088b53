/*
 * Picks either the desktop's own palette or a fixed dark palette, both under the Fusion style.
 * DesktopPalette captures the application palette once, on its first call, so both public
 * functions call it before they change anything. ShouldLookDark tries Qt's style hints first, then
 * the portal, and last compares the lightness of the captured palette.
 */
#include "app/DarkSkin.h"

#include <QApplication>
#include <QDBusConnection>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleHints>

#include "desktop/ColorScheme.h"

namespace tarvik {

namespace {

// The palette the desktop gave the program, kept before a skin first replaces it.
const QPalette& DesktopPalette() {
  // A static local is initialised once, so later setPalette calls never change what this returns.
  static const QPalette palette = QApplication::palette();
  return palette;
}

// Qt 6.5 reads the desktop's choice itself; before it, the desktop portal is asked, and failing
// that the desktop's palette tells: light text on a dark window.
bool ShouldLookDark() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  if (QGuiApplication::styleHints()->colorScheme() != Qt::ColorScheme::Unknown)
    return QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark;
#endif
  // When DesktopPrefersDark gives no answer, the check falls through to the palette test.
  if (const std::optional<bool> dark = DesktopPrefersDark(QDBusConnection::sessionBus()))
    return *dark;
  // For example, a window lightness of 40 and a text lightness of 220 means dark.
  return DesktopPalette().color(QPalette::Window).lightness() <
         DesktopPalette().color(QPalette::WindowText).lightness();
}

}  // namespace

void ApplyDesktopColors(QApplication& AApplication) {
  // This call exists only to capture the palette before any setPalette below can replace it.
  DesktopPalette();
  if (ShouldLookDark()) {
    ApplyDarkSkin(AApplication);
    return;
  }
  AApplication.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  AApplication.setPalette(DesktopPalette());
}

void ApplyDarkSkin(QApplication& AApplication) {
  // The capture happens here too, so a later ApplyDesktopColors can still restore the desktop's
  // colours after the dark skin.
  DesktopPalette();
  AApplication.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QColor window(53, 53, 53);
  const QColor base(35, 35, 35);
  const QColor text(230, 230, 230);
  const QColor disabledText(150, 150, 150);
  const QColor accent(42, 130, 218);
  QPalette palette;
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabledText);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::red);
  palette.setColor(QPalette::Link, QColor(100, 170, 255));
  palette.setColor(QPalette::Highlight, accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, QColor(80, 80, 80));
  palette.setColor(QPalette::Midlight, QColor(66, 66, 66));
  palette.setColor(QPalette::Mid, QColor(80, 80, 80));
  palette.setColor(QPalette::Dark, QColor(25, 25, 25));
  palette.setColor(QPalette::Shadow, QColor(15, 15, 15));
  // Disabled text roles get the grey, so inactive controls stand apart from active ones.
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, disabledText);
  palette.setColor(QPalette::Disabled, QPalette::Base, window);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
  AApplication.setPalette(palette);
}

}  // namespace tarvik
