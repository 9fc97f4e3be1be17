// The application's server controller: the web layer's settings for the book
// search and the four event handlers that tie in the application's work.
#pragma once

#include <cstddef>
#include <string>

#include "webhost/app_form.h"
#include "webhost/server_controller.h"

namespace webframe {
class TIWSession;
class TWebRequest;
class TWebResponse;
}  // namespace webframe

namespace velmorra {

// Environment variables of the two application settings.
inline constexpr const char* kBackButtonURLVariable = "VELMORRA_BACK_BUTTON_URL";
inline constexpr const char* kCacheDirVariable = "VELMORRA_CACHE_DIR";
// Live sessions one client address may hold at once.
inline constexpr const char* kMaxSessionsPerClientVariable = "VELMORRA_MAX_SESSIONS_PER_CLIENT";
inline constexpr std::size_t kDefaultMaxSessionsPerClient = 20;
// The template of the web layer's message pages, beside the main form's.
inline constexpr const char* kMessageTemplate = "IWMessage.html";
// The guides page of the book's publisher, where going back in the browser
// leads, unless VELMORRA_BACK_BUTTON_URL names another.
inline constexpr const char* kDefaultBackButtonURL = "https://www.debian.org/doc/";
// Path below the application's URL under which the book's PDFs are served by
// file name: <app>/book/<file name>.
inline constexpr const char* kBookPdfPath = "/book/";

// Created once by the web layer at start-up and kept until the module is
// terminated. Holds no state of its own besides its settings, so its handlers
// need no locks beyond the session lock the web layer takes.
class TIWServerController : public webframe::TIWServerControllerBase {
 public:
  TIWServerController();

  // Absolute address of the publisher's guides page.
  std::string BackButtonURL;

  // The handlers, public for tests.
  void IWServerControllerBaseCreate(webframe::TIWServerControllerBase* Sender);
  void IWServerControllerBaseNewSession(webframe::TIWSession* ASession, webframe::TIWAppFormClass& VMainForm);
  void IWServerControllerBaseBeforeDispatch(webframe::TIWServerControllerBase* Sender, webframe::TWebRequest& Request,
                                            webframe::TWebResponse& Response, bool& Handled);
  void IWServerControllerBaseBackButton(int ASubmittedSequence, int ACurrentSequence, const std::string& AFormName,
                                        bool& VHandled, bool& VExecute);
};

// The cache directory: VELMORRA_CACHE_DIR, else "velmorra-cache" in the
// system's temporary-files folder.
std::string CacheDirSetting();
// VELMORRA_BACK_BUTTON_URL, else kDefaultBackButtonURL.
std::string BackButtonURLSetting();
// VELMORRA_MAX_SESSIONS_PER_CLIENT (a whole number; 0 lifts the limit), else
// kDefaultMaxSessionsPerClient.
std::size_t MaxSessionsPerClientSetting();

}  // namespace velmorra
