// Work on many tasks at once: the selected rows, the whole list, the status filter, the keys of
// the list and of a new task, and the folders by kind that new tasks go into.
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <algorithm>

#include "app/DownLoaderTest.h"
#include "app/FlagGuard.h"
#include "app/KindFoldersDialog.h"
#include "control/ksMultiDownLoader.h"
#include "platform/SysUtils.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

QString ToQString(const std::string& AText) {
  return QString::fromStdString(AText);
}

}  // namespace

// Every task that has not finished and is not on its way already; the admission queue decides
// which of them run now. The list's menu acts on the rows its filter shows, the tray and the
// schedule on every task.
void TDownLoaderTest::StartRows(bool AShownOnly) {
  for (int row = 0; row < ListView->rowCount(); ++row) {
    TksDownLoadItem* item = RowItem(row);
    if (!item || (AShownOnly && ListView->isRowHidden(row)) || item->IsBusy() ||
        Trim(item->URL()).empty() || FksMultiDownLoader->IsQueued(item) ||
        RowCategory(*item) == TTaskCategory::Done)
      continue;
    FDownloadsStarted.insert(item);
    FksMultiDownLoader->Start(item, true);
    ShowRowStatus(row, *item);
  }
  UpdateControls();
}

void TDownLoaderTest::StopRows(bool AShownOnly) {
  for (int row = 0; row < ListView->rowCount(); ++row) {
    TksDownLoadItem* item = RowItem(row);
    if (!item || (AShownOnly && ListView->isRowHidden(row))) continue;
    if (item->IsBusy() || FksMultiDownLoader->IsQueued(item)) FksMultiDownLoader->Stop(item);
    if (item->TaskState() == tkQueued) item->SetTaskState(tkNone);
  }
  RefreshQueuedRows();
  UpdateControls();
}

void TDownLoaderTest::StartAll() {
  StartRows(true);
}

void TDownLoaderTest::StopAll() {
  StopRows(true);
}

void TDownLoaderTest::StartAllTasks() {
  StartRows(false);
}

void TDownLoaderTest::StopAllTasks() {
  StopRows(false);
}

// The tasks go, their files stay.
void TDownLoaderTest::RemoveFinished() {
  for (int row = ListView->rowCount() - 1; row >= 0; --row) {
    TksDownLoadItem* item = RowItem(row);
    if (item && !ListView->isRowHidden(row) && RowCategory(*item) == TTaskCategory::Done)
      DeleteItemAndRow(item);
  }
  UpdateControls();
}

void TDownLoaderTest::ListViewEnter() {
  const TksDownLoadItem* item = GetSelectedItem();
  if (!item) return;
  const bool finished = RowCategory(*item) == TTaskCategory::Done;
  if (finished && QFileInfo(ToQString(item->LocalFile())).isFile()) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(item->LocalFile())));
    return;
  }
  if (btnDownLoad->isEnabled()) btnDownLoadClick();
}

void TDownLoaderTest::ConfirmNewTask() {
  TksDownLoadItem* item = GetSelectedItem();
  if (!item) return;
  if (Trim(item->URL()).empty()) {
    CancelNewTask();
    return;
  }
  FIsNewItem = false;
  FNewItem = nullptr;
  FDraftItem = nullptr;
  ShowPage(tabTasks);
  SelectRow(FindRow(item));
  UpdateControls();
  ListView->setFocus(Qt::OtherFocusReason);
}

void TDownLoaderTest::CancelNewTask() {
  TksDownLoadItem* item = GetSelectedItem();
  // A task left without a URL goes as well: no "Undefined" row is left behind.
  if (item && !item->IsBusy() && (item == FDraftItem || Trim(item->URL()).empty())) {
    DeleteItemAndRow(item);
    FIsNewItem = false;
  }
  ShowPage(tabTasks);
  UpdateControls();
  ListView->setFocus(Qt::OtherFocusReason);
}

void TDownLoaderTest::cmbStatusFilterChange() {
  FStatusFilter = static_cast<TTaskStatusFilter>(std::max(0, cmbStatusFilter->currentIndex()));
  ApplyStatusFilter();
  ScheduleSave();
}

void TDownLoaderTest::ApplyStatusFilter() {
  ListView->setUpdatesEnabled(false);
  for (int row = 0; row < ListView->rowCount(); ++row)
    if (const TksDownLoadItem* item = RowItem(row)) UpdateRowVisibility(row, *item);
  ListView->setUpdatesEnabled(true);
  FillItemInfo(GetSelectedItem());
  UpdateControls();
}

void TDownLoaderTest::chkKindFoldersClick() {
  if (FIsLoading || chkKindFolders->isChecked() == FKindFolders.Enabled()) return;
  FKindFolders.SetEnabled(chkKindFolders->isChecked());
  SaveKindFolders();
}

void TDownLoaderTest::btnKindFoldersClick() {
  TKindFoldersDialog dialog(FKindFolders, this);
  if (dialog.exec() != QDialog::Accepted) return;
  FKindFolders = dialog.Folders();
  SaveKindFolders();
}

void TDownLoaderTest::PlaceInKindFolder(TksDownLoadItem* AItem) {
  if (!FKindFolders.Enabled() || AItem->LocalFile().empty()) return;
  const QString placed = FKindFolders.PlaceOf(ToQString(FksMultiDownLoader->LocalFolder()),
                                              ToQString(AItem->LocalFile()));
  if (placed != ToQString(AItem->LocalFile())) AItem->SetLocalFile(placed.toStdString());
}

}  // namespace tarvik
