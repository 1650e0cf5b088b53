// The task list's rows beyond adding and removing them: their figures, tool tips and menu, and
// the window title that sums them up.
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QTableWidget>
#include <QUrl>

#include "app/DownLoaderTest.h"
#include "app/FlagGuard.h"
#include "app/TextFormats.h"
#include "control/ksDownloadState.h"
#include "control/ksMultiDownLoader.h"
#include "desktop/FileManagerLink.h"
#include "platform/SysUtils.h"

namespace tarvik {

namespace {

QString ToQString(const std::string& AText) {
  return QString::fromStdString(AText);
}

// Every file a task leaves beside its download: the resume state and the side file that
// receives compressed content.
QStringList FilesOfTask(const std::string& ALocalFile) {
  return {ToQString(ALocalFile), ToQString(DownloadStateFileName(ALocalFile)),
          ToQString(ALocalFile + "~")};
}

// What a task that has not run since the program started says of its last download.
QString StoredStateTip(const TksDownLoadItem& AItem) {
  switch (AItem.TaskState()) {
    case tkFailed:
      return ToQString(AItem.FailReason());
    case tkDone:
      if (AItem.DoneTime() <= 0) return {};
      return QStringLiteral("Finished %1, %2")
          .arg(QLocale().toString(QDateTime::fromSecsSinceEpoch(AItem.DoneTime()),
                                  QLocale::ShortFormat),
               GetBytesText(static_cast<double>(AItem.DoneSize())));
    default:
      return {};
  }
}

// The title while downloads run: the share of the running tasks' bytes that is done.
QString ProgressTitle(int APercent) {
  return QStringLiteral("%1% - Tarvik").arg(APercent);
}

}  // namespace

void TDownLoaderTest::RefreshDirtyRows() {
  {
    TFlagGuard loading(FIsLoading);
    for (const TksInternetItem* item : std::as_const(FDirtyRows))
      if (const int row = FindRow(item); row >= 0) ShowRowFigures(row, *item);
  }
  FDirtyRows.clear();
  if (FProgressCellsDirty) InvalidateProgressCells();
  FProgressCellsDirty = false;
  UpdateProgressTitle();
  FRowRefreshTimer.stop();
}

void TDownLoaderTest::ShowRowFigures(int ARow, const TksInternetItem& AItem) {
  const TksResourceStateList& state = AItem.ResourceState();
  SetCellText(ARow, colProceed, GetBytesText(static_cast<double>(state.BytesProceed())));
  SetCellText(ARow, colElapsed, GetTimeText(state.ElapsedTime()));
  // A run that stopped or failed has no speed and nothing left to wait for.
  const TksProcessStatus status = FRowStatus.value(&AItem, psUnknown);
  if (status == psTerminated || status == psFailed) {
    ClearRowFigures(ARow, false);
    return;
  }
  SetCellText(ARow, colSpeed, GetBytesText(state.Speed()) + QStringLiteral("/s"));
  SetCellText(ARow, colRemained, GetTimeText(state.RemainingTime()));
}

void TDownLoaderTest::ClearRowFigures(int ARow, bool AAll) {
  SetCellText(ARow, colSpeed, QString());
  SetCellText(ARow, colRemained, QString());
  if (!AAll) return;
  SetCellText(ARow, colProceed, QString());
  SetCellText(ARow, colElapsed, QString());
}

void TDownLoaderTest::UpdateRowToolTips(int ARow, const TksInternetItem& AItem) {
  if (QTableWidgetItem* caption = ListView->item(ARow, colURL)) {
    QString tip = GetItemCaption(AItem.URL());
    if (!AItem.LocalFile().empty()) tip += QStringLiteral("\n") + ToQString(AItem.LocalFile());
    caption->setToolTip(tip);
  }
  if (QTableWidgetItem* status = ListView->item(ARow, colStatus)) {
    const TksErrorList& errors = AItem.Errors();
    status->setToolTip(errors.Count() > 0
                           ? ToQString(errors.Errors(errors.Count() - 1))
                           : StoredStateTip(static_cast<const TksDownLoadItem&>(AItem)));
  }
}

void TDownLoaderTest::ShowStoredFigures(int ARow, const TksDownLoadItem& AItem) {
  const int64_t bytes = AItem.ResourceState().BytesProceed();
  if (bytes > 0)
    SetCellText(ARow, colProceed, GetBytesText(static_cast<double>(bytes)));
  else if (AItem.TaskState() == tkDone && AItem.DoneSize() > 0)
    SetCellText(ARow, colProceed, GetBytesText(static_cast<double>(AItem.DoneSize())));
}

void TDownLoaderTest::UpdateProgressTitle() {
  int64_t done = 0;
  int64_t total = 0;
  const TksDownLoadList& list = FksMultiDownLoader->DownLoadList();
  for (int i = 0; i < list.Count(); ++i) {
    const TksDownLoadItem* item = list.Items(i);
    const int64_t size = item->ResourceState().ResourceSize();
    if (!item->IsBusy() || size <= 0) continue;
    done += std::min(item->ResourceState().BytesProceed(), size);
    total += size;
  }
  setWindowTitle(total > 0 ? ProgressTitle(static_cast<int>(done * 100 / total))
                           : QStringLiteral("Tarvik"));
  UpdateTrayToolTip(windowTitle());
}

void TDownLoaderTest::ShowOptionsInEffect() {
  TFlagGuard loading(FIsLoading);
  FillOptions();
}

// Task list menu

void TDownLoaderTest::ShowTaskMenu(const QPoint& APosition) {
  // A click into the selection keeps it: the menu acts on every selected task.
  const int row = ListView->rowAt(APosition.y());
  if (row >= 0 && !ListView->selectionModel()->isRowSelected(row, QModelIndex())) SelectRow(row);
  UpdateControls();
  FTaskMenu->popup(ListView->viewport()->mapToGlobal(APosition));
}

void TDownLoaderTest::DeleteTaskAndFile() {
  TksDownLoadItem* item = GetSelectedItem();
  if (!item || item->IsBusy()) return;
  const std::string localFile = item->LocalFile();
  if (!localFile.empty() && !FConfirmDeleteFile(ToQString(localFile))) return;
  // The task goes first: it is what holds its files.
  DeleteItemAndRow(item);
  UpdateControls();
  if (localFile.empty()) return;
  for (const QString& file : FilesOfTask(localFile))
    if (QFileInfo(file).isFile()) QFile::remove(file);
}

void TDownLoaderTest::OpenFile() {
  const TksDownLoadItem* item = GetSelectedItem();
  if (!item || !QFileInfo(ToQString(item->LocalFile())).isFile()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(item->LocalFile())));
}

// The file manager shows the file selected in its folder; one that cannot gets the folder, and
// the user hears when neither works rather than seeing nothing happen.
void TDownLoaderTest::OpenContainingFolder() {
  const TksDownLoadItem* item = GetSelectedItem();
  if (!item || item->LocalFile().empty()) return;
  const QString file = ToQString(item->LocalFile());
  if (!QFileInfo(file).dir().exists()) return;
  if (FFileManagerLink->ShowItem(file) != TShowItemResult::NotShown) return;
  FReportError(QStringLiteral("No file manager could show %1: neither the desktop's file manager "
                              "(FileManager1 over D-Bus) nor xdg-open answered.")
                   .arg(file));
}

void TDownLoaderTest::CopyURL() {
  if (const TksDownLoadItem* item = GetSelectedItem())
    QGuiApplication::clipboard()->setText(ToQString(item->URL()));
}

}  // namespace tarvik
