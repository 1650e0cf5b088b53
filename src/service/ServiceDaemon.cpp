#include "service/ServiceDaemon.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <memory>

#include "qtloop/MainThreadQueue.h"
#include "service/RpcMethods.h"
#include "service/RpcServer.h"
#include "service/ServiceTasks.h"

#ifndef TARVIK_VERSION
#define TARVIK_VERSION "unknown"
#endif

namespace tarvik {

namespace {

// How often a stopping daemon looks whether every run has wound down.
constexpr std::chrono::milliseconds kIdleCheckInterval{20};

// SIGTERM and SIGINT, read from a descriptor so that they arrive as events of the loop. The
// signals are blocked in every thread (the command line blocks them first thing in main; this
// blocks them again for a caller that did not), so none interrupts a transfer.
class TStopSignals {
 public:
  TStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    FHandle = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FHandle >= 0) FNotifier = std::make_unique<QSocketNotifier>(FHandle, QSocketNotifier::Read);
  }
  ~TStopSignals() {
    FNotifier.reset();
    if (FHandle >= 0) close(FHandle);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  void SetOnSignal(std::function<void()> AHandler) {
    if (!FNotifier) return;
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated,
                     [this, handler = std::move(AHandler)] {
                       signalfd_siginfo info;
                       while (read(FHandle, &info, sizeof info) == sizeof info) handler();
                     });
  }

 private:
  int FHandle = -1;
  std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace

int RunServiceDaemon(const TServiceOptions& AOptions,
                     const std::function<void(TksMultiDownLoader&)>& AConfigure, std::FILE* AErr) {
  int argc = 1;
  char name[] = "tarvik-cli";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  TStopSignals stopSignals;
  TMainThreadQueueServer queue;
  TServiceTasks tasks(AOptions.SessionKey);
  if (!AOptions.Directory.empty()) tasks.DownLoader().SetLocalFolder(AOptions.Directory);
  if (AConfigure) AConfigure(tasks.DownLoader());
  TRpcMethods methods(tasks, AOptions.Secret, TARVIK_VERSION);
  TRpcServer server(methods, AOptions);
  try {
    server.Start();
  } catch (const Exception& error) {
    std::fprintf(AErr, "tarvik-cli: %s\n", error.Message().c_str());
    return 1;
  }
  tasks.SetOnTaskEvent(
      [&server](const char* AEvent, const std::string& AGid) { server.Notify(AEvent, AGid); });
  tasks.LoadSession();

  // Every run is stopped and has ended, and the session says what is unfinished, before the
  // loop ends; the runs' state files then let the next start resume them.
  bool stopping = false;
  QTimer idleCheck;
  idleCheck.setInterval(kIdleCheckInterval);
  QObject::connect(&idleCheck, &QTimer::timeout, [&] {
    if (!tasks.Idle()) return;
    idleCheck.stop();
    tasks.SaveSession();
    application.quit();
  });
  auto stop = [&] {
    if (stopping) return;
    stopping = true;
    tasks.StopAll();
    idleCheck.start();
  };
  stopSignals.SetOnSignal(stop);
  // The answer to the call goes out before the stop begins.
  methods.SetOnShutdown([&](TRpcMethods::TShutdown) { QTimer::singleShot(0, &server, stop); });
  std::fprintf(AErr, "tarvik-cli: serving JSON-RPC on port %u\n", AOptions.ListenPort);
  std::fflush(AErr);
  application.exec();
  // The server goes before the tasks; nothing may tell it of a task any more.
  tasks.SetOnTaskEvent(nullptr);
  return 0;
}

}  // namespace tarvik
