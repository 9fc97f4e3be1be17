#include "app/search_dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "webhost/session.h"
#include "webhost/session_list.h"
#include "webhost/web_request.h"
#include "webhost/web_response.h"

namespace velmorra {
namespace {

using namespace std::chrono_literals;
using webframe::TIWSession;
using webframe::TIWSessionList;
using webframe::TWebRequest;
using webframe::TWebResponse;

// Stands in for the user session: records searches, answers "found:<text>".
class TStandInBook : public webframe::TIWUserSessionBase, public IBookSearch {
 public:
  // The loop raises max_inside_ to the highest count seen: a failed exchange reloads `seen`, so a
  // thread stops as soon as another has stored a value at least as high. The push into the plain
  // vector has no lock of its own and relies on the session lock held by the handler.
  std::string SearchBook(const std::string& search_text) override {
    int now = ++inside_;
    int seen = max_inside_.load();
    while (now > seen && !max_inside_.compare_exchange_weak(seen, now)) {
    }
    searches_.push_back(search_text);
    if (hold_) hold_(search_text);
    --inside_;
    return "found:" + search_text;
  }

  std::vector<std::string> searches_;
  // Called in the middle of a search while it is counted as inside; empty means no delay.
  std::function<void(const std::string&)> hold_;
  std::atomic<int> inside_{0};
  std::atomic<int> max_inside_{0};
};

class SearchDispatchTest : public ::testing::Test {
 protected:
  // A live session holding a stand-in book; returns its identifier.
  std::string NewSession(TStandInBook** book = nullptr) {
    // The new session comes locked. It has to be unlocked below, or the handler would wait for it.
    TIWSession* s = sessions_.CreateLocked();
    auto data = std::make_unique<TStandInBook>();
    // Taken before the move; the session owns the book from then on, so the pointer is good only
    // while the session lives.
    if (book) *book = data.get();
    s->SetData(std::move(data));
    std::string id = s->AppID();
    sessions_.Unlock(s);
    return id;
  }

  struct TReply {
    bool handled;
    std::string body;
    int status;
    std::string type;
  };

  // Sets both field sources, so a case can show which one is read. handled starts false, so true
  // can come only from the handler.
  TReply Dispatch(const std::string& query, const std::string& body = "") {
    TWebRequest request;
    request.SetQuery(query);
    request.SetContent("application/x-www-form-urlencoded", body);
    TWebResponse response;
    bool handled = false;
    DispatchSearchRequest(sessions_, request, response, handled);
    return {handled, response.Content(), response.StatusCode(), response.ContentType()};
  }

  TIWSessionList sessions_;
};

TEST_F(SearchDispatchTest, DispatchTable) {
  TStandInBook* book = nullptr;
  const std::string id = NewSession(&book);
  const std::string sid = "&IW_SessionID=" + id;
  // Of these rows 7 reach the book, the ones answered "found:". With a repeated name the first
  // value counts. The "x=1" row is not handled because one query field is enough to hide the
  // body's OPER. In the last row %00 becomes a zero byte and %ZZ, not being hexadecimal, stays;
  // the explicit length 14 (6 + 4 + 1 + 3) keeps the text from ending at that zero.
  struct {
    std::string query;
    std::string body;
    bool handled;
    std::string reply;
  } cases[] = {
      {"OPER=SEARCHBOOK&SEARCHSTRING=apt+get" + sid, "", true, "found:apt get"},
      {"oper=SEARCHBOOK&searchstring=x" + sid, "", true, "found:x"},  // names ignore case
      {"OPER=searchbook&SEARCHSTRING=x" + sid, "", true, "Invalid request"},
      {"OPER=LIST" + sid, "", true, "Invalid request"},
      {"OPER=SEARCHBOOK" + sid, "", true, "found:"},                        // missing SEARCHSTRING: empty text
      {"OPER=" + sid, "", false, ""},                                       // empty OPER: not ours
      {"SEARCHSTRING=x" + sid, "", false, ""},                              // no OPER
      {"", "OPER=SEARCHBOOK&SEARCHSTRING=body" + sid, true, "found:body"},  // body when no query
      // a query string wins: the body's fields are not read, not even SEARCHSTRING
      {"OPER=SEARCHBOOK" + sid, "SEARCHSTRING=body", true, "found:"},
      {"x=1", "OPER=SEARCHBOOK" + sid, false, ""},
      {"OPER=SEARCHBOOK&OPER=LIST&SEARCHSTRING=a&SEARCHSTRING=b" + sid, "", true, "found:a"},
      {"OPER=SEARCHBOOK&SEARCHSTRING=caf%E9%00%ZZ" + sid, "", true, std::string("found:caf\xE9\0%ZZ", 14)},
  };
  for (const auto& c : cases) {
    TReply r = Dispatch(c.query, c.body);
    EXPECT_EQ(r.handled, c.handled) << c.query << " | " << c.body;
    EXPECT_EQ(r.body, c.reply) << c.query << " | " << c.body;
    // Holds for unhandled requests too, so 200 and "text/html" are also what an untouched response
    // reports.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.type, "text/html");
  }
  // "Invalid request" never reaches the book.
  EXPECT_EQ(book->searches_.size(), 7u);
  // Every path left the session unlocked.
  TIWSession* s = sessions_.LookupAndLock(id, 50);
  ASSERT_NE(s, nullptr);
  sessions_.Unlock(s);
}

TEST_F(SearchDispatchTest, NoLiveSessionAnswersSessionExpired) {
  // One live session exists, so the expiry below comes from the identifier and not from an empty
  // list.
  NewSession();
  // The LIST query is answered "Session expired" too, because the session is looked up before the
  // value of OPER is compared.
  for (const char* query :
       {"OPER=SEARCHBOOK&SEARCHSTRING=x", "OPER=SEARCHBOOK&IW_SessionID=",
        "OPER=SEARCHBOOK&IW_SessionID=0123456789abcdef0123456789abcdef", "OPER=LIST&IW_SessionID=nope"}) {
    TReply r = Dispatch(query);
    EXPECT_TRUE(r.handled) << query;
    EXPECT_EQ(r.body, "Session expired") << query;
  }
}

TEST_F(SearchDispatchTest, SessionWithoutABookIsAnErrorAndStaysUnlocked) {
  // Nothing is put into the data slot, so the handler's cast gives null.
  TIWSession* s = sessions_.CreateLocked();
  const std::string id = s->AppID();
  sessions_.Unlock(s);
  TWebRequest request;
  request.SetQuery("OPER=SEARCHBOOK&IW_SessionID=" + id);
  TWebResponse response;
  bool handled = false;
  EXPECT_THROW(DispatchSearchRequest(sessions_, request, response, handled), std::logic_error);
  EXPECT_FALSE(handled);
  s = sessions_.LookupAndLock(id, 50);
  ASSERT_NE(s, nullptr);
  sessions_.Unlock(s);
}

// Holds every search in SearchBook until released, counting who is inside.
struct TGate {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool open = false;
  void Hold() {
    std::unique_lock<std::mutex> lock(m);
    ++arrived;
    cv.notify_all();
    // Waiting releases m, so further searches can arrive. An open gate lets a late one through at
    // once, and the 5 seconds end the hold if the gate is never opened.
    cv.wait_for(lock, 5s, [&] { return open; });
  }
  bool WaitArrived(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    // False when the limit passes first. arrived is not lowered again, so it counts arrivals since
    // the gate was made.
    return cv.wait_for(lock, limit, [&] { return arrived >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST_F(SearchDispatchTest, OneSessionsSearchesRunOneAtATime) {
  TStandInBook* book = nullptr;
  const std::string id = NewSession(&book);
  // Declared before the futures: those of std::async wait for their thread when destroyed, so the
  // gate outlives both searches.
  TGate gate;
  book->hold_ = [&](const std::string&) { gate.Hold(); };
  const std::string query = "OPER=SEARCHBOOK&SEARCHSTRING=x&IW_SessionID=" + id;
  auto first = std::async(std::launch::async, [&] { return Dispatch(query); });
  auto second = std::async(std::launch::async, [&] { return Dispatch(query); });
  EXPECT_TRUE(gate.WaitArrived(1, 2s));
  // That something does not happen can only be shown by waiting, so this costs the full 100 ms.
  EXPECT_FALSE(gate.WaitArrived(2, 100ms));  // the second waits for the session lock
  gate.Open();
  EXPECT_EQ(first.get().body, "found:x");
  EXPECT_EQ(second.get().body, "found:x");
  EXPECT_EQ(book->max_inside_, 1);
}

TEST_F(SearchDispatchTest, DifferentSessionsSearchInParallel) {
  TStandInBook* a = nullptr;
  TStandInBook* b = nullptr;
  const std::string id_a = NewSession(&a);
  const std::string id_b = NewSession(&b);
  TGate gate;
  // Both books share one gate, so arrived counts the searches of both sessions.
  a->hold_ = b->hold_ = [&](const std::string&) { gate.Hold(); };
  auto first =
      std::async(std::launch::async, [&] { return Dispatch("OPER=SEARCHBOOK&SEARCHSTRING=a&IW_SessionID=" + id_a); });
  auto second =
      std::async(std::launch::async, [&] { return Dispatch("OPER=SEARCHBOOK&SEARCHSTRING=b&IW_SessionID=" + id_b); });
  // If the sessions blocked each other, the second search would arrive only after the first one's
  // 5 second hold, beyond this limit.
  EXPECT_TRUE(gate.WaitArrived(2, 2s));  // both inside SearchBook at once
  gate.Open();
  EXPECT_EQ(first.get().body, "found:a");
  EXPECT_EQ(second.get().body, "found:b");
}

}  // namespace
}  // namespace velmorra
