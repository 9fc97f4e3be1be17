// TCursorEval: filter expressions against a cursor's records: parsing and
// type-checking a filter text over the table's fields, and evaluating a tree
// against a record image (column values read from the image, memos read
// whole through the cursor's blob buffers or straight from the blob file).
//
// Keeps one record copy and one memo buffer between calls, so that a scan
// over many records does not allocate per record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdb {

class TCursorBlobs;
class TCursorContext;
class TCursorText;
class TExpToken;

class TCursorEval {
 public:
  TCursorEval(const TCursorContext& Context, TCursorBlobs& Blobs, TCursorText& Text)
      : Context_(Context), Blobs_(Blobs), Text_(Text) {}
  TCursorEval(const TCursorEval&) = delete;
  TCursorEval& operator=(const TCursorEval&) = delete;

  // Parses and type-checks a filter text (10051); the caller owns the tree.
  TExpToken* Parse(const std::string& Text) const;
  // Evaluates N against Record (null: an expression of constants only); the
  // caller gives the result back to the node pool.
  TExpToken* Evaluate(const TExpToken* N, const uint8_t* Record);
  // A boolean expression tested against Record.
  bool Test(const TExpToken* N, const uint8_t* Record);

 private:
  friend class TCursorExpressionContext;
  const TCursorContext& Context_;
  TCursorBlobs& Blobs_;
  TCursorText& Text_;
  std::vector<uint8_t> RecordCopy_;  // the record copy of memo reads
  std::string MemoText_;             // the memo text a fetch hands out
};

}  // namespace vdb
