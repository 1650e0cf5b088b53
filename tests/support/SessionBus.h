// A D-Bus session bus of the test's own, and a real Secret Service (gnome-keyring) on it, so that
// tests of the desktop's services never touch the user's bus or keyring.
//
//   PrivateSessionBus bus;                 // dbus-daemon on a socket in a temporary folder
//   KeyringDaemon keyring(bus);            // gnome-keyring's secrets, login keyring unlocked
//   if (!keyring.Started()) GTEST_SKIP();  // gnome-keyring is not installed
//
// Libraries keep their first connection to the session bus for the whole process (GLib's for
// libsecret), so a test binary uses one bus and one keyring for all its tests:
// SharedKeyringSession() starts them at the first call and points DBUS_SESSION_BUS_ADDRESS at
// the bus.
#pragma once

#include <string>

#include "support/ChildProcess.h"

namespace tarvik::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  bool Started() const { return FStarted; }
  // "unix:path=..." for DBUS_SESSION_BUS_ADDRESS.
  const std::string& Address() const { return FAddress; }

 private:
  TempDir FFolder{"bus"};
  std::string FAddress;
  ChildProcess FDaemon;
  bool FStarted = false;
};

class KeyringDaemon {
 public:
  explicit KeyringDaemon(const PrivateSessionBus& ABus);
  // False when gnome-keyring is not installed or did not come up.
  bool Started() const { return FStarted; }

 private:
  TempDir FFolder{"keyring"};
  ChildProcess FDaemon;
  bool FStarted = false;
};

// The bus and keyring of this process, started at the first call; the bus's address is then the
// session bus of the process. Null when either could not start.
const PrivateSessionBus* SharedKeyringSession();

}  // namespace tarvik::testing
