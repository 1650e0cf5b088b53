/*
 * Checks the component stream writer and reader against byte streams built by hand: a header of
 * "TPF0", class name and component name, then records that each pair a length-prefixed property
 * name with a marker byte and value, then two zero bytes. Write and Read run the real writer and
 * reader on a memory stream, and Hex renders both sides so a mismatch shows where the bytes part.
 * The reader tests check four things: values go through setters only while loading, and Loaded
 * runs exactly once. A bad record stops reading and keeps the records before it. Cut or randomly
 * edited streams never apply anything from past the damage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/ComponentStream.h"
#include "platform/ComponentStreamFixture.h"

namespace tarvik {
namespace {

using namespace stream_fixture;

// --- Building expected bytes ----------------------------------------------------------------

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  // Each int is narrowed to one char, so 0xFF becomes the byte FF even where char is signed.
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

// The length is a single byte, so this only fits texts under 256 bytes; for example "Items"
// becomes 05 'I' 't' 'e' 'm' 's'.
std::string ShortText(const std::string& text) {
  return static_cast<char>(text.size()) + text;
}

// The value is appended as given, so the caller supplies its marker byte as well.
std::string Record(const std::string& name, const std::string& value) {
  return ShortText(name) + value;
}

// The 0x06 marker is the short vaString form; "abc" becomes 06 03 'a' 'b' 'c'.
std::string StringValue(const std::string& text) {
  return "\x06" + ShortText(text);
}

// Little-endian, with the cast to uint32_t keeping two's complement for negatives: 256 gives 00 01
// 00 00 and -1 gives FF FF FF FF.
std::string Int32Bytes(int32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  return out;
}

std::string EmptyItems() {
  // The collection marker 0x0E followed at once by the zero that ends its item list.
  return Record("Items", Bytes({0x0E, 0x00}));
}

// Each item is opened by 0x01 and closed by a zero after its records, and one more zero ends the
// list. An empty string therefore stands for an item with every value at its default and gives
// just 01 00.
std::string ItemsOf(const std::vector<std::string>& itemRecords) {
  std::string out = ShortText("Items") + "\x0E";
  for (const std::string& records : itemRecords) out += "\x01" + records + std::string(1, '\0');
  return out + std::string(1, '\0');
}

// With the default empty name, the component name is the single byte 00.
std::string Header(const std::string& className = "TSample", const std::string& name = "") {
  return "TPF0" + ShortText(className) + ShortText(name);
}

std::string WholeStream(const std::string& records) {
  // The first zero ends the property records; the second stands where a child object would begin,
  // as ChildObjectsAreNotReadButPropertiesStay shows.
  return Header() + records + std::string(2, '\0');
}

// --- Running the writer and the reader -------------------------------------------------------

std::string Write(TSample& sample) {
  TMemoryStream stream;
  // The class name is passed separately from the sample, so the header's first name comes from
  // this argument.
  WriteComponent(stream, sample, "TSample", SampleTable());
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

bool Read(const std::string& bytes, TSample& sample) {
  TMemoryStream stream;
  // The bytes are written first, so the position is rewound before reading; otherwise the reader
  // would start at the end.
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  return ReadComponent(stream, sample, SampleTable());
}

// Prints bytes so that a mismatch shows where the streams part.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    // Printable ASCII stays as is, and every other byte becomes <XX>, so 0xE9 prints as <E9>.
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += '<';
      out += digits[c >> 4];
      out += digits[c & 15];
      out += '>';
    }
  }
  return out;
}

// Every property away from its default, with texts of every type: non-ASCII, past 255 bytes,
// and an empty line.
void SetEverything(TSample& s) {
  s.SetName("Sample1");
  s.SetCount(-7);
  // 5 << 32 cannot fit 32 bits, so Size must take its 64-bit form.
  s.SetSize(int64_t{5} << 32);
  s.SetEnabled(true);
  s.SetMode(mdOff);
  s.Inner().SetHost("prüxy.example");
  s.Inner().SetPort(3128);
  s.Lines().Add("localhost");
  s.Lines().Add("");
  s.Lines().Add("*.intern.ë");
  // The 300 extra bytes push Caption past the one-byte length of vaString.
  s.SetCaption("Tarvik/1.0 " + std::string(300, 'a'));
  s.SetSeparator(u'¿');
  s.SetPeer("Peer1");
  s.SetVisible(false);
  // Options is a bit mask indexed by the enumeration values.
  s.SetOptions((1u << opRead) | (1u << opHide));

  TSampleItem* first = s.Items().AddItem();
  first->SetTitle("http://example.com/файл.zip");
  first->SetWeight(1);
  // Over 255 bytes, with two-byte, three-byte and four-byte UTF-8 letters at its end.
  s.Items().AddItem()->SetTitle("/tmp/" + std::string(300, 'y') + "é€😀");
  s.Items().AddItem();  // all defaults: an empty vaList ... vaNull
}

// setup is applied to a fresh TSample; records is what must appear between the header and the two
// end markers.
struct WriteCase {
  const char* name;
  std::function<void(TSample&)> setup;
  std::string records;
};

TEST(ComponentStreamTest, WritesEachRecordInItsExactBytes) {
  const std::string items = EmptyItems();
  // Records come out in the property table's order, which is why Visible, Peer and Options follow
  // Items. Integers take the smallest form that holds them: 10000 is 0x2710, so 03 10 27, and Port
  // 2121 is 0x0849, so 03 49 08. The UTF-16 or UTF-8 choice compares the UTF-8 byte count with
  // twice the UTF-16 unit count.
  const WriteCase cases[] = {
      {"untouched: only the collection, which is always written", [](TSample&) {}, items},
      {"an integer equal to its stored default is not written",
       [](TSample& s) { s.SetCount(5); }, items},
      {"negative integer in 8 bits", [](TSample& s) { s.SetCount(-1); },
       Record("Count", Bytes({0x02, 0xFF})) + items},
      {"zero against a non-zero default", [](TSample& s) { s.SetCount(0); },
       Record("Count", Bytes({0x02, 0x00})) + items},
      {"10000 in 16 bits", [](TSample& s) { s.SetCount(10000); },
       Record("Count", Bytes({0x03, 0x10, 0x27})) + items},
      {"70000 in 32 bits", [](TSample& s) { s.SetCount(70000); },
       Record("Count", "\x04" + Int32Bytes(70000)) + items},
      {"64-bit value that fits 16 bits", [](TSample& s) { s.SetSize(200); },
       Record("Size", Bytes({0x03, 0xC8, 0x00})) + items},
      {"negative 64-bit value in 8 bits", [](TSample& s) { s.SetSize(-1); },
       Record("Size", Bytes({0x02, 0xFF})) + items},
      {"64-bit value beyond 32 bits", [](TSample& s) { s.SetSize(0x123456789LL); },
       Record("Size", Bytes({0x13, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00})) + items},
      {"true against a false default", [](TSample& s) { s.SetEnabled(true); },
       Record("Enabled", Bytes({0x09})) + items},
      {"false against a true default, after the collection",
       [](TSample& s) { s.SetVisible(false); }, items + Record("Visible", Bytes({0x08}))},
      {"enumeration as identifier", [](TSample& s) { s.SetMode(mdOn); },
       Record("Mode", "\x07" + ShortText("mdOn")) + items},
      {"enumeration's first value against another default", [](TSample& s) { s.SetMode(mdOff); },
       Record("Mode", "\x07" + ShortText("mdOff")) + items},
      {"sub-object records named by dotted paths",
       [](TSample& s) {
         s.Inner().SetHost("proxy");
         s.Inner().SetPort(2121);
       },
       Record("Inner.Host", StringValue("proxy")) + Record("Inner.Port", Bytes({0x03, 0x49, 0x08})) +
           items},
      {"string list lines, an empty line being a UTF-16 text of no units",
       [](TSample& s) {
         s.Lines().Add("a");
         s.Lines().Add("");
       },
       Record("Lines.Strings", "\x01" + StringValue("a") + Bytes({0x12, 0, 0, 0, 0, 0x00})) +
           items},
      {"short ASCII text is vaString", [](TSample& s) { s.SetCaption("abc"); },
       Record("Caption", StringValue("abc")) + items},
      {"ASCII text longer than 255 bytes is vaLString",
       [](TSample& s) { s.SetCaption(std::string(256, 'a')); },
       Record("Caption", "\x0C" + Int32Bytes(256) + std::string(256, 'a')) + items},
      {"one two-byte letter is UTF-16 (2 bytes >= 2 x 1 unit)",
       [](TSample& s) { s.SetCaption("é"); },
       Record("Caption", Bytes({0x12, 1, 0, 0, 0, 0xE9, 0x00})) + items},
      {"mostly ASCII with one letter is UTF-8 (3 bytes < 2 x 2 units)",
       [](TSample& s) { s.SetCaption("aé"); },
       Record("Caption", Bytes({0x14, 3, 0, 0, 0, 'a', 0xC3, 0xA9})) + items},
      {"a character outside the basic plane is a surrogate pair",
       [](TSample& s) { s.SetCaption("😀"); },
       Record("Caption", Bytes({0x12, 2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE})) + items},
      {"bytes that are not UTF-8 are kept as a UTF-8 value",
       [](TSample& s) { s.SetCaption("\xFF\xFE"); },
       Record("Caption", Bytes({0x14, 2, 0, 0, 0, 0xFF, 0xFE})) + items},
      {"ASCII character as a one-byte text", [](TSample& s) { s.SetSeparator(u'A'); },
       Record("Separator", Bytes({0x06, 0x01, 'A'})) + items},
      {"the first character past ASCII as one UTF-16 unit",
       [](TSample& s) { s.SetSeparator(u'\u0080'); },
       Record("Separator", Bytes({0x12, 1, 0, 0, 0, 0x80, 0x00})) + items},
      {"one item whose only non-default value is a title",
       [](TSample& s) { s.Items().AddItem()->SetTitle("abc"); },
       ItemsOf({Record("Title", StringValue("abc"))})},
      {"item weight 1; the default 5 is not written",
       [](TSample& s) {
         // The second item has only defaults, which is why its expected records are the empty
         // string.
         s.Items().AddItem()->SetWeight(1);
         s.Items().AddItem()->SetWeight(5);
       },
       ItemsOf({Record("Weight", Bytes({0x02, 0x01})), ""})},
      {"reference by name as identifier", [](TSample& s) { s.SetPeer("Form1.Peer1"); },
       items + Record("Peer", "\x07" + ShortText("Form1.Peer1"))},
      {"set members in ascending order",
       [](TSample& s) { s.SetOptions((1u << opRun) | (1u << opRead)); },
       items + Record("Options", "\x0B" + ShortText("opRead") + ShortText("opRun") +
                                     std::string(1, '\0'))},
      {"the empty set differs from a non-empty default", [](TSample& s) { s.SetOptions(0); },
       items + Record("Options", Bytes({0x0B, 0x00}))},
  };
  // A new sample for each case keeps one case's setup from leaking into the next.
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSample sample;
    c.setup(sample);
    EXPECT_EQ(Hex(Write(sample)), Hex(WholeStream(c.records)));
  }
}

TEST(ComponentStreamTest, HeaderCarriesClassAndComponentName) {
  // Only the name is set, so the header's second text is "Loader" and the body is just the
  // collection.
  TSample sample;
  sample.SetName("Loader");
  EXPECT_EQ(Hex(Write(sample)),
            Hex(Header("TSample", "Loader") + EmptyItems() + std::string(2, '\0')));
}

TEST(ComponentStreamTest, RoundTripKeepsEveryValue) {
  TSample source;
  SetEverything(source);
  const std::string bytes = Write(source);

  TSample target;
  // ASSERT here, because comparing against a half-read target would only add noise.
  ASSERT_TRUE(Read(bytes, target));
  EXPECT_EQ(target.Dump(), source.Dump());
  // Writing the target again must give the same bytes, which catches values that are read back in
  // a different form.
  EXPECT_EQ(Hex(Write(target)), Hex(bytes));
  EXPECT_EQ(target.Items().Count(), 3);
  EXPECT_EQ(target.Items().Items(0)->Title(), "http://example.com/файл.zip");
}

TEST(ComponentStreamTest, ReaderAppliesThroughSettersWhileLoadingAndThenRunsLoaded) {
  // The stream's class name differs from TSample and reading still succeeds. "inner.HOST" must
  // still reach Inner.Host, and Enabled arrives as the identifier True rather than the 09 marker.
  const std::string bytes =
      Header("TSomeOtherClass", "Stored") + Record("Count", Bytes({0x03, 0x10, 0x27})) +
      Record("inner.HOST", StringValue("proxy")) +
      Record("Enabled", Bytes({0x07}) + ShortText("True")) +
      ItemsOf({Record("Weight", Bytes({0x02, 11})) + Record("Title", StringValue("abc"))}) +
      std::string(2, '\0');
  TSample sample;
  sample.SetName("Before");
  // Clearing the log leaves only the setter calls made by reading.
  sample.Log.clear();

  EXPECT_TRUE(Read(bytes, sample));
  EXPECT_EQ(sample.Name(), "Stored");
  // Weight 11 went to the setter, which refuses it: the item keeps its constructor's 5.
  EXPECT_EQ(sample.Log, (std::vector<std::string>{"Count=10000", "Inner.Host=proxy", "Enabled=1",
                                                  "Title=abc"}));
  EXPECT_EQ(sample.Items().Items(0)->Weight(), 5);
  // Every setter call during the read came while the component was marked as loading.
  EXPECT_EQ(sample.SettersOutsideLoading, 0);
  EXPECT_EQ(sample.LoadedCalls, 1);
  EXPECT_FALSE(sample.IsLoading());
}

TEST(ComponentStreamTest, UnwrittenValuesKeepWhatTheComponentHadBeforeReading) {
  // Neither value has a record, so the reader has nothing to overwrite them with.
  TSample source;  // Caption empty and Count at its default: neither is written
  const std::string bytes = Write(source);
  TSample target;
  target.SetCaption("kept");
  target.SetCount(777);
  ASSERT_TRUE(Read(bytes, target));
  EXPECT_EQ(target.Caption(), "kept");
  EXPECT_EQ(target.Count(), 777);
}

TEST(ComponentStreamTest, StoredListReplacesItemsOnlyWhenItHasItems) {
  TSample target;
  target.Items().AddItem()->SetTitle("old1");
  target.Items().AddItem()->SetTitle("old2");
  target.Lines().Add("old");

  // The stored collection has no items and Lines has no record, so both keep their old contents.
  ASSERT_TRUE(Read(WholeStream(EmptyItems()), target));
  ASSERT_EQ(target.Items().Count(), 2);
  EXPECT_EQ(target.Lines().Count(), 1);

  const std::string bytes =
      WholeStream(Record("Lines.Strings", "\x01" + StringValue("new") + std::string(1, '\0')) +
                  ItemsOf({Record("Title", StringValue("new"))}));
  // Once the stream holds a line and an item, each replaces the old contents instead of adding to
  // them.
  ASSERT_TRUE(Read(bytes, target));
  ASSERT_EQ(target.Items().Count(), 1);
  EXPECT_EQ(target.Items().Items(0)->Title(), "new");
  ASSERT_EQ(target.Lines().Count(), 1);
  EXPECT_EQ(target.Lines()[0], "new");
}

TEST(ComponentStreamTest, IntegerBeforeACollectionItemIsSkipped) {
  // The integer 02 07 sits before the first item's 01. The 32-bit integer 04 00 01 00 00 sits
  // between the zero that closes item one and the 01 of item two. Both must be skipped.
  const std::string list = ShortText("Items") + "\x0E" + Bytes({0x02, 0x07, 0x01}) +
                           Record("Title", StringValue("a")) +
                           Bytes({0x00, 0x04, 0, 1, 0, 0, 0x01}) +
                           Record("Title", StringValue("b")) + Bytes({0x00, 0x00});
  TSample target;
  ASSERT_TRUE(Read(WholeStream(list), target));
  ASSERT_EQ(target.Items().Count(), 2);
  EXPECT_EQ(target.Items().Items(0)->Title(), "a");
  EXPECT_EQ(target.Items().Items(1)->Title(), "b");
}

struct TextReadCase {
  const char* name;
  std::string value;
  std::string expected;
};

TEST(ComponentStreamTest, ReadsEveryTextType) {
  // Every case stores Caption; the EmptyItems added after it shows that reading carries on past
  // each text form.
  const TextReadCase cases[] = {
      {"vaString", StringValue("abc"), "abc"},
      {"vaLString", "\x0C" + Int32Bytes(3) + "xyz", "xyz"},
      {"vaUTF8String", "\x14" + Int32Bytes(2) + "\xC3\xA9", "é"},
      {"vaWString with a surrogate pair", Bytes({0x12, 3, 0, 0, 0, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE}),
       "a😀"},
      {"vaWString with a lone surrogate", Bytes({0x12, 2, 0, 0, 0, 0x00, 0xD8, 'b', 0}),
       "\xEF\xBF\xBD"
       "b"},
      {"empty vaWString", Bytes({0x12, 0, 0, 0, 0}), ""},
  };
  for (const TextReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TSample target;
    target.SetCaption("before");
    EXPECT_TRUE(Read(WholeStream(Record("Caption", c.value) + EmptyItems()), target));
    EXPECT_EQ(target.Caption(), c.expected);
  }
}

struct FaultCase {
  const char* name;
  std::string record;
};

// Reading stops at the record it cannot take: the records before it stay applied, the ones after
// it are ignored, and the component leaves its loading state.
TEST(ComponentStreamTest, StopsAtTheFirstRecordItCannotTake) {
  // Each record is placed between a valid Count and a valid Enabled. The checks below ask for
  // Count applied, Enabled not applied, loading ended and Loaded called once.
  const FaultCase cases[] = {
      {"unknown property", Record("NoSuchProperty", Bytes({0x02, 0x01}))},
      {"unknown sub-object property", Record("Inner.Nope", StringValue("x"))},
      {"dotted path into a plain value", Record("Count.Value", Bytes({0x02, 0x01}))},
      {"string list without Strings", Record("Lines.Lines", Bytes({0x01, 0x00}))},
      {"string list given a value", Record("Lines", StringValue("x"))},
      {"sub-object given a value", Record("Inner", StringValue("x"))},
      {"text for an integer", Record("Count", StringValue("3"))},
      {"64-bit value for a 32-bit property",
       Record("Count", Bytes({0x13, 1, 0, 0, 0, 0, 0, 0, 0}))},
      {"unknown value type", Record("Count", Bytes({0x05, 0x01}))},
      {"unknown enumeration name", Record("Mode", "\x07" + ShortText("mdMaybe"))},
      {"enumeration given as boolean", Record("Mode", Bytes({0x09}))},
      {"boolean given an unknown name", Record("Visible", "\x07" + ShortText("Maybe"))},
      {"unknown set member",
       Record("Options", "\x0B" + ShortText("opNothing") + std::string(1, '\0'))},
      {"character of two letters", Record("Separator", StringValue("ab"))},
      {"character that is not UTF-8", Record("Separator", StringValue("\xFF"))},
      {"reference given as text", Record("Peer", StringValue("Peer1"))},
      {"text length past the end", Record("Caption", "\x0C" + Int32Bytes(0x7FFFFFFF) + "abc")},
      {"negative text length", Record("Caption", "\x14" + Int32Bytes(-1) + "abc")},
      {"UTF-16 count past the end", Record("Caption", "\x12" + Int32Bytes(0x40000000) + "ab")},
      {"collection item without vaList", Record("Items", Bytes({0x0E, 0x06, 0x00}))},
      {"collection given a list", Record("Items", Bytes({0x01, 0x00}))},
      {"string list line that is not a text",
       Record("Lines.Strings", Bytes({0x01, 0x02, 0x05, 0x00}))},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Count 10000 comes before the bad record and Enabled true after it.
    const std::string bytes = WholeStream(Record("Count", Bytes({0x03, 0x10, 0x27})) + c.record +
                                          Record("Enabled", Bytes({0x09})));
    TSample target;
    EXPECT_FALSE(Read(bytes, target));
    EXPECT_EQ(target.Count(), 10000);
    EXPECT_FALSE(target.Enabled());
    EXPECT_FALSE(target.IsLoading());
    EXPECT_EQ(target.LoadedCalls, 1);
  }
}

TEST(ComponentStreamTest, ForeignStreamsChangeNothingButStillEndLoading) {
  // The cases are an empty stream, a cut-off signature, a wrong signature, and a class name whose
  // length byte 5 has only two bytes behind it.
  const std::string cases[] = {"", "TPF",
                               "TPF1" + ShortText("T") + ShortText("") + std::string(2, '\0'),
                               "TPF0\x05"
                               "ab"};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(Hex(bytes));
    TSample target;
    target.SetName("Kept");
    EXPECT_FALSE(Read(bytes, target));
    // A failure in the header leaves even the component name alone.
    EXPECT_EQ(target.Name(), "Kept");
    EXPECT_TRUE(target.Log.empty());
    EXPECT_FALSE(target.IsLoading());
    EXPECT_EQ(target.LoadedCalls, 1);
  }
}

TEST(ComponentStreamTest, ChildObjectsAreNotReadButPropertiesStay) {
  // After Count's records, a zero ends the property list and a child header follows; the reader
  // refuses the child but keeps what it had already applied.
  const std::string bytes = Header() + Record("Count", Bytes({0x03, 0x10, 0x27})) +
                            std::string(1, '\0') + ShortText("TButton") + ShortText("B1") +
                            std::string(2, '\0');
  TSample target;
  EXPECT_FALSE(Read(bytes, target));
  EXPECT_EQ(target.Count(), 10000);
}

TEST(ComponentStreamTest, ReadingLeavesTheStreamAfterTheComponent) {
  TSample source;
  TMemoryStream stream;
  const std::string leading = "xx";
  // The leading bytes mean the component starts at position 2, not 0.
  stream.WriteBuffer(leading.data(), 2);
  WriteComponent(stream, source, "TSample", SampleTable());
  const int64_t end = stream.Position();
  // Trailing bytes after the component must not be consumed by the reader.
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(2);
  TSample target;
  EXPECT_TRUE(ReadComponent(stream, target, SampleTable()));
  EXPECT_EQ(stream.Position(), end);
}

TEST(ComponentStreamTest, ReferenceNames) {
  TComponent form(nullptr);
  form.SetName("Form1");
  TComponent root(&form);
  root.SetName("DownLoader1");
  TComponent ownedByRoot(&root);
  ownedByRoot.SetName("Connection1");
  TComponent onForm(&form);
  onForm.SetName("Request1");
  TComponent unnamed(&root);
  TComponent ownerless(nullptr);
  ownerless.SetName("Loose");

  // A null reference and an unnamed component both give an empty name.
  EXPECT_EQ(ComponentReferenceName(&root, nullptr), "");
  EXPECT_EQ(ComponentReferenceName(&root, &unnamed), "");
  EXPECT_EQ(ComponentReferenceName(&root, &ownedByRoot), "Connection1");
  // A component with a different owner is named with that owner's name as a dotted prefix.
  EXPECT_EQ(ComponentReferenceName(&root, &onForm), "Form1.Request1");
  // With no owner, only the component's own name remains.
  EXPECT_EQ(ComponentReferenceName(&root, &ownerless), "Loose");
}

// --- Damaged data ---------------------------------------------------------------------------

struct CutResult {
  bool complete;
  std::vector<std::string> log;
};

// Every read, however damaged, must end loading, call Loaded exactly once and make no setter call
// outside loading.
CutResult ReadFresh(const std::string& bytes) {
  TSample target;
  const bool complete = Read(bytes, target);
  EXPECT_FALSE(target.IsLoading());
  EXPECT_EQ(target.LoadedCalls, 1);
  EXPECT_EQ(target.SettersOutsideLoading, 0);
  return {complete, target.Log};
}

// True when the second argument is a prefix of the first, equal entries in the same order.
bool StartsWith(const std::vector<std::string>& log, const std::vector<std::string>& prefix) {
  return log.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), log.begin());
}

std::string RichStream() {
  TSample source;
  SetEverything(source);
  return Write(source);
}

// Cutting a value at every byte: never a fault beyond the cut, and every record that lies
// wholly before the cut is applied, in order.
TEST(ComponentStreamTest, EveryPrefixKeepsTheRecordsBeforeTheCut) {
  const std::string bytes = RichStream();
  const CutResult full = ReadFresh(bytes);
  ASSERT_TRUE(full.complete);

  // Cuts only get longer, so the number of applied records must never shrink from one cut to the
  // next.
  size_t applied = 0;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const CutResult part = ReadFresh(bytes.substr(0, cut));
    EXPECT_FALSE(part.complete);
    // Whatever a cut stream applies must be the start of what the full stream applies, so nothing
    // wrong is set before the failure.
    EXPECT_TRUE(StartsWith(full.log, part.log));
    EXPECT_GE(part.log.size(), applied);
    applied = part.log.size();
  }
  // Only the two end markers missing: every record was there and was applied.
  EXPECT_EQ(ReadFresh(bytes.substr(0, bytes.size() - 2)).log, full.log);
}

TEST(ComponentStreamTest, MutatedValuesNeverHarmTheReader) {
  const std::string bytes = RichStream();
  // One entry per cut length, including the full length, since the first change can sit just past
  // the last byte.
  std::vector<std::vector<std::string>> logAtCut(bytes.size() + 1);
  for (size_t cut = 0; cut <= bytes.size(); ++cut)
    logAtCut[cut] = ReadFresh(bytes.substr(0, cut)).log;

  // A fixed seed gives the same edits on every run, so a failing round can be repeated.
  std::mt19937 random(20240611);
  constexpr int kMutations = 4000;
  const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x06, 0x0E, 0x12, 0x13, 0x7F, 0x80, 0xFF};
  for (int round = 0; round < kMutations; ++round) {
    std::string mutated = bytes;
    // One to four edits per round, each chosen from four kinds.
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !mutated.empty(); ++e) {
      const size_t at = random() % mutated.size();
      switch (random() % 4) {
        case 0:
          mutated[at] = static_cast<char>(random() & 0xFF);
          break;
        case 1:
          // Bytes from this list are the ones most likely to be taken as markers, lengths or end
          // markers.
          mutated[at] = static_cast<char>(interesting[random() % sizeof(interesting)]);
          break;
        case 2:
          mutated.insert(at, 1, static_cast<char>(random() & 0xFF));
          break;
        default:
          // Erases one to eight bytes; std::string::erase clamps the count at the end of the
          // string.
          mutated.erase(at, 1 + random() % 8);
          break;
      }
    }
    // The first position where the edited stream differs; if the edited stream is a prefix, this
    // is its end.
    const auto differs = std::mismatch(bytes.begin(), bytes.end(), mutated.begin(), mutated.end());
    const size_t firstChange = static_cast<size_t>(differs.first - bytes.begin());
    SCOPED_TRACE("round " + std::to_string(round) + ", first change at " +
                 std::to_string(firstChange));
    const CutResult result = ReadFresh(mutated);
    // Everything before the first change is the same as a stream cut there, so at least those
    // records must be applied, in the same order.
    EXPECT_TRUE(StartsWith(result.log, logAtCut[firstChange]));
  }
}

}  // namespace
}  // namespace tarvik
