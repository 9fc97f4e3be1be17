// Content-type lock and content security policies.
#include "webhost/security_headers.h"

#include "webhost/session.h"
#include "webhost/web_response.h"

namespace webframe {

// Uses the same generator as the session identifiers, but each call makes a separate value.
std::string NewScriptNonce() { return NewAppID(); }

// The nonce goes in unescaped, so a quote or semicolon in it would change the policy. As
// script-src lists nothing else, even the site's own script files need the nonce.
std::string PagePolicy(const std::string& nonce) {
  return "default-src 'self'; script-src 'nonce-" + nonce +
         "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
         "base-uri 'none'; form-action 'self'; frame-ancestors 'self'";
}

const std::string& ReplyPolicy() {
  static const std::string policy =
      "default-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "base-uri 'none'; form-action 'self'; frame-ancestors 'self'";
  return policy;
}

// Tests only whether a header is empty: one set to another value is left alone.
std::string MissingSecurityHeaders(const TWebResponse& response) {
  std::string lines;
  if (response.CustomHeader(kContentTypeOptionsHeader).empty())
    lines += std::string(kContentTypeOptionsHeader) + ": nosniff\r\n";
  if (response.CustomHeader(kContentSecurityPolicyHeader).empty())
    lines += std::string(kContentSecurityPolicyHeader) + ": " + ReplyPolicy() + "\r\n";
  return lines;
}

}  // namespace webframe
