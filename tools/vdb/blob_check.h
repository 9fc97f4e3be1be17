// The check of `vdb verify` over a table's blob file: every memo chain of
// every live record and the free chain, read straight from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vdb {
class TDataCursor;
}

namespace vdb::tool {

// At most this many findings are listed; the rest are counted.
constexpr size_t kMaxBlobFindings = 20;

// Walks the blob file of the table: the header (version, free chain head and
// block count against the file's size), each live record's chain of each blob
// field (block numbers, back links, stamps, used bytes against the value's
// size, no block in two chains) and the free chain (in range, no loop, no
// block that a value uses). Blocks that are in no chain are a finding too.
// Images[r] is record r's image as stored (Images[0] unused). Returns one
// line per finding, empty when the blob file is sound or the table has none.
// REQUIRES: Cursor is open exclusively and no block of it is modified.
std::vector<std::string> CheckBlobFile(TDataCursor& Cursor, const std::vector<std::vector<uint8_t>>& Images);

// The same walk, with the values whose chains are unsound: what a repair
// cannot keep.
struct TBlobCheck {
  std::vector<std::string> Findings;
  struct TValue {
    int32_t Record;
    int FieldNumber;
  };
  std::vector<TValue> Broken;  // every one, in record order
};
TBlobCheck CheckBlobValues(TDataCursor& Cursor, const std::vector<std::vector<uint8_t>>& Images);

}  // namespace vdb::tool
