// TFetchResult: what a move or a read of the cursor found. The ends of the
// view and a record that is not in it are ordinary answers, not errors: the
// dataset turns them into its own end markers; where a caller needs the
// engine's number (to raise it, or to report it), EngineCodeOf gives it.
#pragma once

#include <cstdint>

#include "engine/base/engine_error.h"

namespace vdb {

enum class TFetchResult : uint8_t {
  Ok,           // the cursor stands on the record asked for (and the buffer holds it)
  BeforeFirst,  // no visible record before: the cursor stays on the first one (kErrBof)
  PastLast,     // no visible record after: the cursor stays on the last one (kErrEof)
  NoRecord,     // nothing is visible, or there is no current record (kErrNoCurrentRecord)
  NotFound,     // the record asked for is not in the view; the cursor stands elsewhere (kErrRecordNotFound)
};

// 0 for Ok, else the engine error code of the answer.
constexpr int EngineCodeOf(TFetchResult Result) {
  switch (Result) {
    case TFetchResult::Ok: return 0;
    case TFetchResult::BeforeFirst: return kErrBof;
    case TFetchResult::PastLast: return kErrEof;
    case TFetchResult::NoRecord: return kErrNoCurrentRecord;
    case TFetchResult::NotFound: return kErrRecordNotFound;
  }
  return kErrRecordNotFound;
}

// The name of the answer, for messages and test output.
constexpr const char* FetchResultName(TFetchResult Result) {
  switch (Result) {
    case TFetchResult::Ok: return "Ok";
    case TFetchResult::BeforeFirst: return "BeforeFirst";
    case TFetchResult::PastLast: return "PastLast";
    case TFetchResult::NoRecord: return "NoRecord";
    case TFetchResult::NotFound: return "NotFound";
  }
  return "?";
}

}  // namespace vdb
