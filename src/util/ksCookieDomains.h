// Which domains a cookie may name: the public suffix list (libpsl) and the rule of RFC 6265
// section 5.3 that both cookie stores apply to a Domain attribute.
#pragma once

#include <string>

namespace tarvik {

// A name under which anyone may register a domain ("com", "co.uk", "github.io"), by the public
// suffix list; an unlisted top-level name counts as one too. Lower-cased, without a leading ".".
bool IsPublicSuffix(const std::string& ADomain);

// What a response from the host may do with a cookie naming the domain in its Domain attribute.
enum class TCookieDomainUse { cdRefused, cdHostOnly, cdDomain };
// Steps 5 and 6: a public suffix only when it is the host itself (the cookie then goes back to
// that host alone), any other domain only when the host domain-matches it. Both lower-cased,
// without a leading ".".
TCookieDomainUse CookieDomainUse(const std::string& AHost, const std::string& ADomain);

}  // namespace tarvik
