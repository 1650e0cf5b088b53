/*
 * Builds a throwaway Kerberos realm with the MIT command-line tools and runs its KDC as a child
 * process. Create writes both configuration files for a free port and points the Kerberos
 * environment variables at them. It then creates the database, the user, the service principal and
 * its key table, each by a shell command logged to setup.log, and the first failure aborts. The
 * KDC is started next, with a new port and rewritten configuration on each retry. SetEnvironment
 * records each variable's first value so the destructor can restore or unset it.
 */
#include "support/KerberosRealm.h"

#include <cstdlib>

namespace tarvik::testing {

namespace {

constexpr const char* kKdb5Util = "/usr/sbin/kdb5_util";
constexpr const char* kKadminLocal = "/usr/sbin/kadmin.local";
constexpr const char* kKdc = "/usr/sbin/krb5kdc";
constexpr int kStartAttempts = 3;

}  // namespace

KerberosRealm::KerberosRealm() {
  FStarted = Create();
}

KerberosRealm::~KerberosRealm() {
  FKdc.Stop();
  // Variables that were unset before are unset again rather than left set to an empty value.
  for (const auto& [name, value] : FSavedEnvironment) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void KerberosRealm::SetEnvironment(const char* name, const std::string& value) {
  // Only the first call for a name saves its value, so setting a variable twice still restores the
  // value from before the realm.
  if (!FSavedEnvironment.contains(name)) {
    const char* old = std::getenv(name);
    FSavedEnvironment[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv(name, value.c_str(), 1);
}

bool KerberosRealm::RunCommand(const std::string& command) const {
  // Both output streams are appended to setup.log so Log() shows every command's output; success
  // means exit status 0.
  const std::string logged = command + " >>" + (FDir.Path() / "setup.log").string() + " 2>&1";
  return std::system(logged.c_str()) == 0;
}

void KerberosRealm::WriteConfiguration() {
  const std::string dir = FDir.Path().string();
  const std::string realm = kRealm;
  const std::string port = std::to_string(FPort);
  // TCP only, so that the KDC is ready once its port accepts connections; no DNS at all.
  WriteTextFile(FDir.Path() / "krb5.conf",
                "[libdefaults]\n"
                "  default_realm = " +
                    realm +
                    "\n"
                    "  dns_lookup_kdc = false\n"
                    "  dns_lookup_realm = false\n"
                    "  dns_canonicalize_hostname = false\n"
                    "  rdns = false\n"
                    "  udp_preference_limit = 1\n"
                    "[realms]\n"
                    "  " +
                    realm +
                    " = {\n"
                    "    kdc = 127.0.0.1:" +
                    port +
                    "\n"
                    "  }\n"
                    "[domain_realm]\n"
                    "  " +
                    kServiceHost + " = " + realm + "\n");
  WriteTextFile(FDir.Path() / "kdc.conf",
                "[kdcdefaults]\n"
                "  kdc_listen = 127.0.0.1:" +
                    port +
                    "\n"
                    "  kdc_tcp_listen = 127.0.0.1:" +
                    port +
                    "\n"
                    "[realms]\n"
                    "  " +
                    realm +
                    " = {\n"
                    "    database_name = " +
                    dir +
                    "/principal\n"
                    "    key_stash_file = " +
                    dir +
                    "/stash\n"
                    "    acl_file = " +
                    dir +
                    "/kadm5.acl\n"
                    "  }\n"
                    "[logging]\n"
                    "  kdc = FILE:" +
                    dir + "/kdc.log\n");
}

bool KerberosRealm::Create() {
  const std::string dir = FDir.Path().string();
  const std::string realm = kRealm;
  FPort = FreeLoopbackPort();
  WriteConfiguration();
  // The empty ACL file named in kdc.conf.
  WriteTextFile(FDir.Path() / "kadm5.acl", "");
  SetEnvironment("KRB5_CONFIG", dir + "/krb5.conf");
  SetEnvironment("KRB5_KDC_PROFILE", dir + "/kdc.conf");
  SetEnvironment("KRB5_KTNAME", "FILE:" + dir + "/http.keytab");
  // These are set before the commands run, so kdb5_util and kadmin.local, which inherit them, read
  // this kdc.conf rather than the system's.
  SetEnvironment("KRB5CCNAME", "FILE:" + dir + "/ccache");

  const std::string admin = std::string(kKadminLocal) + " -r " + realm + " -q ";
  const std::string service = std::string("HTTP/") + kServiceHost;
  // -s stashes the master key in the stash file named in kdc.conf, so the KDC can start without
  // asking for it.
  if (!RunCommand(std::string(kKdb5Util) + " -r " + realm + " -P master-key create -s") ||
      !RunCommand(admin + "'addprinc -pw " + kPassword + " " + kUser + "'") ||
      !RunCommand(admin + "'addprinc -randkey " + service + "'") ||
      !RunCommand(admin + "'ktadd -k " + dir + "/http.keytab " + service + "'"))
    return false;
  // Another process may take the port first; the database does not depend on it.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (attempt > 0) {
      FPort = FreeLoopbackPort();
      WriteConfiguration();
    }
    // -n keeps krb5kdc in the foreground, so the child process is the KDC itself.
    FKdc = ChildProcess({kKdc, "-n", "-r", realm}, FDir.Path() / "kdc.out");
    if (WaitForPort(FPort, std::chrono::seconds(20), FKdc)) return true;
    FKdc.Stop();
  }
  return false;
}

std::string KerberosRealm::Log() const {
  return ReadTextFile(FDir.Path() / "setup.log") + ReadTextFile(FDir.Path() / "kdc.out") +
         ReadTextFile(FDir.Path() / "kdc.log");
}

}  // namespace tarvik::testing
