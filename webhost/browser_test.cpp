/*
 * Checks how User-Agent strings are sorted into browser families and matched against a list of
 * supported ones. The list shared by the first two tests holds all four families, so there the
 * question is only whether an agent belongs to any family at all. The last test narrows the list
 * to one family to show that the list itself decides.
 */
#include "webhost/browser.h"

#include <gtest/gtest.h>

namespace webframe {
namespace {

const TIWBrowsers kSupported{TIWBrowser::brIE, TIWBrowser::brGecko, TIWBrowser::brOpera, TIWBrowser::brSafari};

TEST(BrowserTest, CurrentBrowsersAreSupported) {
  // Internet Explorer 11 no longer says MSIE and has only "like Gecko" without a slash, so it is
  // Trident/ that gets it recognized.
  const char* agents[] = {
      // Chrome, Edge, Opera on desktop
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 "
      "Edg/120.0.0.0",
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 "
      "OPR/105.0.0.0",
      // Firefox desktop and Android
      "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
      "Mozilla/5.0 (Android 14; Mobile; rv:121.0) Gecko/121.0 Firefox/121.0",
      // Safari on macOS, iPhone, iPad; Chrome on iOS
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
      "Safari/605.1.15",
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
      "Mobile/15E148 Safari/604.1",
      "Mozilla/5.0 (iPad; CPU OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/120.0.6099.119 "
      "Mobile/15E148 Safari/604.1",
      // Samsung Internet, Android WebView, headless Chromium
      "Mozilla/5.0 (Linux; Android 13; SM-S918B) AppleWebKit/537.36 (KHTML, like Gecko) SamsungBrowser/23.0 "
      "Chrome/115.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (Linux; Android 13; Pixel 7 Build/TQ3A; wv) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 "
      "Chrome/120.0.0.0 Mobile Safari/537.36",
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.0.0 Safari/537.36",
      // Internet Explorer 11 and 8
      "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko",
      "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)",
  };
  for (const char* ua : agents) EXPECT_TRUE(IsSupportedBrowser(ua, kSupported)) << ua;
}

TEST(BrowserTest, ClientsWithoutABrowserEngineAreNot) {
  // The empty string stands for a request without a User-Agent; it contains none of the marks and
  // gets no family.
  for (const char* ua : {"", "curl/7.88.1", "Wget/1.21", "python-requests/2.31"})
    EXPECT_FALSE(IsSupportedBrowser(ua, kSupported)) << ua;
}

TEST(BrowserTest, OnlyTheListedFamiliesPass) {
  // Matches Gecko/ and Firefox/ but no WebKit mark, so brGecko is its single family and a list
  // with only brSafari refuses it.
  const char* firefox = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
  EXPECT_FALSE(IsSupportedBrowser(firefox, {TIWBrowser::brSafari}));
  EXPECT_TRUE(IsSupportedBrowser(firefox, {TIWBrowser::brGecko}));
}

}  // namespace
}  // namespace webframe
