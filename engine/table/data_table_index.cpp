// TDataTable, its index file: creating it with the table's definitions,
// opening it (a missing file is made again empty and the record-slot index
// rebuilt from the records), and the flush, change-detection and lock steps of
// the table's protocol applied to it.
#include <memory>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_table.h"

namespace vdb {

namespace {

// Key fields are numbered by position, so entry 0 becomes field 1 whatever its own FieldNumber
// says; the list must therefore be in field order.
std::vector<TKeyField> KeyFieldsOf(const std::vector<TFieldDescriptor>& Fields) {
  std::vector<TKeyField> Keys;
  for (size_t i = 0; i < Fields.size(); ++i) {
    const TFieldDescriptor& F = Fields[i];
    Keys.push_back(TKeyField{uint16_t(i + 1), F.DataType, F.SubType, F.StorageSize, F.RecordOffset});
  }
  return Keys;
}

}  // namespace

// A fresh handler for the table's index file, named and flagged like the others.
static std::unique_ptr<TIndexFile> NewIndexHandler(TDataTable& T) {
  // The flags and names are copied as they stand now, so the table must have them set before a
  // handler is made.
  auto F = std::make_unique<TIndexFile>(&T);
  F->FileName = T.Directory->TableFileName(T.TableName, ".IDX");
  F->InMemory = T.InMemory;
  F->Exclusive = T.Exclusive;
  F->ReadOnly = T.ReadOnly;
  F->Temporary = T.Temporary;
  F->TableName = T.TableName;
  F->DatabaseName = T.DatabaseName;
  F->SetIndexCacheBytes(T.IndexCacheBytes);
  // Both callbacks hold a reference to the table, so the handler must not outlive it.
  // InTransaction is asked for at each call because it changes while the file is open.
  F->InTransaction = [&T] { return T.InTransaction; };
  F->OnWritten = [&T] { T.ChangedWhileOpen = true; };
  return F;
}

// The file has to exist before definitions are added to it, and the primary is set before the
// secondaries.
void TDataTable::IndexCreate(const TTableStructure& Structure) {
  IndexFile = NewIndexHandler(*this);
  IndexFile->CreateIndexFile();
  const std::vector<TKeyField> Keys = KeyFieldsOf(Structure.Fields);
  if (Structure.Indexes) {
    IndexFile->SetPrimaryIndex(Structure.Indexes[0], Keys);
    // The bound is inclusive because element 0 is the primary: with SecondaryCount 2 the loop adds
    // elements 1 and 2, so the array must hold three definitions.
    for (int i = 1; i <= Structure.SecondaryCount; ++i) IndexFile->AddIndexSlot(Structure.Indexes[i], Keys);
  } else {
    IndexFile->SetPrimaryIndex(TIndexDefinition(), Keys);  // no fields: no primary index
  }
  if (Structure.TextIndex) IndexFile->SetTextIndexFields(*Structure.TextIndex);
  // The journal gets a plain pointer; IndexClose takes it back before the handler is destroyed.
  Journal.SetIndexHandler(IndexFile.get());
}

void TDataTable::IndexOpen() {
  IndexFile = NewIndexHandler(*this);
  try {
    IndexFile->OpenIndexFile();
  } catch (const EVDBEngineError& E) {
    // Just the missing file is recovered from; every other error, such as a damaged header, goes
    // on to the caller.
    if (E.Code != kErrFileNotFound) throw;
    // A missing index file is made again: empty, without primary or secondary
    // indexes; the record-slot index is rebuilt when the first cursor opens.
    IndexFile = NewIndexHandler(*this);
    // The new file is written with a forced header, closed and opened again through a fresh
    // handler, so it passes through the same open path as an index file that was there before.
    IndexFile->CreateIndexFile();
    IndexFile->SetNoPrimaryIndex(true);
    IndexFile->WriteIndexHeader(true);
    IndexFile->CloseIndexFile();
    IndexFile = NewIndexHandler(*this);
    IndexFile->OpenIndexFile();
    IndexRebuildNeeded = true;
  }
  Journal.SetIndexHandler(IndexFile.get());
  // The table is read-only when any of its files opened read-only.
  ReadOnly = ReadOnly || IndexFile->ReadOnly;
  // The flags are only ever raised here. ReadOnlyOnDisk also decides SkipsLocks, so a read-only
  // index file turns off locking for the whole table.
  ReadOnlyOnDisk = ReadOnlyOnDisk || IndexFile->ReadOnlyOnDisk;
}

// The journal must let go of the handler first, since the reset destroys it.
void TDataTable::IndexClose() {
  Journal.SetIndexHandler(nullptr);
  if (IndexFile) IndexFile->CloseIndexFile();
  IndexFile.reset();
}

// Checks the header against the descriptors of the data file, which must be loaded by then.
void TDataTable::IndexVerify() {
  if (IndexFile) IndexFile->VerifyIndexHeader(KeyFieldsOf(DataFile->Descriptors.List()));
}

// Works through a handler of its own, so the table need not have its index open.
void TDataTable::IndexDelete() {
  std::unique_ptr<TIndexFile> F = NewIndexHandler(*this);
  if (!F->FileExists()) Raise(kErrFileNotFound);
  F->DeleteFile();
}

// Uses the open handler when there is one, otherwise a temporary one that Own keeps alive to the
// end. A missing file is passed over silently, unlike in IndexDelete.
void TDataTable::IndexRename(const std::string& NewFileName) {
  std::unique_ptr<TIndexFile> Own;
  TFileHandler* F = IndexFile.get();
  if (!F) {
    Own = NewIndexHandler(*this);
    F = Own.get();
  }
  if (!F->FileExists()) return;
  if (!InMemory) {
    TFileHandler Old(nullptr);
    Old.FileName = NewFileName;
    Old.InMemory = false;
    // An earlier backup of that name makes way for the new one; an existing target with another
    // extension is not deleted here. The length test keeps size() - 4 from wrapping below zero.
    if (Old.FileExists() && NewFileName.size() > 4 &&
        (NewFileName.substr(NewFileName.size() - 4) == ".IBK" || NewFileName.substr(NewFileName.size() - 4) == ".ibk"))
      Old.DeleteFile();
  }
  F->RenameFile(NewFileName);
}

void TDataTable::IndexEmpty() {
  if (IndexFile) IndexFile->EmptyIndexFile();
}

// True means the cached pages are already gone, so the caller must not keep using pages it held
// before.
bool TDataTable::IndexHeaderChanged() {
  if (!IndexFile) return false;
  if (!IndexFile->IndexHeaderChanged()) return false;
  IndexFile->DropPages(false);
  return true;
}

void TDataTable::IndexDropPages() {
  if (IndexFile) IndexFile->DropPages(false);
}

// Pages go out before the header that describes them. The header call stands left of the ||, so it
// runs even when pages were written.
bool TDataTable::IndexFlush(TIndexFlushArgs Args) {
  if (!IndexFile) return false;
  bool Wrote = IndexFile->FlushPages(false);
  Wrote = IndexFile->WriteIndexHeader(Args.ForceHeader) || Wrote;
  if (Args.ReleaseCaches) IndexFile->TrimPageCache();
  return Wrote;
}

void TDataTable::IndexFlushSystem() {
  if (IndexFile) IndexFile->FlushFile();
}

void TDataTable::IndexMarkHeaderChanged() {
  if (IndexFile) IndexFile->MarkIndexHeaderChanged();
}

void TDataTable::IndexRereadHeader() {
  if (!IndexFile) return;
  IndexFile->DropPages(false);
  IndexFile->ReadIndexHeader();
}

int32_t TDataTable::IndexChangeCount() const { return IndexFile ? IndexFile->ChangeCount() : 0; }

// Without an index file the answer is true, as no header says otherwise.
bool TDataTable::IndexHasPrimary() const { return !IndexFile || !IndexFile->NoPrimaryIndex(); }

// With no index file the lock steps report success, so the table's brackets work on the other
// files alone.
bool TDataTable::IndexWriteLock() { return !IndexFile || LockWriteRange(*IndexFile); }
bool TDataTable::IndexWriteUnlock() { return !IndexFile || UnlockWriteRange(*IndexFile); }
// Slot numbers start at 1, so 0 means no slot is held, and IndexReadUnlock has nothing to give
// back for it.
bool TDataTable::IndexReadLock(uint16_t& Slot) {
  Slot = 0;
  return !IndexFile || LockReadSlot(*IndexFile, Slot);
}
bool TDataTable::IndexReadUnlock(uint16_t Slot) { return !IndexFile || Slot == 0 || UnlockReadSlot(*IndexFile, Slot); }

}  // namespace vdb
