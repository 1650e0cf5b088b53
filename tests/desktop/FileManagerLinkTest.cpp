/*
 * Runs TFileManagerLink against a private session bus, one case per row. Each case opens its own
 * service connection; the fake file manager is exported on it only when the row says so. A second
 * connection goes to the link as its client, together with a folder opener that records each
 * folder and returns the row's answer. The test checks what ShowItem returns and which way it
 * took. At the end of each case the names are dropped and both connections closed, so the next
 * case starts with nothing left on the bus.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <memory>

#include "desktop/FileManagerLink.h"
#include "support/ChildProcess.h"
#include "support/SessionBus.h"
#include "support/Waiting.h"

namespace tarvik {
namespace {

using testing::PrivateSessionBus;
using testing::TempDir;

// A file manager on the test's bus: it records the files it was asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  // Collects every URI the slot receives; a new manager is built for each case, so it starts
  // empty.
  QStringList Shown;

 public slots:
  // Exported by ExportAllSlots; the second argument is ignored.
  void ShowItems(const QStringList& uris, const QString&) { Shown << uris; }
};

class FileManagerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A process may hold only one QCoreApplication, so one is made only if no earlier test left
    // one.
    if (!QCoreApplication::instance())
      FApplication = std::make_unique<QCoreApplication>(FArgc, FArgv);
    ASSERT_TRUE(FBus.Started());
    FFile = QString::fromStdString((FFolder.Path() / "report.pdf").string());
    // Opening for writing creates the empty file, so the path exists when it is shown.
    QFile file(FFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  QDBusConnection Connect(const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(FBus.Address()), name);
  }

  int FArgc = 1;
  // The application keeps argc and argv, so they are fields declared before FApplication and
  // outlive it.
  char FName[16] = "test-desktop";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QCoreApplication> FApplication;
  PrivateSessionBus FBus;
  TempDir FFolder{"shown"};
  QString FFile;
};

// The file manager is asked first; the folder is opened only without one, and a failure of both
// is told to the caller.
TEST_F(FileManagerLinkTest, SelectsTheFileOrOpensItsFolderOrSaysItCouldNot) {
  struct TCase {
    const char* Name;
    bool HasFileManager;
    bool FolderOpens;
    TShowItemResult Expected;
  };
  const TCase cases[] = {
      {"file manager selects the file", true, true, TShowItemResult::FileSelected},
      {"no file manager: folder opened", false, true, TShowItemResult::FolderOpened},
      {"neither", false, false, TShowItemResult::NotShown},
  };
  int connection = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets its own connection names, because connecting again under a name already in
    // use returns the old connection.
    ++connection;
    QDBusConnection service = Connect(QStringLiteral("service%1").arg(connection));
    // The call blocks this thread, so the file manager answers from a thread of its own.
    QThread managerThread;
    managerThread.start();
    FakeFileManager manager;
    // ShowItem blocks the main thread, so the slot can only run from this thread's event loop.
    manager.moveToThread(&managerThread);
    if (c.HasFileManager) {
      ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                         QDBusConnection::ExportAllSlots));
      ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    QStringList opened;
    const TFileManagerLink link(Connect(QStringLiteral("client%1").arg(connection)),
                                [&](const QString& folder) {
                                  opened << folder;
                                  return c.FolderOpens;
                                });
    EXPECT_EQ(link.ShowItem(FFile), c.Expected);
    if (c.HasFileManager) {
      EXPECT_EQ(manager.Shown, QStringList{QUrl::fromLocalFile(FFile).toString()});
      EXPECT_TRUE(opened.isEmpty());
    } else {
      // Without a file manager the opener gets the file's parent folder, whether or not it then
      // succeeds.
      EXPECT_EQ(opened, QStringList{QString::fromStdString(FFolder.Path().string())});
    }
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    // Without this, the next case would connect to a bus on which this service's name and object
    // are still registered.
    QDBusConnection::disconnectFromBus(QStringLiteral("service%1").arg(connection));
    QDBusConnection::disconnectFromBus(QStringLiteral("client%1").arg(connection));
    managerThread.quit();
    managerThread.wait();
  }
}

}  // namespace
}  // namespace tarvik

#include "FileManagerLinkTest.moc"
