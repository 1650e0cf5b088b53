// What the window keeps between runs beside the downloader's own settings and task list: the
// look of the window, the folders by kind, and the tasks other programs add to the stored list
// while it runs.
#include <QComboBox>
#include <QDir>
#include <QFileSystemWatcher>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableWidget>

#include "app/DownLoaderTest.h"
#include "control/ksMultiDownLoader.h"
#include "platform/Registry.h"

namespace tarvik {

namespace {

constexpr const char* kDataValue = "Data";
constexpr const char* kWindowValue = "Window";
constexpr const char* kKindFoldersValue = "KindFolders";
// Far more than the extension lists take.
constexpr int64_t kMaxKindFoldersSize = 65536;
// Far more than the few lines the window writes.
constexpr int64_t kMaxWindowStateSize = 4096;

// A task of the stored list is known by what it fetches and where to.
QString StoredTaskKey(const TksDownLoadItem& AItem) {
  return QString::fromStdString(AItem.URL()) + QLatin1Char('\n') +
         QString::fromStdString(AItem.LocalFile());
}

QString KeyFolder() {
  return QString::fromStdString(TRegistry::RootFolder()) +
         QStringLiteral("/Software/orreltools/Tarvik");
}

}  // namespace

void TDownLoaderTest::RememberStoredTasks() {
  const TksDownLoadList& list = FksMultiDownLoader->DownLoadList();
  for (int i = 0; i < list.Count(); ++i) FKnownStoredTasks.insert(StoredTaskKey(*list.Items(i)));
}

// The stored list is replaced by renaming a new file over it, which the folder reports; the file
// itself would stop being watched at the first replacement.
void TDownLoaderTest::WatchStoredTasks() {
  TRegistry registry;
  if (!registry.OpenKey(kSettingsKeyPath, true)) return;
  FStoreWatcher = std::make_unique<QFileSystemWatcher>(QStringList{KeyFolder()});
  connect(FStoreWatcher.get(), &QFileSystemWatcher::directoryChanged, this,
          [this] { FStoreChangeTimer.start(); });
}

// Tasks of the stored list that the window has never had are new: the window takes them. A
// task the window had and the user deleted stays deleted.
void TDownLoaderTest::MergeStoredTasks() {
  TRegistry registry;
  if (!registry.OpenKey(kSettingsKeyPath, false) || !registry.ValueExists(kDataValue)) return;
  TksMultiDownLoader stored(nullptr);
  stored.SetLocalFolder(FksMultiDownLoader->LocalFolder());
  stored.ReadRegistry(kSettingsKeyPath);

  QSet<QString> present;
  TksDownLoadList& list = FksMultiDownLoader->DownLoadList();
  for (int i = 0; i < list.Count(); ++i) present.insert(StoredTaskKey(*list.Items(i)));
  // Taking a task is a change of the downloader, which would end the new-task mark of Cancel.
  const bool isNewItem = FIsNewItem;
  TksDownLoadItem* newItem = FNewItem;
  bool added = false;
  for (int i = 0; i < stored.DownLoadList().Count(); ++i) {
    const TksDownLoadItem& task = *stored.DownLoadList().Items(i);
    const QString key = StoredTaskKey(task);
    if (FKnownStoredTasks.contains(key)) continue;
    FKnownStoredTasks.insert(key);
    if (present.contains(key)) continue;
    TksDownLoadItem* item = list.Add();
    item->Assign(task);
    AddRow(item);
    added = true;
  }
  FIsNewItem = isNewItem;
  FNewItem = newItem;
  if (added) UpdateControls();
}

void TDownLoaderTest::StoreTaskList() {
  TRegistry registry;
  if (!registry.OpenKey(kSettingsKeyPath, true))
    throw ERegistryException(Format("Failed to set data for '%s'", kDataValue));
  const TRegistryValueLock lock(registry, kDataValue);
  // Tasks queued from outside since the last look would otherwise be written over.
  MergeStoredTasks();
  FksMultiDownLoader->WriteRegistry(kSettingsKeyPath);
  RememberStoredTasks();
}

// Lines of "name=value": the page shown and the width of every column.
void TDownLoaderTest::SaveWindowState() {
  QStringList widths;
  for (int column = colURL; column <= colProgress; ++column)
    widths << QString::number(ListView->columnWidth(column));
  const QByteArray text = QStringLiteral("Page=%1\nColumns=%2\nFilter=%3\n")
                              .arg(PageControl->currentIndex())
                              .arg(widths.join(QLatin1Char(',')))
                              .arg(static_cast<int>(FStatusFilter))
                              .toUtf8();
  try {
    TRegistry registry;
    if (registry.OpenKey(kSettingsKeyPath, true))
      registry.WriteBinaryData(kWindowValue, text.constData(), text.size());
  } catch (const std::exception& e) {
    qWarning("Tarvik: the look of the window could not be saved: %s", e.what());
  }
}

void TDownLoaderTest::RestoreWindowState() {
  QByteArray text;
  try {
    TRegistry registry;
    if (!registry.OpenKey(kSettingsKeyPath, false) ||
        registry.GetDataSize(kWindowValue) > kMaxWindowStateSize ||
        !registry.ValueExists(kWindowValue))
      return;
    const std::vector<uint8_t> data = registry.ReadBinaryData(kWindowValue);
    text = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
  } catch (const std::exception&) {
    return;
  }
  for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
    const QString name = line.section(QLatin1Char('='), 0, 0);
    const QString value = line.section(QLatin1Char('='), 1);
    if (name == QLatin1String("Page")) {
      bool isNumber = false;
      const int page = value.toInt(&isNumber);
      if (isNumber && page >= 0 && page < PageControl->count()) ShowPage(PageControl->widget(page));
    } else if (name == QLatin1String("Filter")) {
      bool isNumber = false;
      const int filter = value.toInt(&isNumber);
      if (isNumber && filter >= 0 && filter < cmbStatusFilter->count())
        cmbStatusFilter->setCurrentIndex(filter);
    } else if (name == QLatin1String("Columns")) {
      const QStringList widths = value.split(QLatin1Char(','));
      for (int column = colURL; column <= colProgress && column < widths.size(); ++column) {
        bool isNumber = false;
        const int columnWidth = widths[column].toInt(&isNumber);
        // A column too narrow to grab again, or wider than the window, is left as it is.
        if (isNumber && columnWidth >= ListView->horizontalHeader()->minimumSectionSize() &&
            columnWidth <= width())
          ListView->setColumnWidth(column, columnWidth);
      }
    }
  }
}

void TDownLoaderTest::LoadKindFolders() {
  try {
    TRegistry registry;
    if (!registry.OpenKey(kSettingsKeyPath, false) || !registry.ValueExists(kKindFoldersValue) ||
        registry.GetDataSize(kKindFoldersValue) > kMaxKindFoldersSize)
      return;
    const std::vector<uint8_t> data = registry.ReadBinaryData(kKindFoldersValue);
    FKindFolders = TKindFolders::FromText(
        QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
  } catch (const std::exception& e) {
    qWarning("Tarvik: the folders by kind could not be read: %s", e.what());
  }
}

void TDownLoaderTest::SaveKindFolders() {
  const QByteArray text = FKindFolders.ToText();
  TRegistry registry;
  if (registry.OpenKey(kSettingsKeyPath, true))
    registry.WriteBinaryData(kKindFoldersValue, text.constData(), text.size());
}

}  // namespace tarvik
