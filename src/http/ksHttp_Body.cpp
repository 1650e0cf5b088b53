// Request bodies going out and response bodies coming in, with their progress.
#include <algorithm>
#include <vector>

#include "content/ksZLibStreams.h"
#include "http/ksHttp.h"

namespace tarvik {

namespace {

// Keeps the first bytes of a body read only for its text (an error page, a redirect's note) and
// drops the rest, so that a server cannot fill the memory with it; the connection still reads
// the whole body, ready for the next request.
class TKeptTextStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  // Reports every byte as written even past the limit, so the reader keeps draining the
  // connection. With 10 bytes of room and Count 25, it keeps 10 and returns 25.
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t room = TksHttp::kMaxResponseTextSize - static_cast<int64_t>(FText.size());
    if (room > 0) FText.append(static_cast<const char*>(Buffer), std::min(room, Count));
    return Count;
  }
  // Whatever is asked, the position is the end of the kept text.
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FText.size()); }
  void SetSize(int64_t) override {}
  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

[[noreturn]] void RaiseBodyIncomplete() {
  throw EksHttpError("Connection closed before the end of the response body", ksHttpBodyIncomplete);
}

}  // namespace

// Sends the body from AStart in batches of BatchSize(), at least one byte each, reporting the
// bytes sent so far against the bytes left after AStart.
void TksHttp::SendBody(TStream& ABody, int64_t AStart) {
  ABody.SetPosition(AStart);
  const int64_t total = ABody.Size() - AStart;
  const int batch = std::max(BatchSize(), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(batch));
  int64_t sent = 0;
  bool progressRaised = false;
  for (;;) {
    const int64_t count = ABody.Read(buffer.data(), batch);
    if (count <= 0) break;
    Connection()->WriteString(
        std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(count)));
    sent += count;
    if (OnSendProgress) {
      OnSendProgress(this, sent, total);
      progressRaised = true;
    }
  }
  // An empty body still gets one progress call, with 0 sent.
  if (!progressRaised && OnSendProgress) OnSendProgress(this, sent, total);
}

// Received counts bytes as they come off the wire, before gzip inflation, so progress and the
// trailer check refer to encoded bytes.
void TksHttp::ReadBodyInto(TStream& ADestination) {
  std::unique_ptr<TksGZipInflateStream> gzip;
  TStream* target = &ADestination;
  if (LowerCase(FResponseHeader->ContentEncoding()).find("gzip") != std::string::npos) {
    gzip = std::make_unique<TksGZipInflateStream>(ADestination);
    target = gzip.get();
  }
  FProgressHandled = false;
  int64_t received = 0;
  const auto deliver = [&](TStream& AInto, const std::string& ABytes, int64_t ATotal) {
    if (ABytes.empty()) return;
    AInto.WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
    received += static_cast<int64_t>(ABytes.size());
    if (OnReceiveProgress) {
      OnReceiveProgress(this, received, ATotal);
      FProgressHandled = true;
    }
  };
  // Swapping empties FReceiveBuffer, so the bytes read along with the head reach the body first
  // and are never delivered twice.
  const auto takeBuffer = [this] {
    std::string bytes;
    bytes.swap(FReceiveBuffer);
    return bytes;
  };

  // Stays -1 for chunked bodies and bodies of unknown length, and progress reports it as the
  // total.
  int64_t total = -1;
  if (IsChunked()) {
    TksChunkedStream chunked(target);
    deliver(chunked, takeBuffer(), total);
    // A body cut off before its last chunk is not a whole body.
    while (!chunked.IsCompleted()) {
      if (!Active() || ReceiveMore() == 0) RaiseBodyIncomplete();
      deliver(chunked, takeBuffer(), total);
    }
  } else {
    total = GetResponseLength();
    if (total < 0) {
      // Without a length, the end of the connection is the end of the body.
      deliver(*target, takeBuffer(), total);
      while (Active() && ReceiveMore() > 0) deliver(*target, takeBuffer(), total);
    } else {
      while (received < total) {
        // Reads from the socket only once the buffered bytes are used up.
        if (FReceiveBuffer.empty() && (!Active() || ReceiveMore() == 0)) RaiseBodyIncomplete();
        std::string bytes = takeBuffer();
        // Whatever follows the announced length is not this response's.
        bytes.resize(std::min<size_t>(bytes.size(), static_cast<size_t>(total - received)));
        deliver(*target, bytes, total);
      }
    }
  }
  FReceiveBuffer.clear();
  // An empty body has no gzip trailer to check, for instance the answer to a HEAD request.
  if (gzip && received > 0 && !gzip->IsTrailerVerified()) {
    throw EksHttpError("The gzip-encoded response body is incomplete", ksHttpBodyIncomplete);
  }
  // Guarantees at least one progress call, with received 0 for an empty body.
  if (!FProgressHandled && OnReceiveProgress) OnReceiveProgress(this, received, total);
}

int64_t TksHttpPageStream::Write(const void* Buffer, int64_t Count) {
  // Compared as a subtraction so Position() plus Count cannot overflow.
  if (Count > TksHttp::kMaxPageSize - Position()) {
    throw EksHttpError(Format("The page is larger than %lld MiB",
                              static_cast<long long>(TksHttp::kMaxPageSize / (1024 * 1024))),
                       ksHttpPageTooLarge);
  }
  return TMemoryStream::Write(Buffer, Count);
}

void TksHttp::ReadResponseBody(TStream& ADestination) {
  // The response callback runs only after the whole body has been read.
  ReadBodyInto(ADestination);
  if (OnReceiveResponse) {
    OnReceiveResponse(this, FMethod, FUrl->AbsoluteUri(), FResponseLines, *FResponseCookies);
  }
}

std::string TksHttp::ReadResponseText() {
  TKeptTextStream text;
  // The whole body is read off the connection, but at most kMaxResponseTextSize bytes of it are
  // returned.
  ReadBodyInto(text);
  return text.Text();
}

}  // namespace tarvik
