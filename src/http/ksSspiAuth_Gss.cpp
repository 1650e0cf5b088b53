// "Negotiate" over GSSAPI with the SPNEGO mechanism; compiled only when the build found GSSAPI.
#ifdef TARVIK_HAVE_GSSAPI

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <openssl/crypto.h>

#include "http/ksSspiAuth_Packages.h"

namespace tarvik {

namespace {

gss_OID_desc kSpnegoMechanism = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};
gss_OID_set_desc kSpnegoMechanisms = {1, &kSpnegoMechanism};

// Neither delegation nor mutual authentication: the server must not receive a ticket it could
// use as the user elsewhere, and the HTTP client never hands the final answer's token back.
constexpr OM_uint32 kContextFlags = GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG;

void AppendStatusTexts(std::string& AText, OM_uint32 AStatus, int AType) {
  OM_uint32 context = 0;
  // A bounded walk: the library hands the texts one at a time.
  for (int i = 0; i < 8; ++i) {
    OM_uint32 minor = 0;
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (gss_display_status(&minor, AStatus, AType, GSS_C_NO_OID, &context, &text) != GSS_S_COMPLETE)
      return;
    if (!AText.empty()) AText += "; ";
    AText.append(static_cast<const char*>(text.value), text.length);
    gss_release_buffer(&minor, &text);
    if (context == 0) return;
  }
}

int32_t StatusCodeFor(OM_uint32 AMajor) {
  switch (GSS_ROUTINE_ERROR(AMajor)) {
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED:
      return SEC_E_NO_CREDENTIALS;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE:
      return SEC_E_TARGET_UNKNOWN;
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
      return SEC_E_INVALID_TOKEN;
    case GSS_S_BAD_MECH:
      return SEC_E_SECPKG_NOT_FOUND;
    default:
      return SEC_E_INTERNAL_ERROR;
  }
}

// The library's texts say what went wrong ("No Kerberos credentials available", "Server not
// found in Kerberos database"); they name principals at most, never secrets.
[[noreturn]] void RaiseGssError(const char* AStep, OM_uint32 AMajor, OM_uint32 AMinor) {
  std::string text;
  AppendStatusTexts(text, AMajor, GSS_C_GSS_CODE);
  AppendStatusTexts(text, AMinor, GSS_C_MECH_CODE);
  const int32_t status = StatusCodeFor(AMajor);
  throw EksSSPIError(SspiStatusText(status) + " (" + AStep + ": " + text + ")", status);
}

class TksGssName {
 public:
  TksGssName(const std::string& AText, gss_OID AType) {
    gss_buffer_desc buffer{AText.size(), const_cast<char*>(AText.data())};
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_import_name(&minor, &buffer, AType, &FName);
    if (GSS_ERROR(major)) RaiseGssError("gss_import_name", major, minor);
  }
  ~TksGssName() {
    OM_uint32 minor = 0;
    if (FName != GSS_C_NO_NAME) gss_release_name(&minor, &FName);
  }
  TksGssName(const TksGssName&) = delete;
  TksGssName& operator=(const TksGssName&) = delete;
  gss_name_t Get() const { return FName; }

 private:
  gss_name_t FName = GSS_C_NO_NAME;
};

class TksGssContext : public TksSecurityContext {
 public:
  TksGssContext(gss_cred_id_t ACredentials, const std::string& ATargetName)
      : FCredentials(ACredentials),
        FTarget(HostBasedServiceName(ATargetName), GSS_C_NT_HOSTBASED_SERVICE) {}
  ~TksGssContext() override {
    OM_uint32 minor = 0;
    if (FContext != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &FContext, GSS_C_NO_BUFFER);
  }

  int32_t Step(std::span<const uint8_t> AInput, std::vector<uint8_t>& AOutput) override {
    gss_buffer_desc input{AInput.size(), const_cast<uint8_t*>(AInput.data())};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, FCredentials, &FContext, FTarget.Get(), &kSpnegoMechanism, kContextFlags, 0,
        GSS_C_NO_CHANNEL_BINDINGS, AInput.empty() ? GSS_C_NO_BUFFER : &input, nullptr, &output,
        nullptr, nullptr);
    if (output.length > 0) {
      const auto* bytes = static_cast<const uint8_t*>(output.value);
      AOutput.assign(bytes, bytes + output.length);
    }
    OM_uint32 releaseMinor = 0;
    gss_release_buffer(&releaseMinor, &output);
    if (GSS_ERROR(major)) RaiseGssError("gss_init_sec_context", major, minor);
    return (major & GSS_S_CONTINUE_NEEDED) ? SEC_I_CONTINUE_NEEDED : SEC_E_OK;
  }

 private:
  // "HTTP/host", the form the schemes name their target in, is "HTTP@host" to GSSAPI.
  static std::string HostBasedServiceName(const std::string& ATargetName) {
    std::string name = ATargetName;
    const size_t slash = name.find('/');
    if (slash != std::string::npos) name[slash] = '@';
    return name;
  }

  gss_cred_id_t FCredentials;
  TksGssName FTarget;
  gss_ctx_id_t FContext = GSS_C_NO_CONTEXT;
};

class TksGssCredentials : public TksSecurityCredentials {
 public:
  explicit TksGssCredentials(gss_cred_id_t ACredentials) : FCredentials(ACredentials) {}
  ~TksGssCredentials() override {
    OM_uint32 minor = 0;
    gss_release_cred(&minor, &FCredentials);
  }
  TksGssCredentials(const TksGssCredentials&) = delete;
  TksGssCredentials& operator=(const TksGssCredentials&) = delete;

  std::unique_ptr<TksSecurityContext> NewContext(const std::string& ATargetName) override {
    return std::make_unique<TksGssContext>(FCredentials, ATargetName);
  }

 private:
  gss_cred_id_t FCredentials;
};

std::string IdentityText(const char* AText, uint32_t ALength) {
  return AText ? std::string(AText, ALength) : std::string();
}

}  // namespace

// Without an identity the user's ticket cache serves; with one, a ticket is obtained with the
// password for "user@DOMAIN" (the domain as the realm), or for "user" in the default realm.
std::unique_ptr<TksSecurityCredentials> AcquireNegotiateCredentials(
    const TSecWinntAuthIdentity* AIdentity) {
  gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
  OM_uint32 minor = 0;
  OM_uint32 major;
  if (!AIdentity || !AIdentity->User) {
    major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &kSpnegoMechanisms,
                             GSS_C_INITIATE, &credentials, nullptr, nullptr);
  } else {
    std::string principal = IdentityText(AIdentity->User, AIdentity->UserLength);
    const std::string realm = IdentityText(AIdentity->Domain, AIdentity->DomainLength);
    if (!realm.empty()) principal += "@" + UpperCase(realm);
    const TksGssName name(principal, GSS_C_NT_USER_NAME);
    std::string password = IdentityText(AIdentity->Password, AIdentity->PasswordLength);
    gss_buffer_desc secret{password.size(), password.data()};
    major = gss_acquire_cred_with_password(&minor, name.Get(), &secret, GSS_C_INDEFINITE,
                                           &kSpnegoMechanisms, GSS_C_INITIATE, &credentials,
                                           nullptr, nullptr);
    OPENSSL_cleanse(password.data(), password.size());
  }
  if (GSS_ERROR(major)) RaiseGssError("gss_acquire_cred", major, minor);
  return std::make_unique<TksGssCredentials>(credentials);
}

}  // namespace tarvik

#endif
