// The table's calls into its index file. Without an index file (IndexFile
// null) each does nothing, so that the table's other files work on their own.
#include "engine/table/data_table.h"

namespace vdb {

void TDataTable::IndexCreate(const TTableStructure&) {}
void TDataTable::IndexOpen() {}
void TDataTable::IndexClose() {}
void TDataTable::IndexVerify() {}
void TDataTable::IndexDelete() {}
void TDataTable::IndexRename(const std::string&) {}
void TDataTable::IndexEmpty() {}
bool TDataTable::IndexHeaderChanged() { return false; }
void TDataTable::IndexDropPages() {}
bool TDataTable::IndexFlush(bool, bool) { return false; }
void TDataTable::IndexFlushSystem() {}
void TDataTable::IndexMarkHeaderChanged() {}
void TDataTable::IndexRereadHeader() {}
int32_t TDataTable::IndexChangeCount() const { return 0; }
bool TDataTable::IndexHasPrimary() const { return true; }
bool TDataTable::IndexWriteLock() { return true; }
bool TDataTable::IndexWriteUnlock() { return true; }
bool TDataTable::IndexReadLock(uint16_t& Slot) {
  Slot = 0;
  return true;
}
bool TDataTable::IndexReadUnlock(uint16_t) { return true; }

}  // namespace vdb
