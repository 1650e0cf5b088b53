// Passwords in the desktop's keyring, through the Secret Service (gnome-keyring, KWallet's
// bridge, KeePassXC) by way of libsecret. A password is found again by what it belongs to: a
// task's URL and user name, or a proxy's address and user name.
#pragma once

#include <optional>
#include <string>

namespace tarvik {

struct TSecretKey {
  // "task" or "proxy".
  std::string Kind;
  // The task's URL, or the proxy's host and port.
  std::string Address;
  std::string User;

  bool operator==(const TSecretKey&) const = default;
};

class TSecretStore {
 public:
  virtual ~TSecretStore() = default;
  // False when the keyring did not take it.
  virtual bool Store(const TSecretKey& AKey, const std::string& APassword) = 0;
  // Nothing when the keyring holds no password for the key or cannot be reached.
  virtual std::optional<std::string> Lookup(const TSecretKey& AKey) = 0;
  virtual bool Clear(const TSecretKey& AKey) = 0;
};

class TDesktopKeyring : public TSecretStore {
 public:
  // Whether a Secret Service answers on the session bus now (one that the bus starts on
  // demand counts).
  static bool IsReachable();

  bool Store(const TSecretKey& AKey, const std::string& APassword) override;
  std::optional<std::string> Lookup(const TSecretKey& AKey) override;
  bool Clear(const TSecretKey& AKey) override;
};

}  // namespace tarvik
