/*
 * Tests a list that divides a resource of known size into segments, each with a start position, a
 * length, a count of bytes done and a status, and keeps statistics for the current run. Init lays
 * out the segments, UpdateProceed and UpdateStatus report per-segment progress and notify through
 * OnChanged, and InitStatistic, Clear, Assign, SetItems and Split reshape or restart the state.
 * Speed and elapsed time are counted from the bytes done since the run began, so tests sleep
 * briefly through LetTimePass before reporting progress, so that time has passed.
 */
#include "control/ksMultiDC_ResourceState.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tarvik {
namespace {

// A segment's start and length; the defaulted comparison lets whole layouts be compared with
// EXPECT_EQ.
struct Layout {
  int64_t pos;
  int64_t length;
  bool operator==(const Layout&) const = default;
};

// gtest finds this through argument-dependent lookup and prints a Layout as {pos, length} in
// failure messages instead of raw bytes.
void PrintTo(const Layout& layout, std::ostream* os) {
  *os << "{" << layout.pos << ", " << layout.length << "}";
}

// Reads each segment's start and length (BytesToProceed) in list order.
std::vector<Layout> LayoutOf(const TksResourceStateList& list) {
  std::vector<Layout> result;
  for (int i = 0; i < list.Count(); ++i)
    result.push_back({list.Items(i)->ResourcePos(), list.Items(i)->BytesToProceed()});
  return result;
}

// A split keeps the list in the order of the resource and never takes bytes already done.
TEST(ResourceStateList, SplitEndsASegmentAndInsertsTheRestAfterIt) {
  struct Case {
    const char* name;
    int64_t at;
    std::vector<Layout> expected;  // the same layout: no split
    int notifications;
  };
  // Segments {0, 400} {400, 600} with 100 bytes of the second done; the second is split.
  const Case cases[] = {
      {"in the middle of what is missing", 750, {{0, 400}, {400, 350}, {750, 250}}, 1},
      {"right at the bytes done", 500, {{0, 400}, {400, 100}, {500, 500}}, 1},
      {"inside the bytes done", 499, {{0, 400}, {400, 600}}, 0},
      {"at the segment's start", 400, {{0, 400}, {400, 600}}, 0},
      {"at its end", 1000, {{0, 400}, {400, 600}}, 0},
      {"past its end", 1200, {{0, 400}, {400, 600}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksResourceStateList list;
    list.Add()->SetBytesToProceed(400);
    TksResourceStateItem* second = list.Add();
    second->SetResourcePos(400);
    second->SetBytesToProceed(600);
    // Bytes 400 to 499 of the second segment are done, so a split may fall from 500 up to, but not
    // at, the segment's end at 1000.
    second->SetBytesProceed(100);
    int notified = 0;
    // The callback is set after the list is built, so only the split itself is counted.
    list.SetOnChanged([&](TObject*) { ++notified; });
    // A refused split returns nullptr and notifies nothing; an accepted one shortens the segment
    // to end at the split point, e.g. at 750 it keeps {400, 350} and inserts {750, 250} right
    // after it.
    TksResourceStateItem* part = list.Split(second, c.at);
    EXPECT_EQ(LayoutOf(list), c.expected);
    EXPECT_EQ(notified, c.notifications);
    EXPECT_EQ(part != nullptr, c.notifications == 1);
    if (part) {
      // The new part starts with nothing done, while the shortened segment keeps its 100 bytes.
      EXPECT_EQ(part->BytesProceed(), 0);
      EXPECT_EQ(list.Items(1)->BytesProceed(), 100);
    }
  }
}

// Lets the steady clock move on, so that the next statistics update sees elapsed time.
void LetTimePass() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(ResourceStateList, InitLaysOutSegments) {
  struct Case {
    const char* name;
    int64_t threads;
    int64_t size;
    std::vector<Layout> expected;
  };
  // Each segment gets size / threads bytes and the last also the remainder, e.g. 10 / 3 = 3 gives
  // {0,3} {3,3} {6,4}; the count is taken from the low 32 bits as a signed number, so (1 << 32) +
  // 2 means 2 and 0xFFFFFFFF means -1, which gives none.
  const Case cases[] = {
      {"even split", 4, 1000, {{0, 250}, {250, 250}, {500, 250}, {750, 250}}},
      {"last takes the remainder", 4, 1001, {{0, 250}, {250, 250}, {500, 250}, {750, 251}}},
      {"ten bytes three ways", 3, 10, {{0, 3}, {3, 3}, {6, 4}}},
      {"one connection", 1, 5000, {{0, 5000}}},
      {"one byte", 1, 1, {{0, 1}}},
      {"as many threads as bytes", 4, 4, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
      {"more threads than bytes", 5, 3, {{0, 1}, {1, 1}, {2, 1}}},
      {"size 0, one connection", 1, 0, {{0, 0}}},
      {"size 0, many connections read once", 5, 0, {{0, 0}}},
      {"negative size", 3, -1, {{0, 0}}},
      {"no connections", 0, 100, {}},
      {"beyond 32 bits",
       3,
       10'000'000'000,
       {{0, 3'333'333'333}, {3'333'333'333, 3'333'333'333}, {6'666'666'666, 3'333'333'334}}},
      {"count from the low 32 bits", (int64_t{1} << 32) + 2, 10, {{0, 5}, {5, 5}}},
      {"negative low 32 bits", 0xFFFFFFFF, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksResourceStateList list;
    list.Init(c.threads, c.size);
    EXPECT_EQ(LayoutOf(list), c.expected);
    // The size is kept as given, including 0 and -1, even when no segments or a single empty one
    // result.
    EXPECT_EQ(list.ResourceSize(), c.size);
    for (int i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(list.Items(i)->BytesProceed(), 0);
      EXPECT_EQ(list.Items(i)->Status(), psUnknown);
      // Each segment refers back to the list that owns it.
      EXPECT_EQ(list.Items(i)->ResourceState(), &list);
    }
  }
}

TEST(ResourceStateList, InitKeepsAnInterruptedLayoutAndItsProgress) {
  TksResourceStateList list;
  list.Init(4, 1000);
  // UpdateProceed sets a segment's total bytes done, not an increment.
  list.UpdateProceed(list.Items(0), 100);
  list.UpdateProceed(list.Items(2), 250);
  list.UpdateStatus(list.Items(0), psTerminated);
  list.UpdateStatus(list.Items(2), psSuccess);
  list.UpdateStatus(nullptr, psErrors);

  // A list that already has progress keeps its segments, its size and its bytes done, ignoring the
  // new thread count and size.
  list.Init(2, 5000);

  EXPECT_EQ(LayoutOf(list), (std::vector<Layout>{{0, 250}, {250, 250}, {500, 250}, {750, 250}}));
  EXPECT_EQ(list.ResourceSize(), 1000);
  EXPECT_EQ(list.Items(0)->BytesProceed(), 100);
  EXPECT_EQ(list.Items(2)->BytesProceed(), 250);
  EXPECT_EQ(list.BytesProceed(), 350);
  // The statuses belong to the previous run.
  EXPECT_EQ(list.LastStatus(), psUnknown);
  for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Items(i)->Status(), psUnknown);
}

TEST(ResourceStateList, InitNotifiesOnceWithTheFinishedLayout) {
  TksResourceStateList list;
  int notifications = 0;
  std::vector<Layout> seen;
  // The snapshot taken inside the callback equals the final layout, so Init notifies once after
  // every segment exists, not once per segment.
  list.SetOnChanged([&](TObject* sender) {
    EXPECT_EQ(sender, &list);
    ++notifications;
    seen = LayoutOf(list);
  });
  list.Init(3, 10);
  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(seen, LayoutOf(list));
}

TEST(ResourceStateList, LastStatusTakesTheMostTellingStatus) {
  struct Case {
    const char* name;
    std::vector<TksProcessStatus> segments;
    TksProcessStatus own;
    TksProcessStatus expected;
  };
  // Among segments, running outranks stopped, which outranks failed, then warnings, then success;
  // the list's own status counts only when every segment succeeded or is unknown, e.g. {psSuccess}
  // with own psFailed gives psFailed, but {psErrors} with own psFailed gives psErrors.
  const Case cases[] = {
      {"nothing at all", {}, psUnknown, psUnknown},
      {"no segments: the list's own", {}, psErrors, psErrors},
      {"one running segment", {psSuccess, psProcess}, psUnknown, psProcess},
      {"running outranks stopped", {psTerminated, psProcess}, psFailed, psProcess},
      {"stopped outranks failed", {psFailed, psTerminated}, psUnknown, psTerminated},
      {"failed outranks warnings", {psErrors, psFailed, psSuccess}, psUnknown, psFailed},
      {"one failed segment", {psSuccess, psFailed}, psUnknown, psFailed},
      {"warnings outrank success", {psSuccess, psErrors}, psUnknown, psErrors},
      {"all succeeded", {psSuccess, psSuccess}, psUnknown, psSuccess},
      {"own status over success", {psSuccess, psSuccess}, psErrors, psErrors},
      {"own failure over success", {psSuccess}, psFailed, psFailed},
      {"own status over unknown segments", {psUnknown, psUnknown}, psProcess, psProcess},
      {"segment warning over own failure", {psErrors}, psFailed, psErrors},
      {"unknown segments, no own status", {psUnknown}, psUnknown, psUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksResourceStateList list;
    // A nullptr segment sets the list's own status.
    for (TksProcessStatus status : c.segments) list.UpdateStatus(list.Add(), status);
    list.UpdateStatus(nullptr, c.own);
    EXPECT_EQ(list.LastStatus(), c.expected);
  }
}

TEST(ResourceStateList, SpeedCountsOnlyTheBytesOfThisRun) {
  TksResourceStateList list;
  list.Init(2, 1000);
  list.UpdateProceed(list.Items(0), 300);  // done in an earlier run
  list.InitStatistic();
  LetTimePass();

  list.UpdateProceed(list.Items(1), 200);

  ASSERT_GT(list.ElapsedTime(), 0);
  EXPECT_LT(list.ElapsedTime(), 5.0);
  EXPECT_GT(list.Speed(), 0);
  // Only the 200 bytes reported after InitStatistic enter the speed, but the remaining time uses
  // all 500 done: (1000 - 500) / speed.
  EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 200, 1e-6);
  EXPECT_NEAR(list.RemainingTime(), (1000 - 500) / list.Speed(), 1e-9);
  EXPECT_EQ(list.BytesProceed(), 500);
}

TEST(ResourceStateList, InitStatisticStartsANewRun) {
  TksResourceStateList list;
  list.Init(1, 1000);
  LetTimePass();
  list.UpdateProceed(list.Items(0), 400);
  list.UpdateStatus(list.Items(0), psTerminated);
  list.UpdateStatus(nullptr, psErrors);
  int notifications = 0;
  list.SetOnChanged([&](TObject*) { ++notifications; });

  // Resets speed, times and every status without notifying, and takes the 400 bytes done as the
  // baseline, so moving to 450 counts as 50 bytes in the new run.
  list.InitStatistic();

  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(list.Speed(), 0);
  EXPECT_EQ(list.ElapsedTime(), 0);
  EXPECT_EQ(list.RemainingTime(), 0);
  EXPECT_EQ(list.LastStatus(), psUnknown);
  EXPECT_EQ(list.Items(0)->Status(), psUnknown);
  EXPECT_EQ(list.BytesProceed(), 400);

  LetTimePass();
  list.UpdateProceed(list.Items(0), 450);
  EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 50, 1e-6);
}

TEST(ResourceStateList, SpeedAndElapsedTimeKeepTheirValuesBetweenBlocks) {
  TksResourceStateList list;
  list.Init(1, 1000);
  LetTimePass();
  list.UpdateProceed(list.Items(0), 100);
  const double speed = list.Speed();
  const double elapsed = list.ElapsedTime();
  // Speed and elapsed time are computed when progress is reported, not when read, so a status
  // change and the time passing afterwards leave them as they were.
  list.UpdateStatus(list.Items(0), psSuccess);
  LetTimePass();
  EXPECT_EQ(list.Speed(), speed);
  EXPECT_EQ(list.ElapsedTime(), elapsed);
}

TEST(ResourceStateList, RemainingTimeIsZeroWithoutSizeOrSpeed) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t bytesThisRun;
  };
  // Zero speed would make the division undefined, and an unknown or negative size leaves nothing
  // to divide, so all three give 0.
  const Case cases[] = {
      {"no bytes arrived: speed 0", 1000, 0},
      {"unknown size", 0, 100},
      {"negative size", -1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksResourceStateList list;
    list.Init(1, c.size);
    LetTimePass();
    list.UpdateProceed(list.Items(0), c.bytesThisRun);
    EXPECT_EQ(list.RemainingTime(), 0);
  }
}

TEST(ResourceStateList, UpdateProceedStoresTheSegmentTotal) {
  TksResourceStateList list;
  list.Init(2, 100);
  int notifications = 0;
  list.SetOnChanged([&](TObject*) { ++notifications; });

  // Reporting 10 and then 30 leaves 30, not 40; -1 is ignored and a nullptr segment changes no
  // totals, yet each of the five calls notifies.
  list.UpdateProceed(list.Items(1), 10);
  list.UpdateProceed(list.Items(1), 30);
  EXPECT_EQ(list.Items(1)->BytesProceed(), 30);
  list.UpdateProceed(list.Items(1), -1);
  EXPECT_EQ(list.Items(1)->BytesProceed(), 30);
  list.UpdateProceed(nullptr, 99);
  EXPECT_EQ(list.BytesProceed(), 30);
  list.UpdateStatus(list.Items(0), psProcess);
  EXPECT_EQ(notifications, 5);
}

TEST(ResourceStateItem, SettersIgnoreNegativeValues) {
  struct Case {
    const char* name;
    // Pointers to members let one loop check every setter against its getter.
    void (TksResourceStateItem::*set)(int64_t);
    int64_t (TksResourceStateItem::*get)() const;
  };
  const Case cases[] = {
      {"ResourcePos", &TksResourceStateItem::SetResourcePos, &TksResourceStateItem::ResourcePos},
      {"BytesToProceed", &TksResourceStateItem::SetBytesToProceed,
       &TksResourceStateItem::BytesToProceed},
      {"BytesProceed", &TksResourceStateItem::SetBytesProceed, &TksResourceStateItem::BytesProceed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TksResourceStateList list;
    int notifications = 0;
    TksResourceStateItem* segment = list.Add();
    // Setters called directly on a segment never notify the list, unlike UpdateProceed and
    // UpdateStatus.
    list.SetOnChanged([&](TObject*) { ++notifications; });
    (segment->*c.set)(42);
    (segment->*c.set)(-1);
    EXPECT_EQ((segment->*c.get)(), 42);
    (segment->*c.set)(0);
    EXPECT_EQ((segment->*c.get)(), 0);
    EXPECT_EQ(notifications, 0);
  }
}

TEST(ResourceStateList, ClearingResetsTheStatisticsAndNotifies) {
  TksResourceStateList list;
  list.Init(2, 1000);
  LetTimePass();
  list.UpdateProceed(list.Items(0), 500);
  list.UpdateStatus(nullptr, psErrors);
  ASSERT_GT(list.Speed(), 0);
  int notifications = 0;
  list.SetOnChanged([&](TObject*) { ++notifications; });

  // Clear notifies once and drops the segments, their progress, the statistics and the list's own
  // status.
  list.Clear();

  EXPECT_EQ(notifications, 1);
  EXPECT_EQ(list.Speed(), 0);
  EXPECT_EQ(list.ElapsedTime(), 0);
  EXPECT_EQ(list.LastStatus(), psUnknown);
  EXPECT_EQ(list.BytesProceed(), 0);

  // A new layout counts its speed from zero, not from the cleared progress.
  list.Init(1, 1000);
  LetTimePass();
  list.UpdateProceed(list.Items(0), 100);
  EXPECT_NEAR(list.Speed() * list.ElapsedTime(), 100, 1e-6);
}

TEST(ResourceStateList, AssignCopiesSizeAndSegments) {
  TksResourceStateList source;
  source.Init(3, 10);
  source.UpdateProceed(source.Items(1), 2);
  source.UpdateStatus(source.Items(1), psFailed);
  source.UpdateStatus(source.Items(2), psSuccess);
  TksResourceStateList copy;
  copy.Init(1, 99);
  copy.UpdateStatus(nullptr, psErrors);
  int notifications = 0;
  copy.SetOnChanged([&](TObject*) { ++notifications; });

  // Assign takes the source's size, layout, progress and statuses and drops the copy's own
  // psErrors, so LastStatus comes from the segments: psFailed outranks psSuccess; the source keeps
  // its segments.
  copy.Assign(source);

  EXPECT_EQ(copy.ResourceSize(), 10);
  EXPECT_EQ(LayoutOf(copy), LayoutOf(source));
  EXPECT_EQ(copy.Items(1)->BytesProceed(), 2);
  EXPECT_EQ(copy.Items(1)->Status(), psFailed);
  EXPECT_EQ(copy.Items(2)->Status(), psSuccess);
  EXPECT_EQ(copy.LastStatus(), psFailed);  // the copy's own psErrors is gone
  EXPECT_GE(notifications, 1);
  EXPECT_EQ(source.Count(), 3);

  // The copied progress counts as done before this run.
  LetTimePass();
  // The 2 copied bytes are the baseline, so only segment 0's 3 new bytes enter the speed.
  copy.UpdateProceed(copy.Items(0), 3);
  EXPECT_NEAR(copy.Speed() * copy.ElapsedTime(), 3, 1e-6);
}

TEST(ResourceStateList, AssignFromAnotherKindOfCollection) {
  TksResourceStateList list;
  list.Init(2, 100);

  TCollection empty(nullptr);
  // Assigning an empty collection of another kind empties the list and sets its size to 0.
  list.Assign(empty);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.ResourceSize(), 0);

  // A segment cannot take the values of an item that has none of its own.
  TCollection plain(nullptr);
  plain.Add();
  // A plain collection item carries none of a segment's values, so the conversion raises
  // EConvertError.
  EXPECT_THROW(list.Assign(plain), EConvertError);
}

TEST(ResourceStateList, SetItemsCopiesTheSegmentValues) {
  TksResourceStateList other;
  TksResourceStateItem* value = other.Add();
  value->SetResourcePos(7);
  value->SetBytesToProceed(8);
  value->SetBytesProceed(3);
  value->SetStatus(psErrors);
  TksResourceStateList list;
  list.Init(2, 100);

  // Copies position, length, bytes done and status into the existing second segment, which keeps
  // this list as its owner, while the source list keeps its item.
  list.SetItems(1, *value);

  EXPECT_EQ(LayoutOf(list), (std::vector<Layout>{{0, 50}, {7, 8}}));
  EXPECT_EQ(list.Items(1)->BytesProceed(), 3);
  EXPECT_EQ(list.Items(1)->Status(), psErrors);
  EXPECT_EQ(list.Items(1)->ResourceState(), &list);
  EXPECT_EQ(other.Count(), 1);
}

}  // namespace
}  // namespace tarvik
