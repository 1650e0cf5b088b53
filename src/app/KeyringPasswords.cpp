/*
 * Writes and reads passwords through the secret store, keyed by kind, address and user name. FKept
 * mirrors each value stored or looked up, so saving an unchanged password skips the store.
 */
#include "app/KeyringPasswords.h"

namespace tarvik {

TKeyringPasswords::TKeyringPasswords(std::unique_ptr<TSecretStore> AStore)
    : FStore(std::move(AStore)) {}

TKeyringPasswords::TKey TKeyringPasswords::KeyOf(const TksPasswordOwner& AOwner) {
  return {AOwner.Kind, AOwner.Address, AOwner.UserName};
}

TSecretKey TKeyringPasswords::SecretKeyOf(const TksPasswordOwner& AOwner) {
  return {AOwner.Kind, AOwner.Address, AOwner.UserName};
}

bool TKeyringPasswords::KeepPassword(const TksPasswordOwner& AOwner, const std::string& APassword) {
  const TKey key = KeyOf(AOwner);
  const auto kept = FKept.find(key);
  if (APassword.empty()) {
    // A password the user cleared must not come back from the keyring at the next start.
    if (kept != FKept.end() && FStore->Clear(SecretKeyOf(AOwner))) FKept.erase(kept);
    return true;
  }
  if (kept != FKept.end() && kept->second == APassword) return true;
  if (!FStore->Store(SecretKeyOf(AOwner), APassword)) return false;
  FKept[key] = APassword;
  return true;
}

std::string TKeyringPasswords::FindPassword(const TksPasswordOwner& AOwner) {
  // Every lookup goes to the store; a found value is remembered, so saving the same value later
  // writes nothing.
  const std::optional<std::string> password = FStore->Lookup(SecretKeyOf(AOwner));
  if (!password) return {};
  FKept[KeyOf(AOwner)] = *password;
  return *password;
}

}  // namespace tarvik
