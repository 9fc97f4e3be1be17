// The cursor's write side: the options of its writes (append, modify, delete)
// and of the write policy after a change.
#pragma once

#include <cstdint>

namespace vdb {

// What a write does to the cursor's view and position once the change is in:
// Resync updates the filters' bitmaps for the record (RecordChanged or
// RecordDeleted) and re-positions the cursor on it; None leaves both alone
// (bulk copies that walk no view).
enum class TViewUpdate : uint8_t { None, Resync };

// Whether a post of a pessimistic edit ends the edit's hold on the record
// (its lock and the table's EditedRecords mark) or keeps it for further posts.
enum class TEditHold : uint8_t { Release, Keep };

// The headers a change made dirty, for the write policy after it.
struct TChangedHeaders {
  bool Data = false;
  bool Index = false;
  bool Blob = false;
};

}  // namespace vdb
