#include "app/Screenshot.h"

#include <QByteArray>
#include <QPixmap>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

#include "app/DownLoaderTest.h"
#include "control/ksMultiDownLoader.h"

namespace tarvik {

namespace {

constexpr int kDefaultDelayMs = 2000;

bool SavePage(TDownLoaderTest& AWindow, QTabWidget& APages, int AIndex, const QString& AFile) {
  APages.setCurrentIndex(AIndex);
  const bool saved = AWindow.grab().save(AFile, "PNG");
  std::fprintf(stderr, "%s %s\n", saved ? "Saved" : "Could not save", qPrintable(AFile));
  return saved;
}

void SaveEveryPage(TDownLoaderTest& AWindow, const QString& APrefix) {
  auto* pages = AWindow.findChild<QTabWidget*>(QStringLiteral("PageControl"));
  auto* list = AWindow.findChild<QTableWidget*>(QStringLiteral("ListView"));
  if (!pages || !list) return;
  if (list->rowCount() > 0) list->selectRow(0);
  SavePage(AWindow, *pages, 0, APrefix + QStringLiteral("-tasks.png"));
  SavePage(AWindow, *pages, 1, APrefix + QStringLiteral("-details.png"));
  SavePage(AWindow, *pages, 2, APrefix + QStringLiteral("-options.png"));
  pages->setCurrentIndex(0);
}

}  // namespace

void ScheduleScreenshotIfAsked(TDownLoaderTest& AWindow) {
  const QString prefix = qEnvironmentVariable("TARVIK_SCREENSHOT");
  if (prefix.isEmpty()) return;
  bool isNumber = false;
  int delayMs = qEnvironmentVariableIntValue("TARVIK_SCREENSHOT_DELAY", &isNumber);
  if (!isNumber || delayMs < 0) delayMs = kDefaultDelayMs;

  TksMultiDownLoader& downLoader = AWindow.DownLoader();
  for (int i = 0; i < downLoader.DownLoadList().Count(); ++i)
    downLoader.Start(downLoader.DownLoadList().Items(i), true);
  // Nobody is there to answer the close query.
  AWindow.SetConfirmStop([] { return true; });
  QTimer::singleShot(delayMs, &AWindow, [&AWindow, prefix] {
    SaveEveryPage(AWindow, prefix);
    AWindow.close();
  });
}

}  // namespace tarvik
