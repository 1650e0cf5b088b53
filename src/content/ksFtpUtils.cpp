/*
 * Resets and copies the FTP proxy settings field by field; Clear restores ptNone, port 21 and
 * empty user, password and server.
 */
#include "content/ksFtpUtils.h"

namespace tarvik {

void TksFtpProxySettings::Clear() {
  FProxyType = ptNone;
  FUserName.clear();
  FPassword.clear();
  FServer.clear();
  FPort = 21;
}

void TksFtpProxySettings::Assign(const TksFtpProxySettings& Source) {
  FProxyType = Source.FProxyType;
  FUserName = Source.FUserName;
  FPassword = Source.FPassword;
  FServer = Source.FServer;
  FPort = Source.FPort;
}

}  // namespace tarvik
