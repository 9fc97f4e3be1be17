// Database directories: the paths that create, open, close and free table
// objects, and the directory's transactions over its tables.
//
// A table object lives in Tables from its first create or open until the last
// cursor closes it outside a transaction. A create or open that fails leaves no
// new object in Tables.
#include <algorithm>

#include "engine/base/engine_error.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_table.h"

namespace vdb {

int32_t TDataDirectory::CreateTable(const std::string& Name, bool InMemory, bool Temporary,
                                    const TTableStructure& Structure, TDataTable*& Table) {
  Table = nullptr;
  TDataTable* t = FindTable(Name, InMemory);
  if (t && (t->IsOpen || t->InTransaction)) return -kErrAccessDenied;
  std::unique_ptr<TDataTable> fresh;
  if (!t) {
    fresh = std::make_unique<TDataTable>(this);
    t = fresh.get();
    t->TableName = Name;
  }
  t->Exclusive = true;
  t->ReadOnly = false;
  t->ReadOnlyOnDisk = false;
  t->InMemory = InMemory;
  t->Temporary = Temporary;
  t->CreateFiles(Structure);  // raises; a fresh object then goes with `fresh`
  if (fresh) Tables.push_back(fresh.release());
  Table = t;
  return 0;
}

int32_t TDataDirectory::OpenTable(const std::string& Name, bool InMemory, bool Temporary, bool Exclusive,
                                  TDataTable*& Table) {
  Table = nullptr;
  TDataTable* t = FindTable(Name, InMemory);
  if (t && (t->IsOpen || t->InTransaction)) {
    bool heldOnlyByTransaction = t->OpenCount == 0;
    if ((t->Exclusive || Exclusive) && !heldOnlyByTransaction) return -kErrAccessDenied;
    t->OpenTableFiles();
    Table = t;
    return 0;
  }
  std::unique_ptr<TDataTable> fresh;
  if (!t) {
    fresh = std::make_unique<TDataTable>(this);
    t = fresh.get();
    t->TableName = Name;
  }
  t->Exclusive = Exclusive;
  t->ReadOnly = false;
  t->ReadOnlyOnDisk = false;
  t->InMemory = InMemory;
  t->Temporary = Temporary;
  t->OpenTableFiles();
  if (InTransaction) {
    try {
      t->StartTransaction();
    } catch (...) {
      t->CloseTableFiles(false);
      throw;
    }
  }
  if (fresh) Tables.push_back(fresh.release());
  Table = t;
  return 0;
}

int32_t TDataDirectory::CloseTable(TDataTable* Table) {
  if (std::find(Tables.begin(), Tables.end(), Table) == Tables.end()) return -kErrFileNotFound;
  std::exception_ptr failure;
  try {
    Table->CloseTableFiles(false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (Table->OpenCount == 0 && !Table->InTransaction) FreeTable(Table);
  if (failure) std::rethrow_exception(failure);
  return 0;
}

void TDataDirectory::StartTransaction() {
  try {
    for (TDataTable* t : Tables) t->StartTransaction();
  } catch (...) {
    for (TDataTable* t : Tables) {
      try {
        t->Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  InTransaction = true;
}

namespace {

// Runs Step on every table from last to first; the first error passes on after
// all tables had their turn.
template <class Step>
void ForEachFromLast(std::vector<TDataTable*>& Tables, Step step) {
  std::exception_ptr failure;
  for (size_t i = Tables.size(); i-- > 0;) {
    try {
      step(Tables[i]);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void TDataDirectory::Commit() {
  InTransaction = false;
  std::exception_ptr failure;
  try {
    ForEachFromLast(Tables, [](TDataTable* t) { t->Commit(); });
  } catch (...) {
    failure = std::current_exception();
  }
  // Tables that only the transaction kept open are closed now.
  std::vector<TDataTable*> idle;
  for (TDataTable* t : Tables)
    if (t->OpenCount == 0) idle.push_back(t);
  for (TDataTable* t : idle) {
    try {
      t->CloseTableFiles(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    FreeTable(t);
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::Rollback() {
  InTransaction = false;
  std::exception_ptr failure;
  try {
    ForEachFromLast(Tables, [](TDataTable* t) { t->Rollback(); });
  } catch (...) {
    failure = std::current_exception();
  }
  std::vector<TDataTable*> idle;
  for (TDataTable* t : Tables)
    if (t->OpenCount == 0) idle.push_back(t);
  for (TDataTable* t : idle) {
    try {
      t->CloseTableFiles(false);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    FreeTable(t);
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::FreeTable(TDataTable* Table) {
  auto it = std::find(Tables.begin(), Tables.end(), Table);
  if (it == Tables.end()) return;
  Tables.erase(it);
  delete Table;
}

void TDataDirectory::FreeAllTables() {
  if (InTransaction) {
    try {
      Rollback();
    } catch (...) {
    }
  }
  std::vector<TDataTable*> tables;
  tables.swap(Tables);
  for (TDataTable* t : tables) delete t;  // closes its files
}

int32_t TDataDirectory::DeleteListedTable(TDataTable* Table) {
  try {
    Table->DeleteFiles();
  } catch (const EVDBEngineError& e) {
    return -int32_t(e.Code);
  }
  FreeTable(Table);
  return 0;
}

int32_t TDataDirectory::RenameListedTable(TDataTable* Table, const std::string& NewName, bool ToBackup) {
  try {
    Table->RenameFiles(NewName, ToBackup);
  } catch (const EVDBEngineError& e) {
    return -int32_t(e.Code);
  }
  FreeTable(Table);  // the object stood for the old name
  return 0;
}

}  // namespace vdb
