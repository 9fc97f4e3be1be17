// One filter of a cursor: an expression or a callback that decides which
// records the cursor shows, with the records bitmap that holds its answer.
//
// A TFilter is owned by its cursor's view (TCursorView's filter list) and used
// only on the cursor's thread. Its Bitmap comes from the shared bitmap pool
// and goes back to it when the filter is freed; an owned Expression goes
// back to the node pool.
//
// Invariants:
//  1. Expression filters stand before callback filters in the cursor's list.
//  2. While Active, Bitmap is exact within the cursor's candidates (range and
//     existing records): it holds every candidate that the filter admits and
//     none that it refuses; bits outside the candidates are meaningless until
//     the cursor intersects them into its view.
//  3. OptimizeLevel is the analysis result of the whole expression: olNone,
//     olPartial, olComplete (every record is decided by index scans).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/records_bitmap.h"

namespace vdb {

class TDataCursor;
class TExpToken;

// Decides on one record for a callback filter (the dataset's record-filter
// event): the dataset it was registered with, the cursor, the record image
// and its number.
using TFilterCallback =
    std::function<bool(void* DataSet, TDataCursor& Cursor, const uint8_t* RecordBuffer, int32_t RecordNumber)>;

class TFilter {
 public:
  explicit TFilter(TDataCursor* Owner);
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TDataCursor* Cursor = nullptr;
  bool OwnsExpression = false;
  TExpToken* Expression = nullptr;  // prepared tree of an expression filter
  void* DataSet = nullptr;          // callback filters only
  TFilterCallback Callback;
  std::unique_ptr<TRecordsBitmap> Bitmap;
  bool Active = false;
  bool IsCallback = false;
  uint8_t OptimizeLevel = 0;
  bool AfterOtherFilters = false;
  bool EstimateCosts = false;
  bool ComplementScans = false;
  int64_t AnalysisStamp = -1;  // the table's record counts when the analysis ran
};

}  // namespace vdb
