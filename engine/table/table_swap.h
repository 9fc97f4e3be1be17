// The swap of a restructured disk table's files: the new copy takes the old one's place so that a
// failure or a kill at any point leaves the old table or the new one, never neither.
//
// Names, for table N in folder P (the extensions as for every table):
//   N$new.DAT/.IDX/.BLB   the new copy, built beside the table (with its .JNL while written)
//   N$old.DAT/.IDX/.BLB   the old files, renamed aside; an empty N$old.BLB stands for "the old
//                         table had no blob file"
// Steps (SwapTableFiles), each a rename of a closed file:
//   1. N.IDX, N.BLB and last N.DAT are renamed to N$old.*
//   2. N$new.IDX, N$new.BLB and last N$new.DAT are renamed to N.*; the last rename is the
//      commit point
//   3. N$old.IDX, N$old.BLB and last N$old.DAT are deleted, or renamed to the backups N.IBK,
//      N.BBK, N.DBK
// State on disk, read by SettleLeftSwap:
//   N$old.DAT present, N$new.DAT absent: committed (after step 2): the N$old files go.
//   otherwise: not committed: each N$old file that exists goes back to its N name (a file of the
//   new copy standing there is deleted first), then the N$new files go.
// The process that swaps holds exclusive share locks on the old and the new data file throughout;
// an opener that cannot take them leaves the files alone (somebody is at work on them).
#pragma once

#include <string>

namespace vdb {

class TDataDirectory;

// The name of the new copy for table Name.
std::string SwapWorkTableName(const std::string& Name);
// Renames the new copy (built under SwapWorkTableName, closed) into the place of the table Name
// (closed). On a failure before the commit point the old table is put back and the error raised
// (EVDBEngineError, naming the table); after it, what remains of the old files is left for
// SettleLeftSwap.
void SwapTableFiles(TDataDirectory& Home, const std::string& Name, bool KeepBackups);
// Finishes or undoes a swap that a failure or a kill interrupted, and removes a new copy left
// behind. Cheap when there is nothing to do. Raises when a file cannot be renamed or deleted.
void SettleLeftSwap(TDataDirectory& Home, const std::string& Name);

}  // namespace vdb
