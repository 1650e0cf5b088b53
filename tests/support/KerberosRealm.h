// A throwaway Kerberos realm on loopback: its own database, a KDC on a free port, a user and an
// HTTP service with a key table, all in a temporary folder. While it lives, the process's
// KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5_KTNAME and KRB5CCNAME point into that folder (and are
// restored afterwards), so GSSAPI calls of the test see only this realm.
//
//   KerberosRealm realm;                       // started here, stopped when destroyed
//   ASSERT_TRUE(realm.Started()) << realm.Log();
//   ... GSSAPI as KerberosRealm::kUser with kPassword, for the service "HTTP@localhost" ...
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "support/ChildProcess.h"

namespace tarvik::testing {

class KerberosRealm {
 public:
  static constexpr const char* kRealm = "TARVIK.TEST";
  static constexpr const char* kUser = "tester";
  static constexpr const char* kPassword = "kerberos-secret";
  // The service principal is HTTP/kServiceHost.
  static constexpr const char* kServiceHost = "localhost";

  KerberosRealm();
  ~KerberosRealm();
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  bool Started() const { return FStarted; }
  // The set-up commands' output and the KDC's log.
  std::string Log() const;

 private:
  bool Create();
  // krb5.conf and kdc.conf for the current port.
  void WriteConfiguration();
  bool RunCommand(const std::string& command) const;
  void SetEnvironment(const char* name, const std::string& value);

  TempDir FDir{"kerberos"};
  ChildProcess FKdc;
  uint16_t FPort = 0;
  bool FStarted = false;
  std::map<std::string, std::optional<std::string>> FSavedEnvironment;
};

}  // namespace tarvik::testing
