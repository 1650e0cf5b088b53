#include "util/ksCookieDomains.h"

#include <libpsl.h>

#include <memory>

#include "util/ksUtils.h"

namespace tarvik {

namespace {

struct PslDeleter {
  void operator()(psl_ctx_t* AContext) const { psl_free(AContext); }
};

// The newer of the list built into libpsl and the one the system keeps up to date; null when
// neither can be had, and then only top-level names count as public suffixes.
const psl_ctx_t* PublicSuffixList() {
  static const std::unique_ptr<psl_ctx_t, PslDeleter> latest(psl_latest(nullptr));
  return latest ? latest.get() : psl_builtin();
}

}  // namespace

bool IsPublicSuffix(const std::string& ADomain) {
  if (ADomain.empty()) return false;
  if (const psl_ctx_t* list = PublicSuffixList())
    return psl_is_public_suffix2(list, ADomain.c_str(), PSL_TYPE_ANY) != 0;
  return ADomain.find('.') == std::string::npos;
}

TCookieDomainUse CookieDomainUse(const std::string& AHost, const std::string& ADomain) {
  if (ADomain.empty()) return TCookieDomainUse::cdRefused;
  if (IsPublicSuffix(ADomain))
    return ADomain == AHost ? TCookieDomainUse::cdHostOnly : TCookieDomainUse::cdRefused;
  return CookieDomainMatches(AHost, ADomain) ? TCookieDomainUse::cdDomain
                                             : TCookieDomainUse::cdRefused;
}

}  // namespace tarvik
