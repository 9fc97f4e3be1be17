// Browser families named in the settings, and telling them from a User-Agent.
#ifndef VELMORRA_WEBHOST_BROWSER_H_
#define VELMORRA_WEBHOST_BROWSER_H_

#include <set>
#include <string>

namespace webframe {

enum class TIWBrowser { brIE, brGecko, brOpera, brSafari };
using TIWBrowsers = std::set<TIWBrowser>;

enum class TIWSpecialDevice { brsIpod, brsIphone };
using TIWSpecialDevices = std::set<TIWSpecialDevice>;

// What happens when a new session is asked for by a browser outside
// SupportedBrowsers: refuse with a short page, or go on.
enum class TIWUnknownBrowserAction { ubReject, ubContinue };

// The families a User-Agent belongs to, read leniently so that every current
// desktop and mobile browser belongs to at least one: Chromium-based browsers
// (Chrome, Edge, Opera, Samsung Internet, Android WebView) and Safari count as
// brSafari, Opera also as brOpera, Firefox and every Gecko browser as brGecko,
// Internet Explorer (MSIE, Trident) as brIE. Empty for a client that names no
// browser engine (command-line tools, empty User-Agent).
TIWBrowsers BrowserFamilies(const std::string& user_agent);

// True when the User-Agent belongs to one of `supported`.
bool IsSupportedBrowser(const std::string& user_agent, const TIWBrowsers& supported);

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_BROWSER_H_
