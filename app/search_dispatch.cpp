// The search request handler.
#include "app/search_dispatch.h"

#include <stdexcept>

#include "webhost/name_value_list.h"
#include "webhost/session.h"
#include "webhost/session_list.h"
#include "webhost/web_request.h"
#include "webhost/web_response.h"

namespace velmorra {
namespace {

// Unlocks the session when the search ends, by error too.
class TSessionLockGuard {
 public:
  // The session must be locked already; the constructor takes no lock itself.
  TSessionLockGuard(webframe::TIWSessionList& sessions, webframe::TIWSession* session)
      : Sessions_(sessions), Session_(session) {}
  ~TSessionLockGuard() { Sessions_.Unlock(Session_); }
  // A copy would unlock the same session a second time.
  TSessionLockGuard(const TSessionLockGuard&) = delete;
  TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;

 private:
  webframe::TIWSessionList& Sessions_;
  webframe::TIWSession* Session_;
};

}  // namespace

void DispatchSearchRequest(webframe::TIWSessionList& sessions, const webframe::TWebRequest& request,
                           webframe::TWebResponse& response, bool& handled) {
  // A private copy: the request's lists are not touched.
  const webframe::TNameValueList fields =
      request.QueryFields().Empty() ? request.ContentFields() : request.QueryFields();
  // A missing field reads as empty text, so both cases leave here with the response and handled as
  // the caller passed them.
  if (fields.Values(kOperField).empty()) return;

  std::string reply;
  webframe::TIWSession* session = sessions.LookupAndLock(fields.Values(kSessionIDField), 0);
  if (session == nullptr) {
    reply = kSessionExpiredReply;
  } else {
    // Lives to the end of this block, so the session is free again before the response is filled.
    TSessionLockGuard guard(sessions, session);
    if (fields.Values(kOperField) == kSearchBookOper) {
      // Casts across from the data slot's type to the search interface; an empty slot gives null
      // as well.
      auto* book = dynamic_cast<IBookSearch*>(session->Data());
      // Leaves before handled is set, and unwinding runs the guard's unlock.
      if (book == nullptr) throw std::logic_error("The session has no book to search");
      reply = book->SearchBook(fields.Values(kSearchStringField));
    } else {
      reply = kInvalidRequestReply;
    }
  }
  response.SetContent(std::move(reply));
  handled = true;
}

}  // namespace velmorra
