/*
 * Checks which security headers are added to a reply that has none and to a page that has its own,
 * and the form of the script nonce.
 */
#include "webhost/security_headers.h"

#include <gtest/gtest.h>

#include "webhost/web_response.h"

namespace webframe {
namespace {

TEST(SecurityHeadersTest, RepliesGetWhatTheyLackAndKeepTheirOwnPolicy) {
  TWebResponse reply;
  EXPECT_EQ(MissingSecurityHeaders(reply),
            "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: " + ReplyPolicy() + "\r\n");
  EXPECT_NE(ReplyPolicy().find("default-src 'none'"), std::string::npos);
  EXPECT_NE(ReplyPolicy().find("frame-ancestors 'self'"), std::string::npos);

  TWebResponse page;
  // Set in lower case to show that the look-up ignores the case of header names.
  page.SetCustomHeader("content-security-policy", PagePolicy("ab12"));
  page.SetCustomHeader("X-Content-Type-Options", "nosniff");
  EXPECT_EQ(MissingSecurityHeaders(page), "");
}

TEST(SecurityHeadersTest, NoncesAreFreshHex) {
  const std::string a = NewScriptNonce(), b = NewScriptNonce();
  // 128 bits at four bits per hex digit make 32 digits.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_NE(PagePolicy(a).find("script-src 'nonce-" + a + "';"), std::string::npos);
}

}  // namespace
}  // namespace webframe
