// EStartAgain: the one signal that another session changed a table under an operation, and RunStartingAgain,
// the loop that repeats such an operation from its beginning.
//
// Who throws: TIndexFile::GetPage (and so NewPage, every tree walk and the text-index parameter chain) when
// the cursor link's change check, run before a page must be read from the file, finds another session's
// change; the navigation and the filter builder when a record read reports the same. The check has already
// taken the new change counts, dropped the caches and repositioned the cursor on its record before the throw.
//
// Who catches: RunStartingAgain around each operation that can begin again (a navigation step, a view build,
// reading or storing the text-index parameters), and a few callers that answer without the pages (a key count
// that becomes 0, a read-ahead that reads one record). Everything between holds its pages and brackets in
// scope guards, so nothing stays pinned on the way out. Page reads without a link never throw it.
//
// The throw happens only on the rare restart: the normal path tests no flag.
#pragma once

#include "engine/base/engine_error.h"

namespace vdb {

struct EStartAgain {};

// How often an operation begins again before the table is taken as damaged (8965).
constexpr int kMaxStartsAgain = 1000;

// Runs Op; when it throws EStartAgain, runs it again, up to kMaxStartsAgain times more, then raises 8965
// through Raiser.Raise (which names the table). Returns what Op returns.
template <class TRaiser, class TOp>
auto RunStartingAgain(const TRaiser& Raiser, TOp&& Op) -> decltype(Op()) {
  for (int Attempt = 0;; ++Attempt) {
    try {
      return Op();
    } catch (const EStartAgain&) {
      if (Attempt >= kMaxStartsAgain) Raiser.Raise(kErrIndexCorrupt);
    }
  }
}

}  // namespace vdb
