// Browser sessions and their identifiers.
#include "webhost/session.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "webhost/app_form.h"

namespace webframe {
namespace {

// Ties sessions to threads and to their identifiers. The pointer below is separate for each thread
// and starts as nullptr; a scope object saves the old value and puts it back on destruction, so
// nested scopes on one thread unwind to the outer session.
thread_local TIWSession* current_session = nullptr;

}  // namespace

TIWSession::TIWSession(std::string app_id, std::string client)
    : AppId_(std::move(app_id)), Client_(std::move(client)), LastAccess_(Clock::now()) {}

TIWSession::~TIWSession() {
  // The form may refer to the data module; it goes first.
  MainForm_.reset();
  Data_.reset();
}

void TIWSession::TerminateAndRedirect(const std::string& url) {
  RedirectUrl_ = url;
  Terminated_ = true;
}

void TIWSession::SetMainForm(std::unique_ptr<TIWAppForm> form) { MainForm_ = std::move(form); }

TIWSession* CurrentSession() { return current_session; }

TIWCurrentSessionScope::TIWCurrentSessionScope(TIWSession* session) : Previous_(current_session) {
  current_session = session;
}

TIWCurrentSessionScope::~TIWCurrentSessionScope() { current_session = Previous_; }

std::string NewAppID() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // resumes at the offset reached until 16 bytes are filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("No random source for session identifiers");
    }
    got += static_cast<std::size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (unsigned char b : bytes) {
    // High nibble first: byte 0x3f becomes "3f".
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

}  // namespace webframe
