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
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

std::string ShortText(const std::string& text) {
  return static_cast<char>(text.size()) + text;
}

std::string Record(const std::string& name, const std::string& value) {
  return ShortText(name) + value;
}

std::string StringValue(const std::string& text) {
  return "\x06" + ShortText(text);
}

std::string Int32Bytes(int32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
  return out;
}

std::string AgentRecord() {
  return Record("InternetAgent", StringValue(kAgent));
}
std::string EmptyList() {
  return Record("DownLoadList", Bytes({0x0E, 0x00}));
}

std::string ListOf(const std::vector<std::string>& itemRecords) {
  std::string out = ShortText("DownLoadList") + "\x0E";
  for (const std::string& records : itemRecords) out += "\x01" + records + std::string(1, '\0');
  return out + std::string(1, '\0');
}

std::string Header(const std::string& className = "TksMultiDownLoader",
                   const std::string& name = "") {
  return "TPF0" + ShortText(className) + ShortText(name);
}

std::string WholeStream(const std::string& records) {
  return Header() + records + std::string(2, '\0');
}

// --- Running the writer and the reader -------------------------------------------------------

std::string Write(TTestDownLoader& control) {
  TMemoryStream stream;
  WriteComponent(stream, control, "TksMultiDownLoader", DownLoaderTable());
  return std::string(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
}

bool Read(const std::string& bytes, TTestDownLoader& control) {
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
  return ReadComponent(stream, control, DownLoaderTable());
}

// Prints bytes so that a mismatch shows where the streams part.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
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

// Every property away from its default; items with non-ASCII texts and texts past 255 bytes.
void SetEverything(TTestDownLoader& c) {
  c.SetName("DownLoader1");
  c.SetLoggedTag(-7);
  c.SetTryCount(3);
  c.SetBatchSize(65536);
  c.SetTimeOut(10000);
  c.SetReconnectAfter(250);
  c.SetMinResourceSize(1024);
  c.SetMaxResourceSize(int64_t{5} << 32);
  c.HttpProxySettings().SetAuthenticationType(atBasic);
  c.HttpProxySettings().SetUserName("proxyuser");
  c.HttpProxySettings().SetPassword("pässwörd");
  c.HttpProxySettings().SetServer("http://proxy.example");
  c.HttpProxySettings().SetPort(3128);
  c.FtpProxySettings().SetProxyType(ptAccount);
  c.FtpProxySettings().SetUserName("ftpuser");
  c.FtpProxySettings().SetPassword("secret");
  c.FtpProxySettings().SetServer("ftpproxy");
  c.FtpProxySettings().SetPort(2121);
  c.ProxyBypass().Add("localhost");
  c.ProxyBypass().Add("");
  c.ProxyBypass().Add("*.intern.ë");
  c.SetInternetAgent("Tarvik/1.0 " + std::string(300, 'a'));
  c.SetDefaultChar(u'?');
  c.SetPassiveFTPMode(true);
  c.SetConnection("Connection1");
  c.SetDoNotGetResourceInfo(true);
  c.SetUseInternetErrorDialog(true);
  c.SetMaxStartedItems(0);
  c.SetLocalFolder("/home/ünïcode/Downloads");
  c.SetPreviewCharCount(0);
  c.SetCorrectResourceTime(false);
  c.SetGrabOptions((1u << gaGrabAll) | (1u << gaReplaceExisting));

  TTestDownLoadItem* first = c.DownLoadList().AddItem();
  first->SetThreadCount(1);
  first->SetKeepConnection(true);
  first->SetURL("http://example.com/файл.zip");
  first->SetLocalFile("/tmp/файл.zip");
  first->SetUserName("user");
  first->SetPassword("p");
  first->SetPort(8443);
  first->SetPriority(ppLower);
  first->SetCertificateFlags((1u << cfIgnoreDateInvalid) | (1u << cfIgnoreWrongUsage));
  first->SetHttpRequest("Request1");
  first->SetUseHttpRequest(true);
  first->SetAllowCompression(false);

  TTestDownLoadItem* second = c.DownLoadList().AddItem();
  second->SetURL("ftp://example.com/" + std::string(300, 'x') + "/data.bin");
  second->SetLocalFile("/tmp/" + std::string(200, 'y') + "é€😀");
  second->SetPriority(ppHigher);

  c.DownLoadList().AddItem();  // all defaults: an empty vaList ... vaNull
}

struct WriteCase {
  const char* name;
  std::function<void(TTestDownLoader&)> setup;
  std::string records;
};

TEST(ComponentStreamTest, WritesEachRecordInItsExactBytes) {
  const std::string agent = AgentRecord();
  const WriteCase cases[] = {
      {"untouched control: the agent differs from its stored default, the list is always written",
       [](TTestDownLoader&) {}, agent + EmptyList()},
      {"TimeOut 10000 as a 16-bit integer", [](TTestDownLoader& c) { c.SetTimeOut(10000); },
       Record("TimeOut", Bytes({0x03, 0x10, 0x27})) + agent + EmptyList()},
      {"PassiveFTPMode true", [](TTestDownLoader& c) { c.SetPassiveFTPMode(true); },
       agent + Record("PassiveFTPMode", Bytes({0x09})) + EmptyList()},
      {"CorrectResourceTime false against its default true",
       [](TTestDownLoader& c) { c.SetCorrectResourceTime(false); },
       agent + EmptyList() + Record("CorrectResourceTime", Bytes({0x08}))},
      {"item priority ppHigher", [](TTestDownLoader& c) { c.DownLoadList().AddItem()->SetPriority(ppHigher); },
       agent + ListOf({Record("Priority", "\x07" + ShortText("ppHigher"))})},
      {"one item whose only non-default value is URL abc",
       [](TTestDownLoader& c) { c.DownLoadList().AddItem()->SetURL("abc"); },
       agent + ListOf({Record("URL", StringValue("abc"))})},
      {"item ThreadCount 1; the default 5 is not written",
       [](TTestDownLoader& c) {
         c.DownLoadList().AddItem()->SetThreadCount(1);
         c.DownLoadList().AddItem()->SetThreadCount(5);
       },
       agent + ListOf({Record("ThreadCount", Bytes({0x02, 0x01})), ""})},
      {"negative and 32-bit integers",
       [](TTestDownLoader& c) {
         c.SetLoggedTag(-1);
         c.SetBatchSize(70000);
         c.SetMaxStartedItems(0);
       },
       Record("Tag", Bytes({0x02, 0xFF})) + Record("BatchSize", "\x04" + Int32Bytes(70000)) + agent +
           Record("MaxStartedItems", Bytes({0x02, 0x00})) + EmptyList()},
      {"64-bit values: 32-bit form when they fit, vaInt64 otherwise",
       [](TTestDownLoader& c) {
         c.SetMinResourceSize(200);
         c.SetMaxResourceSize(0x123456789LL);
       },
       Record("MinResourceSize", Bytes({0x03, 0xC8, 0x00})) +
           Record("MaxResourceSize", Bytes({0x13, 0x89, 0x67, 0x45, 0x23, 0x01, 0x00, 0x00, 0x00})) +
           agent + EmptyList()},
      {"proxy records named by dotted paths; enumeration as identifier",
       [](TTestDownLoader& c) {
         c.HttpProxySettings().SetAuthenticationType(atBasic);
         c.HttpProxySettings().SetServer("proxy");
         c.FtpProxySettings().SetPort(2121);
       },
       Record("HttpProxySettings.AuthenticationType", "\x07" + ShortText("atBasic")) +
           Record("HttpProxySettings.Server", StringValue("proxy")) +
           Record("FtpProxySettings.Port", Bytes({0x03, 0x49, 0x08})) + agent + EmptyList()},
      {"bypass lines, an empty line being a UTF-16 text of no units",
       [](TTestDownLoader& c) {
         c.ProxyBypass().Add("a");
         c.ProxyBypass().Add("");
       },
       Record("ProxyBypass.Strings", "\x01" + StringValue("a") + Bytes({0x12, 0, 0, 0, 0, 0x00})) + agent +
           EmptyList()},
      {"empty agent is not written", [](TTestDownLoader& c) { c.SetInternetAgent(""); }, EmptyList()},
      {"ASCII text longer than 255 bytes is vaLString",
       [](TTestDownLoader& c) { c.SetInternetAgent(std::string(256, 'a')); },
       Record("InternetAgent", "\x0C" + Int32Bytes(256) + std::string(256, 'a')) + EmptyList()},
      {"one two-byte letter is UTF-16 (2 bytes >= 2 x 1 unit)",
       [](TTestDownLoader& c) { c.SetInternetAgent("é"); },
       Record("InternetAgent", Bytes({0x12, 1, 0, 0, 0, 0xE9, 0x00})) + EmptyList()},
      {"mostly ASCII with one letter is UTF-8 (3 bytes < 2 x 2 units)",
       [](TTestDownLoader& c) { c.SetInternetAgent("aé"); },
       Record("InternetAgent", Bytes({0x14, 3, 0, 0, 0, 'a', 0xC3, 0xA9})) + EmptyList()},
      {"a character outside the basic plane is a surrogate pair",
       [](TTestDownLoader& c) { c.SetInternetAgent("😀"); },
       Record("InternetAgent", Bytes({0x12, 2, 0, 0, 0, 0x3D, 0xD8, 0x00, 0xDE})) + EmptyList()},
      {"bytes that are not UTF-8 are kept as a UTF-8 value",
       [](TTestDownLoader& c) { c.SetInternetAgent("\xFF\xFE"); },
       Record("InternetAgent", Bytes({0x14, 2, 0, 0, 0, 0xFF, 0xFE})) + EmptyList()},
      {"DefaultChar: ASCII as a one-byte text, others as one UTF-16 unit",
       [](TTestDownLoader& c) {
         c.SetDefaultChar(u'A');
         c.DownLoadList().AddItem();
       },
       agent + Record("DefaultChar", Bytes({0x06, 0x01, 'A'})) + ListOf({""})},
      {"DefaultChar e-acute", [](TTestDownLoader& c) { c.SetDefaultChar(u'é'); },
       agent + Record("DefaultChar", Bytes({0x12, 1, 0, 0, 0, 0xE9, 0x00})) + EmptyList()},
      {"sets: members in ascending order, the empty set differs from the default",
       [](TTestDownLoader& c) {
         c.SetGrabOptions((1u << gaMakeBrowsable) | (1u << gaGrabAll));
         c.DownLoadList().AddItem()->SetCertificateFlags(0);
       },
       agent + ListOf({""}) +
           Record("GrabOptions",
                  "\x0B" + ShortText("gaGrabAll") + ShortText("gaMakeBrowsable") + std::string(1, '\0'))},
      {"empty GrabOptions", [](TTestDownLoader& c) { c.SetGrabOptions(0); },
       agent + EmptyList() + Record("GrabOptions", Bytes({0x0B, 0x00}))},
      {"references by name as identifiers",
       [](TTestDownLoader& c) {
         c.SetConnection("Connection1");
         c.DownLoadList().AddItem()->SetHttpRequest("Form1.Request1");
       },
       agent + Record("Connection", "\x07" + ShortText("Connection1")) +
           ListOf({Record("HttpRequest", "\x07" + ShortText("Form1.Request1"))})},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDownLoader control;
    c.setup(control);
    EXPECT_EQ(Hex(Write(control)), Hex(WholeStream(c.records)));
  }
}

TEST(ComponentStreamTest, HeaderCarriesClassAndComponentName) {
  TTestDownLoader control;
  control.SetName("Loader");
  control.SetInternetAgent("");
  EXPECT_EQ(Hex(Write(control)),
            Hex(Header("TksMultiDownLoader", "Loader") + EmptyList() + std::string(2, '\0')));
}

TEST(ComponentStreamTest, RoundTripKeepsEveryValue) {
  TTestDownLoader source;
  SetEverything(source);
  const std::string bytes = Write(source);

  TTestDownLoader target;
  ASSERT_TRUE(Read(bytes, target));
  EXPECT_EQ(target.Dump(), source.Dump());
  EXPECT_EQ(Hex(Write(target)), Hex(bytes));
  EXPECT_EQ(target.DownLoadList().Count(), 3);
  EXPECT_EQ(target.DownLoadList().Items(0)->URL(), "http://example.com/файл.zip");
}

TEST(ComponentStreamTest, ReaderAppliesThroughSettersWhileLoadingAndThenRunsLoaded) {
  const std::string bytes =
      Header("TSomeOtherClass", "Stored") + Record("TimeOut", Bytes({0x03, 0x10, 0x27})) +
      Record("httpproxysettings.SERVER", StringValue("proxy")) +
      Record("PassiveFTPMode", Bytes({0x07}) + ShortText("True")) +
      ListOf({Record("ThreadCount", Bytes({0x02, 11})) + Record("URL", StringValue("abc"))}) +
      std::string(2, '\0');
  TTestDownLoader control;
  control.SetName("Before");
  control.Log.clear();

  EXPECT_TRUE(Read(bytes, control));
  EXPECT_EQ(control.Name(), "Stored");
  // ThreadCount 11 went to the setter, which refuses it: the item keeps its constructor's 5.
  EXPECT_EQ(control.Log, (std::vector<std::string>{"TimeOut=10000", "Http.Server=proxy",
                                                   "PassiveFTPMode=1", "URL=abc"}));
  EXPECT_EQ(control.DownLoadList().Items(0)->ThreadCount(), 5);
  EXPECT_EQ(control.SettersOutsideLoading, 0);
  EXPECT_EQ(control.LoadedCalls, 1);
  EXPECT_FALSE(control.IsLoading());
}

TEST(ComponentStreamTest, UnwrittenValuesKeepWhatTheControlHadBeforeReading) {
  TTestDownLoader source;  // LocalFolder empty: not written
  const std::string bytes = Write(source);
  TTestDownLoader target;
  target.SetLocalFolder("/home/user/Downloads");
  target.SetTimeOut(777);
  ASSERT_TRUE(Read(bytes, target));
  EXPECT_EQ(target.LocalFolder(), "/home/user/Downloads");
  EXPECT_EQ(target.TimeOut(), 777);
}

TEST(ComponentStreamTest, StoredListReplacesItemsOnlyWhenItHasItems) {
  TTestDownLoader target;
  target.DownLoadList().AddItem()->SetURL("old1");
  target.DownLoadList().AddItem()->SetURL("old2");
  target.ProxyBypass().Add("old");

  ASSERT_TRUE(Read(WholeStream(EmptyList()), target));
  ASSERT_EQ(target.DownLoadList().Count(), 2);
  EXPECT_EQ(target.ProxyBypass().Count(), 1);

  const std::string bytes = WholeStream(
      Record("ProxyBypass.Strings", "\x01" + StringValue("new") + std::string(1, '\0')) +
      ListOf({Record("URL", StringValue("new"))}));
  ASSERT_TRUE(Read(bytes, target));
  ASSERT_EQ(target.DownLoadList().Count(), 1);
  EXPECT_EQ(target.DownLoadList().Items(0)->URL(), "new");
  ASSERT_EQ(target.ProxyBypass().Count(), 1);
  EXPECT_EQ(target.ProxyBypass()[0], "new");
}

TEST(ComponentStreamTest, IntegerBeforeACollectionItemIsSkipped) {
  const std::string list = ShortText("DownLoadList") + "\x0E" + Bytes({0x02, 0x07, 0x01}) +
                           Record("URL", StringValue("a")) + Bytes({0x00, 0x04, 0, 1, 0, 0, 0x01}) +
                           Record("URL", StringValue("b")) + Bytes({0x00, 0x00});
  TTestDownLoader target;
  ASSERT_TRUE(Read(WholeStream(list), target));
  ASSERT_EQ(target.DownLoadList().Count(), 2);
  EXPECT_EQ(target.DownLoadList().Items(0)->URL(), "a");
  EXPECT_EQ(target.DownLoadList().Items(1)->URL(), "b");
}

struct TextReadCase {
  const char* name;
  std::string value;
  std::string expected;
};

TEST(ComponentStreamTest, ReadsEveryTextType) {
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
    TTestDownLoader target;
    EXPECT_TRUE(Read(WholeStream(Record("InternetAgent", c.value) + EmptyList()), target));
    EXPECT_EQ(target.InternetAgent(), c.expected);
  }
}

struct FaultCase {
  const char* name;
  std::string record;
};

// Reading stops at the record it cannot take: the records before it stay applied, the ones after
// it are ignored, and the control leaves its loading state.
TEST(ComponentStreamTest, StopsAtTheFirstRecordItCannotTake) {
  const FaultCase cases[] = {
      {"unknown property", Record("NoSuchProperty", Bytes({0x02, 0x01}))},
      {"unknown sub-object property", Record("HttpProxySettings.Nope", StringValue("x"))},
      {"dotted path into a plain value", Record("TimeOut.Value", Bytes({0x02, 0x01}))},
      {"string list without Strings", Record("ProxyBypass.Lines", Bytes({0x01, 0x00}))},
      {"string list given a value", Record("ProxyBypass", StringValue("x"))},
      {"sub-object given a value", Record("HttpProxySettings", StringValue("x"))},
      {"text for an integer", Record("TryCount", StringValue("3"))},
      {"64-bit value for a 32-bit property",
       Record("TryCount", Bytes({0x13, 1, 0, 0, 0, 0, 0, 0, 0}))},
      {"unknown value type", Record("TryCount", Bytes({0x05, 0x01}))},
      {"unknown enumeration name",
       Record("HttpProxySettings.AuthenticationType", "\x07" + ShortText("atNone"))},
      {"enumeration given as boolean",
       Record("HttpProxySettings.AuthenticationType", Bytes({0x09}))},
      {"boolean given an unknown name", Record("PassiveFTPMode", "\x07" + ShortText("Maybe"))},
      {"unknown set member",
       Record("GrabOptions", "\x0B" + ShortText("gaGrabNothing") + std::string(1, '\0'))},
      {"character of two letters", Record("DefaultChar", StringValue("ab"))},
      {"character that is not UTF-8", Record("DefaultChar", StringValue("\xFF"))},
      {"reference given as text", Record("Connection", StringValue("Connection1"))},
      {"text length past the end",
       Record("InternetAgent", "\x0C" + Int32Bytes(0x7FFFFFFF) + "abc")},
      {"negative text length", Record("InternetAgent", "\x14" + Int32Bytes(-1) + "abc")},
      {"UTF-16 count past the end",
       Record("InternetAgent", "\x12" + Int32Bytes(0x40000000) + "ab")},
      {"collection item without vaList", Record("DownLoadList", Bytes({0x0E, 0x06, 0x00}))},
      {"collection given a list", Record("DownLoadList", Bytes({0x01, 0x00}))},
      {"string list line that is not a text",
       Record("ProxyBypass.Strings", Bytes({0x01, 0x02, 0x05, 0x00}))},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = WholeStream(Record("TimeOut", Bytes({0x03, 0x10, 0x27})) + c.record +
                                          Record("PassiveFTPMode", Bytes({0x09})));
    TTestDownLoader target;
    EXPECT_FALSE(Read(bytes, target));
    EXPECT_EQ(target.TimeOut(), 10000);
    EXPECT_FALSE(target.PassiveFTPMode());
    EXPECT_FALSE(target.IsLoading());
    EXPECT_EQ(target.LoadedCalls, 1);
  }
}

TEST(ComponentStreamTest, ForeignStreamsChangeNothingButStillEndLoading) {
  const std::string cases[] = {"", "TPF",
                               "TPF1" + ShortText("T") + ShortText("") + std::string(2, '\0'),
                               "TPF0\x05"
                               "ab"};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(Hex(bytes));
    TTestDownLoader target;
    target.SetName("Kept");
    target.Log.clear();
    EXPECT_FALSE(Read(bytes, target));
    EXPECT_EQ(target.Name(), "Kept");
    EXPECT_TRUE(target.Log.empty());
    EXPECT_FALSE(target.IsLoading());
    EXPECT_EQ(target.LoadedCalls, 1);
  }
}

TEST(ComponentStreamTest, ChildObjectsAreNotReadButPropertiesStay) {
  const std::string bytes = Header() + Record("TimeOut", Bytes({0x03, 0x10, 0x27})) +
                            std::string(1, '\0') + ShortText("TButton") + ShortText("B1") +
                            std::string(2, '\0');
  TTestDownLoader target;
  EXPECT_FALSE(Read(bytes, target));
  EXPECT_EQ(target.TimeOut(), 10000);
}

TEST(ComponentStreamTest, ReadingLeavesTheStreamAfterTheComponent) {
  TTestDownLoader source;
  TMemoryStream stream;
  const std::string leading = "xx";
  stream.WriteBuffer(leading.data(), 2);
  WriteComponent(stream, source, "TksMultiDownLoader", DownLoaderTable());
  const int64_t end = stream.Position();
  stream.WriteBuffer("tail", 4);
  stream.SetPosition(2);
  TTestDownLoader target;
  EXPECT_TRUE(ReadComponent(stream, target, DownLoaderTable()));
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

  EXPECT_EQ(ComponentReferenceName(&root, nullptr), "");
  EXPECT_EQ(ComponentReferenceName(&root, &unnamed), "");
  EXPECT_EQ(ComponentReferenceName(&root, &ownedByRoot), "Connection1");
  EXPECT_EQ(ComponentReferenceName(&root, &onForm), "Form1.Request1");
  EXPECT_EQ(ComponentReferenceName(&root, &ownerless), "Loose");
}

// --- Damaged data ---------------------------------------------------------------------------

struct CutResult {
  bool complete;
  std::vector<std::string> log;
};

CutResult ReadFresh(const std::string& bytes) {
  TTestDownLoader target;
  const bool complete = Read(bytes, target);
  EXPECT_FALSE(target.IsLoading());
  EXPECT_EQ(target.LoadedCalls, 1);
  EXPECT_EQ(target.SettersOutsideLoading, 0);
  return {complete, target.Log};
}

bool StartsWith(const std::vector<std::string>& log, const std::vector<std::string>& prefix) {
  return log.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), log.begin());
}

std::string RichStream() {
  TTestDownLoader source;
  SetEverything(source);
  return Write(source);
}

// Cutting a value at every byte: never a fault beyond the cut, and every record that lies
// wholly before the cut is applied, in order.
TEST(ComponentStreamTest, EveryPrefixKeepsTheRecordsBeforeTheCut) {
  const std::string bytes = RichStream();
  const CutResult full = ReadFresh(bytes);
  ASSERT_TRUE(full.complete);

  size_t applied = 0;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const CutResult part = ReadFresh(bytes.substr(0, cut));
    EXPECT_FALSE(part.complete);
    EXPECT_TRUE(StartsWith(full.log, part.log));
    EXPECT_GE(part.log.size(), applied);
    applied = part.log.size();
  }
  // Only the two end markers missing: every record was there and was applied.
  EXPECT_EQ(ReadFresh(bytes.substr(0, bytes.size() - 2)).log, full.log);
}

TEST(ComponentStreamTest, MutatedValuesNeverHarmTheReader) {
  const std::string bytes = RichStream();
  std::vector<std::vector<std::string>> logAtCut(bytes.size() + 1);
  for (size_t cut = 0; cut <= bytes.size(); ++cut)
    logAtCut[cut] = ReadFresh(bytes.substr(0, cut)).log;

  std::mt19937 random(20240611);
  constexpr int kMutations = 4000;
  const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x06, 0x0E, 0x12, 0x13, 0x7F, 0x80, 0xFF};
  for (int round = 0; round < kMutations; ++round) {
    std::string mutated = bytes;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !mutated.empty(); ++e) {
      const size_t at = random() % mutated.size();
      switch (random() % 4) {
        case 0:
          mutated[at] = static_cast<char>(random() & 0xFF);
          break;
        case 1:
          mutated[at] = static_cast<char>(interesting[random() % sizeof(interesting)]);
          break;
        case 2:
          mutated.insert(at, 1, static_cast<char>(random() & 0xFF));
          break;
        default:
          mutated.erase(at, 1 + random() % 8);
          break;
      }
    }
    const auto differs = std::mismatch(bytes.begin(), bytes.end(), mutated.begin(), mutated.end());
    const size_t firstChange = static_cast<size_t>(differs.first - bytes.begin());
    SCOPED_TRACE("round " + std::to_string(round) + ", first change at " +
                 std::to_string(firstChange));
    const CutResult result = ReadFresh(mutated);
    EXPECT_TRUE(StartsWith(result.log, logAtCut[firstChange]));
  }
}

}  // namespace
}  // namespace tarvik
