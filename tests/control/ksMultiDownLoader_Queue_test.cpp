// Admission up to MaxStartedItems with the first-in first-out queue, the existing-file question
// and the size limits, end to end through the multi downloader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "control/ksMultiDownLoader.h"
#include "support/ChildProcess.h"
#include "support/FaultHttpServer.h"
#include "support/NginxServer.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultHttpServer;
using testing::FaultResource;
using testing::FaultStep;
using testing::PatternBytes;
using testing::ReadFile;
using testing::ServeUntil;
using testing::WriteFile;

constexpr int kItemCount = 7;
// At nginx's slow rate a file of this size takes about half a second.
constexpr size_t kSlowFileSize = 32 * 1024;

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FServer.Started()) << FServer.ErrorLog();
    FDownLoader.SetLocalFolder(FFolder.Path().string());
    FDownLoader.SetMaxStartedItems(5);
    for (int i = 0; i < kItemCount; ++i) {
      const std::string name = "file" + std::to_string(i) + ".bin";
      FServer.WriteFile(name, PatternBytes(kSlowFileSize, static_cast<uint32_t>(i)));
      TksDownLoadItem* item = FDownLoader.DownLoadList().Add();
      item->SetURL(FServer.HttpUrl("/slow/" + name));
      item->SetThreadCount(1);
    }
    FDownLoader.SetOnStatusChanged(
        [this](TObject*, TksInternetItem*, TksProcessStatus) { NoteMostBusy(); });
    // A queued run starts inside the completion of the run it replaces, before the completion
    // is reported, so here it is already busy. Its threads' first events, by contrast, race
    // with those of a run started by the next completion.
    FDownLoader.SetOnProcessCompleted([this](TObject*, TksInternetItem*) {
      ++FCompleted;
      NoteNewlyBusyItems();
    });
  }

  void StartAll() {
    FDownLoader.Start(nullptr, true);
    NoteNewlyBusyItems();
  }

  void NoteNewlyBusyItems() {
    for (int i = 0; i < FDownLoader.GetItemCount(); ++i) {
      TksInternetItem* item = Item(i);
      if (!item->IsBusy() || FCompletedWhenStarted.contains(item)) continue;
      FStartOrder.push_back(item);
      FCompletedWhenStarted[item] = FCompleted;
    }
    NoteMostBusy();
  }

  void NoteMostBusy() {
    int busy = 0;
    for (int i = 0; i < FDownLoader.GetItemCount(); ++i) busy += Item(i)->IsBusy() ? 1 : 0;
    FMostBusy = std::max(FMostBusy, busy);
  }

  TksInternetItem* Item(int index) const { return FDownLoader.GetItem(index); }

  bool WaitUntilIdle() {
    return ServeUntil([&] { return !FDownLoader.IsBusy() && FDownLoader.DelayedItemCount() == 0; },
                      60s);
  }

  testing::NginxServer FServer;
  testing::TempDir FFolder{"queue"};
  TksMultiDownLoader FDownLoader{nullptr};
  std::vector<TksInternetItem*> FStartOrder;
  std::map<TksInternetItem*, int> FCompletedWhenStarted;
  int FCompleted = 0;
  int FMostBusy = 0;
};

TEST_F(QueueTest, FiveStartAndTheRestWaitTheirTurnOldestFirst) {
  StartAll();
  EXPECT_EQ(FDownLoader.StartedItemCount(), 5);
  EXPECT_EQ(FDownLoader.DelayedItemCount(), 2);
  for (int i = 0; i < kItemCount; ++i) EXPECT_EQ(Item(i)->IsBusy(), i < 5) << i;

  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(FCompleted, kItemCount);
  EXPECT_LE(FMostBusy, 5);
  ASSERT_EQ(FStartOrder.size(), static_cast<size_t>(kItemCount));
  EXPECT_EQ(FStartOrder[5], Item(5));
  EXPECT_EQ(FStartOrder[6], Item(6));
  // Each completion lets exactly the oldest waiting run in.
  EXPECT_EQ(FCompletedWhenStarted[Item(5)], 1);
  EXPECT_EQ(FCompletedWhenStarted[Item(6)], 2);
  for (int i = 0; i < kItemCount; ++i) {
    EXPECT_EQ(Item(i)->ResourceState().LastStatus(), psSuccess) << i;
    EXPECT_EQ(ReadFile(FFolder.Path() / ("file" + std::to_string(i) + ".bin")),
              PatternBytes(kSlowFileSize, static_cast<uint32_t>(i)));
  }
}

TEST_F(QueueTest, StoppingAQueuedItemWithdrawsItsRun) {
  StartAll();
  // An information request of a waiting item joins the download it waits with.
  EXPECT_EQ(FDownLoader.GetResourceInfo(Item(6), true), nullptr);
  EXPECT_EQ(FDownLoader.DelayedItemCount(), 2);

  FDownLoader.Stop(Item(6));
  EXPECT_EQ(FDownLoader.DelayedItemCount(), 1);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(FCompleted, kItemCount - 1);
  EXPECT_EQ(FCompletedWhenStarted.count(Item(6)), 0u);
  EXPECT_EQ(Item(6)->ResourceInfo(), nullptr);
  EXPECT_FALSE(fs::exists(FFolder.Path() / "file6.bin"));
}

TEST_F(QueueTest, DeletingAQueuedItemWithdrawsItsRunsBeforeOnItemDeleted) {
  FDownLoader.Start(nullptr, true);
  FDownLoader.GetResourceInfo(Item(5), true);
  EXPECT_EQ(FDownLoader.DelayedItemCount(), 2);
  int delayedWhenDeleted = -1;
  FDownLoader.SetOnItemDeleted(
      [&](TObject*, TksInternetItem*) { delayedWhenDeleted = FDownLoader.DelayedItemCount(); });

  FDownLoader.DownLoadList().Delete(5);
  FDownLoader.SetOnItemDeleted(nullptr);
  EXPECT_EQ(delayedWhenDeleted, 1);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_EQ(FCompleted, kItemCount - 1);
}

// Pressing DownLoad or Get Info again for a waiting task must not make it run twice at once: the
// second run would free the information the first one's threads use and leak the counts.
TEST_F(QueueTest, AWaitingItemHoldsOneRunAndNeverRunsTwice) {
  using TPress = std::function<void(TksMultiDownLoader&, TksInternetItem*)>;
  const TPress download = [](TksMultiDownLoader& d, TksInternetItem* i) { d.Start(i, true); };
  const TPress getInfo = [](TksMultiDownLoader& d, TksInternetItem* i) {
    d.GetResourceInfo(i, true);
  };
  const TPress waitedDownload = [](TksMultiDownLoader& d, TksInternetItem* i) {
    d.Start(i, false);
  };
  struct TCase {
    const char* Name;
    TPress First, Again;
  };
  // Every case ends in one download of the item: a download includes the information request
  // that waited, and a synchronous start takes the waiting run's place.
  const std::vector<TCase> cases = {
      {"DownLoad twice", download, download},
      {"Get Info, then DownLoad", getInfo, download},
      {"DownLoad, then Get Info", download, getInfo},
      {"DownLoad, then a synchronous DownLoad", download, waitedDownload},
  };
  FDownLoader.SetMaxStartedItems(1);
  std::map<TksInternetItem*, int> runs;
  FDownLoader.SetOnProcessCompleted([&](TObject*, TksInternetItem* Item) { ++runs[Item]; });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // Item 0 holds the only place; a fresh item waits, without information of its own yet.
    const int waiting = static_cast<int>(i) + 1;
    FDownLoader.Start(Item(0), true);
    cases[i].First(FDownLoader, Item(waiting));
    EXPECT_EQ(FDownLoader.DelayedItemCount(), 1);
    cases[i].Again(FDownLoader, Item(waiting));
    EXPECT_LE(FDownLoader.DelayedItemCount(), 1);

    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(runs[Item(waiting)], 1);
    EXPECT_EQ(FDownLoader.StartedItemCount(), 0);
    EXPECT_FALSE(FDownLoader.IsBusy());
    EXPECT_EQ(Item(waiting)->ResourceState().LastStatus(), psSuccess)
        << Item(waiting)->Errors().Text();
    EXPECT_EQ(ReadFile(FFolder.Path() / ("file" + std::to_string(waiting) + ".bin")),
              PatternBytes(kSlowFileSize, static_cast<uint32_t>(waiting)));
  }
}

TEST_F(QueueTest, SynchronousStartsAreNeverQueued) {
  FDownLoader.SetMaxStartedItems(1);
  FDownLoader.Start(Item(0), true);
  FDownLoader.Start(Item(1), false);
  EXPECT_EQ(Item(1)->ResourceState().LastStatus(), psSuccess);
  ASSERT_TRUE(WaitUntilIdle());
  EXPECT_THROW(
      {
        FDownLoader.Start(Item(2), true);
        FDownLoader.Start(Item(2), true);
      },
      EksInternetError);
  ASSERT_TRUE(WaitUntilIdle());
}

class ExistingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer.SetResource("/data.bin", FaultResource::Of(FBody));
    FDownLoader.SetLocalFolder(FFolder.Path().string());
  }

  // A fresh item for a local file that exists already.
  void Prepare() {
    FDownLoader.DownLoadList().Clear();
    WriteFile(Existing(), kOwnFile);
    FItem = FDownLoader.DownLoadList().Add();
    FItem->SetURL(FServer.Url("/data.bin"));
  }

  static constexpr const char* kOwnFile = "the user's own file";

  fs::path Existing() const { return FFolder.Path() / "data.bin"; }

  void DownLoad() {
    FDownLoader.Start(FItem, true);
    ASSERT_TRUE(ServeUntil([&] { return !FDownLoader.IsBusy(); }, 30s));
  }

  FaultHttpServer FServer;
  testing::TempDir FFolder{"exists"};
  TksMultiDownLoader FDownLoader{nullptr};
  TksDownLoadItem* FItem = nullptr;
  const std::string FBody = PatternBytes(50000, 9);
};

TEST_F(ExistingFileTest, TheHandlersAnswerDecidesWhatHappensToTheFile) {
  struct TCase {
    TksFileExistsAction Action;
    std::string ExpectedExisting;
    bool DataRenamed;
    bool DataFetched;
  };
  const std::string own = kOwnFile;
  for (const TCase& c : {TCase{faReplace, FBody, false, true}, TCase{faRename, own, true, true},
                         TCase{faSkip, own, false, false}, TCase{faStop, own, false, false}}) {
    SCOPED_TRACE(c.Action);
    Prepare();
    const fs::path renamed = FFolder.Path() / ("renamed" + std::to_string(c.Action) + ".bin");
    std::vector<std::string> asked;
    FDownLoader.SetOnFileExists([&](TObject*, const std::string& AFileName, std::string& ANewName,
                                    TksFileExistsAction& Action) {
      asked.push_back(AFileName);
      EXPECT_EQ(Action, faReplace);
      Action = c.Action;
      ANewName = renamed.string();
    });
    DownLoad();
    EXPECT_EQ(asked, std::vector<std::string>{Existing().string()});
    EXPECT_TRUE(ReadFile(Existing()) == c.ExpectedExisting);
    EXPECT_EQ(fs::exists(renamed), c.DataRenamed);
    if (c.DataRenamed) {
      EXPECT_TRUE(ReadFile(renamed) == FBody);
    }
    // Only a data phase takes the resource's bytes.
    EXPECT_EQ(FItem->ResourceState().BytesProceed() > 0, c.DataFetched);
  }
}

TEST_F(ExistingFileTest, SizeLimitsKeepAResourceFromBeingDownloaded) {
  struct TCase {
    const char* Name;
    int64_t Min, Max;
    bool Downloaded;
  };
  const int64_t size = static_cast<int64_t>(FBody.size());
  Prepare();
  fs::remove(Existing());
  for (const TCase& c : {TCase{"below the minimum", size + 1, 0, false},
                         TCase{"above the maximum", 0, size - 1, false},
                         TCase{"at both limits", size, size, true}}) {
    SCOPED_TRACE(c.Name);
    FDownLoader.SetMinResourceSize(c.Min);
    FDownLoader.SetMaxResourceSize(c.Max);
    DownLoad();
    EXPECT_EQ(fs::exists(Existing()), c.Downloaded);
    fs::remove(Existing());
  }
}

}  // namespace
}  // namespace tarvik
