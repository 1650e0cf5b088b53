/*
 * Exercises the platform class library through GoogleTest: memory and file streams, string lists,
 * collections and component removal notifications. Stream checks share two helpers, ReadAll
 * through the stream and FileBytes straight from disk, and the file tests derive from TempFolder,
 * which gives each test an empty folder of its own and removes it afterwards. TrickleStream
 * returns at most three bytes per read, so the buffered ReadBuffer, WriteBuffer and CopyFrom calls
 * are seen to loop over short transfers. CountingCollection tallies the collection's Update hook,
 * and Watcher records which partners it heard were removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/Classes.h"

namespace tarvik {
namespace {

namespace fs = std::filesystem;

// Reads from the current position to the end; the length comes from Size minus Position, so
// ReadBuffer must deliver exactly that many bytes or throw.
std::string ReadAll(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size() - stream.Position()), '\0');
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// Reads the file with a standard stream rather than TFileStream, so a test checks what actually
// reached the disk, not what a stream object reports.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Fixture giving each test its own temporary folder, reached through PathOf.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and different tests apart; remove_all
    // first clears leftovers from a run that never reached TearDown.
    FDir = fs::temp_directory_path() /
           ("tarvik-classes-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string PathOf(const std::string& name) const { return (FDir / name).string(); }
  fs::path FDir;
};

// ---------------------------------------------------------------------------------------------
// Streams

TEST(MemoryStreamTest, PositionsSizesAndShortReads) {
  // Walks one memory stream through writes, seeks, short and failing reads, growth by writing past
  // the end, truncation and clearing.
  TMemoryStream s;
  s.WriteBuffer("hello world", 11);
  EXPECT_EQ(s.Position(), 11);
  EXPECT_EQ(s.Size(), 11);

  // Seek returns the new position: 11 - 5 = 6.
  EXPECT_EQ(s.Seek(-5, TSeekOrigin::soEnd), 6);
  char buf[16] = {};
  EXPECT_EQ(s.Read(buf, 16), 5) << "a read past the end is short";
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(s.Read(buf, 16), 0) << "at the end nothing is read";
  // ReadBuffer, unlike Read, treats a short transfer as an error.
  EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);

  // The failed reads left the position at 11, so moving back 6 lands on 5.
  EXPECT_EQ(s.Seek(-6, TSeekOrigin::soCurrent), 5);
  // A target before the start is refused with EStreamError.
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_EQ(s.Position(), 5) << "a refused seek leaves the position alone";

  // Writing beyond the end fills the gap with zeros.
  s.SetPosition(13);
  // Position 13 is two past size 11, so bytes 11 and 12 become zeros and the size grows to 14.
  s.WriteBuffer("!", 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 14),
            std::string("hello world\0\0!", 14));

  // Truncates to "hell"; the position, 14, is beyond the new end.
  s.SetSize(4);
  EXPECT_EQ(s.Position(), 4) << "shrinking pulls the position back to the end";
  s.SetPosition(0);
  EXPECT_EQ(ReadAll(s), "hell");
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

// Hands out at most three bytes per call, as decoders and sockets do.
class TrickleStream : public TStream {
 public:
  explicit TrickleStream(std::string data) : FData(std::move(data)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // Takes the smallest of the request, three and the bytes left: a request of 10 with 8 left
    // yields 3, and one with none left yields 0.
    const int64_t n = std::min<int64_t>({count, 3, static_cast<int64_t>(FData.size()) - FPos});
    std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  // Write accepts nothing, so WriteBuffer on this stream has no way to make progress.
  int64_t Write(const void*, int64_t) override { return 0; }
  // Returns the new position from the chosen origin with no range check; tests read Size and move
  // with SetPosition on this class, which offers no other positioning.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? FPos
                                                            : static_cast<int64_t>(FData.size());
    return FPos = base + offset;
  }

 private:
  std::string FData;
  int64_t FPos = 0;
};

TEST(StreamTest, BufferedCallsRideOverShortReadsAndStopAtFailures) {
  TrickleStream source("0123456789");
  char buf[10];
  // Four reads of 3, 3, 3 and 1 bytes fill the ten.
  source.ReadBuffer(buf, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");

  TrickleStream sink("");
  EXPECT_THROW(sink.WriteBuffer("x", 1), EWriteError) << "a write that takes nothing fails";
  // TrickleStream does not override SetSize, and the base call raises EStreamError here.
  EXPECT_THROW(sink.SetSize(3), EStreamError);
  // Size still reports 10 after the buffered read moved the position to the end.
  EXPECT_EQ(source.Size(), 10);
}

TEST(StreamTest, CopyFrom) {
  TMemoryStream source;
  source.WriteBuffer("abcdefgh", 8);

  TMemoryStream whole;
  source.SetPosition(5);
  // Count 0 rewinds the source and copies all 8 bytes even though it stood at 5.
  EXPECT_EQ(whole.CopyFrom(source, 0), 8) << "count 0 copies everything from the start";
  whole.SetPosition(0);
  EXPECT_EQ(ReadAll(whole), "abcdefgh");

  TMemoryStream part;
  source.SetPosition(2);
  // From position 2, three bytes are c, d and e.
  EXPECT_EQ(part.CopyFrom(source, 3), 3) << "a count copies from the current position";
  part.SetPosition(0);
  EXPECT_EQ(ReadAll(part), "cde");

  source.SetPosition(6);
  // Only two bytes remain after position 6, so asking for three throws.
  EXPECT_THROW(part.CopyFrom(source, 3), EReadError) << "the source ran out";

  // Larger than one copy chunk, through a source that trickles.
  std::string big(200000, '\0');
  // Multiplying by 7 and truncating to a byte gives a pattern that a misplaced or dropped chunk
  // would break.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  TrickleStream trickle(big);
  TMemoryStream copy;
  // 200000 bytes arriving three at a time force many short reads inside and across copy chunks.
  EXPECT_EQ(copy.CopyFrom(trickle, 0), static_cast<int64_t>(big.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), big.size()), big);
}

TEST(StreamTest, MemoryStreamLoadAndSave) {
  TrickleStream source("payload");
  TMemoryStream m;
  // LoadFromStream takes the whole source although its position is 4, and leaves the memory stream
  // at 0.
  source.SetPosition(4);
  m.LoadFromStream(source);
  EXPECT_EQ(m.Size(), 7);
  EXPECT_EQ(m.Position(), 0);
  TMemoryStream out;
  m.SaveToStream(out);
  out.SetPosition(0);
  EXPECT_EQ(ReadAll(out), "payload");
}

using FileStreamTest = TempFolder;

TEST_F(FileStreamTest, OpenModes) {
  const std::string path = PathOf("data.bin");
  {
    // Each block closes its stream before the next opens the same file.
    TFileStream created(path, fmCreate);
    created.WriteBuffer("0123456789", 10);
    EXPECT_EQ(created.FileName(), path);
  }
  {
    TFileStream reader(path, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(ReadAll(reader), "0123456789");
    EXPECT_THROW(reader.WriteBuffer("x", 1), EWriteError) << "opened for reading only";
  }
  {
    // fmOpenWrite keeps the existing ten bytes; writing at 3 overwrites "345" with "abc".
    TFileStream writer(path, fmOpenWrite);
    writer.SetPosition(3);
    writer.WriteBuffer("abc", 3);
    char c;
    // A read on a write-only stream throws rather than returning a short count.
    EXPECT_THROW(writer.Read(&c, 1), EReadError) << "opened for writing only";
  }
  {
    TFileStream both(path, fmOpenReadWrite);
    EXPECT_EQ(ReadAll(both), "012abc6789") << "opening for writing keeps the contents";
    // ReadAll left the position at 10, so truncating to 4 pulls it back to 4.
    both.SetSize(4);
    EXPECT_EQ(both.Position(), 4);
  }
  // Confirms the truncation reached the disk after the stream closed.
  EXPECT_EQ(FileBytes(path), "012a");
  { TFileStream recreated(path, fmCreate); }
  EXPECT_EQ(fs::file_size(path), 0u) << "creating truncates an existing file";
}

TEST_F(FileStreamTest, FailuresCarryTheSystemReason) {
  const std::string missing = PathOf("missing.bin");
  const std::string noFolder = PathOf("no/such/folder.bin");
  struct Case {
    const char* name;
    std::string path;
    uint32_t mode;
    bool expectCreateError;
    std::string message;
  };
  // Each message quotes the path and appends the system's description of the failure.
  const Case cases[] = {
      {"open missing", missing, fmOpenRead, false,
       "Cannot open file \"" + missing + "\". No such file or directory"},
      {"create in missing folder", noFolder, fmCreate, true,
       "Cannot create file \"" + noFolder + "\". No such file or directory"},
      {"open a folder", FDir.string(), fmOpenRead, false,
       "Cannot open file \"" + FDir.string() + "\". Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Constructing must throw; the handler that catches shows which kind was raised, and
      // expectCreateError says which one was wanted.
      TFileStream stream(c.path, c.mode);
      ADD_FAILURE() << "opened";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.expectCreateError);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.expectCreateError);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(FileStreamTest, SeveralStreamsKeepTheirOwnPositionsOverOneFile) {
  const std::string path = PathOf("shared.bin");
  TFileStream a(path, fmCreate);
  // b opens the file a has just created; each handle then keeps its own position.
  TFileStream b(path, fmOpenReadWrite | fmShareDenyNone);
  // Grows the file to 8 before either writes, so b's seek to 4 stays inside it.
  a.SetSize(8);
  a.SetPosition(0);
  b.SetPosition(4);
  a.WriteBuffer("AAAA", 4);
  b.WriteBuffer("BBBB", 4);
  EXPECT_EQ(a.Position(), 4);
  EXPECT_EQ(b.Position(), 8);
  a.SetPosition(0);
  // Reading through a shows b's bytes, so both handles wrote to the one file.
  EXPECT_EQ(ReadAll(a), "AAAABBBB");
}

// The download path: one preallocated file, blocks of interleaved segments written at their
// absolute offsets from several threads, either through one stream under a lock (as an item
// shares its data stream) or through a stream per thread.
TEST_F(FileStreamTest, PositionedWritesFromSeveralThreads) {
  constexpr int kThreads = 6;
  constexpr int kBlock = 4096;
  constexpr int kBlocksPerThread = 64;
  // 6 * 4096 * 64 = 1572864 bytes.
  constexpr int64_t kSize = int64_t{kThreads} * kBlock * kBlocksPerThread;
  // Thread 2, block 10 gives 'A' + 2 + 10 % 7 = 'F'.
  auto blockByte = [](int thread, int block) {
    return static_cast<char>('A' + thread + block % 7);
  };
  // Block b of thread t starts at (b * 6 + t) * 4096; thread 1's block 2 starts at 13 * 4096 =
  // 53248.
  auto blockOffset = [](int thread, int block) {
    return (int64_t{block} * kThreads + thread) * kBlock;  // segments interleave block by block
  };

  // Both passes reuse one path; fmCreate truncates the first pass's file before SetSize
  // preallocates the full length again.
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "one stream under a lock" : "a stream per thread");
    const std::string path = PathOf("download.bin");
    TFileStream file(path, fmCreate);
    file.SetSize(kSize);
    // The inode taken here lets the end check show the file was written in place.
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    std::mutex lock;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop variable changes before the thread runs.
      workers.emplace_back([&, t] {
        std::unique_ptr<TFileStream> own;
        // In the per-thread mode each worker opens its own write-only handle on the shared file.
        if (!shared) own = std::make_unique<TFileStream>(path, fmOpenWrite | fmShareDenyNone);
        TStream& stream = shared ? static_cast<TStream&>(file) : *own;
        std::vector<char> block(kBlock);
        // Later blocks first, so every write lands before data that is already there.
        for (int b = kBlocksPerThread - 1; b >= 0; --b) {
          std::fill(block.begin(), block.end(), blockByte(t, b));
          // The lock is taken only in shared mode; holding it across SetPosition and WriteBuffer
          // keeps another thread from moving the shared position between the two calls.
          std::unique_lock<std::mutex> guard(lock, std::defer_lock);
          if (shared) guard.lock();
          stream.SetPosition(blockOffset(t, b));
          stream.WriteBuffer(block.data(), kBlock);
        }
      });
    }
    // All writers must finish before the file is checked.
    for (auto& w : workers) w.join();

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
    EXPECT_EQ(after.st_size, kSize);
    const std::string bytes = FileBytes(path);
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), kSize);
    int wrongBlocks = 0;
    for (int t = 0; t < kThreads; ++t)
      for (int b = 0; b < kBlocksPerThread; ++b)
        if (bytes.substr(blockOffset(t, b), kBlock) != std::string(kBlock, blockByte(t, b)))
          ++wrongBlocks;
    EXPECT_EQ(wrongBlocks, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// String lists

std::vector<std::string> Lines(const TStrings& list) {
  // Copies the list through operator[] so expectations compare with plain vectors.
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
  return lines;
}

TEST(StringsTest, SetTextLineEndings) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // CR LF is one break while LF CR and CR CR LF each give an empty line between; a final
  // terminator adds no empty line, yet a lone one yields one empty line.
  const Case cases[] = {
      {"empty", "", {}},
      {"no terminator", "a", {"a"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"LF", "a\nb", {"a", "b"}},
      {"CR", "a\rb\r", {"a", "b"}},
      {"empty line between", "a\r\n\r\nb", {"a", "", "b"}},
      {"lone terminator", "\r\n", {""}},
      {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"mixed", "x\ny\r\nz\rw", {"x", "y", "z", "w"}},
      {"keeps spaces and bytes", " a\tb \xC3\xA9", {" a\tb \xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    // The stale "old" entry shows SetText replaces the contents rather than appending.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(Lines(list), c.lines);
  }
  TStringList list;
  list.SetText("a\nb\rc");
  // Text ends every line with CR LF, the last one included.
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\n");
}

TEST(StringsTest, CommaTextWriting) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    std::string text;
  };
  // Items are quoted when they hold a space, comma, quote or control byte, with inner quotes
  // doubled; an empty item among others writes nothing between commas, yet a single empty item
  // needs quotes, since plain "" reads back as an empty list.
  const Case cases[] = {
      {"empty list", {}, ""},
      {"one empty item", {""}, "\"\""},
      {"plain", {"a", "b"}, "a,b"},
      {"space quoted", {"a b", "c"}, "\"a b\",c"},
      {"comma quoted", {"a,b"}, "\"a,b\""},
      {"quote doubled", {"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {"empty among others", {"a", "", "b"}, "a,,b"},
      {"control byte quoted", {"a\tb"}, "\"a\tb\""},
      {"UTF-8 left alone", {"\xC3\xA9t\xC3\xA9"}, "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    for (const auto& item : c.items) list.Add(item);
    EXPECT_EQ(list.CommaText(), c.text);
    TStringList back;
    back.SetCommaText(c.text);
    EXPECT_EQ(Lines(back), c.items) << "round trip";
  }
}

TEST(StringsTest, CommaTextReading) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> items;
  };
  // Unquoted spaces split items like commas, a NUL byte separates too, an unterminated quote runs
  // to the end, and text after a closing quote starts a new item.
  const Case cases[] = {
      {"spaces around", "  a , b  ", {"a", "b"}},
      {"space separates", "a b", {"a", "b"}},
      {"trailing comma", "a,", {"a", ""}},
      {"leading comma", ",a", {"", "a"}},
      {"quoted keeps spaces", "\" a \",b", {" a ", "b"}},
      {"unterminated quote", "\"abc", {"abc"}},
      {"text after quote", "\"a\"b", {"a", "b"}},
      {"nul byte is a separator", std::string("a\0b", 3), {"a", "b"}},
      {"only spaces", "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStringList list;
    list.Add("old");
    list.SetCommaText(c.text);
    EXPECT_EQ(Lines(list), c.items);
  }
}

TEST(StringsTest, NamesAndValues) {
  TStringList list;
  // Entries by index: 0 "Host=example", 1 "bare line", 2 "Empty=", 3 "Key=a=b", 4 "=nameless".
  list.SetText("Host=example\nbare line\nEmpty=\nKey=a=b\n=nameless");
  EXPECT_EQ(list.Names(0), "Host");
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(1), "") << "a bare line has no value";
  EXPECT_EQ(list.ValueFromIndex(3), "a=b") << "only the first separator splits";
  EXPECT_EQ(list.Values("host"), "example") << "names compare without case by default";
  EXPECT_EQ(list.Values("missing"), "");
  // Entry 4 has an empty name, while entry 1 has no separator and so no name to match.
  EXPECT_EQ(list.IndexOfName(""), 4) << "a bare line never matches a name";
  EXPECT_EQ(list.IndexOfName("Empty"), 2);

  // Case sensitivity governs IndexOf as well as name lookups.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOfName("host"), -1);
  EXPECT_EQ(list.IndexOf("BARE LINE"), -1);
  list.SetCaseSensitive(false);
  EXPECT_EQ(list.IndexOf("BARE LINE"), 1);

  // The lookup ignores case, so entry 0 is rewritten with the name as given.
  list.SetValues("HOST", "other");
  EXPECT_EQ(list[0], "HOST=other") << "replaced in place";
  list.SetValues("New", "1");
  EXPECT_EQ(list[list.Count() - 1], "New=1");
  // The list had 6 entries after "New=1"; dropping Key leaves 5.
  list.SetValues("Key", "");
  EXPECT_EQ(list.IndexOfName("Key"), -1) << "an empty value removes the pair";
  EXPECT_EQ(list.Count(), 5);
}

TEST(StringsTest, ObjectsTravelWithTheirStrings) {
  TStringList list;
  list.AddObject("a", 1);
  list.AddObject("b", 2);
  list.InsertObject(0, "z", 26);
  list.Insert(3, "end");
  // Before the exchange the entries are z 26, a 1, b 2, end 0; swapping 0 and 2 gives b, a, z,
  // end.
  list.Exchange(0, 2);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"b", "a", "z", "end"}));
  EXPECT_EQ(list.Objects(0), 2);
  EXPECT_EQ(list.Objects(2), 26);
  EXPECT_EQ(list.Objects(3), 0);
  // Deleting "a" moves z and its object 26 to index 1.
  list.Delete(1);
  EXPECT_EQ(list.Objects(1), 26);

  TStringList copy(list);
  // Adding the copy to itself doubles 3 entries to 6, with z's copy at 4; the count shows the
  // added entries were not added again.
  copy.AddStrings(copy);
  EXPECT_EQ(copy.Count(), 6);
  EXPECT_EQ(copy.Objects(4), 26);
  list.Assign(list);
  EXPECT_EQ(list.Count(), 3) << "assigning a list to itself keeps it";
}

TEST(StringsTest, BadIndexesRaiseListErrors) {
  TStringList list;
  list.Add("only");
  // Insert at Count is allowed, so for a list of one, 2 is the first bad insert index.
  const std::function<void()> calls[] = {
      [&] { list.Get(1); },         [&] { list.Get(-1); },   [&] { list.Put(1, "x"); },
      [&] { list.Objects(1); },     [&] { list.Delete(1); }, [&] { list.Insert(2, "x"); },
      [&] { list.Exchange(0, 1); }, [&] { list.Names(5); },
  };
  for (const auto& call : calls) EXPECT_THROW(call(), EListError);
  // The message carries the offending index.
  try {
    list.Get(7);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (7)");
  }
  // None of the refused calls changed the list.
  EXPECT_EQ(Lines(list), std::vector<std::string>{"only"});
}

using StringsFileTest = TempFolder;

TEST_F(StringsFileTest, SaveAndLoad) {
  TStringList list;
  list.SetText("first\nsecond line\n\nlast");
  const std::string path = PathOf("list.txt");
  list.SaveToFile(path);
  EXPECT_EQ(FileBytes(path), "first\r\nsecond line\r\n\r\nlast\r\n");
  TStringList back;
  back.LoadFromFile(path);
  EXPECT_EQ(Lines(back), Lines(list));

  TrickleStream trickle("x\ny");
  back.LoadFromStream(trickle);
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"x", "y"}));
  EXPECT_THROW(back.LoadFromFile(PathOf("missing.txt")), EFOpenError);
}

// ---------------------------------------------------------------------------------------------
// Collections

class ValueItem : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  // Lets a test observe the item's state while it is being destroyed.
  ~ValueItem() override {
    if (FOnDestroy) FOnDestroy(this);
  }
  int Value() const { return FValue; }
  // Changed(false) reports this one item to the collection's Update hook.
  void SetValue(int v) {
    FValue = v;
    Changed(false);
  }
  void Assign(const TCollectionItem& source) override {
    const auto* other = dynamic_cast<const ValueItem*>(&source);
    // Other item kinds go to the base Assign.
    if (other == nullptr) return TCollectionItem::Assign(source);
    // A negative source value throws, so a collection Assign can be made to fail part way.
    if (other->FValue < 0) throw Exception("negative");
    FValue = other->FValue;
  }
  std::function<void(ValueItem*)> FOnDestroy;

 private:
  int FValue = 0;
};

class CountingCollection : public TCollection {
 public:
  // The factory makes every item a ValueItem, which the static_cast in Item relies on.
  CountingCollection()
      : TCollection([](TCollection* c) { return std::make_unique<ValueItem>(c); }) {}
  ValueItem* Item(int i) const { return static_cast<ValueItem*>(GetItem(i)); }
  int StructuralUpdates = 0;
  std::vector<TCollectionItem*> ItemUpdates;

 protected:
  // Update receives null for a structural change and the item itself for a change to that item.
  void Update(TCollectionItem* item) override {
    if (item)
      ItemUpdates.push_back(item);
    else
      ++StructuralUpdates;
  }
};

TEST(CollectionTest, UpdateHookCounts) {
  struct Case {
    const char* name;
    int itemsBefore;
    std::function<void(CountingCollection&)> act;
    int structuralUpdates;
    int itemUpdates;
  };
  // Clearing an empty collection calls no hook, yet an empty BeginUpdate/EndUpdate pair calls it
  // once; inside brackets every change, item changes too, folds into one structural call at the
  // outermost EndUpdate.
  const Case cases[] = {
      {"add", 0, [](auto& c) { c.Add(); }, 1, 0},
      {"insert", 2, [](auto& c) { c.Insert(1); }, 1, 0},
      {"delete", 2, [](auto& c) { c.Delete(0); }, 1, 0},
      {"clear", 3, [](auto& c) { c.Clear(); }, 1, 0},
      {"clear empty", 0, [](auto& c) { c.Clear(); }, 0, 0},
      {"item change", 1, [](auto& c) { c.Item(0)->SetValue(5); }, 0, 1},
      {"bracketed adds", 0,
       [](auto& c) {
         c.BeginUpdate();
         c.Add();
         c.Add();
         c.Item(0)->SetValue(1);
         c.EndUpdate();
       },
       1, 0},
      {"nested brackets", 0,
       [](auto& c) {
         c.BeginUpdate();
         c.BeginUpdate();
         c.Add();
         c.EndUpdate();
         c.Clear();
         c.EndUpdate();
       },
       1, 0},
      {"empty bracket", 0,
       [](auto& c) {
         c.BeginUpdate();
         c.EndUpdate();
       },
       1, 0},
      {"stray end update", 1,
       [](auto& c) {
         // A stray EndUpdate leaves the update count at zero, so the next Add still reports at
         // once.
         c.EndUpdate();
         c.Add();
       },
       1, 0},
      {"assign", 2,
       [](auto& c) {
         CountingCollection source;
         // c's two items are replaced by source's three in a single structural call.
         source.Add()->Assign(*c.Item(0));
         source.Add();
         source.Add();
         c.Assign(source);
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingCollection collection;
    for (int i = 0; i < c.itemsBefore; ++i) collection.Add();
    // Discards the hook calls made by the setup adds.
    collection.StructuralUpdates = 0;
    c.act(collection);
    EXPECT_EQ(collection.StructuralUpdates, c.structuralUpdates);
    EXPECT_EQ(static_cast<int>(collection.ItemUpdates.size()), c.itemUpdates);
    // Whatever the case did, the update brackets end balanced.
    EXPECT_EQ(collection.UpdateCount(), 0);
  }
}

TEST(CollectionTest, ItemsKnowTheirPlace) {
  CountingCollection c;
  ValueItem* first = static_cast<ValueItem*>(c.Add());
  ValueItem* last = static_cast<ValueItem*>(c.Add());
  ValueItem* middle = static_cast<ValueItem*>(c.Insert(1));
  EXPECT_EQ(first->Index(), 0);
  EXPECT_EQ(middle->Index(), 1);
  EXPECT_EQ(last->Index(), 2);
  EXPECT_EQ(middle->Collection(), &c);
  middle->SetValue(3);
  ASSERT_EQ(c.ItemUpdates.size(), 1u);
  EXPECT_EQ(c.ItemUpdates[0], middle);

  // 99 marks a value the destroy hook never set.
  int indexSeenWhileDying = 99, countSeenWhileDying = 99;
  middle->FOnDestroy = [&](ValueItem* item) {
    indexSeenWhileDying = item->Index();
    countSeenWhileDying = c.Count();
  };
  // While the item's destructor runs it already reports index -1 and the collection counts 2, so
  // it is detached before it is destroyed.
  c.Delete(1);
  EXPECT_EQ(indexSeenWhileDying, -1);
  EXPECT_EQ(countSeenWhileDying, 2);
  EXPECT_EQ(last->Index(), 1);
  EXPECT_THROW(c.GetItem(2), EListError);
  // Count is 2, so index 3 lies past the end.
  EXPECT_THROW(c.Insert(3), EListError);
  EXPECT_EQ(c.Count(), 2) << "a refused insert adds nothing";
}

TEST(CollectionTest, AssignCopiesValuesAndStaysBalancedOnFailure) {
  CountingCollection source;
  for (int v : {4, 5, 6}) static_cast<ValueItem*>(source.Add())->SetValue(v);
  CountingCollection target;
  // Target starts with one item, which Assign replaces to match source's three.
  target.Add();
  target.Assign(source);
  ASSERT_EQ(target.Count(), 3);
  EXPECT_EQ(target.Item(2)->Value(), 6);

  // The -1 makes ValueItem::Assign throw on the second item.
  source.Item(1)->SetValue(-1);
  EXPECT_THROW(target.Assign(source), Exception);
  // Even after the throw the update count is back at 0, so any bracket Assign opened was closed.
  EXPECT_EQ(target.UpdateCount(), 0);
  target.StructuralUpdates = 0;
  target.Add();
  EXPECT_EQ(target.StructuralUpdates, 1) << "the hook still runs after a failed assign";

  // A collection built without a factory still hands out an item from Add.
  TCollection plain(nullptr);
  TCollectionItem* item = plain.Add();
  EXPECT_THROW(item->Assign(*source.Item(0)), EConvertError)
      << "an item kind without values cannot take another's values";
}

// ---------------------------------------------------------------------------------------------
// Components

class Watcher : public TComponent {
 public:
  using TComponent::TComponent;
  // Calling Destroying first lets partners notified during teardown see IsDestroying on this
  // component, as Notification checks.
  ~Watcher() override { Destroying(); }
  // Addresses only: the components named here are gone.
  std::vector<uintptr_t> Removed;
  // Cleared when the watched component reports its removal.
  TComponent* Watched = nullptr;
  // Runs after each removal is recorded, so a test can act in the middle of a notification.
  std::function<void(TComponent*)> OnRemove;

 protected:
  // Only removals are expected here; each removed address is kept and a matching Watched pointer
  // is cleared.
  void Notification(TComponent* component, TOperation operation) override {
    ASSERT_EQ(operation, TOperation::opRemove);
    EXPECT_TRUE(component->IsDestroying());
    Removed.push_back(reinterpret_cast<uintptr_t>(component));
    if (component == Watched) Watched = nullptr;
    if (OnRemove) OnRemove(component);
  }
};

TEST(ComponentTest, FreeNotificationWorksBothWays) {
  for (const bool destroyWatchedFirst : {true, false}) {
    SCOPED_TRACE(destroyWatchedFirst ? "watched goes first" : "watcher goes first");
    auto watcher = std::make_unique<Watcher>(nullptr);
    auto watched = std::make_unique<Watcher>(nullptr);
    watcher->Watched = watched.get();
    watched->FreeNotification(watcher.get());
    // Removed later holds exactly one entry, so the second request added no link.
    watched->FreeNotification(watcher.get());  // asking twice links once
    if (destroyWatchedFirst) {
      const auto gone = reinterpret_cast<uintptr_t>(watched.get());
      watched.reset();
      EXPECT_EQ(watcher->Removed, std::vector<uintptr_t>{gone});
      EXPECT_EQ(watcher->Watched, nullptr);
    } else {
      const auto gone = reinterpret_cast<uintptr_t>(watcher.get());
      watcher.reset();
      EXPECT_EQ(watched->Removed, std::vector<uintptr_t>{gone});
      // The watched component learned of the watcher's removal, so its own teardown sends nothing
      // back.
      watched.reset();  // must not reach the freed watcher
    }
  }
}

TEST(ComponentTest, RemovedRegistrationsAndSeveralPartners) {
  auto hub = std::make_unique<Watcher>(nullptr);
  // a and b are owned by hub and also linked to it for notifications.
  auto a = std::make_unique<Watcher>(hub.get());
  auto b = std::make_unique<Watcher>(hub.get());
  auto c = std::make_unique<Watcher>(nullptr);
  EXPECT_EQ(a->Owner(), hub.get());
  hub->FreeNotification(a.get());
  hub->FreeNotification(b.get());
  hub->FreeNotification(c.get());
  c->RemoveFreeNotification(hub.get());  // either side can end the link
  // A partner that drops its other links while hearing of a removal.
  b->OnRemove = [&](TComponent*) { b->RemoveFreeNotification(a.get()); };
  // b and a become partners too, so destroying a would otherwise notify b.
  b->FreeNotification(a.get());

  const auto gone = reinterpret_cast<uintptr_t>(hub.get());
  // a and b each hear of hub once, and c, whose link was removed, hears nothing.
  hub.reset();
  EXPECT_EQ(a->Removed, std::vector<uintptr_t>{gone});
  EXPECT_EQ(b->Removed, std::vector<uintptr_t>{gone});
  EXPECT_TRUE(c->Removed.empty());
  // b's handler dropped its link to a while hearing of hub, so a's destruction adds nothing to b.
  a.reset();
  EXPECT_TRUE(b->Removed.size() == 1) << "b had dropped its link to a";
}

TEST(ComponentTest, StateFlags) {
  TComponent component(nullptr);
  component.SetName("Downloader");
  component.SetTag(42);
  // Loading and Loaded switch IsLoading on and off.
  component.Loading();
  EXPECT_TRUE(component.IsLoading());
  component.Loaded();
  EXPECT_FALSE(component.IsLoading());
  EXPECT_FALSE(component.IsDestroying());
  EXPECT_EQ(component.Name(), "Downloader");
  EXPECT_EQ(component.Tag(), 42);
}

}  // namespace
}  // namespace tarvik
