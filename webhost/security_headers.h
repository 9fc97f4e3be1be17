// The headers that keep replies from being run or framed as something else:
// the content-type lock and the content security policies of pages and
// replies.
#ifndef VELMORRA_WEBHOST_SECURITY_HEADERS_H_
#define VELMORRA_WEBHOST_SECURITY_HEADERS_H_

#include <string>

namespace webframe {

class TWebResponse;

inline constexpr char kContentTypeOptionsHeader[] = "X-Content-Type-Options";
inline constexpr char kContentSecurityPolicyHeader[] = "Content-Security-Policy";

// A fresh random value for one page's script nonce (128 bits, as hex digits,
// which the policy grammar admits).
std::string NewScriptNonce();

// The policy of a rendered page: its scripts run only when they carry
// `nonce` (the template processor marks the page's own), styles and other
// content come from the site itself, and only the site may frame the page.
// REQUIRES: nonce is non-empty hex, as NewScriptNonce makes.
std::string PagePolicy(const std::string& nonce);

// The policy of every other reply (search replies, messages, files): no
// script at all, styles from the site, framed by the site alone.
const std::string& ReplyPolicy();

// The "Name: value\r\n" lines of what `response` lacks of
// X-Content-Type-Options "nosniff" and the reply policy, to be sent after its
// HeaderBlock. A page's own policy, set before, is kept.
std::string MissingSecurityHeaders(const TWebResponse& response);

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_SECURITY_HEADERS_H_
