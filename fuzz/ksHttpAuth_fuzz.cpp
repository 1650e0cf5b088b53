// Authorization challenges from a server: every line is the value of one WWW-Authenticate
// field. The Digest scheme finds its challenge among them, reads it and builds the answer; the
// challenge on its own is read and written back; and an NTLM CHALLENGE message, as it arrives
// base64-decoded from the server, is read from the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "FuzzInput.h"
#include "http/ksHttpAuth.h"
#include "http/ksSspiAuth.h"
#include "http/ksSspiAuth_Ntlm.h"
#include "internet/ksUriUtils.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const std::string text = input.TakeRest();
  TStringList challenges;
  challenges.SetText(text);
  TksUrlParser url;
  url.Parse("http://server.example/dir/page?q=1");
  try {
    // One scheme object for the whole run, as the registry keeps one: each object's answers
    // stay in the thread's store until the end of the process.
    static TksHttpDigestAuthorization digest;
    digest.Authenticate(&url, "GET", "user", "secret", challenges, nullptr);
    digest.AuthValue();
    TksDigestChallenge challenge;
    challenge.Parse(FindChallenge(challenges, "Digest"));
    challenge.BuildAuthorization();
  } catch (const Exception&) {
    // Refusals are results; only crashes and sanitizer reports are faults.
  }
  try {
    ntlm::ParseChallengeMessage(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  } catch (const EksSSPIError&) {
    // A message that is not a well-formed CHALLENGE is refused with this error.
  }
  return 0;
}
