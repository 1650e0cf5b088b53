// Website grabbing: every page a grab downloads is searched for its frames, links and images,
// and each URL on the root's host becomes a new download one nesting level deeper. Everything
// here runs on the main thread, from GrabWebsite and from the completion of items.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "content/ksHtmlParser.h"
#include "control/ksMultiDownLoader.h"
#include "internet/ksDCUtils.h"
#include "internet/ksHttpUtils.h"
#include "internet/ksUriUtils.h"
#include "util/ksUtils.h"

namespace tarvik {
namespace {

// A page is loaded whole to be parsed; a larger one is saved but not searched for links.
constexpr int64_t kMaxSearchedPageSize = 64 * 1024 * 1024;
constexpr int32_t kFirstFailingStatus = 400;
constexpr const char* kIndexFileName = "index.htm";

bool Contains(const std::string& AText, const char* APart) {
  return AText.find(APart) != std::string::npos;
}

bool IsOption(TksGrabOptions AOptions, TksGrabOption AOption) {
  return (AOptions & GrabOptionBit(AOption)) != 0;
}

// The lower-case host of a URL as the parser reads it (one without a scheme is taken as HTTP).
std::string HostOfUrl(const std::string& AUrl) {
  TksUrlParser parser;
  return parser.Parse(AUrl).empty() ? std::string() : LowerCase(parser.Host());
}

// The host a reference found in a page names itself; a relative reference names none.
std::string HostOfReference(const std::string& AReference) {
  if (AReference.rfind("//", 0) == 0) return HostOfUrl("http:" + AReference);
  return Contains(AReference, "://") ? HostOfUrl(AReference) : std::string();
}

// lstat, so that a symbolic link is seen as the link it is.
enum class PathKind { Missing, Directory, SymbolicLink, Other };
PathKind KindOfPath(const std::string& APath) {
  struct stat info;
  if (lstat(APath.c_str(), &info) != 0) return PathKind::Missing;
  if (S_ISLNK(info.st_mode)) return PathKind::SymbolicLink;
  return S_ISDIR(info.st_mode) ? PathKind::Directory : PathKind::Other;
}

bool IsRegularFile(const std::string& APath) {
  struct stat info;
  return stat(APath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The URL path as a relative path of plain names: each segment percent-decoded (so "%2e%2e" is
// ".." as browsers read it), "." and empty segments dropped, ".." taking back the segment before
// it but never going above the top, and a "/" or "\" that decoding produced, or any control
// character, replaced by "_". A backslash separates segments, as browsers take it in HTTP URLs.
// The result ends in "/" when the path names a folder.
std::string ConfinedRelativePath(const std::string& AUrlPath) {
  std::vector<std::string> segments;
  bool folder = true;
  size_t start = 0;
  while (start <= AUrlPath.size()) {
    size_t end = AUrlPath.find_first_of("/\\", start);
    if (end == std::string::npos) end = AUrlPath.size();
    std::string name = PercentDecode(AUrlPath.substr(start, end - start));
    for (char& c : name)
      if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127) c = '_';
    folder = true;
    if (name == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!name.empty() && name != ".") {
      segments.push_back(name);
      folder = false;
    }
    start = end + 1;
  }
  std::string path;
  for (const std::string& segment : segments) path += (path.empty() ? "" : "/") + segment;
  if (folder && !path.empty()) path += '/';
  return path;
}

// Whether writing ARelative below AFolder stays below it: no symbolic link may stand anywhere on
// the way (it could point anywhere), and no file where a folder is needed.
bool IsSafeBelow(const std::string& AFolder, const std::string& ARelative) {
  std::string path = EnsureTrailingPathDelimiter(AFolder);
  size_t start = 0;
  while (start < ARelative.size()) {
    const size_t end = std::min(ARelative.find('/', start), ARelative.size());
    path += ARelative.substr(start, end - start);
    const PathKind kind = KindOfPath(path);
    if (kind == PathKind::Missing) return true;
    if (kind == PathKind::SymbolicLink) return false;
    const bool last = end == ARelative.size();
    if (!last && kind != PathKind::Directory) return false;
    path += '/';
    start = end + 1;
  }
  return true;
}

// A relative link as a page may hold it: every byte that a browser would read otherwise (a
// blank, "%", "#", "?", ":", quotes, markup, control and non-ASCII bytes) is percent-escaped.
std::string LinkFromRelativePath(const std::string& APath) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string link;
  for (const char c : APath) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte > 32 && byte < 127 &&
                       std::string_view("%#?:\"'<>\\`").find(c) == std::string_view::npos;
    if (plain) {
      link += c;
    } else {
      link += '%';
      link += kHex[byte >> 4];
      link += kHex[byte & 15];
    }
  }
  return link;
}

// Read straight into a string of the file's size: a stream buffer in between would hold the
// page twice or three times over.
bool ReadWholeFile(const std::string& AFileName, std::string& AContent) {
  std::ifstream file(AFileName, std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0 || !file.seekg(0)) return false;
  AContent.resize(static_cast<size_t>(size));
  file.read(AContent.data(), size);
  return file.gcount() == size;
}

// Rewrites the page in place by positions in the text as it was parsed; the page keeps its
// modification time, which the download took from the server.
void RewritePage(const TksGrabRewrites::Page& APage, const std::set<std::string>& ACompleted) {
  std::vector<const TksGrabRewrites::Link*> links;
  for (const TksGrabRewrites::Link& link : APage.Links)
    if (ACompleted.count(link.Target) && IsRegularFile(link.Target)) links.push_back(&link);
  if (links.empty()) return;
  std::string page;
  if (!ReadWholeFile(APage.File, page)) return;
  // From the end backwards, so that each replacement lands on its own URL's text whatever the
  // lengths of those made after it in the page.
  std::sort(links.begin(), links.end(),
            [](const auto* a, const auto* b) { return a->Pos > b->Pos; });
  size_t limit = page.size();
  bool changed = false;
  for (const TksGrabRewrites::Link* link : links) {
    const size_t start = static_cast<size_t>(link->Pos - 1);
    if (link->Pos < 1 || start + link->Url.size() > limit ||
        page.compare(start, link->Url.size(), link->Url) != 0)
      continue;
    const std::string relative = LinkFromRelativePath(MakeRelativePath(APage.File, link->Target));
    if (relative.empty()) continue;
    page.replace(start, link->Url.size(), relative);
    limit = start;
    changed = true;
  }
  if (!changed) return;
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(APage.File, error);
  {
    std::ofstream file(APage.File, std::ios::binary | std::ios::trunc);
    file << page;
  }
  if (!error) std::filesystem::last_write_time(APage.File, modified, error);
}

bool IsWhiteSpace(char AChar) {
  return AChar == ' ' || AChar == '\t' || AChar == '\n' || AChar == '\r' || AChar == '\f';
}

// The URLs of a srcset attribute ("a.png 1x, b.png 2x"), each with its place in the page: a
// candidate's URL runs from its first non-blank to the next blank, and a comma after the URL
// ends the candidate.
void AddSrcsetCandidates(TksFoundUrls& AFound, const TksHtmlAttribute& AAttribute) {
  const std::string& value = AAttribute.Value();
  size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && (IsWhiteSpace(value[at]) || value[at] == ',')) ++at;
    const size_t start = at;
    while (at < value.size() && !IsWhiteSpace(value[at])) ++at;
    size_t end = at;
    // A URL written right before the next candidate's comma does not take the comma.
    while (end > start && value[end - 1] == ',') --end;
    if (end > start)
      AFound.Add(TksFoundUrls::fkImage, std::string_view(value).substr(start, end - start),
                 AAttribute.InnerTextPos() + static_cast<int>(start));
    while (at < value.size() && value[at] != ',') ++at;
  }
}

// A page shows these too: its stylesheets, its scripts, the sources of its media and the
// candidates of its image sets. They come as images do, which the grab's content filter lets
// through with the images.
void AddRequisites(TksFoundUrls& AFound, const TksHtmlTag& ATag) {
  const auto add = [&](const char* AName) {
    const TksHtmlAttribute* attribute = ATag.AttributeByName(AName);
    if (attribute && !attribute->Value().empty())
      AFound.Add(TksFoundUrls::fkImage, attribute->Value(), attribute->InnerTextPos());
  };
  const std::string& name = ATag.Name();
  if (SameText(name, "link") && Contains(LowerCase(ATag.AttributeValue("rel")), "stylesheet"))
    add("href");
  else if (SameText(name, "script") || SameText(name, "source") || SameText(name, "audio") ||
           SameText(name, "track") || SameText(name, "embed"))
    add("src");
  else if (SameText(name, "video")) {
    add("poster");
    add("src");
  }
  if (SameText(name, "img") || SameText(name, "source")) {
    if (const TksHtmlAttribute* srcset = ATag.AttributeByName("srcset"))
      AddSrcsetCandidates(AFound, *srcset);
  }
}

// The URLs a stylesheet names: url(...) with or without quotes, and @import with a quoted URL,
// each with its place in the file (1-based, as the page scanner gives them).
void ExtractStylesheetUrls(const std::string& ASheet, TksFoundUrls& AFound) {
  const auto addAt = [&](size_t AStart, size_t AEnd) {
    if (AEnd > AStart && ASheet.compare(AStart, 5, "data:") != 0)
      AFound.Add(TksFoundUrls::fkImage, std::string_view(ASheet).substr(AStart, AEnd - AStart),
                 static_cast<int>(AStart) + 1);
  };
  // A quoted URL from the quote at AAt; the position after it.
  const auto quoted = [&](size_t AAt) {
    const char quote = ASheet[AAt];
    const size_t close = ASheet.find(quote, AAt + 1);
    if (close == std::string::npos) return ASheet.size();
    addAt(AAt + 1, close);
    return close + 1;
  };
  const std::string lower = LowerCase(ASheet);
  size_t at = 0;
  while (at < lower.size()) {
    const size_t url = lower.find("url(", at);
    const size_t import = lower.find("@import", at);
    const size_t next = std::min(url, import);
    if (next == std::string::npos) break;
    size_t value = next + (next == url ? 4 : 7);
    while (value < ASheet.size() && IsWhiteSpace(ASheet[value])) ++value;
    if (value >= ASheet.size()) break;
    if (ASheet[value] == '"' || ASheet[value] == '\'') {
      at = quoted(value);
    } else if (next == url) {
      size_t end = ASheet.find(')', value);
      if (end == std::string::npos) break;
      at = end + 1;
      while (end > value && IsWhiteSpace(ASheet[end - 1])) --end;
      addAt(value, end);
    } else {
      // "@import url(...)": the url( is found next.
      at = value;
    }
  }
}

bool IsStylesheet(const TksResourceInfo& AInfo) {
  return Contains(LowerCase(AInfo.ContentType()), "text/css");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TksUrlItem, TksUrlList

void TksUrlItem::Assign(const TCollectionItem& Source) {
  if (const auto* source = dynamic_cast<const TksUrlItem*>(&Source)) {
    FURL = source->FURL;
    FInnerTextPos = source->FInnerTextPos;
    return;
  }
  TCollectionItem::Assign(Source);
}

TksUrlList::TksUrlList()
    : TCollection([](TCollection* owner) { return std::make_unique<TksUrlItem>(owner); }) {}

TksUrlItem* TksUrlList::Add(const std::string& AUrl, int AInnerTextPos) {
  auto* item = static_cast<TksUrlItem*>(TCollection::Add());
  item->SetURL(AUrl);
  item->SetInnerTextPos(AInnerTextPos);
  return item;
}

// ---------------------------------------------------------------------------------------------
// TksFoundUrls

void TksFoundUrls::Add(TKind AKind, std::string_view AUrl, int AInnerTextPos) {
  FFound[AKind].push_back(
      {AInnerTextPos, static_cast<uint32_t>(FTexts.size()), static_cast<uint32_t>(AUrl.size())});
  FTexts += AUrl;
}

size_t TksFoundUrls::Count() const {
  return FFound[fkFrame].size() + FFound[fkLink].size() + FFound[fkImage].size();
}

const TksFoundUrls::Found& TksFoundUrls::Find(size_t AIndex) const {
  for (const std::deque<Found>& found : FFound) {
    if (AIndex < found.size()) return found[AIndex];
    AIndex -= found.size();
  }
  throw EListError("No found URL at that index");
}

std::string TksFoundUrls::Url(size_t AIndex) const {
  const Found& found = Find(AIndex);
  return FTexts.substr(found.Start, found.Length);
}

// ---------------------------------------------------------------------------------------------
// TksMultiDownLoader: grabbing

void TksMultiDownLoader::GrabWebsite(const std::string& ARootUrl, int AMaxNestLevel) {
  if (FIsGrabbing || IsBusy())
    throw EksInternetError(SksOperationInProgress, ksInProgressErrorCode);
  FAllowedUrls.Clear();
  FGrabRewrites = TksGrabRewrites();
  FIsGrabbing = true;
  FDownLoadList->Clear();
  FGrabIndex = TGrabIndex();
  FMaxNestLevel = AMaxNestLevel < 0 ? 0 : AMaxNestLevel;
  // Normalised first, so that a root written without a scheme resolves like any other URL.
  TksUrlParser parser;
  const std::string root = parser.Parse(ARootUrl);
  FRootUrl = root.empty() ? ARootUrl : root;
  ProcessGrabbedUrl(FRootUrl, nullptr);
  // A root that was refused, or whose run could not begin, leaves nothing to wait for.
  if (!IsBusy()) EndGrab();
}

std::string TksMultiDownLoader::ProcessGrabbedUrl(const std::string& AUrl,
                                                  TksDownLoadItem* AParent) {
  const std::string base = AParent ? AParent->URL() : AUrl;
  bool allowed = !AParent || FMaxNestLevel == 0 || AParent->NestLevel() < FMaxNestLevel - 1;
  const std::string fullUrl = CombineUrl(AUrl, base);
  if (allowed) {
    // The root's host may occur anywhere in the URL; other hosts only when frames admitted them.
    const std::string rootHost = HostOfUrl(FRootUrl);
    allowed =
        !fullUrl.empty() && !rootHost.empty() && Contains(LowerCase(fullUrl), rootHost.c_str());
    if (!allowed && !fullUrl.empty()) {
      const std::string host = HostOfUrl(fullUrl);
      allowed = !host.empty() && FAllowedUrls.IndexOf(host) >= 0;
    }
  }
  if (allowed) allowed = !Contains(AUrl, "#");
  TksDownLoadItem* earlier = nullptr;
  if (allowed) {
    earlier = GrabbedItemWithUrl(fullUrl);
    allowed = !earlier;
  }

  TksDownLoadItem* item = FDownLoadList->Add();
  if (AParent) item->SetNestLevel(AParent->NestLevel() + 1);
  item->SetURL(fullUrl);
  const std::string localFile = GetGrabLocalFile(fullUrl, FLocalFolder);
  int number = 0;
  item->SetLocalFile(localFile.empty() ? localFile : FreeGrabFileName(localFile, item, number));
  if (localFile.empty()) allowed = false;
  bool handled = false;
  DoProcessNextUrl(item, allowed, handled);

  const std::string result = item->LocalFile();
  if (allowed && !result.empty()) {
    IndexGrabbedItem(item, localFile, number);
    Start(item, true);
    return result;
  }
  // The refused item is the newest one unless a handler added more: found without a search.
  const int last = FDownLoadList->Count() - 1;
  FDownLoadList->Delete(FDownLoadList->Items(last) == item ? last : item->Index());
  // The same URL found again points at the copy that its first finding is making.
  return earlier ? earlier->LocalFile() : std::string();
}

std::string TksMultiDownLoader::GetGrabLocalFile(const std::string& AFullUrl,
                                                 const std::string& AFolder) const {
  TksUrlParser parser;
  if (parser.Parse(AFullUrl).empty()) return {};
  std::string relative = ConfinedRelativePath(parser.Urlpath());
  if (relative.empty() || relative.back() == '/') relative += kIndexFileName;
  if (!IsSafeBelow(AFolder, relative)) return {};
  return EnsureTrailingPathDelimiter(AFolder) + relative;
}

// Two items of a grab never share a file, or their downloads would write over each other; unless
// gaReplaceExisting, a file that exists already is not taken either. A number goes before the
// name's extension: index.htm, index1.htm, index2.htm. The numbers below the last one given for
// this path were taken then, so the search starts above it.
std::string TksMultiDownLoader::FreeGrabFileName(const std::string& APath,
                                                 const TksDownLoadItem* AExcept,
                                                 int& ANumber) const {
  const bool replace = IsOption(FGrabOptions, gaReplaceExisting);
  const auto taken = [&](const std::string& candidate) {
    if (!replace && KindOfPath(candidate) != PathKind::Missing) return true;
    const auto user = FGrabIndex.ItemsByFile.find(candidate);
    return user != FGrabIndex.ItemsByFile.end() && user->second != AExcept &&
           user->second->LocalFile() == candidate;
  };
  ANumber = 0;
  if (!taken(APath)) return APath;
  const size_t nameStart = APath.rfind('/') + 1;
  size_t dot = APath.rfind('.');
  if (dot == std::string::npos || dot < nameStart) dot = APath.size();
  const auto next = FGrabIndex.NextNumbers.find(APath);
  std::string candidate;
  for (ANumber = next == FGrabIndex.NextNumbers.end() ? 1 : next->second;; ++ANumber) {
    candidate = APath.substr(0, dot) + IntToStr(ANumber) + APath.substr(dot);
    if (!taken(candidate)) return candidate;
  }
}

TksDownLoadItem* TksMultiDownLoader::GrabbedItemWithUrl(const std::string& AUrl) const {
  const auto found = FGrabIndex.ItemsByUrl.find(AUrl);
  if (found == FGrabIndex.ItemsByUrl.end() || found->second->URL() != AUrl) return nullptr;
  return found->second;
}

void TksMultiDownLoader::IndexGrabbedItem(TksDownLoadItem* AItem, const std::string& APath,
                                          int ANumber) {
  FGrabIndex.ItemsByUrl.emplace(AItem->URL(), AItem);
  FGrabIndex.ItemsByFile[AItem->LocalFile()] = AItem;
  FGrabIndex.Keys[AItem] = {AItem->URL(), AItem->LocalFile()};
  if (ANumber > 0 && AItem->LocalFile() != APath) FGrabIndex.NextNumbers[APath] = ANumber + 1;
}

void TksMultiDownLoader::ItemDeleted(TksInternetItem* Item) {
  const auto keys = FGrabIndex.Keys.find(Item);
  if (keys != FGrabIndex.Keys.end()) {
    const auto forget = [Item](auto& AIndex, const std::string& AKey) {
      const auto found = AIndex.find(AKey);
      if (found != AIndex.end() && found->second == Item) AIndex.erase(found);
    };
    forget(FGrabIndex.ItemsByUrl, keys->second.first);
    forget(FGrabIndex.ItemsByFile, keys->second.second);
    FGrabIndex.Keys.erase(keys);
  }
  TksMultiInternetControl::ItemDeleted(Item);
}

bool TksMultiDownLoader::IsGrabbedContentAccepted(const TksResourceInfo& AInfo) const {
  if (AInfo.StatusCode() >= kFirstFailingStatus) return false;
  if (IsOption(FGrabOptions, gaGrabAll)) return true;
  const std::string type = LowerCase(AInfo.ContentType());
  if (Contains(type, "html") || (Contains(type, "image") && IsOption(FGrabOptions, gaGrabImages)))
    return true;
  // What a page needs to be shown comes with its images.
  if ((Contains(type, "css") || Contains(type, "javascript") || Contains(type, "font")) &&
      IsOption(FGrabOptions, gaGrabImages))
    return true;
  if ((Contains(type, "audio") || Contains(type, "video")) &&
      IsOption(FGrabOptions, gaGrabAudioVideo))
    return true;
  return Contains(type, "application") && IsOption(FGrabOptions, gaGrabData);
}

void TksMultiDownLoader::ItemProcessCompleted(TksInternetItem* Item) {
  TksMultiInternetControl::ItemProcessCompleted(Item);
  if (!FIsGrabbing || IsDestroying()) return;
  auto* item = static_cast<TksDownLoadItem*>(Item);
  const TksProcessStatus status = item->ResourceState().LastStatus();
  if ((status == psSuccess || status == psErrors) && !item->LocalFile().empty() &&
      IsRegularFile(item->LocalFile()))
    FGrabRewrites.CompletedFiles.insert(item->LocalFile());
  if (CanExtractUrls(item)) ProcessPage(item);
}

bool TksMultiDownLoader::CanExtractUrls(TksDownLoadItem* Item) {
  const TksProcessStatus status = Item->ResourceState().LastStatus();
  if (status != psSuccess && status != psErrors) return false;
  bool canProcess = false;
  bool handled = false;
  DoCanProcessGrabbedUrl(Item, canProcess, handled);
  if (handled) return canProcess;
  const TksResourceInfo* info = Item->ResourceInfo();
  return info && info->StatusCode() < kFirstFailingStatus &&
         (Contains(LowerCase(info->ContentType()), "html") || IsStylesheet(*info));
}

void TksMultiDownLoader::ProcessPage(TksDownLoadItem* Item) {
  const std::string pageFile = Item->LocalFile();
  struct stat info;
  if (pageFile.empty() || stat(pageFile.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size > kMaxSearchedPageSize)
    return;
  TksFoundUrls urls;
  {
    std::string page;
    if (!ReadWholeFile(pageFile, page)) return;
    const TksResourceInfo* info = Item->ResourceInfo();
    if (info && IsStylesheet(*info))
      ExtractStylesheetUrls(page, urls);
    else
      ExtractUrls(Item, page, urls);
  }
  TksGrabRewrites::Page rewrites{pageFile, {}};
  for (size_t i = 0; i < urls.Count(); ++i) {
    const std::string url = urls.Url(i);
    const int position = urls.InnerTextPos(i);
    const std::string target = ProcessGrabbedUrl(url, Item);
    if (!FIsGrabbing) return;
    if (IsOption(FGrabOptions, gaMakeBrowsable) && !target.empty() && !url.empty() && position > 0)
      rewrites.Links.push_back({position, url, target});
  }
  if (!rewrites.Links.empty()) FGrabRewrites.Pages.push_back(std::move(rewrites));
}

// Frames come first, so that the hosts they admit count for the links and images after them.
// The scanner keeps no tags: each URL is taken from its tag's event, so searching a page costs
// about the page and its URLs, whatever the number of tags.
void TksMultiDownLoader::ExtractUrls(TksDownLoadItem* Item, const std::string& APage,
                                     TksFoundUrls& AFound) {
  // The page's lines cost a string each, so they are made only for a handler to read.
  if (FOnExtractUrls) {
    TStringList lines;
    lines.SetText(APage);
    TksUrlList list;
    bool handled = false;
    DoExtractUrls(Item, lines, list, handled);
    if (handled) {
      // The handler's list keeps its order: all of it counts as links.
      for (int i = 0; i < list.Count(); ++i)
        AFound.Add(TksFoundUrls::fkLink, list.Items(i)->URL(), list.Items(i)->InnerTextPos());
      return;
    }
  }
  const auto collect = [&AFound](TksFoundUrls::TKind AKind, const TksHtmlTag* ATag,
                                 const char* AName) {
    const TksHtmlAttribute* attribute = ATag->AttributeByName(AName);
    if (attribute && !attribute->Value().empty())
      AFound.Add(AKind, attribute->Value(), attribute->InnerTextPos());
    return attribute ? attribute->Value() : std::string();
  };
  TksHtmlParser parser;
  parser.SetParseMethod(pmTagsOnly);
  parser.SetKeepTags(false);
  parser.OnParseFrame = [&](TObject*, TksHtmlFrame* AFrame) {
    const std::string host = HostOfReference(collect(TksFoundUrls::fkFrame, AFrame, "src"));
    if (IsOption(FGrabOptions, gaGrabFrames) && !host.empty() && FAllowedUrls.IndexOf(host) < 0)
      FAllowedUrls.Add(host);
  };
  parser.OnParseLink = [&](TObject*, TksHtmlLink* ALink) {
    collect(TksFoundUrls::fkLink, ALink, "href");
  };
  parser.OnParseImage = [&](TObject*, TksHtmlImage* AImage) {
    collect(TksFoundUrls::fkImage, AImage, "src");
  };
  parser.OnParseTag = [&](TObject*, TksHtmlTag* ATag) {
    if (!ATag->IsText() && !ATag->IsClosingTag()) AddRequisites(AFound, *ATag);
  };
  parser.Parse(APage);
}

void TksMultiDownLoader::DoIsBusyChanged() {
  if (FIsGrabbing && !IsBusy()) EndGrab();
  TksMultiInternetControl::DoIsBusyChanged();
}

void TksMultiDownLoader::InternalStop(TksInternetItem* Item) {
  if (FIsGrabbing) EndGrab();
  TksMultiInternetControl::InternalStop(Item);
}

// The pages are rewritten with the copies that exist when the grab ends, finished or stopped.
void TksMultiDownLoader::EndGrab() {
  FIsGrabbing = false;
  FGrabIndex = TGrabIndex();
  TksGrabRewrites rewrites = std::move(FGrabRewrites);
  FGrabRewrites = TksGrabRewrites();
  if (IsDestroying()) return;
  for (const TksGrabRewrites::Page& page : rewrites.Pages)
    RewritePage(page, rewrites.CompletedFiles);
}

void TksMultiDownLoader::DoCanProcessGrabbedUrl(TksDownLoadItem* Item, bool& CanProcess,
                                                bool& Handled) {
  if (FOnCanProcessGrabbedUrl) FOnCanProcessGrabbedUrl(this, Item, CanProcess, Handled);
}

void TksMultiDownLoader::DoExtractUrls(TksDownLoadItem* Item, TStrings& AHtml, TksUrlList& AUrlList,
                                       bool& Handled) {
  if (FOnExtractUrls) FOnExtractUrls(this, Item, AHtml, AUrlList, Handled);
}

void TksMultiDownLoader::DoProcessNextUrl(TksDownLoadItem* Item, bool& CanProcess, bool& Handled) {
  if (FOnProcessNextUrl) FOnProcessNextUrl(this, Item, CanProcess, Handled);
}

}  // namespace tarvik
