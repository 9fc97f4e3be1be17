// Database directories: the paths that create, open, close and free table objects.
//
// Until the table object's files and transactions are built these keep the
// directory's bookkeeping only: no table object is made, so Tables stays empty.
#include "engine/base/engine_error.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_table.h"

namespace vdb {

int32_t TDataDirectory::CreateTable(const std::string&, bool, bool, const TTableStructure&,
                                    TDataTable*& Table) {
  Table = nullptr;
  return -kErrOsError;
}

int32_t TDataDirectory::OpenTable(const std::string&, bool, bool, bool, TDataTable*& Table) {
  Table = nullptr;
  return -kErrOsError;
}

int32_t TDataDirectory::CloseTable(TDataTable* Table) {
  for (TDataTable* t : Tables)
    if (t == Table) return 0;
  return -kErrFileNotFound;
}

void TDataDirectory::StartTransaction() { InTransaction = true; }

void TDataDirectory::Commit() { InTransaction = false; }

void TDataDirectory::Rollback() { InTransaction = false; }

void TDataDirectory::FreeTable(TDataTable*) {}

void TDataDirectory::FreeAllTables() { Tables.clear(); }

int32_t TDataDirectory::DeleteListedTable(TDataTable*) { return -kErrAccessDenied; }

int32_t TDataDirectory::RenameListedTable(TDataTable*, const std::string&, bool) {
  return -kErrAccessDenied;
}

}  // namespace vdb
