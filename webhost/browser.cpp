// Telling browser families from a User-Agent.
#include "webhost/browser.h"

namespace webframe {
namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

TIWBrowsers BrowserFamilies(const std::string& user_agent) {
  TIWBrowsers families;
  const std::string& ua = user_agent;
  if (Has(ua, "MSIE ") || Has(ua, "Trident/")) families.insert(TIWBrowser::brIE);
  if (Has(ua, "Opera") || Has(ua, "OPR/") || Has(ua, "OPiOS/")) families.insert(TIWBrowser::brOpera);
  // WebKit and Blink browsers (Safari, Chrome, Edge, Samsung Internet,
  // WebViews, headless Chromium) all carry AppleWebKit.
  if (Has(ua, "AppleWebKit/") || Has(ua, "Safari/") || Has(ua, "Chrome/") || Has(ua, "CriOS/") || Has(ua, "Edg/"))
    families.insert(TIWBrowser::brSafari);
  if (Has(ua, "Gecko/") || Has(ua, "Firefox/") || Has(ua, "FxiOS/")) families.insert(TIWBrowser::brGecko);
  return families;
}

bool IsSupportedBrowser(const std::string& user_agent, const TIWBrowsers& supported) {
  for (TIWBrowser b : BrowserFamilies(user_agent)) {
    if (supported.count(b) != 0) return true;
  }
  return false;
}

}  // namespace webframe
