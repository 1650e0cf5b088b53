#include "http/ksFirewallUtils.h"

namespace tarvik {

void TksFirewallSettings::Clear() {
  Assign(TksFirewallSettings());
}

void TksFirewallSettings::Assign(const TksFirewallSettings& ASource) {
  FFirewallType = ASource.FFirewallType;
  FUserName = ASource.FUserName;
  FPassword = ASource.FPassword;
  FServer = ASource.FServer;
  FPort = ASource.FPort;
  FNeedResolveIP = ASource.FNeedResolveIP;
}

bool operator==(const TksFirewallSettings& a, const TksFirewallSettings& b) {
  return a.FFirewallType == b.FFirewallType && a.FUserName == b.FUserName &&
         a.FPassword == b.FPassword && a.FServer == b.FServer && a.FPort == b.FPort &&
         a.FNeedResolveIP == b.FNeedResolveIP;
}

}  // namespace tarvik
