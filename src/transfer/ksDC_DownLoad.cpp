// The download threader: the information of a resource, or one segment of its data written at
// its place in the item's data stream.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/ksDC.h"
#include "util/ksUtils.h"

namespace tarvik {

namespace {

// The first piece a splittable thread asks for, before its speed is known, and the bounds of
// the pieces after it, which last about kPieceDuration at the thread's speed: the pause between
// two pieces (one round trip) stays small beside a piece, and a slow connection hands on soon
// what it has not asked for.
constexpr int64_t kFirstPieceBytes = 256 * 1024;
constexpr int64_t kMaxPieceBytes = 64 * 1024 * 1024;
constexpr std::chrono::milliseconds kPieceDuration{2000};
constexpr double kSpeedProbeSeconds = 0.5;
// A read takes up to this much of what has arrived at once, however small the blocks are: each
// read is written and handed on as a whole.
constexpr int64_t kReadAheadBytes = 256 * 1024;

// Moves the read position of an open FTP file; the Internet layer restarts the transfer there
// (the server's REST), which takes a network exchange and so runs as an action like every other
// blocking call.
class TksFtpSetFilePointerAction : public TksInternetAction {
 public:
  TksFtpSetFilePointerAction(TksInternetConnection* AOwner, HINTERNET hInet, HINTERNET hFile,
                             int64_t APosition)
      : TksInternetAction(AOwner, hInet), FhFile(hFile), FPosition(APosition) {}

  void Execute() override {
    auto high = static_cast<int32_t>(static_cast<uint64_t>(FPosition) >> 32);
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(FPosition));
    // INVALID_SET_FILE_POINTER is also the low half of some valid positions; only the last
    // error tells a failure apart.
    SetLastError(0);
    if (InternetSetFilePointer(FhFile, low, &high, FILE_BEGIN, 0) == INVALID_SET_FILE_POINTER &&
        GetLastError() != 0)
      TksInternetAction::Execute();
  }

 private:
  HINTERNET FhFile;
  int64_t FPosition;
};

// Holds the item's lock of the data stream, when there is one, for the scope.
class TDataStreamLock {
 public:
  explicit TDataStreamLock(TCriticalSection* accessor) : FAccessor(accessor) {
    if (FAccessor) FAccessor->Enter();
  }
  ~TDataStreamLock() {
    if (FAccessor) FAccessor->Leave();
  }
  TDataStreamLock(const TDataStreamLock&) = delete;
  TDataStreamLock& operator=(const TDataStreamLock&) = delete;

 private:
  TCriticalSection* FAccessor;
};

// The value of the answer's first field of that name (any letter case), as the server wrote it;
// empty when absent.
std::string ResponseField(const TStrings& AResponseHeader, std::string_view AName) {
  for (int i = 0; i < AResponseHeader.Count(); ++i) {
    const std::string& line = AResponseHeader[i];
    const size_t colon = line.find(':');
    if (colon != AName.size() || !SameText(line.substr(0, colon), std::string(AName))) continue;
    return Trim(line.substr(colon + 1));
  }
  return {};
}

// Validators are compared only when both sides have one: a server may leave them out of a
// partial answer.
bool ValidatorsDiffer(const std::string& AKnown, const std::string& AAnswered) {
  return !AKnown.empty() && !AAnswered.empty() && AKnown != AAnswered;
}

[[noreturn]] void RefuseAnswer(std::string AText, int32_t ACode) {
  throw EksInternetError(std::move(AText), ACode);
}

// An answer that was not the range asked for, from the Internet layer or from our own checks.
bool AnswerWasRefused(int32_t ACode) {
  return ACode == static_cast<int32_t>(ERROR_HTTP_INVALID_SERVER_RESPONSE) ||
         ACode == ksWholeResourceInsteadOfRangeErrorCode ||
         ACode == ksRangeFromOtherPositionErrorCode || ACode == ksNotThePartAskedForErrorCode;
}

}  // namespace

TksDownLoadThreader::TksDownLoadThreader(const std::string& AURL, TStream* ADataStream,
                                         bool AIsGetResourceInfo)
    : TksCustomThreader(AURL, ADataStream), FIsGetResourceInfo(AIsGetResourceInfo) {}

void TksDownLoadThreader::SetSplittable(bool value) {
  const TDataStreamLock lock(DataAccessor());
  EnsureSegmentEnd();
  FSplittable = value && FSegmentEnd >= 0;
  FRequestedEnd = ResourcePos();
}

TksDownLoadThreader::TUnrequestedTail TksDownLoadThreader::UnrequestedTail() const {
  const TDataStreamLock lock(DataAccessor());
  if (!FSplittable) return {};
  return {std::max<int64_t>(FSegmentEnd - FRequestedEnd, 0), CurrentSpeed()};
}

int64_t TksDownLoadThreader::CedeTail(int64_t AKeep) {
  const TDataStreamLock lock(DataAccessor());
  if (!FSplittable || AKeep < 0 || FSegmentEnd - FRequestedEnd <= AKeep) return -1;
  FSegmentEnd = FRequestedEnd + AKeep;
  return FSegmentEnd;
}

// A piece that has run for a while tells whether the connection has slowed down since the last
// one; its first moments are mostly the request's round trip.
double TksDownLoadThreader::CurrentSpeed() const {
  if (FWrittenEnd >= FRequestedEnd) return FPieceSpeed;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FPieceSent).count();
  if (seconds < kSpeedProbeSeconds) return FPieceSpeed;
  const double current = static_cast<double>(FWrittenEnd - FPieceStart) / seconds;
  return FPieceSpeed > 0 ? std::min(FPieceSpeed, current) : current;
}

void TksDownLoadThreader::EnsureSegmentEnd() {
  if (FSegmentEndKnown) return;
  FSegmentEndKnown = true;
  FSegmentEnd = BytesToProceed() < 0 ? -1 : SegmentStart() + BytesToProceed();
}

// Never more than half of what the segment still lacks: towards the end of a segment the pieces
// shrink, so the threads' last pieces end close together instead of up to a piece apart, and
// half of what a segment lacks is always there for a free thread to take over.
int64_t TksDownLoadThreader::NextPieceBytes() const {
  const int64_t smallest = std::max<int64_t>(kFirstPieceBytes, 2 * int64_t{BatchSize()});
  if (FPieceSpeed <= 0) return smallest;
  const auto wanted = static_cast<int64_t>(FPieceSpeed * kPieceDuration.count() / 1000.0);
  const int64_t half = (FSegmentEnd - ResourcePos()) / 2;
  return std::clamp<int64_t>(std::min(wanted, half), smallest, std::max(smallest, kMaxPieceBytes));
}

void TksDownLoadThreader::ClaimNextPiece() {
  const TDataStreamLock lock(DataAccessor());
  EnsureSegmentEnd();
  if (FSegmentEnd < 0) {
    FReadEnd = -1;
    return;
  }
  // The item may have moved the end back; what is left of the segment is counted from there.
  SetBytesToProceed(FSegmentEnd - SegmentStart());
  FReadEnd = FSplittable ? std::min(FSegmentEnd, ResourcePos() + NextPieceBytes()) : FSegmentEnd;
  // Only one request is out at a time: an earlier one that failed asks for nothing any more.
  FRequestedEnd = FReadEnd;
  FPieceSent = std::chrono::steady_clock::now();
  FPieceStart = ResourcePos();
  FWrittenEnd = ResourcePos();
}

bool TksDownLoadThreader::MorePiecesToCome() {
  const TDataStreamLock lock(DataAccessor());
  return FSegmentEnd >= 0 && ResourcePos() < FSegmentEnd;
}

void TksDownLoadThreader::MeasurePiece() {
  const TDataStreamLock lock(DataAccessor());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FPieceSent).count();
  if (seconds > 0) FPieceSpeed = static_cast<double>(ResourcePos() - FPieceStart) / seconds;
}

void TksDownLoadThreader::ProcessHttp(TksConnectAction* AConnectAction) {
  RemoveContentHeaders();
  TksCustomThreader::ProcessHttp(AConnectAction);
  if (FIsGetResourceInfo && !GoesOnWithData()) return;
  if (BytesToProceed() == 0 || Terminated()) return;
  if (ReadsInformationBody()) {
    ReadInformationBody();
    return;
  }
  {
    // A retry may find the segment done: its end may have moved back to where the thread is.
    const TDataStreamLock lock(DataAccessor());
    EnsureSegmentEnd();
    if (FSegmentEnd >= 0 && ResourcePos() >= FSegmentEnd) return;
  }
  if (!RequestAndRead(*AConnectAction, rrPart)) RequestAndRead(*AConnectAction, rrWhole);
}

bool TksDownLoadThreader::RequestAndRead(TksConnectAction& AConnectAction, TRangeRequest AAsk) {
  TksHttpOpenRequestAction* request = OpenHttpRequest(AConnectAction, "GET");
  const TReleaseOnExit releaseRequest(*this, request);
  if (Terminated()) return true;
  AddRequestHeaders(*request);
  do {
    ClaimNextPiece();
    SendRequest(*request, RangeHeader(AAsk));
    if (Terminated()) return true;
    // Before the answer's information can replace what the earlier answers were checked
    // against.
    CheckResourceUnchanged();
    if (DoNotGetResourceInfo()) {
      // The item learns the information from the data answer itself.
      QueryResourceInfo(*request);
      QueryResourceInfoExtra(*request);
      if (!Terminated()) DoGetResourceInfo();
    }
    switch (CheckAnswerIsTheRangeAskedFor(AAsk)) {
      case raEndQuietly:
        return true;
      case raTakeWhole:
        TakeWholeResource();
        // Only a whole answer carries the resource from its first byte.
        if (ResponseStatus() != 200) return false;
        break;
      case raAsAsked:
        break;
    }
    ReadData(*request);
    if (Terminated()) return true;
    CheckAnswerComplete();
    MeasurePiece();
  } while (MorePiecesToCome());
  return true;
}

// A data phase of one thread needs no thread or connection object of its own: the information
// thread goes on with it and sends the data request, which for a small file saves more than the
// file's bytes cost.
bool TksDownLoadThreader::GoesOnWithData() {
  if (!OnInformationEnd || Terminated()) return false;
  Synchronize([this] { OnInformationEnd(this); });
  // Not an error of the Internet layer: no attempt would mend it.
  if (FHandOverError) throw std::runtime_error(*std::exchange(FHandOverError, std::nullopt));
  return !FIsGetResourceInfo;
}

// The answer to the information request is the whole resource from its first byte, as a data
// request for the whole would bring it again: a thread that goes on with all of it from there
// reads that answer instead, and a small file costs one request.
bool TksDownLoadThreader::ReadsInformationBody() const {
  if (!FInformationRequest || FIsGetResourceInfo || ResponseStatus() != 200 || ResourcePos() != 0 ||
      HasOwnRequestField("Range"))
    return false;
  const TksResourceInfo* info = ResourceInfo();
  return BytesToProceed() < 0 || (info && BytesToProceed() == info->Size());
}

void TksDownLoadThreader::ReadInformationBody() {
  const std::unique_ptr<TksHttpOpenRequestAction> answer = std::move(FInformationRequest);
  const uint32_t headOnly = 0;
  InternetSetOption(answer->hResource(), KS_INTERNET_OPTION_HEAD_ONLY, &headOnly, sizeof headOnly);
  ClaimNextPiece();
  ReadData(*answer);
  if (!Terminated()) CheckAnswerComplete();
}

void TksDownLoadThreader::TakeSegment(TStream* AStream) {
  const TDataStreamLock lock(DataAccessor());
  FIsGetResourceInfo = false;
  FDataStream = AStream;
  FTotalDownloaded = 0;
  FSplittable = false;
  FSegmentEndKnown = false;
  FRequestedEnd = ResourcePos();
}

void TksDownLoadThreader::ProcessFtp(TksConnectAction* AConnectAction) {
  TksCustomThreader::ProcessFtp(AConnectAction);
  if (FIsGetResourceInfo || BytesToProceed() == 0 || Terminated()) return;
  {
    // A file is read from its position to its end: there are no pieces to split between.
    const TDataStreamLock lock(DataAccessor());
    FSplittable = false;
  }
  ClaimNextPiece();
  bool reused = false;
  TksFtpOpenFileAction* file = OpenFtpFile(*AConnectAction, reused);
  const TReleaseOnExit releaseFile(*this, file);
  if (Terminated()) return;
  if (!reused) CheckFtpFileUnchanged(*file);
  RestartFtpRead(*file, reused);
  ReadData(*file);
  if (!Terminated()) CheckAnswerComplete();
}

void TksDownLoadThreader::RemoveContentHeaders() {
  TStringList lines;
  lines.Assign(RequestHeader());
  for (int i = lines.Count() - 1; i >= 0; --i)
    if (LowerCase(lines[i]).find("content-") != std::string::npos) lines.Delete(i);
  SetRequestHeader(lines);
}

bool TksDownLoadThreader::HasOwnRequestField(const std::string& AName) const {
  const TStrings& lines = RequestHeader();
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = Trim(lines[i]);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), AName)) return true;
  }
  return false;
}

std::string TksDownLoadThreader::RangeHeader(TRangeRequest AAsk) {
  FIfRange.clear();
  // The user's own range line wins, as it did when the lines went with the request itself.
  if (AAsk == rrWhole || HasOwnRequestField("Range")) return {};
  std::string lines;
  if (FReadEnd >= 0) {
    // The last position asked for is one past the piece; the read loop takes only the piece's
    // bytes of the answer.
    lines = Format("Range: bytes=%lld-%lld", (long long)ResourcePos(), (long long)FReadEnd);
  } else if (!AnswerWasRefused(FTempErrorCode)) {
    lines = "Range: bytes=0-";
  } else {
    return {};
  }
  // The part is asked for only from the version the information came from; a server whose
  // resource changed answers with the whole new one instead, which CheckResourceUnchanged sees.
  if (const TksResourceInfo* info = ResourceInfo()) FIfRange = info->IfRangeValidator();
  if (HasOwnRequestField("If-Range")) FIfRange.clear();
  if (!FIfRange.empty()) lines += "\r\nIf-Range: " + FIfRange;
  return lines;
}

// The segments of one file must all come from one version of the resource. An answer from
// another one is not retried: the other segments hold the earlier version, so only a new
// download from the information onwards can give a right file; the item decides on that.
void TksDownLoadThreader::CheckResourceUnchanged() const {
  const TksResourceInfo* info = ResourceInfo();
  if (!info) return;
  const TStrings& header = ResponseHeader();
  const std::string eTag = ResponseField(header, "ETag");
  const std::string lastModified = ResponseField(header, "Last-Modified");
  bool changed =
      ValidatorsDiffer(info->ETag(), eTag) || ValidatorsDiffer(info->LastModified(), lastModified);
  // A whole answer to a conditional range is the server saying that the version changed, unless
  // it names the very version asked for (a server that ignores ranges altogether).
  if (ResponseStatus() == 200 && !FIfRange.empty() && FIfRange != eTag && FIfRange != lastModified)
    changed = true;
  TksContentRange range;
  if (ResponseStatus() == 206 && info->Size() > 0 &&
      ParseContentRange(ResponseField(header, "Content-Range"), range) && range.Total >= 0 &&
      range.Total != info->Size())
    changed = true;
  if (changed) throw EksInternetError(SksResourceChanged, ksResourceChangedErrorCode);
}

int64_t TksDownLoadThreader::ExpectedAnswerStart() const {
  return BytesToProceed() >= 0 ? ResourcePos() : 0;
}

// A server that ignores or misplaces a range would otherwise have its bytes written at the
// segment's place, and the file would end up wrong while every thread reports success. The item
// may know better than to fail: another thread may fetch the part, or this one the whole.
TksRangeAnswerAction TksDownLoadThreader::CheckAnswerIsTheRangeAskedFor(TRangeRequest AAsk) {
  const int64_t expected = ExpectedAnswerStart();
  // Only an answer to a bounded part has another place the item could take it from.
  const bool askedPart = AAsk == rrPart && BytesToProceed() >= 0;
  switch (ResponseStatus()) {
    case 200: {
      const TksRangeAnswerAction action = askedPart ? DoRangeNotHonoured(true) : raAsAsked;
      if (action != raAsAsked) return action;
      if (expected != 0)
        RefuseAnswer(Format(SksWholeResourceInsteadOfRange, (long long)expected),
                     ksWholeResourceInsteadOfRangeErrorCode);
      return raAsAsked;
    }
    case 206: {
      TksContentRange range;
      if (!ParseContentRange(ResponseField(ResponseHeader(), "Content-Range"), range))
        RefuseAnswer(SksNotThePartAskedFor, ksNotThePartAskedForErrorCode);
      if (range.First == expected) return raAsAsked;
      const TksRangeAnswerAction action = askedPart ? DoRangeNotHonoured(false) : raAsAsked;
      if (action != raAsAsked) return action;
      RefuseAnswer(Format(SksRangeFromOtherPosition, (long long)range.First, (long long)expected),
                   ksRangeFromOtherPositionErrorCode);
    }
    default:
      RefuseAnswer(SksNotThePartAskedFor, ksNotThePartAskedForErrorCode);
  }
}

TksRangeAnswerAction TksDownLoadThreader::DoRangeNotHonoured(bool AWhole) {
  TksRangeAnswerAction action = raAsAsked;
  if (OnRangeNotHonoured)
    Synchronize([this, AWhole, &action] { OnRangeNotHonoured(this, AWhole, action); });
  return action;
}

void TksDownLoadThreader::TakeWholeResource() {
  const TDataStreamLock lock(DataAccessor());
  SetResourcePos(0);
  FTotalDownloaded = 0;
  const TksResourceInfo* info = ResourceInfo();
  SetBytesToProceed(info && info->Size() > 0 ? info->Size() : -1);
  FSplittable = false;
  FSegmentEnd = BytesToProceed();
  FReadEnd = FSegmentEnd;
  FRequestedEnd = std::max<int64_t>(FSegmentEnd, 0);
}

// As over HTTP, the segments of one file must all come from one version of it; over FTP the
// size and the MDTM time tell the version.
void TksDownLoadThreader::CheckFtpFileUnchanged(TksFtpOpenFileAction& AFile) const {
  const TksResourceInfo* info = ResourceInfo();
  if (!info) return;
  uint32_t high = 0;
  const uint32_t low = FtpGetFileSize(AFile.hResource(), &high);
  const int64_t size = low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS
                           ? -1
                           : static_cast<int64_t>((uint64_t{high} << 32) | low);
  const bool sizeDiffers = info->Size() > 0 && size >= 0 && size != info->Size();
  if (sizeDiffers || ValidatorsDiffer(info->LastModified(), FtpFileModified(AFile.hResource())))
    throw EksInternetError(SksResourceChanged, ksResourceChangedErrorCode);
}

void TksDownLoadThreader::RestartFtpRead(TksFtpOpenFileAction& AFile, bool AReused) {
  const int64_t start = ExpectedAnswerStart();
  // A file just opened is read from its first byte; a kept one may have been read before.
  if (start == 0 && !AReused) return;
  TksFtpSetFilePointerAction restart(Connection(), AFile.Internet(), AFile.hResource(), start);
  restart.FireAction(AdjustTimeOut(TimeOut()));
}

void TksDownLoadThreader::ReadData(TksInternetResourceAction& AAction) {
  if (FDataStream && BytesToProceed() < 0) {
    const TDataStreamLock lock(DataAccessor());
    FDataStream->SetPosition(0);
  }
  const int64_t readAhead = std::max<int64_t>(BatchSize(), kReadAheadBytes);
  // One byte more, so the last block handed to the event is followed by a zero. Left
  // uncleared: only the pages a read writes to take memory, and on a slow connection each read
  // brings a few kilobytes, which with thousands of connections at once adds up.
  const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(readAhead) + 1);
  FDataProceed = buffer.get();
  TksInternetReadFileAction read(Connection(), AAction.Internet(), AAction.hResource(),
                                 buffer.get());
  try {
    for (;;) {
      // Under a speed limit the pace is kept block by block, as the limit is meant.
      int64_t toRead = MaxSpeed() > 0 ? int64_t{BatchSize()} : readAhead;
      if (FReadEnd >= 0) toRead = std::min(toRead, FReadEnd - ResourcePos());
      if (toRead <= 0) {
        if (FSplittable) FinishAnswer(read, AAction.hResource());
        break;
      }
      FDataProceedSize =
          static_cast<int32_t>(ReadBlock(read, AAction.hResource(), static_cast<uint32_t>(toRead)));
      if (FDataProceedSize == 0) break;
      buffer[static_cast<size_t>(FDataProceedSize)] = '\0';
      if (FDataStream) WriteBlock();
      FTotalDownloaded += FDataProceedSize;
      SetResourcePos(ResourcePos() + FDataProceedSize);
      DoDataItemProceed();
      KeepToMaxSpeed(FDataProceedSize);
      if (Terminated()) break;
      // A trickle of bytes never lets a read time out; only the deadline ends it.
      CheckDeadline();
    }
  } catch (...) {
    FDataProceed = nullptr;
    throw;
  }
  FDataProceed = nullptr;
}

// Bytes that have already arrived are taken on this thread; only a read that has to wait for
// the network goes to the connection's action thread, where the time-out or a stop can abandon
// it. Handing every block to that thread and back would cost two thread switches per block.
uint32_t TksDownLoadThreader::ReadBlock(TksInternetReadFileAction& ARead, HINTERNET AFile,
                                        uint32_t ASize) {
  INTERNET_BUFFERS arrived;
  arrived.lpvBuffer = FDataProceed;
  arrived.dwBufferLength = ASize;
  if (ASize > 0 && InternetReadFileEx(AFile, &arrived, IRF_NO_WAIT, 0) &&
      arrived.dwBufferLength > 0) {
    return arrived.dwBufferLength;
  }
  ARead.SetdwNumberOfBytesToRead(ASize);
  ARead.FireAction(AdjustTimeOut(TimeOut()));
  return ARead.lpdwNumberOfBytesRead();
}

void TksDownLoadThreader::WriteBlock() {
  const TDataStreamLock lock(DataAccessor());
  if (BytesToProceed() >= 0) FDataStream->SetPosition(ResourcePos());
  const int64_t written = FDataStream->Write(FDataProceed, FDataProceedSize);
  // A block the stream did not take completely would leave a hole in the file.
  if (written != FDataProceedSize)
    throw EksInternetError(Format(SksShortWrite, (long long)written, (long long)FDataProceedSize),
                           ksShortWriteErrorCode);
  FWrittenEnd = ResourcePos() + FDataProceedSize;
}

// Two reads at most: the byte past the piece, then the end. Anything more a server sends is
// not waited for; the next send drops it with the connection.
void TksDownLoadThreader::FinishAnswer(TksInternetReadFileAction& ARead, HINTERNET AFile) {
  for (int i = 0; i < 2; ++i)
    if (ReadBlock(ARead, AFile, 1) == 0) return;
}

// An answer that ends cleanly before the piece is complete would leave the rest of the
// segment unwritten while the thread reports success; the next attempt asks for the rest.
void TksDownLoadThreader::CheckAnswerComplete() const {
  if (FReadEnd < 0 || ResourcePos() >= FReadEnd) return;
  throw EksInternetError(Format(SksAnswerEndedEarly, (long long)(FReadEnd - ResourcePos())),
                         ksAnswerEndedEarlyErrorCode);
}

// The bytes just read are written already; they reach the creating thread in one hop as
// events of at most BatchSize bytes each, every one followed by a zero. A hop costs two thread
// switches, far more than a block's copy and write, so small blocks are not handed over one by
// one. After a stop the events end, as the reading would have ended, at the block that was
// being handed over; the bytes not reported are fetched again by a later run.
void TksDownLoadThreader::DoDataItemProceed() {
  if (!OnDataItemProceed) return;
  Synchronize([this] {
    const int64_t readStart = ResourcePos() - FDataProceedSize;
    const int32_t block = BatchSize() > 0 ? BatchSize() : FDataProceedSize;
    for (int32_t offset = 0; offset < FDataProceedSize; offset += block) {
      if (offset > 0 && Terminated()) break;
      const int32_t size = std::min(block, FDataProceedSize - offset);
      char* data = FDataProceed + offset;
      const char following = std::exchange(data[size], '\0');
      OnDataItemProceed(this, ResourceInfo(), readStart + offset + size, data, size);
      data[size] = following;
    }
  });
}

}  // namespace tarvik
