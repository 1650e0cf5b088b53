#include "desktop/SecretStore.h"

#include <libsecret/secret.h>

#include <cstdio>

namespace tarvik {

namespace {

const SecretSchema* PasswordSchema() {
  static const SecretSchema schema = {"org.orreltools.Tarvik.Password",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"address", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes the error, reports it once in the log and tells whether there was one.
bool Failed(GError* AError, const char* AWhat) {
  if (!AError) return false;
  std::fprintf(stderr, "Tarvik: the keyring could not %s: %s\n", AWhat, AError->message);
  g_error_free(AError);
  return true;
}

// GLib's shared connection to the session bus ends the program when the bus goes away; the
// window would then lose what it has not saved yet. It keeps running and saves to the private
// file instead.
void KeepRunningWhenTheBusGoes() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  g_object_unref(bus);
}

bool ServiceAnswers() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  const bool open =
      !g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)));
  g_object_unref(service);
  return open;
}

}  // namespace

bool TDesktopKeyring::IsReachable() {
  KeepRunningWhenTheBusGoes();
  if (ServiceAnswers()) return true;
  // libsecret keeps the service of a bus that went away; a new session may have a keyring.
  secret_service_disconnect();
  KeepRunningWhenTheBusGoes();
  return ServiceAnswers();
}

bool TDesktopKeyring::Store(const TSecretKey& AKey, const std::string& APassword) {
  GError* error = nullptr;
  const std::string label = "Tarvik " + AKey.Kind + " " + AKey.User + "@" + AKey.Address;
  const gboolean stored = secret_password_store_sync(
      PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), APassword.c_str(), nullptr,
      &error, "kind", AKey.Kind.c_str(), "address", AKey.Address.c_str(), "user", AKey.User.c_str(),
      nullptr);
  return !Failed(error, "store a password") && stored;
}

std::optional<std::string> TDesktopKeyring::Lookup(const TSecretKey& AKey) {
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(PasswordSchema(), nullptr, &error, "kind",
                                                AKey.Kind.c_str(), "address", AKey.Address.c_str(),
                                                "user", AKey.User.c_str(), nullptr);
  if (Failed(error, "look up a password") || !password) return std::nullopt;
  std::string result(password);
  secret_password_free(password);
  return result;
}

bool TDesktopKeyring::Clear(const TSecretKey& AKey) {
  GError* error = nullptr;
  secret_password_clear_sync(PasswordSchema(), nullptr, &error, "kind", AKey.Kind.c_str(),
                             "address", AKey.Address.c_str(), "user", AKey.User.c_str(), nullptr);
  return !Failed(error, "remove a password");
}

}  // namespace tarvik
