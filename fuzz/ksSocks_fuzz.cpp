// A SOCKS firewall's replies: the input picks SOCKS 4 or 5, a user name and a target, then
// supplies the firewall's bytes, which arrive in pieces of a size it also picks, as reads from
// a socket would. The stream builds each request and reads each reply until the tunnel stands,
// the firewall refuses, or the bytes run out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "http/ksSocks.h"
#include "platform/SysUtils.h"

using namespace tarvik;

namespace {

// Opens the request and reply steps that the socket loop drives.
template <class TSocks>
class TScriptedSocks : public TSocks {
 public:
  TScriptedSocks() : TSocks(nullptr) {}

  void Negotiate(fuzz::TFuzzInput& input) {
    // Three round trips at most (greeting, authentication, command); the bound only guards
    // against a state machine that never ends.
    for (int round = 0; round < 8 && this->State() != csData; ++round) {
      this->BuildSocksRequest();
      if (!ReceiveReply(input)) return;
    }
  }

 private:
  bool ReceiveReply(fuzz::TFuzzInput& input) {
    std::vector<uint8_t> reply;
    const size_t replySize = static_cast<size_t>(this->GetReplySize());
    while (true) {
      const size_t piece = input.TakeByte() % 4 + 1u;
      for (size_t i = 0; i < piece && reply.size() < replySize && !input.Empty(); ++i) {
        reply.push_back(input.TakeByte());
      }
      if (this->ProcessSocksReply(reply)) return true;
      if (input.Empty() || reply.size() >= replySize) return false;
    }
  }
};

template <class TSocks>
void Run(fuzz::TFuzzInput& input) {
  TScriptedSocks<TSocks> socks;
  socks.SetUserName(input.TakeLine());
  socks.SetPassword("secret");
  socks.SetTargetServer(input.TakeLine());
  socks.SetTargetPort(input.TakeByte() * 256 + input.TakeByte());
  socks.Negotiate(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const bool isSocks5 = (input.TakeByte() & 1) != 0;
  try {
    if (isSocks5) {
      Run<TksSocks5NetworkStream>(input);
    } else {
      Run<TksSocks4NetworkStream>(input);
    }
  } catch (const EksSocketError&) {
    // Refusals and names too long for the protocol; anything else is a fault.
  }
  return 0;
}
