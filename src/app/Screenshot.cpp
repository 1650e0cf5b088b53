#include "app/Screenshot.h"

#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <functional>

#include "app/DownLoaderTest.h"
#include "app/TrayIcon.h"

namespace tarvik {

namespace {

constexpr int kDefaultDelayMs = 2000;
// Time for a menu or a tool tip to be mapped and painted before the screen is grabbed.
constexpr int kPopupDelayMs = 700;
// Columns of the task list used here.
constexpr int kStatusColumn = 5;

bool SavePage(TDownLoaderTest& AWindow, QTabWidget& APages, int AIndex, const QString& AFile) {
  APages.setCurrentIndex(AIndex);
  const bool saved = AWindow.grab().save(AFile, "PNG");
  std::fprintf(stderr, "%s %s\n", saved ? "Saved" : "Could not save", qPrintable(AFile));
  return saved;
}

// The list with every other task selected, then under the "Active" filter.
void SaveListViews(TDownLoaderTest& AWindow, QTabWidget& APages, QTableWidget& AList,
                   const QString& APrefix) {
  auto* filter = AWindow.findChild<QComboBox*>(QStringLiteral("cmbStatusFilter"));
  if (!filter) return;
  for (int row = 0; row < AList.rowCount(); row += 2)
    AList.selectionModel()->select(AList.model()->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
  SavePage(AWindow, APages, 0, APrefix + QStringLiteral("-tasks-selection.png"));
  filter->setCurrentText(QStringLiteral("Active"));
  SavePage(AWindow, APages, 0, APrefix + QStringLiteral("-tasks-filter.png"));
  filter->setCurrentIndex(0);
  if (AList.rowCount() > 0) AList.selectRow(0);
}

void SaveEveryPage(TDownLoaderTest& AWindow, const QString& APrefix) {
  auto* pages = AWindow.findChild<QTabWidget*>(QStringLiteral("PageControl"));
  auto* list = AWindow.findChild<QTableWidget*>(QStringLiteral("ListView"));
  if (!pages || !list) return;
  if (list->rowCount() > 0) list->selectRow(0);
  SavePage(AWindow, *pages, 0, APrefix + QStringLiteral("-tasks.png"));
  SaveListViews(AWindow, *pages, *list, APrefix);
  SavePage(AWindow, *pages, 1, APrefix + QStringLiteral("-details.png"));
  SavePage(AWindow, *pages, 2, APrefix + QStringLiteral("-options.png"));
  pages->setCurrentIndex(0);
}

// Menus and tool tips are windows of their own: the picture is taken from the screen, around
// the main window.
void SaveScreenAround(TDownLoaderTest& AWindow, const QString& AFile) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = AWindow.frameGeometry().adjusted(-20, -20, 200, 200) & screen->geometry();
  const bool saved =
      screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(AFile, "PNG");
  std::fprintf(stderr, "%s %s\n", saved ? "Saved" : "Could not save", qPrintable(AFile));
}

int FindFailedRow(const QTableWidget& AList) {
  for (int row = 0; row < AList.rowCount(); ++row)
    if (const QTableWidgetItem* status = AList.item(row, kStatusColumn);
        status && status->text() == QLatin1String("Failed"))
      return row;
  return -1;
}

// The tray's menu, popped up over the window: a desktop without a tray (Xvfb) shows no icon to
// click.
void SaveTrayMenu(TDownLoaderTest& AWindow, const QString& APrefix, std::function<void()> ADone) {
  auto* tray = AWindow.findChild<TTrayIcon*>(QStringLiteral("TrayIcon"));
  if (!tray) {
    ADone();
    return;
  }
  tray->Menu().popup(AWindow.frameGeometry().bottomRight() - QPoint(120, 160));
  QTimer::singleShot(kPopupDelayMs, &AWindow, [&AWindow, tray, APrefix, ADone] {
    SaveScreenAround(AWindow, APrefix + QStringLiteral("-tray-menu.png"));
    tray->Menu().hide();
    ADone();
  });
}

// The tool tip of a failed task's Status cell, then the menu of the first task; each picture
// is taken once the popup is on the screen.
void SavePopups(TDownLoaderTest& AWindow, const QString& APrefix, std::function<void()> ADone) {
  auto* list = AWindow.findChild<QTableWidget*>(QStringLiteral("ListView"));
  auto* menu = AWindow.findChild<QMenu*>(QStringLiteral("TaskMenu"));
  if (!list || !menu || list->rowCount() == 0) {
    ADone();
    return;
  }
  if (const int failed = FindFailedRow(*list); failed >= 0) {
    const QRect cell = list->visualItemRect(list->item(failed, kStatusColumn));
    QToolTip::showText(list->viewport()->mapToGlobal(cell.center()),
                       list->item(failed, kStatusColumn)->toolTip(), list->viewport());
    QTimer::singleShot(kPopupDelayMs, &AWindow, [&AWindow, APrefix] {
      SaveScreenAround(AWindow, APrefix + QStringLiteral("-tooltip.png"));
      QToolTip::hideText();
    });
  }
  QTimer::singleShot(2 * kPopupDelayMs, &AWindow, [&AWindow, list, menu, APrefix, ADone] {
    const QRect first = list->visualItemRect(list->item(0, 0));
    emit list->customContextMenuRequested(first.center());
    QTimer::singleShot(kPopupDelayMs, &AWindow, [&AWindow, menu, APrefix, ADone] {
      SaveScreenAround(AWindow, APrefix + QStringLiteral("-menu.png"));
      menu->hide();
      SaveTrayMenu(AWindow, APrefix, ADone);
    });
  });
}

// The question about a file that was there before its task's download, when a task found one: it
// is pictured alone and over the window, then answered with Rename so that the download goes
// on beside the file. False when no such question is open.
bool SaveFileExistsQuestion(TDownLoaderTest& AWindow, const QString& APrefix) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() != QLatin1String("FileExistsDialog") || !widget->isVisible()) continue;
    const QString file = APrefix + QStringLiteral("-file-exists.png");
    const bool saved = widget->grab().save(file, "PNG");
    std::fprintf(stderr, "%s %s\n", saved ? "Saved" : "Could not save", qPrintable(file));
    SaveScreenAround(AWindow, APrefix + QStringLiteral("-file-exists-screen.png"));
    if (auto* rename = widget->findChild<QPushButton*>(QStringLiteral("btnRename")))
      rename->click();
    return true;
  }
  return false;
}

}  // namespace

void ScheduleScreenshotIfAsked(TDownLoaderTest& AWindow) {
  const QString prefix = qEnvironmentVariable("TARVIK_SCREENSHOT");
  if (prefix.isEmpty()) return;
  bool isNumber = false;
  int delayMs = qEnvironmentVariableIntValue("TARVIK_SCREENSHOT_DELAY", &isNumber);
  if (!isNumber || delayMs < 0) delayMs = kDefaultDelayMs;

  // Every task started as the user starts them, so that those beyond the admission limit show
  // that they wait.
  auto* list = AWindow.findChild<QTableWidget*>(QStringLiteral("ListView"));
  auto* download = AWindow.findChild<QPushButton*>(QStringLiteral("btnDownLoad"));
  if (list && download) {
    list->selectAll();
    download->click();
  }
  // Nobody is there to answer the close query.
  AWindow.SetConfirmStop([] { return true; });
  QTimer::singleShot(delayMs, &AWindow, [&AWindow, prefix, delayMs] {
    const bool asked = SaveFileExistsQuestion(AWindow, prefix);
    // The download that waited for the answer needs the same time to show its progress.
    QTimer::singleShot(asked ? delayMs : 0, &AWindow, [&AWindow, prefix] {
      SaveEveryPage(AWindow, prefix);
      SavePopups(AWindow, prefix, [&AWindow] { AWindow.close(); });
    });
  });
}

}  // namespace tarvik
