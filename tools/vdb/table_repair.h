// `vdb repair`: makes a damaged table whole again from its records.
//
// The records are the truth. Repair reads every record slot in record order
// (never through an index), checks every memo chain of every live record
// against the blob file, and reports what it cannot keep: records past the
// end of the data file, memos whose chains are broken (they become empty).
// Then, unless it is a dry run, it writes the table anew through the copy
// path of restructure with the same structure: every index, the active
// record count and both free chains are made from the records, and the
// damaged files stay beside the new ones as the table's backups (.DBK, .IBK,
// .BBK). An index file that cannot be opened at all is set aside as
// TABLE.IDX.damaged and made anew; its index definitions and text-index
// parameters are then lost, and the report says so. A journal left behind by
// a killed commit is rolled back by the first open, before anything is read.
// Repair's own edits of the data file (emptying broken memos, cutting the
// record count to the slots there are) touch only bytes that cannot be read
// anyway, so a repair stopped part way leaves a table no worse than before,
// and the rewrite itself is restructure's journaled swap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdb::tool {

struct TRepairReport {
  std::vector<std::string> Findings;  // what was wrong, one line each
  std::vector<std::string> Lost;      // what was not kept, one line each
  int64_t RecordsKept = 0;
  int64_t MemosLost = 0;
  bool Written = false;
};

// REQUIRES: no other process has the table open.
TRepairReport RepairTable(const std::string& Dir, const std::string& Table, bool DryRun);

}  // namespace vdb::tool
