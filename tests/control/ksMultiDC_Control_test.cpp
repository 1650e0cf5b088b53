// The control's settings, busy count, listeners and watched components, and how items name
// their local files and forget an interrupted transfer when their settings change. Nothing here
// touches the network.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "control/ksMultiDownLoader.h"
#include "internet/ksConnection.h"

namespace tarvik {
namespace {

struct TSettingCase {
  const char* Name;
  std::function<void(TksMultiDownLoader&)> Set;
  std::function<int64_t(const TksMultiDownLoader&)> Get;
  int64_t Expected;
};

TEST(InternetControl, SettersTakeOnlyValidValues) {
  using D = TksMultiDownLoader;
  const std::vector<TSettingCase> cases = {
      {"TimeOut 0 ignored", [](D& d) { d.SetTimeOut(0); }, [](const D& d) { return d.TimeOut(); },
       5000},
      {"TimeOut -5 ignored", [](D& d) { d.SetTimeOut(-5); }, [](const D& d) { return d.TimeOut(); },
       5000},
      {"TimeOut 1 taken", [](D& d) { d.SetTimeOut(1); }, [](const D& d) { return d.TimeOut(); }, 1},
      {"TryCount 0 ignored", [](D& d) { d.SetTryCount(0); },
       [](const D& d) { return d.TryCount(); }, 5},
      {"BatchSize 0 ignored", [](D& d) { d.SetBatchSize(0); },
       [](const D& d) { return d.BatchSize(); }, 8192},
      {"ReconnectAfter -1 ignored", [](D& d) { d.SetReconnectAfter(-1); },
       [](const D& d) { return d.ReconnectAfter(); }, 5000},
      {"MinResourceSize -1 ignored", [](D& d) { d.SetMinResourceSize(-1); },
       [](const D& d) { return d.MinResourceSize(); }, 0},
      {"MaxResourceSize 0 taken (no limit)",
       [](D& d) {
         d.SetMaxResourceSize(10);
         d.SetMaxResourceSize(0);
       },
       [](const D& d) { return d.MaxResourceSize(); }, 0},
      {"DefaultChar 31 ignored", [](D& d) { d.SetDefaultChar(31); },
       [](const D& d) { return d.DefaultChar(); }, 128},
      {"DefaultChar 32 taken", [](D& d) { d.SetDefaultChar(32); },
       [](const D& d) { return d.DefaultChar(); }, 32},
      {"MaxStartedItems -1 ignored", [](D& d) { d.SetMaxStartedItems(-1); },
       [](const D& d) { return d.MaxStartedItems(); }, 5},
      {"MaxStartedItems 0 taken (no limit)", [](D& d) { d.SetMaxStartedItems(0); },
       [](const D& d) { return d.MaxStartedItems(); }, 0},
      {"PreviewCharCount -1 ignored", [](D& d) { d.SetPreviewCharCount(-1); },
       [](const D& d) { return d.PreviewCharCount(); }, 256},
  };
  for (const TSettingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TksMultiDownLoader downLoader(nullptr);
    c.Set(downLoader);
    EXPECT_EQ(c.Get(downLoader), c.Expected);
  }
}

TEST(InternetControl, BusyChangesAreAnnouncedAtTheEdgesOnly) {
  TksMultiDownLoader downLoader(nullptr);
  std::vector<bool> announced;
  downLoader.SetOnIsBusyChanged([&](TObject*) { announced.push_back(downLoader.IsBusy()); });
  downLoader.DecBusyCount();
  downLoader.IncBusyCount();
  downLoader.IncBusyCount();
  downLoader.DecBusyCount();
  downLoader.DecBusyCount();
  downLoader.DecBusyCount();
  EXPECT_EQ(announced, (std::vector<bool>{true, false}));
  EXPECT_FALSE(downLoader.IsBusy());
}

class TRecordingNotifier : public TksControlNotifier {
 public:
  TRecordingNotifier(TksCustomInternetControl* control, std::string name,
                     std::vector<std::string>& log)
      : TksControlNotifier(control), FName(std::move(name)), FLog(log) {}
  void StatusChanged(TksInternetItem*, TksProcessStatus status) override {
    FLog.push_back(FName + " status " + std::to_string(status));
  }
  void ItemDeleted(TksInternetItem*) override { FLog.push_back(FName + " deleted"); }

 private:
  std::string FName;
  std::vector<std::string>& FLog;
};

TEST(InternetControl, NotifiersHearInRegistrationOrderUntilTheyGo) {
  TksMultiDownLoader downLoader(nullptr);
  std::vector<std::string> log;
  downLoader.SetOnStatusChanged([&](TObject*, TksInternetItem*, TksProcessStatus status) {
    log.push_back("event status " + std::to_string(status));
  });
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  {
    TRecordingNotifier first(&downLoader, "first", log);
    TRecordingNotifier second(&downLoader, "second", log);
    downLoader.DoStatusChanged(item, psProcess);
  }
  downLoader.DoStatusChanged(item, psSuccess);
  EXPECT_EQ(log, (std::vector<std::string>{"event status 4", "first status 4", "second status 4",
                                           "event status 1"}));
}

TEST(InternetControl, DeletingAnItemTellsNotifiersThenRaisesOnItemDeleted) {
  TksMultiDownLoader downLoader(nullptr);
  std::vector<std::string> log;
  TRecordingNotifier notifier(&downLoader, "notifier", log);
  downLoader.SetOnItemCreated([&](TObject*, TksInternetItem*) { log.push_back("created"); });
  downLoader.SetOnItemDeleted([&](TObject*, TksInternetItem*) { log.push_back("deleted"); });
  downLoader.DownLoadList().Add();
  downLoader.DownLoadList().Delete(0);
  EXPECT_EQ(log, (std::vector<std::string>{"created", "notifier deleted", "deleted"}));
}

TEST(InternetControl, OnItemCreatedFindsTheItemInTheList) {
  TksMultiDownLoader downLoader(nullptr);
  int index = -1;
  int count = 0;
  downLoader.SetOnItemCreated([&](TObject*, TksInternetItem* Item) {
    index = Item->Index();
    count = downLoader.GetItemCount();
  });
  downLoader.DownLoadList().Add();
  downLoader.DownLoadList().Add();
  EXPECT_EQ(index, 1);
  EXPECT_EQ(count, 2);
}

TEST(InternetControl, ConnectionAndRequestReferencesAreClearedWhenTheyGo) {
  TksMultiDownLoader downLoader(nullptr);
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  auto connection = std::make_unique<TksInternetConnection>(nullptr);
  auto request = std::make_unique<TksHttpRequest>(nullptr);
  downLoader.SetConnection(connection.get());
  item->SetHttpRequest(request.get());
  int changes = 0;
  downLoader.SetOnChanged([&](TObject*, TksInternetItem*) { ++changes; });

  connection.reset();
  request.reset();
  EXPECT_EQ(downLoader.Connection(), nullptr);
  EXPECT_EQ(item->HttpRequest(), nullptr);
  EXPECT_EQ(changes, 0);
}

TEST(DownLoadItem, ThreadCountTakesOneToTen) {
  TksMultiDownLoader downLoader(nullptr);
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  EXPECT_EQ(item->ThreadCount(), 5);
  for (const int32_t ignored : {0, 11, -1}) item->SetThreadCount(ignored);
  EXPECT_EQ(item->ThreadCount(), 5);
  item->SetThreadCount(10);
  EXPECT_EQ(item->ThreadCount(), 10);
}

TEST(DownLoadItem, CredentialsComeFromTheUrlAndGoWithIt) {
  TksMultiDownLoader downLoader(nullptr);
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  item->SetURL("ftp://alice:s3cret@127.0.0.1/pub/file.bin");
  EXPECT_EQ(item->UserName(), "alice");
  EXPECT_EQ(item->Password(), "s3cret");
  item->SetURL("ftp://127.0.0.1/pub/file.bin");
  EXPECT_EQ(item->UserName(), "");
  EXPECT_EQ(item->Password(), "");
}

struct TNamingCase {
  const char* Name;
  std::string Folder;
  std::string Url;
  std::string ExpectedLocalFile;
};

TEST(DownLoadItem, LocalFileIsNamedAfterTheUrlInTheFolder) {
  const std::vector<TNamingCase> cases = {
      {"new item", "/dl", "", "/dl/"},
      {"path ending in a name", "/dl", "http://127.0.0.1/dir/file.zip", "/dl/file.zip"},
      {"query left out of the name", "/dl", "http://127.0.0.1/dir/get.php?id=7", "/dl/get.php"},
      {"escapes decoded", "/dl", "http://127.0.0.1/with%20space.bin", "/dl/with space.bin"},
      {"path ending in a slash", "/dl", "http://127.0.0.1/dir/", "/dl/"},
      {"dot segments never leave the folder", "/dl", "http://127.0.0.1/a/..", "/dl/"},
      {"no folder keeps the name empty", "", "http://127.0.0.1/dir/file.zip", ""},
  };
  for (const TNamingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TksMultiDownLoader downLoader(nullptr);
    downLoader.SetLocalFolder(c.Folder);
    TksDownLoadItem* item = downLoader.DownLoadList().Add();
    if (!c.Url.empty()) item->SetURL(c.Url);
    EXPECT_EQ(item->LocalFile(), c.ExpectedLocalFile);
  }
}

TEST(DownLoadItem, ChangingTheFolderMovesEveryLocalFileKeepingItsName) {
  TksMultiDownLoader downLoader(nullptr);
  downLoader.SetLocalFolder("/old");
  downLoader.DownLoadList().Add()->SetURL("http://127.0.0.1/a.bin");
  downLoader.DownLoadList().Add()->SetURL("http://127.0.0.1/b.bin");
  downLoader.SetLocalFolder("/new/place");
  EXPECT_EQ(downLoader.DownLoadList().Items(0)->LocalFile(), "/new/place/a.bin");
  EXPECT_EQ(downLoader.DownLoadList().Items(1)->LocalFile(), "/new/place/b.bin");
}

// An item that has begun writing keeps its file: moving the name would drop the segments it
// resumes from and leave its data behind.
TEST(DownLoadItem, ChangingTheFolderKeepsTheFileOfAnItemThatBeganWriting) {
  TksMultiDownLoader downLoader(nullptr);
  downLoader.SetLocalFolder("/old");
  TksDownLoadItem* started = downLoader.DownLoadList().Add();
  started->SetURL("http://127.0.0.1/a.bin");
  started->ResourceState().Init(3, 3000);
  started->ResourceState().UpdateProceed(started->ResourceState().Items(1), 400);
  TksDownLoadItem* fresh = downLoader.DownLoadList().Add();
  fresh->SetURL("http://127.0.0.1/b.bin");

  downLoader.SetLocalFolder("/new/place");
  EXPECT_EQ(downLoader.LocalFolder(), "/new/place");
  EXPECT_EQ(started->LocalFile(), "/old/a.bin");
  EXPECT_EQ(started->ResourceState().Count(), 3);
  EXPECT_EQ(started->ResourceState().BytesProceed(), 400);
  EXPECT_EQ(fresh->LocalFile(), "/new/place/b.bin");
}

TEST(DownLoadItem, ChangedSettingsOfAnIdleItemDropTheSegmentsOfAnInterruptedTransfer) {
  const std::vector<std::pair<const char*, std::function<void(TksDownLoadItem&)>>> changes = {
      {"URL", [](TksDownLoadItem& i) { i.SetURL("http://127.0.0.1/other.bin"); }},
      {"LocalFile", [](TksDownLoadItem& i) { i.SetLocalFile("/tmp/other.bin"); }},
      {"UserName", [](TksDownLoadItem& i) { i.SetUserName("bob"); }},
      {"Password", [](TksDownLoadItem& i) { i.SetPassword("pw"); }},
      {"Port", [](TksDownLoadItem& i) { i.SetPort(8080); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TksMultiDownLoader downLoader(nullptr);
    TksDownLoadItem* item = downLoader.DownLoadList().Add();
    item->ResourceState().Init(4, 1000);
    std::vector<TksInternetItem*> reported;
    downLoader.SetOnChanged([&](TObject*, TksInternetItem* Item) { reported.push_back(Item); });
    change(*item);
    EXPECT_EQ(item->ResourceState().Count(), 0);
    EXPECT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), item);
  }
}

TEST(DownLoadItem, AssignCopiesTheSettingsButNotThePort) {
  TksMultiDownLoader downLoader(nullptr);
  TksDownLoadItem* source = downLoader.DownLoadList().Add();
  source->SetURL("http://127.0.0.1/s.bin");
  source->SetUserName("u");
  source->SetPassword("p");
  source->SetPort(81);
  source->SetThreadCount(3);
  source->SetPriority(ppLower);
  source->SetAllowCompression(false);
  TksDownLoadItem* copy = downLoader.DownLoadList().Add();
  copy->Assign(*source);
  EXPECT_EQ(copy->URL(), "http://127.0.0.1/s.bin");
  EXPECT_EQ(copy->UserName(), "u");
  EXPECT_EQ(copy->Password(), "p");
  EXPECT_EQ(copy->Port(), 0);
  EXPECT_EQ(copy->ThreadCount(), 3);
  EXPECT_EQ(copy->Priority(), ppLower);
  EXPECT_FALSE(copy->AllowCompression());
}

}  // namespace
}  // namespace tarvik
