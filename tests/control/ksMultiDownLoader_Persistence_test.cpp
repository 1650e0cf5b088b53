// The downloader's registry value: exact bytes, a full round trip, and reads that must change
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "control/ksMultiDownLoader.h"
#include "internet/ksConnection.h"
#include "platform/ComponentStream.h"
#include "platform/Registry.h"

namespace tarvik {
namespace {

constexpr const char* kValueName = "Data";

// A distinct key per test, so tests never see each other's values.
std::string KeyPath() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("\\Software\\orreltools\\TarvikTest\\") + info->test_suite_name() + "_" +
         info->name();
}

std::string StoredBytes(const std::string& path) {
  TRegistry registry;
  if (!registry.OpenKey(path, false)) return {};
  const std::vector<uint8_t> data = registry.ReadBinaryData(kValueName);
  return std::string(data.begin(), data.end());
}

void StoreBytes(const std::string& path, const std::string& bytes) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey(path, true));
  registry.WriteBinaryData(kValueName, bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string ShortText(const std::string& text) {
  return std::string(1, static_cast<char>(text.size())) + text;
}

const std::string kEnd("\0", 1);

// The whole value of a downloader whose only records are the given ones around the item list,
// which is always written.
std::string DownLoaderValue(const std::string& recordsBeforeList, const std::string& itemList,
                            const std::string& recordsAfterList = "") {
  return "TPF0" + ShortText("TksMultiDownLoader") + ShortText("") + recordsBeforeList +
         ShortText("DownLoadList") + "\x0E" + itemList + kEnd + recordsAfterList + kEnd + kEnd;
}

// A downloader with nothing away from its stored defaults (the user agent's stored default is
// empty, unlike its initial value).
std::unique_ptr<TksMultiDownLoader> PlainDownLoader() {
  auto downLoader = std::make_unique<TksMultiDownLoader>(nullptr);
  downLoader->SetInternetAgent("");
  return downLoader;
}

struct TByteCase {
  const char* Name;
  std::function<void(TksMultiDownLoader&)> Set;
  std::string RecordsBeforeList;
  std::string ItemList = {};
  std::string RecordsAfterList = {};
};

TEST(DownLoaderPersistence, WritesTheExactBytesOfEachRecord) {
  const std::string& end = kEnd;
  const std::vector<TByteCase> cases = {
      {"nothing away from its default", [](TksMultiDownLoader&) {}, "", ""},
      {"TimeOut 10000", [](TksMultiDownLoader& d) { d.SetTimeOut(10000); },
       ShortText("TimeOut") + "\x03\x10\x27", ""},
      {"PassiveFTPMode true", [](TksMultiDownLoader& d) { d.SetPassiveFTPMode(true); },
       ShortText("PassiveFTPMode") + "\x09", ""},
      {"one item with URL abc",
       [](TksMultiDownLoader& d) { d.DownLoadList().Add()->SetURL("abc"); }, "",
       "\x01" + ShortText("URL") + "\x06" + ShortText("abc") + end},
      {"item priority ppHigher",
       [](TksMultiDownLoader& d) { d.DownLoadList().Add()->SetPriority(ppHigher); }, "",
       "\x01" + ShortText("Priority") + "\x07" + ShortText("ppHigher") + end},
      {"item thread count 1",
       [](TksMultiDownLoader& d) { d.DownLoadList().Add()->SetThreadCount(1); }, "",
       "\x01" + ShortText("ThreadCount") + "\x02\x01" + end},
      {"a 64-bit size beyond 32 bits",
       [](TksMultiDownLoader& d) { d.SetMaxResourceSize(int64_t{1} << 32); },
       ShortText("MaxResourceSize") + "\x13" + std::string("\0\0\0\0\x01\0\0\0", 8), ""},
      {"two bypass lines",
       [](TksMultiDownLoader& d) {
         d.ProxyBypass().Add("a");
         d.ProxyBypass().Add("b");
       },
       ShortText("ProxyBypass.Strings") + "\x01\x06" + ShortText("a") + "\x06" + ShortText("b") +
           end,
       ""},
      {"grab options without images",
       [](TksMultiDownLoader& d) { d.SetGrabOptions(GrabOptionBit(gaGrabData)); }, "", "",
       ShortText("GrabOptions") + "\x0B" + ShortText("gaGrabData") + end},
      {"redirect settings and a CA file",
       [](TksMultiDownLoader& d) {
         d.SetCAFile("/ca.pem");
         d.SetFollowRedirects(false);
         d.SetMaxRedirects(3);
       },
       "", "",
       ShortText("CAFile") + "\x06" + ShortText("/ca.pem") + ShortText("FollowRedirects") + "\x08" +
           ShortText("MaxRedirects") + "\x02\x03"},
      {"item request lines, referer and checksum",
       [](TksMultiDownLoader& d) {
         TksDownLoadItem* item = d.DownLoadList().Add();
         item->RequestHeaders().Add("X-A: 1");
         item->SetReferer("http://r/");
         item->SetChecksum("MD5=D41D8CD98F00B204E9800998ECF8427E");
       },
       "",
       "\x01" + ShortText("RequestHeaders.Strings") + "\x01\x06" + ShortText("X-A: 1") + end +
           ShortText("Referer") + "\x06" + ShortText("http://r/") + ShortText("Checksum") + "\x06" +
           ShortText("md5=d41d8cd98f00b204e9800998ecf8427e") + end},
      {"speed limits of the downloader and of an item",
       [](TksMultiDownLoader& d) {
         d.SetMaxSpeed(2 << 20);
         d.DownLoadList().Add()->SetMaxSpeed(500 << 10);
       },
       "", "\x01" + ShortText("MaxSpeed") + "\x04" + std::string("\x00\xD0\x07\x00", 4) + end,
       ShortText("MaxSpeed") + "\x04" + std::string("\x00\x00\x20\x00", 4)},
      {"a finished item: its state, size and time",
       [](TksMultiDownLoader& d) {
         TksDownLoadItem* item = d.DownLoadList().Add();
         item->SetTaskState(tkDone);
         item->SetDoneSize(70000);
         item->SetDoneTime(1765000000);
       },
       "",
       "\x01" + ShortText("TaskState") + "\x07" + ShortText("tkDone") + ShortText("DoneSize") +
           "\x04" + std::string("\x70\x11\x01\x00", 4) + ShortText("DoneTime") + "\x04" +
           std::string("\x40\xC3\x33\x69", 4) + end},
      {"a failed item keeps its reason",
       [](TksMultiDownLoader& d) {
         TksDownLoadItem* item = d.DownLoadList().Add();
         item->SetTaskState(tkFailed);
         item->SetFailReason("404 Not Found");
       },
       "",
       "\x01" + ShortText("TaskState") + "\x07" + ShortText("tkFailed") + ShortText("FailReason") +
           "\x06" + ShortText("404 Not Found") + end},
      {"a reason without a failure is not written",
       [](TksMultiDownLoader& d) { d.DownLoadList().Add()->SetFailReason("old"); }, "",
       "\x01" + end},
      {"an item checksum that names no known algorithm is not taken",
       [](TksMultiDownLoader& d) { d.DownLoadList().Add()->SetChecksum("crc32=00000000"); }, "",
       "\x01" + end},
      {"the initial user agent differs from the stored default, so it is written",
       [](TksMultiDownLoader& d) { d.SetInternetAgent(SksDefaultInternetAgent); },
       ShortText("InternetAgent") + "\x06" + ShortText(SksDefaultInternetAgent), ""},
      {"a negative tag, a 32-bit batch size and no started items",
       [](TksMultiDownLoader& d) {
         d.SetTag(-1);
         d.SetBatchSize(70000);
         d.SetMaxStartedItems(0);
       },
       ShortText("Tag") + "\x02\xFF" + ShortText("BatchSize") + "\x04" +
           std::string("\x70\x11\x01\x00", 4) + ShortText("MaxStartedItems") + "\x02" + end,
       ""},
      {"a 64-bit size that fits 16 bits", [](TksMultiDownLoader& d) { d.SetMinResourceSize(200); },
       ShortText("MinResourceSize") + std::string("\x03\xC8\x00", 3), ""},
      {"proxy settings by dotted paths",
       [](TksMultiDownLoader& d) {
         d.HttpProxySettings().SetAuthenticationType(atBasic);
         d.HttpProxySettings().SetServer("proxy");
         d.FtpProxySettings().SetPort(2121);
       },
       ShortText("HttpProxySettings.AuthenticationType") + "\x07" + ShortText("atBasic") +
           ShortText("HttpProxySettings.Server") + "\x06" + ShortText("proxy") +
           ShortText("FtpProxySettings.Port") + "\x03\x49\x08",
       ""},
      {"a printable ASCII default character", [](TksMultiDownLoader& d) { d.SetDefaultChar(u'A'); },
       ShortText("DefaultChar") + "\x06" + ShortText("A"), ""},
      {"resource times left uncorrected",
       [](TksMultiDownLoader& d) { d.SetCorrectResourceTime(false); }, "", "",
       ShortText("CorrectResourceTime") + "\x08"},
      {"grab options in ascending order, and the empty set",
       [](TksMultiDownLoader& d) {
         d.SetGrabOptions(GrabOptionBit(gaMakeBrowsable) | GrabOptionBit(gaGrabAll));
       },
       "", "",
       ShortText("GrabOptions") + "\x0B" + ShortText("gaGrabAll") + ShortText("gaMakeBrowsable") +
           end},
      {"no grab options at all", [](TksMultiDownLoader& d) { d.SetGrabOptions(0); }, "", "",
       ShortText("GrabOptions") + "\x0B" + end},
      {"item certificate flags by name",
       [](TksMultiDownLoader& d) {
         d.DownLoadList().Add()->SetCertificateFlags({cfIgnoreWrongUsage, cfIgnoreDateInvalid});
       },
       "",
       "\x01" + ShortText("CertificateFlags") + "\x0B" + ShortText("cfIgnoreDateInvalid") +
           ShortText("cfIgnoreWrongUsage") + end + end},
  };
  for (const TByteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto downLoader = PlainDownLoader();
    c.Set(*downLoader);
    downLoader->WriteRegistry(KeyPath());
    EXPECT_EQ(StoredBytes(KeyPath()),
              DownLoaderValue(c.RecordsBeforeList, c.ItemList, c.RecordsAfterList));
  }
}

// A reference is stored as the component's name, qualified when the downloader does not own
// it. No component can be found by name when it is read, so reading keeps what the downloader
// has and goes on with the next record.
TEST(DownLoaderPersistence, ReferencesAreWrittenByNameAndPassedOverWhenRead) {
  TComponent form(nullptr);
  form.SetName("Form1");
  auto written = PlainDownLoader();
  TksInternetConnection connection(written.get());
  connection.SetName("Connection1");
  TksHttpRequest request(&form);
  request.SetName("Request1");
  written->SetConnection(&connection);
  written->DownLoadList().Add()->SetHttpRequest(&request);
  written->SetCorrectResourceTime(false);
  written->WriteRegistry(KeyPath());
  EXPECT_EQ(StoredBytes(KeyPath()),
            DownLoaderValue(
                ShortText("Connection") + "\x07" + ShortText("Connection1"),
                "\x01" + ShortText("HttpRequest") + "\x07" + ShortText("Form1.Request1") + kEnd,
                ShortText("CorrectResourceTime") + "\x08"));

  TksMultiDownLoader read(nullptr);
  read.ReadRegistry(KeyPath());
  EXPECT_EQ(read.Connection(), nullptr);
  ASSERT_EQ(read.DownLoadList().Count(), 1);
  EXPECT_EQ(read.DownLoadList().Items(0)->HttpRequest(), nullptr);
  EXPECT_FALSE(read.CorrectResourceTime());
}

// Stored values go through the setters, which refuse what the downloader would refuse from a
// caller; the records after a refused one are still read.
TEST(DownLoaderPersistence, StoredValuesTheSettersRefuseLeaveTheInitialOnes) {
  const std::string value = DownLoaderValue(
      ShortText("TryCount") + "\x02\x03" + ShortText("DefaultChar") + "\x06" + ShortText("\x1F"),
      "\x01" + ShortText("ThreadCount") + "\x02\x0B" + ShortText("URL") + "\x06" +
          ShortText("abc") + kEnd,
      ShortText("PreviewCharCount") + "\x02\x07");
  StoreBytes(KeyPath(), value);

  TksMultiDownLoader read(nullptr);
  read.ReadRegistry(KeyPath());
  EXPECT_EQ(read.TryCount(), 3);
  EXPECT_EQ(read.DefaultChar(), 128);
  ASSERT_EQ(read.DownLoadList().Count(), 1);
  EXPECT_EQ(read.DownLoadList().Items(0)->ThreadCount(), 5);
  EXPECT_EQ(read.DownLoadList().Items(0)->URL(), "abc");
  EXPECT_EQ(read.PreviewCharCount(), 7);
  EXPECT_FALSE(read.IsLoading());
}

// A long text (over 255 bytes) and non-ASCII texts take the other text types.
std::string LongText(const std::string& seed) {
  std::string text;
  while (text.size() < 300) text += seed;
  return text;
}

void SetEveryPublishedProperty(TksMultiDownLoader& d) {
  d.SetTag(-7);
  d.SetTryCount(9);
  d.SetBatchSize(70000);
  d.SetTimeOut(40000);
  d.SetReconnectAfter(200);
  d.SetMinResourceSize(12);
  d.SetMaxResourceSize(int64_t{5} << 33);
  d.HttpProxySettings().SetAuthenticationType(atBasic);
  d.HttpProxySettings().SetUserName("proxy-user");
  d.HttpProxySettings().SetPassword("proxy-pass");
  d.HttpProxySettings().SetServer("http://proxy.local");
  d.HttpProxySettings().SetPort(3128);
  d.FtpProxySettings().SetProxyType(ptAccount);
  d.FtpProxySettings().SetUserName("ftp-user");
  d.FtpProxySettings().SetPassword("ftp-päss");
  d.FtpProxySettings().SetServer("ftp.proxy.local");
  d.FtpProxySettings().SetPort(2121);
  d.ProxyBypass().Add("localhost");
  d.ProxyBypass().Add("*.intranet");
  d.SetInternetAgent("Agent/1.0");
  d.SetDefaultChar(u'\u00BF');
  d.SetPassiveFTPMode(true);
  d.SetDoNotGetResourceInfo(true);
  d.SetUseInternetErrorDialog(true);
  d.SetMaxStartedItems(0);
  d.SetLocalFolder("/tmp/downloads-ü");
  d.SetPreviewCharCount(0);
  d.SetCorrectResourceTime(false);
  d.SetGrabOptions(GrabOptionBit(gaGrabAll) | GrabOptionBit(gaMakeBrowsable) |
                   GrabOptionBit(gaReplaceExisting));
  d.SetCAFile("/etc/tarvik/ca.pem");
  d.SetFollowRedirects(false);
  d.SetMaxRedirects(0);
  d.SetMaxSpeed(int64_t{3} << 32);

  const std::vector<std::string> urls = {"http://example.com/файл.zip",
                                         "http://example.com/" + LongText("ünïcødé-"),
                                         "ftp://example.com/" + LongText("plain-ascii-")};
  for (size_t i = 0; i < urls.size(); ++i) {
    TksDownLoadItem* item = d.DownLoadList().Add();
    item->SetURL(urls[i]);
    item->SetThreadCount(static_cast<int32_t>(i) + 1);
    item->SetKeepConnection(i == 1);
    item->SetLocalFile("/tmp/downloads-ü/" + LongText("name" + std::to_string(i) + "-"));
    item->SetUserName("user" + std::to_string(i));
    item->SetPassword("pass wörd " + std::to_string(i));
    item->SetPort(8000 + static_cast<int32_t>(i));
    item->SetPriority(static_cast<TksProcessPriority>(i % 3));
    item->SetCertificateFlags({cfIgnoreDateInvalid, cfIgnoreWrongUsage});
    item->SetUseHttpRequest(true);
    item->SetAllowCompression(false);
    item->RequestHeaders().Add("X-Item: " + std::to_string(i));
    item->SetReferer("http://example.com/page" + std::to_string(i));
    item->SetChecksum("sha-1=" + std::string(40, static_cast<char>('a' + i)));
    item->SetMaxSpeed(1000 * static_cast<int64_t>(i));
    item->SetTaskState(static_cast<TksTaskState>(i + 2));
    item->SetDoneSize(int64_t{5} << (30 + i));
    item->SetDoneTime(1765000000 + static_cast<int64_t>(i));
    item->SetFailReason("12029 Cannot connect " + std::to_string(i));
  }
}

void ExpectSamePublishedValues(const TksMultiDownLoader& a, const TksMultiDownLoader& b) {
  EXPECT_EQ(a.Tag(), b.Tag());
  EXPECT_EQ(a.TryCount(), b.TryCount());
  EXPECT_EQ(a.BatchSize(), b.BatchSize());
  EXPECT_EQ(a.TimeOut(), b.TimeOut());
  EXPECT_EQ(a.ReconnectAfter(), b.ReconnectAfter());
  EXPECT_EQ(a.MinResourceSize(), b.MinResourceSize());
  EXPECT_EQ(a.MaxResourceSize(), b.MaxResourceSize());
  EXPECT_EQ(a.HttpProxySettings().AuthenticationType(), b.HttpProxySettings().AuthenticationType());
  EXPECT_EQ(a.HttpProxySettings().UserName(), b.HttpProxySettings().UserName());
  EXPECT_EQ(a.HttpProxySettings().Password(), b.HttpProxySettings().Password());
  EXPECT_EQ(a.HttpProxySettings().Server(), b.HttpProxySettings().Server());
  EXPECT_EQ(a.HttpProxySettings().Port(), b.HttpProxySettings().Port());
  EXPECT_EQ(a.FtpProxySettings().ProxyType(), b.FtpProxySettings().ProxyType());
  EXPECT_EQ(a.FtpProxySettings().UserName(), b.FtpProxySettings().UserName());
  EXPECT_EQ(a.FtpProxySettings().Password(), b.FtpProxySettings().Password());
  EXPECT_EQ(a.FtpProxySettings().Server(), b.FtpProxySettings().Server());
  EXPECT_EQ(a.FtpProxySettings().Port(), b.FtpProxySettings().Port());
  EXPECT_EQ(a.ProxyBypass().Text(), b.ProxyBypass().Text());
  EXPECT_EQ(a.InternetAgent(), b.InternetAgent());
  EXPECT_EQ(a.DefaultChar(), b.DefaultChar());
  EXPECT_EQ(a.PassiveFTPMode(), b.PassiveFTPMode());
  EXPECT_EQ(a.DoNotGetResourceInfo(), b.DoNotGetResourceInfo());
  EXPECT_EQ(a.UseInternetErrorDialog(), b.UseInternetErrorDialog());
  EXPECT_EQ(a.MaxStartedItems(), b.MaxStartedItems());
  EXPECT_EQ(a.LocalFolder(), b.LocalFolder());
  EXPECT_EQ(a.PreviewCharCount(), b.PreviewCharCount());
  EXPECT_EQ(a.CorrectResourceTime(), b.CorrectResourceTime());
  EXPECT_EQ(a.GrabOptions(), b.GrabOptions());
  EXPECT_EQ(a.CAFile(), b.CAFile());
  EXPECT_EQ(a.FollowRedirects(), b.FollowRedirects());
  EXPECT_EQ(a.MaxRedirects(), b.MaxRedirects());
  EXPECT_EQ(a.MaxSpeed(), b.MaxSpeed());
  ASSERT_EQ(a.DownLoadList().Count(), b.DownLoadList().Count());
  for (int i = 0; i < a.DownLoadList().Count(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const TksDownLoadItem& x = *a.DownLoadList().Items(i);
    const TksDownLoadItem& y = *b.DownLoadList().Items(i);
    EXPECT_EQ(x.ThreadCount(), y.ThreadCount());
    EXPECT_EQ(x.KeepConnection(), y.KeepConnection());
    EXPECT_EQ(x.URL(), y.URL());
    EXPECT_EQ(x.LocalFile(), y.LocalFile());
    EXPECT_EQ(x.UserName(), y.UserName());
    EXPECT_EQ(x.Password(), y.Password());
    EXPECT_EQ(x.Port(), y.Port());
    EXPECT_EQ(x.Priority(), y.Priority());
    EXPECT_TRUE(x.CertificateFlags() == y.CertificateFlags());
    EXPECT_EQ(x.UseHttpRequest(), y.UseHttpRequest());
    EXPECT_EQ(x.AllowCompression(), y.AllowCompression());
    EXPECT_EQ(x.RequestHeaders().Text(), y.RequestHeaders().Text());
    EXPECT_EQ(x.Referer(), y.Referer());
    EXPECT_EQ(x.Checksum(), y.Checksum());
    EXPECT_EQ(x.MaxSpeed(), y.MaxSpeed());
    EXPECT_EQ(x.TaskState(), y.TaskState());
    EXPECT_EQ(x.DoneSize(), y.DoneSize());
    EXPECT_EQ(x.DoneTime(), y.DoneTime());
    EXPECT_EQ(x.FailReason(), y.FailReason());
  }
}

TEST(DownLoaderPersistence, EveryPublishedValueReadsBackIntoAFreshDownLoader) {
  TksMultiDownLoader written(nullptr);
  SetEveryPublishedProperty(written);
  written.WriteRegistry(KeyPath());

  TksMultiDownLoader read(nullptr);
  read.ReadRegistry(KeyPath());
  ExpectSamePublishedValues(written, read);
  EXPECT_FALSE(read.IsLoading());

  // Reading does not derive anything again: the stored local files and credentials stand, even
  // where the URL or the folder would give others.
  EXPECT_EQ(read.DownLoadList().Items(0)->UserName(), "user0");
}

TEST(DownLoaderPersistence, LoadingRaisesOnChangedOnceWithNoItem) {
  {
    TksMultiDownLoader written(nullptr);
    SetEveryPublishedProperty(written);
    written.WriteRegistry(KeyPath());
  }
  TksMultiDownLoader read(nullptr);
  std::vector<TksInternetItem*> changes;
  read.SetOnChanged([&](TObject* Sender, TksInternetItem* Item) {
    EXPECT_EQ(Sender, &read);
    changes.push_back(Item);
  });
  read.ReadRegistry(KeyPath());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], nullptr);
}

TEST(DownLoaderPersistence, MissingKeyOrEmptyValueChangesNothing) {
  for (const bool emptyValue : {false, true}) {
    SCOPED_TRACE(emptyValue ? "empty value" : "missing key");
    const std::string path = KeyPath() + (emptyValue ? "_empty" : "_missing");
    if (emptyValue) StoreBytes(path, "");
    TksMultiDownLoader downLoader(nullptr);
    downLoader.SetLocalFolder("/initial");
    downLoader.DownLoadList().Add()->SetURL("http://example.com/kept.bin");
    int changes = 0;
    downLoader.SetOnChanged([&](TObject*, TksInternetItem*) { ++changes; });
    downLoader.ReadRegistry(path);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(downLoader.LocalFolder(), "/initial");
    ASSERT_EQ(downLoader.DownLoadList().Count(), 1);
    EXPECT_EQ(downLoader.DownLoadList().Items(0)->URL(), "http://example.com/kept.bin");
  }
}

TEST(DownLoaderPersistence, StoredItemsReplaceTheCurrentOnesAndAnEmptyListKeepsThem) {
  {
    TksMultiDownLoader written(nullptr);
    written.DownLoadList().Add()->SetURL("http://example.com/stored.bin");
    written.WriteRegistry(KeyPath());
  }
  TksMultiDownLoader withItems(nullptr);
  withItems.DownLoadList().Add()->SetURL("http://example.com/a");
  withItems.DownLoadList().Add()->SetURL("http://example.com/b");
  withItems.ReadRegistry(KeyPath());
  ASSERT_EQ(withItems.DownLoadList().Count(), 1);
  EXPECT_EQ(withItems.DownLoadList().Items(0)->URL(), "http://example.com/stored.bin");

  {
    TksMultiDownLoader empty(nullptr);
    empty.WriteRegistry(KeyPath());
  }
  withItems.ReadRegistry(KeyPath());
  EXPECT_EQ(withItems.DownLoadList().Count(), 1);
}

TEST(DownLoaderPersistence, DamagedValueKeepsTheRecordsReadBeforeTheFault) {
  auto source = PlainDownLoader();
  source->SetTryCount(3);
  source->SetTimeOut(9000);
  source->WriteRegistry(KeyPath());
  std::string bytes = StoredBytes(KeyPath());
  // Cut inside the TimeOut record: TryCount has been read, TimeOut has not.
  bytes.resize(bytes.find("TimeOut") + 3);
  StoreBytes(KeyPath(), bytes);

  TksMultiDownLoader downLoader(nullptr);
  downLoader.ReadRegistry(KeyPath());
  EXPECT_EQ(downLoader.TryCount(), 3);
  EXPECT_EQ(downLoader.TimeOut(), 5000);
  EXPECT_FALSE(downLoader.IsLoading());
}

// Reads a value straight from memory: thousands of damaged values need no disk.
class TStreamedDownLoader : public TksMultiDownLoader {
 public:
  TStreamedDownLoader() : TksMultiDownLoader(nullptr) {}
  bool Read(const std::string& bytes) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    return ReadComponent(stream, *this, PublishedProperties());
  }
};

// How many of the values a reader can only have taken from the stream match the written ones.
int ValuesTakenFrom(const TksMultiDownLoader& written, const TksMultiDownLoader& read) {
  const bool same[] = {
      written.TryCount() == read.TryCount(),
      written.BatchSize() == read.BatchSize(),
      written.TimeOut() == read.TimeOut(),
      written.MaxResourceSize() == read.MaxResourceSize(),
      written.HttpProxySettings().Password() == read.HttpProxySettings().Password(),
      written.FtpProxySettings().Server() == read.FtpProxySettings().Server(),
      written.ProxyBypass().Text() == read.ProxyBypass().Text(),
      written.InternetAgent() == read.InternetAgent(),
      written.MaxStartedItems() == read.MaxStartedItems(),
      written.LocalFolder() == read.LocalFolder(),
      written.GrabOptions() == read.GrabOptions(),
  };
  return static_cast<int>(std::count(std::begin(same), std::end(same), true)) +
         read.DownLoadList().Count();
}

// Damaged values of the real downloader, items included: the reader never faults (the
// sanitizer builds watch memory and leaks), always ends the loading state, and a longer intact
// prefix never yields fewer values.
TEST(DownLoaderPersistence, EveryPrefixAndMutationOfAFullValueLeavesAUsableDownLoader) {
  TksMultiDownLoader written(nullptr);
  SetEveryPublishedProperty(written);
  written.WriteRegistry(KeyPath());
  const std::string bytes = StoredBytes(KeyPath());
  ASSERT_FALSE(bytes.empty());
  {
    TStreamedDownLoader full;
    ASSERT_TRUE(full.Read(bytes));
    ExpectSamePublishedValues(written, full);
  }

  int taken = 0;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    TStreamedDownLoader read;
    EXPECT_FALSE(read.Read(bytes.substr(0, cut)));
    EXPECT_FALSE(read.IsLoading());
    const int now = ValuesTakenFrom(written, read);
    ASSERT_GE(now, taken);
    taken = now;
  }

  std::mt19937 random(20261213);
  for (int round = 0; round < 2000; ++round) {
    std::string mutated = bytes;
    for (int edit = 0; edit < 1 + static_cast<int>(random() % 3); ++edit) {
      const size_t at = random() % mutated.size();
      if (random() % 2 == 0) {
        mutated[at] = static_cast<char>(random() & 0xFF);
      } else {
        mutated.erase(at, 1 + random() % 8);
      }
    }
    SCOPED_TRACE("round " + std::to_string(round));
    TStreamedDownLoader read;
    read.Read(mutated);
    EXPECT_FALSE(read.IsLoading());
  }
}

// Holds passwords as a keyring would, and says which it was asked for.
class TMapKeeper : public TksPasswordKeeper {
 public:
  bool Accepts = true;
  std::map<std::tuple<std::string, std::string, std::string>, std::string> Kept;

  bool KeepPassword(const TksPasswordOwner& owner, const std::string& password) override {
    if (!Accepts) return false;
    if (password.empty())
      Kept.erase(Key(owner));
    else
      Kept[Key(owner)] = password;
    return true;
  }
  std::string FindPassword(const TksPasswordOwner& owner) override {
    const auto kept = Kept.find(Key(owner));
    return kept == Kept.end() ? std::string() : kept->second;
  }

 private:
  static std::tuple<std::string, std::string, std::string> Key(const TksPasswordOwner& owner) {
    return {owner.Kind, owner.Address, owner.UserName};
  }
};

void FillPasswords(TksMultiDownLoader& downLoader) {
  TksDownLoadItem* item = downLoader.DownLoadList().Add();
  item->SetURL("https://example.org/a.iso");
  item->SetUserName("anna");
  item->SetPassword("task secret");
  downLoader.HttpProxySettings().SetServer("http.proxy");
  downLoader.HttpProxySettings().SetUserName("bert");
  downLoader.HttpProxySettings().SetPassword("http secret");
  downLoader.FtpProxySettings().SetServer("ftp.proxy");
  downLoader.FtpProxySettings().SetUserName("carl");
  downLoader.FtpProxySettings().SetPassword("ftp secret");
}

struct TStoredPasswords {
  std::string Task, Http, Ftp;
  bool operator==(const TStoredPasswords&) const = default;
};

TStoredPasswords PasswordsOf(const TksMultiDownLoader& downLoader) {
  return {downLoader.DownLoadList().Count() ? downLoader.DownLoadList().Items(0)->Password() : "?",
          downLoader.HttpProxySettings().Password(), downLoader.FtpProxySettings().Password()};
}

TStoredPasswords StoredPasswords() {
  TksMultiDownLoader stored(nullptr);
  stored.ReadRegistry(KeyPath());
  return PasswordsOf(stored);
}

// A keeper takes the passwords out of the list and gives them back when the list is read; a list
// that has them in it (an older one, or one written while the keeper refused) still reads, and
// the next write moves them.
TEST(DownLoaderPersistence, PasswordsAKeeperTakesAreStoredEmptyAndFoundAgain) {
  const TStoredPasswords all{"task secret", "http secret", "ftp secret"};
  TMapKeeper keeper;
  keeper.Accepts = false;
  TksMultiDownLoader written(nullptr);
  FillPasswords(written);
  written.SetPasswordKeeper(&keeper);
  written.WriteRegistry(KeyPath());
  EXPECT_EQ(StoredPasswords(), all);

  keeper.Accepts = true;
  TksMultiDownLoader read(nullptr);
  read.SetPasswordKeeper(&keeper);
  read.ReadRegistry(KeyPath());
  EXPECT_EQ(PasswordsOf(read), all);
  read.WriteRegistry(KeyPath());
  EXPECT_EQ(StoredPasswords(), TStoredPasswords{});
  EXPECT_EQ(keeper.Kept.size(), 3u);
  EXPECT_EQ(keeper.FindPassword({"ftp-proxy", "ftp.proxy:21", "carl"}), "ftp secret");

  TksMultiDownLoader again(nullptr);
  again.SetPasswordKeeper(&keeper);
  again.ReadRegistry(KeyPath());
  EXPECT_EQ(PasswordsOf(again), all);

  // A cleared password leaves the keeper too.
  again.DownLoadList().Items(0)->SetPassword("");
  again.WriteRegistry(KeyPath());
  TksMultiDownLoader last(nullptr);
  last.SetPasswordKeeper(&keeper);
  last.ReadRegistry(KeyPath());
  EXPECT_EQ(PasswordsOf(last), (TStoredPasswords{"", "http secret", "ftp secret"}));
}

}  // namespace
}  // namespace tarvik
