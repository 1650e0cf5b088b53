// The multi downloader: a control whose items each download one remote resource into one local
// file over several connections at once, in two phases (the resource information, then the
// data), resuming the segments of an interrupted download, decoding compressed content and
// stamping the finished file with the resource's date.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "control/ksMultiDC.h"
#include "platform/Classes.h"
#include "platform/Threads.h"

namespace tarvik {

class TksDownLoadList;
class TksMultiDownLoader;
struct TksDownloadState;

// What to do when an item's local file exists already.
enum TksFileExistsAction { faReplace, faRename, faSkip, faStop };

// Options of a website grab, kept and stored with the downloader's settings.
enum TksGrabOption {
  gaGrabAll,
  gaGrabImages,
  gaGrabData,
  gaGrabAudioVideo,
  gaMakeBrowsable,
  gaGrabFrames,
  gaReplaceExisting
};
// Bit n is set when option n is in the set.
using TksGrabOptions = uint32_t;
constexpr TksGrabOptions GrabOptionBit(TksGrabOption option) {
  return 1u << option;
}

class TksDownLoadItem;

// What a task list shows of an item when the program starts again: how its last download ended,
// or that it waited for its turn.
enum TksTaskState { tkNone, tkDone, tkFailed, tkStopped, tkQueued };

// What a password belongs to: a task ("task", its URL) or a proxy ("http-proxy" or
// "ftp-proxy", its server and port), with the user name it goes with.
struct TksPasswordOwner {
  std::string Kind;
  std::string Address;
  std::string UserName;
  bool operator==(const TksPasswordOwner&) const = default;
};

// Keeps the passwords of the stored list somewhere safer than the list (the desktop's keyring).
// A password it keeps is stored empty in the list and found again when the list is read.
class TksPasswordKeeper {
 public:
  virtual ~TksPasswordKeeper() = default;
  // True when the keeper holds APassword for the owner now; an empty password tells it to
  // forget what it had.
  virtual bool KeepPassword(const TksPasswordOwner& AOwner, const std::string& APassword) = 0;
  // Empty when it holds none.
  virtual std::string FindPassword(const TksPasswordOwner& AOwner) = 0;
};

// The passwords the list being written stores: none where the keeper of that write took them.
std::string TaskPasswordForStoredList(const TksDownLoadItem& AItem);
std::string HttpProxyPasswordForStoredList(const TksHttpProxySettings& AProxy);
std::string FtpProxyPasswordForStoredList(const TksFtpProxySettings& AProxy);

// Digests of a file's consecutive pieces of one length (the last one may be shorter), as a
// Metalink document lists them.
struct TksPieceHashes {
  std::string Algorithm;  // "sha-256", "sha-1" or "md5"
  int64_t Length = 0;
  std::vector<std::string> Digests;  // lower-case hexadecimal, in the file's order

  bool operator==(const TksPieceHashes&) const = default;
};

// Whether the finished file of an item's last run was compared with its expected checksum.
enum TksChecksumState {
  csNotChecked,   // no checksum expected, the run did not finish, or the data went to no file
  csVerified,     // the file has the expected digest
  csNotVerified,  // the file has another digest, or could not be read to compute it
};

using TksOnMultiDataTextProceed =
    std::function<void(TObject* Sender, TksDownLoadItem* Item, TStrings& Text)>;
using TksOnFileExists = std::function<void(TObject* Sender, const std::string& AFileName,
                                           std::string& ANewName, TksFileExistsAction& Action)>;

// One download: the resource at URL into the file LocalFile.
class TksDownLoadItem : public TksInternetItem {
 public:
  explicit TksDownLoadItem(TCollection* ACollection);
  ~TksDownLoadItem() override;

  // Copies the base's settings, AllowCompression and Checksum.
  void Assign(const TCollectionItem& Source) override;

  TksMultiDownLoader* DownLoader() const;
  bool AllowCompression() const { return FAllowCompression; }
  void SetAllowCompression(bool Value) { FAllowCompression = Value; }
  // The digest the finished local file must have, as "ALGO=HEX" (content/ksDigest.h); empty for
  // none. A text that names no known algorithm or has the wrong number of digits is ignored.
  // The file is checked after compressed content was decoded; a mismatch fails the run.
  const std::string& Checksum() const { return FChecksum; }
  void SetChecksum(const std::string& Value);
  // Further URLs of the same file. With more than one connection the segments are fetched from
  // URL and its mirrors at the same time; the information comes from URL. A mirror whose thread
  // fails, or that serves another size or version, is dropped for the rest of the run (with an
  // error naming it) and its segment goes to another source.
  TStrings& Mirrors() const { return *FMirrors; }
  void SetMirrors(const TStrings& Value) { FMirrors->Assign(Value); }
  // Whenever a thread ends well, each piece whose bytes have all arrived is checked. A piece with
  // another digest is fetched again from a source that has not served it a bad copy, and the
  // sources that served it lose a turn; a piece that fails more than twice as often as there
  // are sources fails the run. Not stored with the item.
  const TksPieceHashes& PieceHashes() const { return FPieceHashes; }
  void SetPieceHashes(TksPieceHashes Value) { FPieceHashes = std::move(Value); }
  TksChecksumState ChecksumState() const { return FChecksumState; }
  // Text preview of the start of the data of the last download.
  const TStrings& Preview() const { return *FPreview; }
  // Sets the local file's name without a change notification: the name an OnFileExists
  // handler gives for a file that exists already.
  void RenameLocalFile(const std::string& ANewName) { StoreLocalFile(ANewName); }
  int NestLevel() const { return FNestLevel; }
  void SetNestLevel(int Value) { FNestLevel = Value; }
  // The last run was a download that fetched no data: the size limits or the answer to
  // OnFileExists kept it from its data phase.
  bool DownloadSkipped() const { return FDownloadSkipped; }
  // A state file lies beside the local file: the file is an unfinished download, not a complete
  // file.
  bool HasUnfinishedFile() const;
  // How the last download ended, kept with the task list: a download running now counts as
  // stopped, since that is what it is if the program ends; a run waiting for admission makes
  // it queued. An information request changes nothing.
  TksTaskState TaskState() const;
  void SetTaskState(TksTaskState Value) { FTaskState = Value; }
  // The size of the finished file and when it was finished (seconds since 1970, UTC); 0 unless
  // the last download ended well.
  int64_t DoneSize() const { return FDoneSize; }
  void SetDoneSize(int64_t Value) { FDoneSize = Value; }
  int64_t DoneTime() const { return FDoneTime; }
  void SetDoneTime(int64_t Value) { FDoneTime = Value; }
  // The last error of a failed download; empty otherwise.
  std::string FailReason() const;
  void SetFailReason(const std::string& Value) { FFailReason = Value; }
  // Shows the segments an earlier run of the program left in the local file, as stopped, so an
  // unfinished download shows its progress before it is started again.
  void RestoreUnfinishedProgress();
  // The complete local file is kept instead of being downloaded (OnFileExists answered faSkip):
  // with a Checksum, the end of the run compares it as it would a downloaded file, and a
  // mismatch fails the run.
  void KeepExistingFile() { FKeepsExistingFile = true; }

  void SetURL(const std::string& Value) override;
  void SetLocalFile(const std::string& Value) override;
  void BeginRun(bool AIsGetResourceInfo) override;

 protected:
  virtual void DoDataTextProceed(TStrings& Text);
  virtual bool GetCorrectResourceTime() const;
  virtual int32_t GetPreviewCharCount() const;
  virtual std::string GetLocalFolder() const;
  virtual void UpdatePreview();

  bool CanProcess() override;
  void AssignThreaderParams(TksCustomThreader* Threader) override;
  void AssignThreaderEvents(TksCustomThreader* Threader) override;
  TStream* OpenDataStream() override;
  TksCustomThreader* CreateThreader(TStream* ADataStream, bool AIsGetResourceInfo) override;
  bool SameSource(const TksCustomThreader* A, const TksCustomThreader* B) const override;
  // The URL the threads ask for: with UseHttpRequest and an attached request, the URL with the
  // request's body text as its query.
  std::string RequestURL() const;
  void ThreaderTerminated(TksCustomThreader* Threader) override;
  // A failed segment, else one that lacks bytes and has no thread, else a part split off the
  // segment that needs longest.
  TksResourceStateItem* SegmentForFreeThread(TksCustomThreader* AFreeThread) override;
  void ProcessCompleted(TksCustomThreader* Threader) override;
  void SetLastStatus(TksProcessStatus Status) override;
  void TakeResourceInfo(TksResourceInfo* Info) override;
  void SegmentProceeded() override;
  void Commit() override;
  void ReleaseItemResources() override;

 private:
  bool CanDownload();
  // After the information phase: whether the data phase begins. A missing file name fails the
  // run; the size limits and an answer to OnFileExists skip it.
  bool CanBeginDataPhase();
  // Names the local file "index.html" in its folder when neither the URL's path nor the server
  // gave a name; false, with the run failed, when there is no folder either.
  bool EnsureLocalFileName();
  // For a resource of unknown size: fails the run when less than MinResourceSize arrived.
  void CheckMinimumSizeReceived();
  int64_t PreviewByteCount() const;
  // Opens the file, lays out the segments and marks the file unfinished.
  void BeginDataPhase();
  // Begins the data phase and starts a thread for each segment to fetch.
  void StartDownload(const TksUrlParser& AURLParser);
  // The information thread ends: when one thread is all the data phase needs, and it may
  // begin, that thread fetches it.
  void HandOverDataPhase(TksDownLoadThreader* Threader);
  int32_t GetDownloadThreadCount() const;
  // The item's threads may split their segments between them.
  bool CanSplitSegments() const;
  int64_t MinSplitBytes() const;
  // More than two blocks that are more than MinSplitBytes or take the thread longer than a
  // second.
  bool IsWorthSplitting(const TksDownLoadThreader::TUnrequestedTail& ATail) const;
  TksResourceStateItem* FindUnfinishedSegment() const;
  // Moves the end of the running segment that needs longest for the bytes its thread has not
  // asked for yet back into them and lays out the rest as a new segment for AFreeThread's
  // successor; none when no segment has enough of them.
  TksResourceStateItem* SplitLongestSegment(TksCustomThreader* AFreeThread);
  // The segments that get a thread when the data phase starts.
  std::vector<TksResourceStateItem*> SegmentsToStart() const;
  // A thread's ranged answer is the whole resource or another part: the resource then comes
  // over this one thread, from its first byte.
  void AnswerRangeNotHonoured(TksCustomThreader* Threader, TksRangeAnswerAction& Action);
  int64_t GetResourceSize() const;
  // Opens (or makes anew) the receiving file under its lock, resuming the segments its state
  // file describes when they still fit the resource.
  void OpenReceivingFile();
  // One connection fetches the resource from its first byte to its last, and no part of it is
  // worth splitting off.
  bool IsFetchedInOrder() const;
  bool HasFullSize(const std::string& AFileName) const;
  // Takes the segments of the state file beside the local file when it describes this very
  // resource in this version and the receiving file still holds its data.
  bool RestoreSegments(const std::string& AFileName);
  bool IsStateOfResource(const TksDownloadState& AState) const;
  void TakeSegments(const TksDownloadState& AState);
  TksDownloadState CurrentState() const;
  void SaveState();
  void RemoveState();
  // The run ended well: the receiving file holds the whole resource.
  bool HasAllData() const;
  bool IsCompressedResource() const;
  // The file that receives the data: the local file, or its "~" side file for compressed data.
  std::string ReceivingFileName() const;
  void TakeDispositionFileName();
  bool IsNamedAfterURL() const;
  // The last path segment of the address the redirects ended at; empty without redirects.
  std::string FinalURLFileName() const;
  void ResolveRelativeLocalFile();
  // The information phase ended without a data phase: its outcome becomes the item's status.
  void AbandonDownload();
  // False when the data could not be decoded completely.
  bool DecodeCompressedFile();
  void VerifyChecksum();
  // This run holds the "~" side file that receives the compressed data.
  bool HoldsCompressedFile() const;
  void RemoveCompressedFile();
  // A state file beside the local file that marks it unfinished but describes no segments.
  void MarkLocalFileUnfinished();
  void MarkVerificationFailed();
  // Decodes, flushes and verifies a complete file and removes its mark, or keeps the mark of an
  // unfinished one.
  void CommitReceivingFile();
  void MarkRunFailed();
  // The resource changed while its segments were fetched: every thread is told to end, and no
  // segment is fetched again from the changed resource.
  void AbandonChangedResource();
  // Starts the run over from the information phase, with a fresh layout and file, once per run;
  // false when the resource already changed once in this run.
  bool StartOverAfterChange();
  // The sources of the run's data threads: 0 is URL, i > 0 the mirror i - 1.
  std::string SourceURL(size_t ASource) const;
  size_t SourceOf(const TksCustomThreader* Threader) const;
  // The next source in turn that has not been dropped; URL when every mirror has been.
  size_t NextLiveSource();
  bool IsFailedMirrorThread(const TksCustomThreader* Threader) const;
  // Drops the source of a failed mirror thread and gives its segment to another source.
  void DropMirror(TksCustomThreader* Threader);
  bool ChecksPieces() const;
  // Checks every piece whose bytes have all arrived and was not checked yet; a piece that fails
  // is fetched again. False when the run failed.
  bool VerifyFinishedPieces();
  bool HasAllBytes(int64_t AFrom, int64_t ATo) const;
  // Takes the piece's bytes back from the segments that hold them and starts a thread for each
  // part, from a source other than the ones that served it a bad copy.
  void FetchPieceAgain(size_t APiece, int64_t AFrom, int64_t ATo);
  // The next live source in turn that has not served the piece a bad copy; the next in turn
  // when every one has.
  size_t SourceForPiece(size_t APiece) const;

  // Keeps the outcome of a download that just ended, or the start of one, for TaskState.
  void RecordTaskState(TksProcessStatus Status);

  std::unique_ptr<TStringList> FPreview;
  std::unique_ptr<TStringList> FMirrors;
  // Per run: the sources dropped so far (by index, see SourceURL), the next one in turn, and the
  // source of each data thread (an information thread has none and asks URL).
  std::vector<bool> FDroppedSources;
  size_t FNextSource = 0;
  std::map<const TksCustomThreader*, size_t> FThreaderSources;
  // The source each finished segment came from, and the turns sources skip (once for each piece
  // they spoiled).
  std::map<const TksResourceStateItem*, size_t> FSegmentSources;
  std::multiset<size_t> FSkippedTurns;
  TksPieceHashes FPieceHashes;
  // Per run: the pieces found good, how often each one failed, and the sources that served each
  // a bad copy; the source the next data thread is to ask, when it is not the next in turn.
  std::vector<bool> FVerifiedPieces;
  std::vector<int> FPieceFailures;
  std::vector<std::set<size_t>> FPieceBadSources;
  std::optional<size_t> FForcedSource;
  bool FIsDownloadMode = false;
  // The current or last run of this program fetches data, not only the information.
  bool FRunsDownload = false;
  TksTaskState FTaskState = tkNone;
  int64_t FDoneSize = 0;
  int64_t FDoneTime = 0;
  std::string FFailReason;
  bool FIsDownloadProceed = false;
  // The data phase of the current run began; only then does completion touch the local file.
  bool FDataPhaseStarted = false;
  // A data thread saw another version of the resource than the one the segments came from.
  bool FResourceChanged = false;
  // The run was started over once because the resource changed.
  bool FStartedOver = false;
  // The server did not honour a range: one thread fetches the whole resource.
  bool FOneConnection = false;
  // The file of this run is written from its first byte on, in order, and was not reserved.
  bool FWritesInOrder = false;
  std::unique_ptr<TCriticalSection> FDataAccessor;
  bool FAllowCompression = true;
  std::string FChecksum;
  TksChecksumState FChecksumState = csNotChecked;
  std::string FCompressedFile;
  int FNestLevel = 0;
  bool FDownloadSkipped = false;
  // This run keeps the complete file that is there instead of fetching its data.
  bool FKeepsExistingFile = false;
  // The local file's name comes from the path of a URL with a query, such as get.php of
  // get.php?id=7: a name the server proposes replaces it.
  bool FNameFromQueryUrl = false;
  // This run holds the receiving file and keeps the state file beside it up to date; never for
  // compressed content, whose ranges a server that codes on the fly need not keep stable.
  bool FKeepsStateFile = false;
  std::chrono::steady_clock::time_point FStateSavedAt;
};

// A URL found in a page during a website grab: its text as written in the page and the 1-based
// byte position where that text starts.
class TksUrlItem : public TCollectionItem {
 public:
  explicit TksUrlItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  void Assign(const TCollectionItem& Source) override;
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& Value) { FURL = Value; }
  int InnerTextPos() const { return FInnerTextPos; }
  void SetInnerTextPos(int Value) { FInnerTextPos = Value; }

 private:
  std::string FURL;
  int FInnerTextPos = 0;
};

class TksUrlList : public TCollection {
 public:
  TksUrlList();
  TksUrlItem* Add(const std::string& AUrl, int AInnerTextPos);
  TksUrlItem* Items(int Index) const { return static_cast<TksUrlItem*>(GetItem(Index)); }
};

using TksOnCanProcessUrl =
    std::function<void(TObject* Sender, TksDownLoadItem* Item, bool& CanProcess, bool& Handled)>;
using TksOnExtractUrls = std::function<void(TObject* Sender, TksDownLoadItem* Item, TStrings& AHtml,
                                            TksUrlList& AUrlList, bool& Handled)>;

// What a grab with gaMakeBrowsable rewrites once it ends: in each searched page, the URLs whose
// local copies exist by then. A link is rewritten only to a file that is there, so a mirror never
// points at a copy that was refused, failed or never came.
struct TksGrabRewrites {
  struct Link {
    int Pos;             // 1-based byte position of the URL's text in the page
    std::string Url;     // the text as written
    std::string Target;  // the local file it is to point at
  };
  struct Page {
    std::string File;
    std::vector<Link> Links;
  };
  std::vector<Page> Pages;
  // Local files that items of this grab completed.
  std::set<std::string> CompletedFiles;
};

// The URLs found in one page with their positions: frame sources first, then link targets, then
// image sources, each kind in page order. Their texts are packed one after another, so a page of
// a million short links costs a few bytes per link, not a string object each.
class TksFoundUrls {
 public:
  enum TKind { fkFrame, fkLink, fkImage };
  void Add(TKind AKind, std::string_view AUrl, int AInnerTextPos);
  size_t Count() const;
  std::string Url(size_t AIndex) const;
  int InnerTextPos(size_t AIndex) const { return Find(AIndex).Pos; }

 private:
  struct Found {
    int32_t Pos;
    uint32_t Start;
    uint32_t Length;
  };
  const Found& Find(size_t AIndex) const;

  std::string FTexts;
  // A deque grows without copying what it holds.
  std::deque<Found> FFound[3];
};

// The download items of a downloader, which owns the list.
class TksDownLoadList : public TCollection {
 public:
  explicit TksDownLoadList(TksMultiDownLoader* ADownLoader);

  // A new item whose local file lies in the downloader's folder.
  TksDownLoadItem* Add();
  TksDownLoadItem* Items(int Index) const;
  void SetItems(int Index, const TksDownLoadItem& Value);
  TksMultiDownLoader* DownLoader() const { return FDownLoader; }

 protected:
  void ItemAdded(TCollectionItem* AItem) override;

 private:
  TksMultiDownLoader* FDownLoader;
};

class TksMultiDownLoader : public TksMultiInternetControl {
 public:
  explicit TksMultiDownLoader(TComponent* AOwner);
  ~TksMultiDownLoader() override;

  TksDownLoadList& DownLoadList() const { return *FDownLoadList; }
  void SetDownLoadList(const TksDownLoadList& Value);
  // Where the stored list's passwords go instead of the list; none keeps them in the list.
  TksPasswordKeeper* PasswordKeeper() const { return FPasswordKeeper; }
  void SetPasswordKeeper(TksPasswordKeeper* AKeeper) { FPasswordKeeper = AKeeper; }
  // Passwords the list stored empty are asked of the keeper once it is read.
  void ReadRegistry(const std::string& APath) override;
  void WriteRegistry(const std::string& APath) override;
  const std::string& LocalFolder() const { return FLocalFolder; }
  // Moves the local file of every item that has not begun writing into the folder.
  void SetLocalFolder(const std::string& Value);
  // Bytes taken into an item's preview; 0 takes all of them. Either way a preview holds at most
  // 64 KiB, read on the main thread. A negative value is ignored.
  int32_t PreviewCharCount() const { return FPreviewCharCount; }
  void SetPreviewCharCount(int32_t Value);
  bool CorrectResourceTime() const { return FCorrectResourceTime; }
  void SetCorrectResourceTime(bool Value) { FCorrectResourceTime = Value; }
  TksGrabOptions GrabOptions() const { return FGrabOptions; }
  void SetGrabOptions(TksGrabOptions Value) { FGrabOptions = Value; }
  // The smallest part of a resource worth a connection of its own: the first layout makes no
  // segment smaller (nor smaller than a block), and a free thread splits none off that is
  // smaller (nor smaller than two blocks), unless its connection is slow. A negative value is
  // ignored.
  int64_t MinSegmentSize() const { return FMinSegmentSize; }
  void SetMinSegmentSize(int64_t Value);

  const TksOnMultiDataTextProceed& OnDataTextProceed() const { return FOnDataTextProceed; }
  void SetOnDataTextProceed(TksOnMultiDataTextProceed Value) {
    FOnDataTextProceed = std::move(Value);
  }
  const TksOnFileExists& OnFileExists() const { return FOnFileExists; }
  void SetOnFileExists(TksOnFileExists Value) { FOnFileExists = std::move(Value); }

  // Mirrors a website into LocalFolder: the root page, then every page, frame and image it
  // refers to on the root's host, one nesting level deeper each, up to AMaxNestLevel levels
  // (0: no limit). Raises EksInternetError "Operation is in progress" while busy.
  void GrabWebsite(const std::string& ARootUrl, int AMaxNestLevel);
  bool IsGrabbing() const { return FIsGrabbing; }
  const TksOnCanProcessUrl& OnCanProcessGrabbedUrl() const { return FOnCanProcessGrabbedUrl; }
  void SetOnCanProcessGrabbedUrl(TksOnCanProcessUrl Value) {
    FOnCanProcessGrabbedUrl = std::move(Value);
  }
  const TksOnExtractUrls& OnExtractUrls() const { return FOnExtractUrls; }
  void SetOnExtractUrls(TksOnExtractUrls Value) { FOnExtractUrls = std::move(Value); }
  const TksOnCanProcessUrl& OnProcessNextUrl() const { return FOnProcessNextUrl; }
  void SetOnProcessNextUrl(TksOnCanProcessUrl Value) { FOnProcessNextUrl = std::move(Value); }
  // APath, or the first of its numbered names (name1.ext, name2.ext, ...) that no item but
  // AExcept has as its local file and nothing on the disk occupies: two items never write one
  // file.
  std::string FreeLocalFileName(const std::string& APath, const TksDownLoadItem* AExcept) const;
  // Where a grab saves the resource of AFullUrl: the URL's path below AFolder, never outside
  // it; empty when a symbolic link or a file stands in the way.
  std::string GetGrabLocalFile(const std::string& AFullUrl, const std::string& AFolder) const;

  TksInternetItem* GetItem(int Index) const override { return FDownLoadList->Items(Index); }
  int GetItemCount() const override { return FDownLoadList->Count(); }

  // A local file that exists is asked about (OnFileExists) only when it is complete: one with a
  // state file beside it is the item's own unfinished download.
  bool CanProcessItem(TksInternetItem* Item) override;
  virtual void DoDataTextProceed(TksDownLoadItem* Item, TStrings& Text);
  // While grabbing, a finished page is searched for the URLs it refers to.
  void ItemProcessCompleted(TksInternetItem* Item) override;
  void DoIsBusyChanged() override;
  // A deleted item leaves the grab's index.
  void ItemDeleted(TksInternetItem* Item) override;

 protected:
  std::string StreamClassName() const override { return "TksMultiDownLoader"; }
  const TPropertyTable& PublishedProperties() const override;
  // Loaded items show the unfinished downloads their files hold.
  void Loaded() override;
  // Any stop ends a grab.
  void InternalStop(TksInternetItem* Item) override;
  virtual void DoCanProcessGrabbedUrl(TksDownLoadItem* Item, bool& CanProcess, bool& Handled);
  virtual void DoExtractUrls(TksDownLoadItem* Item, TStrings& AHtml, TksUrlList& AUrlList,
                             bool& Handled);
  virtual void DoProcessNextUrl(TksDownLoadItem* Item, bool& CanProcess, bool& Handled);

 private:
  // Moves the items' files into the output folder; with APreviousFolder, only the files that
  // were in that folder.
  void UpdateLocalFiles(const std::string* APreviousFolder = nullptr);
  void DoFileExists(const std::string& AFileName, std::string& ANewName,
                    TksFileExistsAction& Action);
  void FindKeptPasswords();

  // Website grabbing.
  bool IsGrabbedContentAccepted(const TksResourceInfo& AInfo) const;
  bool CanExtractUrls(TksDownLoadItem* Item);
  void ExtractUrls(TksDownLoadItem* Item, const std::string& APage, TksFoundUrls& AFound);
  void ProcessPage(TksDownLoadItem* Item);
  // Starts a download for a URL found in AParent's page (or the root without one) when the
  // grab's rules allow it; answers the local file a link to it may point at, or empty.
  std::string ProcessGrabbedUrl(const std::string& AUrl, TksDownLoadItem* AParent);
  // ANumber: the number put into the name, 0 when APath itself was free.
  std::string FreeGrabFileName(const std::string& APath, const TksDownLoadItem* AExcept,
                               int& ANumber) const;
  // The item this grab started for the URL, if it still has that URL.
  TksDownLoadItem* GrabbedItemWithUrl(const std::string& AUrl) const;
  void IndexGrabbedItem(TksDownLoadItem* AItem, const std::string& APath, int ANumber);
  void EndGrab();

  // What a grab looks up for every URL it finds, so that one finding costs the same however
  // many came before, even on pages that link to themselves under many queries: the item it
  // started for each URL, the item given each local file, per local path the number to try
  // first, and the keys of each item, to forget it when it is deleted. Declared before the
  // items, so that it outlives them.
  struct TGrabIndex {
    std::unordered_map<std::string, TksDownLoadItem*> ItemsByUrl;
    std::unordered_map<std::string, TksDownLoadItem*> ItemsByFile;
    std::unordered_map<std::string, int> NextNumbers;
    std::unordered_map<const TksInternetItem*, std::pair<std::string, std::string>> Keys;
  };
  TGrabIndex FGrabIndex;
  std::unique_ptr<TksDownLoadList> FDownLoadList;
  TksPasswordKeeper* FPasswordKeeper = nullptr;
  std::string FLocalFolder;
  int32_t FPreviewCharCount = 256;
  bool FCorrectResourceTime = true;
  int64_t FMinSegmentSize = 1024 * 1024;
  TksGrabOptions FGrabOptions = GrabOptionBit(gaGrabImages);
  TksOnMultiDataTextProceed FOnDataTextProceed;
  TksOnFileExists FOnFileExists;
  bool FIsGrabbing = false;
  std::string FRootUrl;
  int FMaxNestLevel = 0;
  // Lower-case host names admitted besides the root's, through frames.
  TStringList FAllowedUrls;
  TksGrabRewrites FGrabRewrites;
  TksOnCanProcessUrl FOnCanProcessGrabbedUrl;
  TksOnExtractUrls FOnExtractUrls;
  TksOnCanProcessUrl FOnProcessNextUrl;
};

}  // namespace tarvik
