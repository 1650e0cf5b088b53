#include "support/SessionBus.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/Waiting.h"

namespace tarvik::testing {

namespace {

constexpr const char* kDbusDaemon = "/usr/bin/dbus-daemon";
constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  if (access(kDbusDaemon, X_OK) != 0) return;
  const std::filesystem::path socket = FFolder.Path() / "bus";
  FAddress = "unix:path=" + socket.string();
  FDaemon =
      ChildProcess({kDbusDaemon, "--session", "--nofork", "--nopidfile", "--address=" + FAddress},
                   FFolder.Path() / "daemon.log");
  FStarted = WaitUntil([&] { return std::filesystem::exists(socket) || !FDaemon.Running(); }) &&
             FDaemon.Running();
}

// The login keyring is made, and unlocked, with the password that stdin gives (an empty one makes
// none); its files go to a folder of the test. The daemon claims its name on the bus before it
// makes its control socket, so the socket tells that it answers.
KeyringDaemon::KeyringDaemon(const PrivateSessionBus& ABus) {
  if (!ABus.Started() || access(kKeyringDaemon, X_OK) != 0) return;
  const std::filesystem::path runtime = FFolder.Path() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const std::filesystem::path password = FFolder.Path() / "password";
  std::ofstream(password) << "tarvik-test";
  const std::string command =
      "exec env DBUS_SESSION_BUS_ADDRESS='" + ABus.Address() + "' XDG_DATA_HOME='" +
      FFolder.Path().string() + "' XDG_RUNTIME_DIR='" + runtime.string() + "' " + kKeyringDaemon +
      " --foreground --components=secrets --unlock < '" + password.string() + "'";
  FDaemon = ChildProcess({"/bin/sh", "-c", command}, FFolder.Path() / "daemon.log");
  const std::filesystem::path control = runtime / "keyring" / "control";
  FStarted = WaitUntil([&] { return std::filesystem::exists(control) || !FDaemon.Running(); }) &&
             FDaemon.Running();
}

const PrivateSessionBus* SharedKeyringSession() {
  struct TSession {
    PrivateSessionBus Bus;
    KeyringDaemon Keyring{Bus};
  };
  // Never destroyed before the end of the process: the libraries' connections outlive the tests.
  static TSession* session = [] {
    auto* started = new TSession;
    if (started->Keyring.Started())
      setenv("DBUS_SESSION_BUS_ADDRESS", started->Bus.Address().c_str(), 1);
    return started;
  }();
  return session->Keyring.Started() ? &session->Bus : nullptr;
}

}  // namespace tarvik::testing
