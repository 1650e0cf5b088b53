/*
 * Implements a TCP client component that connects through a plain or TLS network stream,
 * optionally wrapped in a SOCKS4 or SOCKS5 proxy stream, and can upgrade an open plain connection
 * to TLS later. Each setter stores its value and fires OnChanged only when the value changes. Open
 * and StartTls set FInProgress while they work, and on failure clear it, close quietly and
 * rethrow. While connected, a TksKeepAliveTimer posts ticks onto the creating thread's queue.
 * There KeepAliveTimerTick runs KeepAliveStep under FAccessor, but only when the timer is enabled,
 * no operation is in progress and the connection is active.
 */
#include "http/ksTcpClient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "http/ksSocks.h"
#include "platform/MessageQueue.h"
#include "platform/ProgramThreads.h"

namespace tarvik {

// Runs a call every period on the thread that created the timer, through that thread's queue,
// so the call meets the client on its own thread (in its message loop or inside a wait). At
// most one call is queued or running at a time, so a busy thread is not flooded.
class TksKeepAliveTimer {
 public:
  // The queue is taken from the constructing thread, so ticks run there; the worker and every
  // posted call hold their own shared_ptr, which keeps TShared alive after the timer is destroyed.
  TksKeepAliveTimer(int APeriodMs, std::function<void()> ATick)
      : FShared(std::make_shared<TShared>()) {
    FShared->Tick = std::move(ATick);
    FShared->Queue = TMessageQueue::Current();
    FThread = TProgramThread(
        [shared = FShared, period = std::chrono::milliseconds(APeriodMs)] { Run(shared, period); });
  }
  // Stopped is set under Lock so the predicate in Run sees it. After the join nothing more is
  // posted, and a call already queued sees Stopped and skips Tick.
  ~TksKeepAliveTimer() {
    {
      std::lock_guard lock(FShared->Lock);
      FShared->Stopped = true;
    }
    FShared->Wake.notify_all();
    FThread.Join();
  }
  TksKeepAliveTimer(const TksKeepAliveTimer&) = delete;
  TksKeepAliveTimer& operator=(const TksKeepAliveTimer&) = delete;

 private:
  struct TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    // Written under Lock on the owner's thread; the posted calls read it there too.
    bool Stopped = false;
    // Set by the worker when it posts and cleared by the posted call on the owner's thread,
    // without Lock, hence atomic.
    std::atomic<bool> TickPending{false};
    std::function<void()> Tick;
    std::shared_ptr<TMessageQueue> Queue;
  };

  static void Run(const std::shared_ptr<TShared>& shared, std::chrono::milliseconds period) {
    std::unique_lock lock(shared->Lock);
    // wait_for with the predicate returns true only once Stopped is set, which ends the loop; a
    // timeout returns false and leads to one tick.
    while (!shared->Wake.wait_for(lock, period, [&] { return shared->Stopped; })) {
      // A tick is still queued or running, so this period is skipped rather than posting a second.
      if (shared->TickPending.exchange(true)) continue;
      shared->Queue->Post([shared] {
        // Cleared only after the tick: a step that waits serves the queue, and must not be
        // entered again from inside that wait.
        struct TClearPending {
          TShared& Shared;
          ~TClearPending() { Shared.TickPending = false; }
        } clear{*shared};
        if (!shared->Stopped) shared->Tick();
      });
    }
  }

  std::shared_ptr<TShared> FShared;
  TProgramThread FThread;
};

TksTcpClient::TksTcpClient(TComponent* AOwner, int ADefaultPort)
    : TComponent(AOwner),
      FConnection(std::make_unique<TksTcpClientConnection>()),
      FPort(ADefaultPort),
      FFirewallSettings(std::make_unique<TksFirewallSettings>()),
      FDefaultPort(ADefaultPort) {
  FConnection->SetTimeOut(60000);
}

// The timer is stopped before the connection is aborted and closed, so no tick reaches a closing
// connection.
TksTcpClient::~TksTcpClient() {
  Destroying();
  StopKeepAliveTimer();
  FConnection->Abort();
  FConnection->Close(false);
}

void TksTcpClient::SetServer(const std::string& AValue) {
  // Equal values return early, so OnChanged fires only on a real change.
  if (FServer == AValue) return;
  FServer = AValue;
  DoChanged();
}

void TksTcpClient::SetPort(int AValue) {
  if (FPort == AValue) return;
  FPort = AValue;
  DoChanged();
}

void TksTcpClient::SetUseTLS(TksClientTlsMode AValue) {
  if (FUseTLS == AValue) return;
  FUseTLS = AValue;
  DoChanged();
}

void TksTcpClient::SetTLSFlags(TksTlsFlags AValue) {
  if (FTLSFlags == AValue) return;
  FTLSFlags = AValue;
  DoChanged();
}

void TksTcpClient::SetCertificateFlags(TksCertificateVerifyFlags AValue) {
  if (FCertificateFlags == AValue) return;
  FCertificateFlags = AValue;
  DoChanged();
}

void TksTcpClient::SetFirewallSettings(const TksFirewallSettings& AValue) {
  // Compared by value, then copied into the owned settings object with Assign.
  if (*FFirewallSettings == AValue) return;
  FFirewallSettings->Assign(AValue);
  DoChanged();
}

void TksTcpClient::SetKeepAlive(int AValue) {
  if (FKeepAlive == AValue) return;
  FKeepAlive = AValue;
  DoChanged();
}

// This value and the next three are kept in the connection object, not in the client.
void TksTcpClient::SetLocalBinding(const std::string& AValue) {
  if (FConnection->LocalBinding() == AValue) return;
  FConnection->SetLocalBinding(AValue);
  DoChanged();
}

void TksTcpClient::SetBatchSize(int AValue) {
  if (FConnection->BatchSize() == AValue) return;
  FConnection->SetBatchSize(AValue);
  DoChanged();
}

void TksTcpClient::SetTimeOut(int AValue) {
  if (FConnection->TimeOut() == AValue) return;
  FConnection->SetTimeOut(AValue);
  DoChanged();
}

void TksTcpClient::SetBitsPerSec(int AValue) {
  if (FConnection->BitsPerSec() == AValue) return;
  FConnection->SetBitsPerSec(AValue);
  DoChanged();
}

bool TksTcpClient::IsTls() const {
  const TksNetworkStream* stream = FConnection->NetworkStream();
  // A SOCKS stream wraps the real one, so TLS is judged on the stream beneath it.
  if (const auto* socks = dynamic_cast<const TksSocksNetworkStream*>(stream)) {
    stream = socks->BaseStream();
  }
  return Active() && dynamic_cast<const TksTlsNetworkStream*>(stream) != nullptr;
}

void TksTcpClient::Open() {
  if (Active()) return;
  FInProgress = true;
  try {
    if (BatchSize() < 1) RaiseSocketError(ksSocketInvalidBatchSize);
    std::string host;
    int port = 0;
    // CreateNetworkStream fills host and port with the address to dial: the server, or the proxy
    // when a firewall server is set.
    FConnection->SetNetworkStream(CreateNetworkStream(host, port));
    FConnection->Open(TksHostResolver::GetIPAddress(host), port);
    StartKeepAliveTimer();
    // Cleared before DoOpen, so keep-alive ticks may run while an OnOpen handler does.
    FInProgress = false;
    DoOpen();
  } catch (...) {
    FInProgress = false;
    CloseQuietly();
    throw;
  }
}

std::unique_ptr<TksNetworkStream> TksTcpClient::CreateTlsStream() {
  auto stream = std::make_unique<TksTlsNetworkStream>(FServer, FTLSFlags, FCertificateFlags);
  stream->SetEventSender(this);
  stream->OnGetCertificate = [this](TObject* Sender, TksCertificate*& ACertificate,
                                    TksCertificateList* AExtraCerts, bool& Handled) {
    if (OnGetCertificate) OnGetCertificate(Sender, ACertificate, AExtraCerts, Handled);
  };
  stream->OnVerifyServer = [this](TObject* Sender, TksCertificate* ACertificate,
                                  const std::string& AStatusText, int AStatusCode,
                                  bool& AVerified) {
    if (OnVerifyServer) OnVerifyServer(Sender, ACertificate, AStatusText, AStatusCode, AVerified);
  };
  return stream;
}

std::unique_ptr<TksNetworkStream> TksTcpClient::CreateNetworkStream(std::string& AHost,
                                                                    int& APort) {
  // Example: ctAutomatic with default port 100 and FPort 200 gives TLS from the start; with FPort
  // 100 the stream is plain and ExplicitStartTls can upgrade it.
  const bool tls = FUseTLS == ctImplicit || (FUseTLS == ctAutomatic && FPort != FDefaultPort);
  std::unique_ptr<TksNetworkStream> stream =
      tls ? CreateTlsStream() : std::make_unique<TksNetworkStream>();
  GetServerToConnect(AHost, APort);
  const TksFirewallSettings& firewall = *FFirewallSettings;
  if (firewall.Server().empty()) return stream;

  std::unique_ptr<TksSocksNetworkStream> socks;
  switch (firewall.FirewallType()) {
    case ftSocks4:
      socks = std::make_unique<TksSocks4NetworkStream>(std::move(stream));
      break;
    case ftSocks5:
      socks = std::make_unique<TksSocks5NetworkStream>(std::move(stream));
      break;
    default:
      throw EksTcpClientError("Unsupported firewall type", ksTcpClientUnsupportedFirewall);
  }
  // With NeedResolveIP the proxy receives the host name; otherwise the name is resolved here and
  // the proxy gets the address.
  socks->SetTargetServer(firewall.NeedResolveIP() ? AHost : TksHostResolver::GetIPAddress(AHost));
  socks->SetTargetPort(APort);
  socks->SetUserName(firewall.UserName());
  socks->SetPassword(firewall.Password());
  // From here on the caller dials the proxy, not the server.
  AHost = firewall.Server();
  APort = firewall.Port();
  return socks;
}

void TksTcpClient::GetServerToConnect(std::string& AServer, int& APort) const {
  AServer = FServer;
  APort = FPort;
}

void TksTcpClient::Close() {
  StopKeepAliveTimer();
  // Read before Abort, so OnClose fires only for a connection that was open.
  const bool wasActive = Active();
  FConnection->Abort();
  FConnection->Close(true);
  if (wasActive) DoClose();
}

// Only EksSocketError is swallowed; any other exception from Close still escapes.
void TksTcpClient::CloseQuietly() {
  try {
    Close();
  } catch (const EksSocketError&) {
    // Closing after a failure: the failure is what the caller must see.
  }
}

void TksTcpClient::StartTls() {
  // Going through SetUseTLS fires OnChanged when the mode switches from ctNone.
  if (FUseTLS == ctNone) SetUseTLS(ctExplicit);
  FInProgress = true;
  try {
    if (!Active()) RaiseSocketError(ksSocketNotActive);
    // The TLS stream replaces the current stream of the open connection before OpenSession is
    // called.
    FConnection->SetNetworkStream(CreateTlsStream());
    FConnection->OpenSession();
    FInProgress = false;
  } catch (...) {
    FInProgress = false;
    CloseQuietly();
    throw;
  }
}

bool TksTcpClient::ExplicitStartTls() {
  // Matches the choice in CreateNetworkStream: automatic mode upgrades only on the default port,
  // where the connection started plain.
  if (FUseTLS == ctExplicit || (FUseTLS == ctAutomatic && FPort == FDefaultPort)) {
    StartTls();
    return true;
  }
  return false;
}

void TksTcpClient::StartKeepAliveTimer() {
  std::lock_guard lock(FAccessor);
  // Any previous timer is destroyed first, so at most one runs; a period of 0 or less leaves the
  // timer off.
  FTimer.reset();
  FTimerEnabled = FKeepAlive > 0;
  if (FTimerEnabled) {
    FTimer = std::make_unique<TksKeepAliveTimer>(FKeepAlive, [this] { KeepAliveTimerTick(); });
  }
}

void TksTcpClient::StopKeepAliveTimer() {
  // The timer is moved out under FAccessor and destroyed when this local goes out of scope, after
  // the lock is released, so its join does not run under the lock.
  std::unique_ptr<TksKeepAliveTimer> timer;
  {
    std::lock_guard lock(FAccessor);
    FTimerEnabled = false;
    timer = std::move(FTimer);
  }
}

void TksTcpClient::KeepAliveTimerTick() {
  std::lock_guard lock(FAccessor);
  // A tick that meets the client inside one of its own waits must not interleave with the
  // operation that waits.
  if (!FTimerEnabled || FInProgress || !Active()) return;
  try {
    KeepAliveStep();
  } catch (const Exception&) {
    // A failed keep-alive step shows in the next real operation.
  }
}

void TksTcpClient::DoChanged() {
  if (OnChanged) OnChanged(this);
}

void TksTcpClient::DoOpen() {
  if (OnOpen) OnOpen(this);
}

void TksTcpClient::DoClose() {
  if (OnClose) OnClose(this);
}

}  // namespace tarvik
