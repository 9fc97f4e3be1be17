// TCursorLink: what the data, blob and index files ask of the cursor on whose
// behalf they read. Lets the storage floor call back into the cursor (which
// lives above it) without including it.
#pragma once

namespace vdb {

class TCursorLink {
 public:
  // Asked before a record, block or page must be read from the file (a cache
  // miss): runs the cursor's read-bracket change check. True means another
  // session changed the table; the caches were dropped and the cursor
  // repositioned. A page read then throws EStartAgain; a record or block read
  // returns nothing, and its caller starts its operation again.
  virtual bool ChangedBeforeFileRead() = 0;

 protected:
  ~TCursorLink() = default;
};

}  // namespace vdb
