// The stored list's passwords in the desktop's keyring: the downloader's keeper over a secret
// store. It remembers what the keyring holds, so that a save writes only changed passwords.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "control/ksMultiDownLoader.h"
#include "desktop/SecretStore.h"

namespace tarvik {

class TKeyringPasswords : public TksPasswordKeeper {
 public:
  explicit TKeyringPasswords(std::unique_ptr<TSecretStore> AStore);

  bool KeepPassword(const TksPasswordOwner& AOwner, const std::string& APassword) override;
  std::string FindPassword(const TksPasswordOwner& AOwner) override;

 private:
  using TKey = std::tuple<std::string, std::string, std::string>;
  static TKey KeyOf(const TksPasswordOwner& AOwner);
  static TSecretKey SecretKeyOf(const TksPasswordOwner& AOwner);

  std::unique_ptr<TSecretStore> FStore;
  // What the keyring holds, as far as this program wrote or read it.
  std::map<TKey, std::string> FKept;
};

}  // namespace tarvik
