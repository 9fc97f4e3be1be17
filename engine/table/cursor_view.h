// TCursorView: which records a cursor shows. Owns the cursor's filters, the
// range over its current index, and the bitmaps built from them: the view
// (the records shown), the range's records and the existing records.
//
// The filters are TFilter records private to the view; AddFilter hands out a
// TFilter* that callers keep only as a handle for the other filter calls.
//
// A view is restricted while a filter is active or the cursor walks in
// record-number order: then the bitmaps are kept and Bitmap() is the view;
// unrestricted, every record of the current index is shown and the bitmaps
// are empty. The position reads the view through the const accessors and
// makes it current with Prepare() before a walk; the cursor tells it about
// changed and deleted records, a new order (MarkForRebuild, Touch) and
// another session's change (TableChanged). The view never moves the position:
// the cursor resynchronises the position after the calls that change what is
// shown.
//
// Invariants:
//   1. While Restricted() and not NeedsRebuild(), Bitmap() holds the existing
//      records within the range (when a range is active over an index) that
//      every active filter admits, and VisibleCount() counts them.
//   2. Stamp() advances with every change of the view or of the order, so a
//      walker's cache (a sparse view's key list, a counted ordinal) is valid
//      while the stamp it was made for is current.
//   3. Building_ is true only inside a view build; the calls that would build
//      again meanwhile (a filter callback activating a filter) do not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/records_bitmap.h"
#include "engine/table/cursor_range.h"

namespace vdb {

class TDataCursor;
class TCursorContext;
class TCursorEval;
class TCursorIndex;
class TCursorSync;
class TCursorText;
class TExpToken;
class TFilter;  // one filter of the view (cursor_view.cpp); its callers hold it as a handle

// Decides on one record for a callback filter (the dataset's record-filter
// event): the dataset it was registered with, the cursor, the record image
// and its number.
using TFilterCallback =
    std::function<bool(void* DataSet, TDataCursor& Cursor, const uint8_t* RecordBuffer, int32_t RecordNumber)>;

// How AddFilter prepares and uses a filter; the defaults are the ordinary
// expression filter.
struct TFilterArgs {
  bool NoPartialCompare = false;  // trailing asterisks of a partial comparison are kept
  bool CaseInsensitive = false;
  bool EstimateCosts = true;       // the analysis counts index keys to estimate costs
  bool ComplementScans = true;     // a condition over more than half the keys may scan its complement
  bool AfterOtherFilters = false;  // tested only on records the filters before it admit
  bool OwnsExpression = true;      // a given tree goes back to the node pool with the filter
};

class TCursorView {
 public:
  TCursorView(const TCursorContext& Context, TCursorSync& Sync, TCursorIndex& Index, TCursorText& Text,
              TCursorEval& Eval)
      : Context_(Context), Sync_(Sync), Index_(Index), Text_(Text), Eval_(Eval) {}
  ~TCursorView();
  TCursorView(const TCursorView&) = delete;
  TCursorView& operator=(const TCursorView&) = delete;

  // ---- what the position reads (inline: the walks ask per record)
  bool Restricted() const { return Restricted_; }
  bool NeedsRebuild() const { return NeedsRebuild_; }
  // The records shown while restricted (null before the first build).
  const TRecordsBitmap* Bitmap() const { return ViewBitmap_.get(); }
  // Record is shown: always when unrestricted.
  bool Contains(int32_t Record) const { return !Restricted_ || (ViewBitmap_ && ViewBitmap_->Contains(Record)); }
  int32_t VisibleCount() const { return VisibleCount_; }
  // A restricted, current view that shows nothing.
  bool IsEmpty() const { return Restricted_ && !NeedsRebuild_ && VisibleCount_ == 0; }
  int64_t Stamp() const { return Stamp_; }
  const TCursorRange& Range() const { return Range_; }
  size_t FilterCount() const { return Filters_.size(); }
  // The analysis result of Filter's whole expression: olNone, olPartial or
  // olComplete (every record decided by index scans); 10050 for an unknown handle.
  uint8_t OptimizeLevel(const TFilter* Filter) const;
  int32_t PhysicalRecordCount() const;
  int32_t TableRecordCount() const;  // records that are not deleted

  // ---- filters
  // At most 64 filters (9482); an unknown handle raises 10050; parse and type
  // errors raise 10051. A new filter is inactive.
  TFilter* AddFilter(const std::string& Text, const TFilterArgs& Args);
  // A ready tree (already type-checked) is used as given.
  TFilter* AddFilter(TExpToken* Tree, const TFilterArgs& Args);
  // The callback gets the cursor (the context's owner) with each record.
  TFilter* AddCallbackFilter(void* DataSet, TFilterCallback Callback);
  // Null: every filter. Activate builds the filter's bitmap and the view.
  void Activate(TFilter* Filter);
  void Deactivate(TFilter* Filter);
  void Remove(TFilter* Filter);
  // True when the filter was active and the view was built again.
  bool ReplaceExpression(TFilter* Filter, TExpToken* Tree);

  // ---- keeping the view current
  // After the set of active filters changed: the view combined anew (or
  // emptied when nothing restricts it any more).
  void FilterSetChanged();
  // Builds every active filter's bitmap and the view again (when restricted).
  void Rebuild();
  // The view from the filters' bitmaps as they are.
  void Combine();
  // Makes the view current before a walk (record-number order is always
  // restricted).
  void Prepare();
  void RecordChanged(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void RecordDeleted(int32_t RecordNumber);
  // The order changed: a restricted view is rebuilt before its next use.
  void MarkForRebuild() {
    if (Restricted_) NeedsRebuild_ = true;
  }
  // The order changed without a rebuild (the stamp only).
  void Touch() { ++Stamp_; }
  // Another session changed the table.
  void TableChanged() {
    ++Stamp_;
    MarkForRebuild();
  }
  // After another order was selected: a view restricted by record-number
  // order alone no longer is. True when the view changed.
  bool SelectionChanged();
  // Keys of Length bytes over the current index.
  void SetRange(const uint8_t* StartKey, const uint8_t* EndKey, size_t Length);
  // Drops the range; RebuildAfter: a restricted view is built again.
  void ClearRange(bool RebuildAfter);
  // The cursor closed: active filters stay, their view is built on the next
  // open.
  void Close();

 private:
  struct TFilterDeleter {
    void operator()(TFilter* F) const;
  };
  struct TBitmapDeleter {
    void operator()(TRecordsBitmap* B) const;
  };
  using TBitmapPtr = std::unique_ptr<TRecordsBitmap, TBitmapDeleter>;

  size_t FilterPosition(const TFilter* Filter) const;  // 10050 when not in the list
  bool HasActiveFilter() const;
  // Record's key of the current index lies in the range (always without one).
  bool KeyInRange(const uint8_t* Record) const;
  void EnsureBitmaps();
  void Build(TFilter* Only);

  const TCursorContext& Context_;
  TCursorSync& Sync_;
  TCursorIndex& Index_;
  TCursorText& Text_;
  TCursorEval& Eval_;
  std::vector<std::unique_ptr<TFilter, TFilterDeleter>> Filters_;  // expression filters before callback filters
  bool Restricted_ = false;  // an active filter, or record-number order: the bitmaps are kept
  TBitmapPtr ViewBitmap_;    // the records the cursor shows
  TBitmapPtr RangeBitmap_;   // records whose key lies in the active range
  TBitmapPtr ExistingBitmap_;
  int32_t VisibleCount_ = 0;
  bool Building_ = false;
  bool NeedsRebuild_ = false;
  int64_t Stamp_ = 0;
  TCursorRange Range_;  // set by SetRange, cleared by ClearRange
};

}  // namespace vdb
