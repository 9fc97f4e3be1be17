// The search request handler run from the server controller's OnBeforeDispatch.
#ifndef VELMORRA_APP_SEARCH_DISPATCH_H_
#define VELMORRA_APP_SEARCH_DISPATCH_H_

#include <string>

namespace webframe {
class TIWSessionList;
class TWebRequest;
class TWebResponse;
}  // namespace webframe

namespace velmorra {

// Field names and reply texts of the search request.
inline constexpr char kOperField[] = "OPER";
inline constexpr char kSearchBookOper[] = "SEARCHBOOK";
inline constexpr char kSearchStringField[] = "SEARCHSTRING";
inline constexpr char kSessionIDField[] = "IW_SessionID";
inline constexpr char kInvalidRequestReply[] = "Invalid request";
inline constexpr char kSessionExpiredReply[] = "Session expired";

// What a session's data module offers the handler: the search of its book.
// TIWUserSession implements it; tests use stand-ins.
class IBookSearch {
 public:
  virtual ~IBookSearch() = default;
  // The reply to a search of `search_text`. Never raises; called with the
  // browser session locked.
  virtual std::string SearchBook(const std::string& search_text) = 0;
};

// Answers a search request and sets handled; leaves every other request
// (no "OPER", or an empty one) untouched with handled false.
//
// Fields come from one source only: the query fields when there is at least
// one, else the content fields. Field names match without regard to case;
// "OPER" values compare exactly. The session named by "IW_SessionID" is looked
// up and locked (waiting while it is busy) for the whole search and unlocked on
// every path. Replies, all with status 200 and content type "text/html":
//   "SEARCHBOOK"              the data module's SearchBook of "SEARCHSTRING";
//   any other non-empty OPER  "Invalid request", the book untouched;
//   no live session           "Session expired", no session touched.
// A session whose data slot holds no IBookSearch raises std::logic_error,
// leaving handled false.
void DispatchSearchRequest(webframe::TIWSessionList& sessions, const webframe::TWebRequest& request,
                           webframe::TWebResponse& response, bool& handled);

}  // namespace velmorra

#endif  // VELMORRA_APP_SEARCH_DISPATCH_H_
