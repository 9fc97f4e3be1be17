// TDataTable: the table's files, their opening and closing, the lock protocol
// between sessions, change detection, flushing and transactions. The protocol
// and its invariants are in data_table.h.
#include "engine/table/data_table.h"

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/index/index_file.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/table_swap.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vdb {

// The blob file object is made for every table; without blob fields it just stays closed.
TDataTable::TDataTable(TDataDirectory* Directory)
    : Directory(Directory),
      DataFile(std::make_unique<TDataFile>(this, this)),
      BlobFile(std::make_unique<TBlobFile>(this, this)) {}

TDataTable::~TDataTable() {
  try {
    if (IsOpen) {
      // A count of 1 and no transaction make CloseTableFiles run to its end; with three cursors
      // left it would otherwise only count down to 2 and return.
      OpenCount = 1;
      InTransaction = false;
      CloseTableFiles(false);
    }
  } catch (...) {
    // A destructor cannot report; the files are closed below regardless.
  }
  ReleaseAllLocks();
  if (DataFile) DataFile->Close();
  if (BlobFile) BlobFile->Close();
}

TDataSession& TDataTable::Session() const { return *Directory->Session; }

void TDataTable::PrepareHandlers() {
  if (Directory) {
    DatabaseName = Directory->DisplayName();
    if (Directory->Session) {
      const TDataSession& s = *Directory->Session;
      RecordCacheBytes = s.RecordCacheBytes;
      RecordCacheCount = s.RecordCacheCount;
      IndexCacheBytes = s.IndexCacheBytes;
      BlobCacheBytes = s.BlobCacheBytes;
      BlobCacheCount = s.BlobCacheCount;
      ForceBufferFlush = s.ForceBufferFlush;
      StrictChangeDetection = s.StrictChangeDetection;
      LockRetryCount = s.LockRetryCount;
      LockWaitTime = s.LockWaitTime;
      DurableCommits = s.DurableCommits;
    }
  }
  ShedCleanRecords = InMemory;
  auto prepare = [&](TFileHandler& h, const char* Extension) {
    h.FileName = Directory->TableFileName(TableName, Extension);
    h.InMemory = InMemory;
    h.Exclusive = Exclusive;
    h.ReadOnly = ReadOnly;
    h.Temporary = Temporary;
  };
  prepare(*DataFile, ".DAT");
  prepare(*BlobFile, ".BLB");
  // Disk tables that can be written commit through the journal; in-memory and temporary tables need none.
  // (A read-only opener still rolls back a journal left behind: the name is what it needs.)
  if (!InMemory && !Temporary && Directory && (!Directory->Session || Directory->Session->JournalCommits)) {
    Journal.Attach(Directory->TableFileName(TableName, ".JNL"), DataFile.get(), IndexFile.get(), BlobFile.get());
    Journal.Durable = DurableCommits;
  } else {
    Journal.Detach();
  }
}

bool TDataTable::JournalLeftBehind() const {
  return Journal.Attached() && !Journal.Active() && TTableJournal::FileLeftBehind(Journal.FileName());
}

void TDataTable::RollBackLeftJournal() {
  TFileHandler* files[TTableJournal::kFileCount] = {DataFile.get(), IndexFile.get(),
                                                    HasBlobFile() ? BlobFile.get() : nullptr};
  if (int32_t r = TTableJournal::RollBackFile(Journal.FileName(), files)) Raise(-r);
  DiscardBuffers(true, true);
}

void TDataTable::RollBackLeftJournalAtOpen() {
  // Plain handlers: the table's own would read their headers, which may be half written.
  TFileHandler data(this), index(this), blob(this);
  auto prepare = [&](TFileHandler& h, const char* Extension) {
    h.FileName = Directory->TableFileName(TableName, Extension);
    h.InMemory = false;
    h.Exclusive = Exclusive;
  };
  prepare(data, ".DAT");
  prepare(index, ".IDX");
  prepare(blob, ".BLB");
  data.Open();
  if (index.FileExists()) index.Open();
  if (blob.FileExists()) blob.Open();
  // Shared opens take the write locks, so that no other session reads or writes meanwhile.
  const int64_t kDataLock = 4294967295LL, kRange = 4294901759LL, kRangeLength = 65536;
  struct TLocked {
    TFileHandler& H;
    int64_t Offset, Length;
    bool Held = false;
    ~TLocked() {
      if (Held) H.UnlockRegion(Offset, Length);
    }
  } locks[] = {{data, kDataLock, 1}, {index, kRange, kRangeLength}, {blob, kRange, kRangeLength}};
  if (!Exclusive)
    for (TLocked& l : locks) {
      if (!l.H.IsOpen) continue;
      for (int tries = 0; !(l.Held = l.H.LockRegion(l.Offset, l.Length)); ++tries) {
        if (tries >= 32767) Raise(kErrLockFailure);
        platform::SleepMs(3);
      }
    }
  if (!TTableJournal::FileLeftBehind(Journal.FileName())) return;  // its writer finished meanwhile
  TFileHandler* files[TTableJournal::kFileCount] = {&data, index.IsOpen ? &index : nullptr,
                                                    blob.IsOpen ? &blob : nullptr};
  if (int32_t r = TTableJournal::RollBackFile(Journal.FileName(), files)) Raise(-r);
}

bool TDataTable::RecoverAfterFailure() {
  if (!Journal.Failed()) return false;
  DataFile->DropRecords();
  IndexDropPages();
  if (HasBlobFile()) BlobFile->DropBlocks();
  if (!Journal.Recovered()) Raise(kErrWrite);
  DiscardBuffers(true, true);
  return true;
}

void TDataTable::CreateFiles(const TTableStructure& Structure) {
  PrepareHandlers();
  ChangedWhileOpen = false;
  // A journal of a table that stood under this name before would be rolled back onto the new one.
  if (JournalLeftBehind() && !platform::DeleteFile(Journal.FileName())) Raise(kErrAccessDenied);
  bool dataMade = false, indexMade = false, blobMade = false;
  try {
    DataFile->CreateDataFile(Structure.LocaleLanguage, Structure.LocaleSort, Structure.Fields, Structure.BlobBlockSize,
                             Structure.Description, Structure.Encrypted, Structure.TableVersionMajor,
                             Structure.TableVersionMinor);
    dataMade = true;
    indexMade = true;  // the seam removes a partly made index file with the others
    IndexCreate(Structure);
    if (DataFile->Header.BlobFieldCount > 0) {
      BlobFile->SetBlockSize(DataFile->Header.EffectiveBlobBlockSize());
      BlobFile->CreateFile();
      blobMade = true;
    }
    DataFile->ReuseFreeSlots = IndexHasPrimary();
  } catch (...) {
    // No half-made table: close what was opened and remove what was created.
    try {
      if (blobMade) {
        BlobFile->Close();
        BlobFile->DeleteFile();
      }
      if (indexMade) {
        IndexClose();
        IndexDelete();
      }
    } catch (...) {
    }
    try {
      if (dataMade) {
        DataFile->Close();
        DataFile->DeleteFile();
      }
    } catch (...) {
    }
    BlobFile->Close();
    DataFile->Close();
    throw;
  }
  IsOpen = true;
  OpenCount = 1;
}

void TDataTable::OpenTableFiles() {
  if (!IsOpen) {
    PrepareHandlers();
    ChangedWhileOpen = false;
    IndexRebuildNeeded = false;
    if (!InMemory && !Temporary && Directory) SettleLeftSwap(*Directory, TableName);
    if (JournalLeftBehind()) RollBackLeftJournalAtOpen();
    DataFile->Open();
    try {
      IndexOpen();
      if (DataFile->Header.BlobFieldCount > 0) {
        BlobFile->SetBlockSize(DataFile->Header.EffectiveBlobBlockSize());
        BlobFile->Open();
      }
      bool blob = BlobFile->IsOpen;
      ReadOnly = ReadOnly || DataFile->ReadOnly || (blob && BlobFile->ReadOnly);
      ReadOnlyOnDisk = DataFile->ReadOnlyOnDisk || (blob && BlobFile->ReadOnlyOnDisk);
      DataFile->ReuseFreeSlots = IndexHasPrimary();
    } catch (...) {
      try {
        IndexClose();
      } catch (...) {
      }
      BlobFile->Close();
      DataFile->Close();
      throw;
    }
    IsOpen = true;
  }
  OpenCount++;
}

void TDataTable::CloseTableFiles(bool DiscardTemporary) {
  if (OpenCount > 0) OpenCount--;
  if (OpenCount > 0 || InTransaction || !IsOpen) return;
  std::exception_ptr failure;
  try {
    if (Journal.Failed()) {
      RecoverAfterFailure();
    } else if (Exclusive && !ReadOnly) {
      if (Temporary && DiscardTemporary)
        DiscardBuffers(false, false);
      else
        FlushBuffers();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  ReleaseAllLocks();
  try {
    IndexClose();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  BlobFile->Close();
  DataFile->Close();
  IsOpen = false;
  IndexRebuildNeeded = false;
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::DeleteFiles() {
  PrepareHandlers();
  // Nothing of the table may outlive it: the work files of a swap (settled first, so that the files
  // deleted below are the table's), a journal it left.
  if (!InMemory && Directory) SettleLeftSwap(*Directory, TableName);
  DataFile->DeleteFile();
  IndexDelete();
  if (BlobFile->FileExists()) BlobFile->DeleteFile();
  if (JournalLeftBehind()) platform::DeleteFile(Journal.FileName());
}

void TDataTable::RenameFiles(const std::string& NewName, bool ToBackup) {
  PrepareHandlers();
  // The files move as a whole table: a commit left unfinished is rolled back first.
  if (!InMemory && Directory) SettleLeftSwap(*Directory, TableName);
  if (JournalLeftBehind()) RollBackLeftJournalAtOpen();
  std::string base = NewName;
  if (!(NewName.empty() || NewName.find(':') != std::string::npos || NewName.find('\\') != std::string::npos ||
        NewName.find('/') != std::string::npos || InMemory))
    base = Directory->Path + NewName;
  auto target = [&](const char* Extension, const char* Backup) {
    std::string name = base;
    if (name.size() >= 4 && SameNameIgnoringCase(name.substr(name.size() - 4), ".DAT")) name.resize(name.size() - 4);
    return name + (ToBackup ? Backup : Extension);
  };
  auto rename = [&](TFileHandler& File, const std::string& To) {
    if (!File.FileExists()) return;
    if (ToBackup && !InMemory) {
      TFileHandler old(nullptr);
      old.FileName = To;
      old.InMemory = false;
      if (old.FileExists()) old.DeleteFile();
    }
    File.RenameFile(To);
  };
  rename(*DataFile, target(".DAT", ".DBK"));
  IndexRename(target(".IDX", ".IBK"));
  rename(*BlobFile, target(".BLB", ".BBK"));
}

void TDataTable::EmptyTable() {
  DataFile->EmptyDataFile();
  IndexEmpty();
  if (HasBlobFile()) BlobFile->EmptyBlobFile();
}

void TDataTable::VerifyStructure() {
  DataFile->VerifyStructure();
  // An index already marked for rebuilding is not checked.
  if (!IndexRebuildNeeded) IndexVerify();
  if (HasBlobFile()) BlobFile->VerifyStructure();
}

// ---------------------------------------------------------------- brackets

bool TDataTable::BeginRead() {
  if (SkipsLocks()) return false;
  if (ReadNest++ > 0 || WriteLocked || TableLocked) return false;
  try {
    bool recovered = RecoverAfterFailure();
    TakeReadSlots();
    // Holding a read slot, no writer is at work: a journal on disk is a dead writer's.
    if (JournalLeftBehind()) {
      GiveReadSlots();
      BeginWrite();  // rolls the journal back under the write locks (and gives them back on an error)
      EndWrite();
      recovered = true;
    }
    if (!ReadLocked) TakeReadSlots();
    return RefreshIfChanged() || recovered;
  } catch (...) {
    EndRead();
    throw;
  }
}

void TDataTable::TakeReadSlots() {
  uint16_t indexSlot = 0, blobSlot = 0;
  if (!IndexReadLock(indexSlot)) Raise(kErrLockFailure);
  if (HasBlobFile() && !BlobFile->LockRead(blobSlot)) {
    IndexReadUnlock(indexSlot);
    Raise(kErrLockFailure);
  }
  ReadSlotIndex = indexSlot;
  ReadSlotBlob = blobSlot;
  ReadLocked = true;
  // A write bracket holds the whole range of every read slot, this table's too (invariant 1).
  VDB_INVARIANT(!WriteLocked, "a table holds no read slot inside its own write bracket");
}

bool TDataTable::GiveReadSlots() {
  if (!ReadLocked) return true;
  // Cleared first, so a second call finds nothing to give back and succeeds.
  ReadLocked = false;
  bool ok = IndexReadUnlock(ReadSlotIndex);
  // The unlock stands left of && so that it runs even when the index unlock failed.
  if (HasBlobFile()) ok = BlobFile->UnlockRead(ReadSlotBlob) && ok;
  ReadSlotIndex = ReadSlotBlob = 0;
  return ok;
}

void TDataTable::EndRead() {
  if (SkipsLocks() || ReadNest == 0) return;
  if (--ReadNest > 0) return;
  ReadSuspended = false;
  if (!GiveReadSlots()) Raise(kErrCannotUnlock);
}

bool TDataTable::BeginWrite() {
  if (SkipsLocks()) return false;
  if (WriteNest++ > 0) return false;
  // The write range covers every read slot, ours too: a read bracket of this
  // table gives its slots back for the length of the write and takes new ones
  // after it.
  if (ReadLocked) {
    GiveReadSlots();
    ReadSuspended = true;
  }
  bool data = false;
  try {
    if (!TableLocked) {
      if (!DataFile->LockDataWrite()) Raise(kErrLockFailure);
      data = true;
    }
    if (!IndexWriteLock()) Raise(kErrLockFailure);
    if (HasBlobFile() && !BlobFile->LockWrite()) {
      IndexWriteUnlock();
      Raise(kErrLockFailure);
    }
  } catch (...) {
    if (data) DataFile->UnlockDataWrite();
    WriteNest--;
    if (ReadSuspended) {
      ReadSuspended = false;
      TakeReadSlots();
    }
    throw;
  }
  WriteLocked = true;
  DataLockedByWrite = data;
  VDB_INVARIANT(!ReadLocked, "a table holds no read slot inside its own write bracket");
  VDB_INVARIANT(TableLocked != DataLockedByWrite,
                "a write bracket holds the data write lock, through the table lock or its own");
  try {
    bool recovered = RecoverAfterFailure();
    if (JournalLeftBehind()) {
      RollBackLeftJournal();
      recovered = true;
    }
    if (TableLocked) return recovered;
    return RefreshIfChanged() || recovered;
  } catch (...) {
    EndWrite();
    throw;
  }
}

void TDataTable::EndWrite() {
  if (SkipsLocks() || WriteNest == 0) return;
  if (--WriteNest > 0) return;
  // The operation changed the files but did not reach its commit: nothing of it may stay.
  if (Journal.Active() && !InTransaction) {
    Journal.Abort();
    try {
      RecoverAfterFailure();
    } catch (...) {
      // Still failed: the next bracket tries again.
    }
  }
  WriteLocked = false;
  bool ok = true;
  if (HasBlobFile()) ok = BlobFile->UnlockWrite() && ok;
  ok = IndexWriteUnlock() && ok;
  if (DataLockedByWrite) ok = DataFile->UnlockDataWrite() && ok;
  DataLockedByWrite = false;
  // A read bracket still open (begun before or inside the write) reads under
  // its own slots again.
  ReadSuspended = false;
  if (ReadNest > 0 && !ReadLocked && !TableLocked) TakeReadSlots();
  if (!ok) Raise(kErrLockFailure);
}

void TDataTable::LockTable() {
  if (TableLocked || ReadOnlyOnDisk) return;
  if (Exclusive) {
    TableLocked = true;
    return;
  }
  if (!DataFile->LockDataWrite()) Raise(kErrLockFailure);
  TableLocked = true;
  RefreshIfChanged();
}

void TDataTable::UnlockTable() {
  if (!TableLocked) return;
  if (!Exclusive && !DataFile->UnlockDataWrite()) Raise(kErrLockFailure);
  TableLocked = false;
  if (!Exclusive) UnlockAllRecords(true);
  VDB_INVARIANT(Exclusive || DeferredUnlocks.empty(), "the end of a table lock carries out every deferred unlock");
}

bool TDataTable::LockRecord(int32_t RecordNumber) {
  if (SkipsLocks()) return false;
  if (RecordNumber <= 0) Raise(kErrRecordLocked);
  if (TableLocked && LockedRecords.count(RecordNumber)) return false;
  bool changed = false;
  int failures = 0;
  for (;;) {
    bool tookRead = false;
    if (!StrictChangeDetection) {
      changed = BeginRead() || changed;
      tookRead = true;
    }
    bool locked = DataFile->LockRecordByte(RecordNumber);
    if (tookRead) EndRead();
    if (locked) break;
    if (++failures > LockRetryCount) Raise(kErrRecordLocked);
    platform::SleepMs(LockWaitTime);
  }
  LockedRecords.insert(RecordNumber);
  DeferredUnlocks.erase(RecordNumber);
  return changed;
}

void TDataTable::UnlockRecord(int32_t RecordNumber) {
  if (SkipsLocks()) return;
  if (TableLocked) {
    DeferredUnlocks.insert(RecordNumber);
    return;
  }
  if (!LockedRecords.count(RecordNumber) || !DataFile->UnlockRecordByte(RecordNumber)) Raise(kErrCannotUnlock);
  LockedRecords.erase(RecordNumber);
}

void TDataTable::UnlockAllRecords(bool DeferredOnly) {
  bool ok = true;
  std::vector<int32_t> locked(LockedRecords.begin(), LockedRecords.end());
  for (int32_t n : locked) {
    if (DeferredOnly && !DeferredUnlocks.count(n)) continue;
    ok = DataFile->UnlockRecordByte(n) && ok;
    LockedRecords.erase(n);
    DeferredUnlocks.erase(n);
  }
  if (!DeferredOnly) DeferredUnlocks.clear();
  if (!ok) Raise(kErrCannotUnlock);
}

// Compares the headers with the files and drops what went stale. A changed index header makes the
// data header be read again and the records dropped without a further check, and the presence of a
// primary index is looked up again as it may have changed too.
bool TDataTable::RefreshIfChanged() {
  bool changed = false;
  if (IndexHeaderChanged()) {
    DataFile->ReadHeader();
    DataFile->DropRecords();
    DataFile->ReuseFreeSlots = IndexHasPrimary();
    changed = true;
  } else if (DataFile->HeaderChanged()) {
    DataFile->DropRecords();
    changed = true;
  }
  if (HasBlobFile() && BlobFile->HeaderChanged()) {
    BlobFile->DropBlocks();
    changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------- buffers

void TDataTable::FlushBuffers(const TTableFlushArgs& Args) {
  if (ReadOnly) return;
  if (InTransaction) {
    MarkHeadersChanged(Args.ForceHeaders);
    return;
  }
  if (Journal.Failed()) Raise(kErrWrite);
  const bool ReleaseCaches = Args.ReleaseCaches;
  const bool systemFlush = Args.ForceSystemFlush || ForceBufferFlush;
  try {
    bool wrote = DataFile->FlushRecords();
    wrote = DataFile->WriteHeader(Args.ForceHeaders.Data) || wrote;
    wrote = DataFile->WriteDescriptors() || wrote;
    if (wrote && systemFlush) DataFile->FlushFile();
    if (ReleaseCaches) DataFile->TrimRecordCache();
    if (IndexFlush({.ForceHeader = Args.ForceHeaders.Index, .ReleaseCaches = ReleaseCaches}) && systemFlush)
      IndexFlushSystem();
    if (HasBlobFile()) {
      wrote = BlobFile->FlushBlocks();
      wrote = BlobFile->WriteHeader(Args.ForceHeaders.Blob) || wrote;
      if (wrote && systemFlush) BlobFile->FlushFile();
      if (ReleaseCaches) BlobFile->TrimBlockCache();
    }
    // Every change is in the files: the commit point.
    Journal.Commit();
  } catch (...) {
    Journal.Abort();
    throw;
  }
}

void TDataTable::DiscardBuffers(bool TrimCaches, bool RereadHeaders) {
  DataFile->DropRecords();
  IndexDropPages();
  if (HasBlobFile()) BlobFile->DropBlocks();
  if (TrimCaches) {
    DataFile->TrimRecordCache();
    if (HasBlobFile()) BlobFile->TrimBlockCache();
  }
  // Rereading brings back the headers as stored in the files, which undoes counts and marks
  // changed only in memory.
  if (RereadHeaders) {
    DataFile->ReadHeader();
    IndexRereadHeader();
    if (HasBlobFile()) BlobFile->ReadHeader();
  }
}

void TDataTable::MarkHeadersChanged(const TChangedHeaders& Headers) {
  if (Headers.Data) {
    DataFile->Header.ChangeCount++;
    DataFile->HeaderDirty = true;
  }
  if (Headers.Index) IndexMarkHeaderChanged();
  if (Headers.Blob && HasBlobFile()) BlobFile->MarkHeaderChanged();
}

void TDataTable::GetChangeCounts(int32_t& Data, int32_t& Index, int32_t& Blob) const {
  Data = DataFile->Header.ChangeCount;
  Index = IndexChangeCount();
  Blob = HasBlobFile() ? BlobFile->ChangeCount : 0;
}

int32_t TDataTable::NextBlobStamp() {
  int32_t& last = DataFile->Header.LastBlobStamp;
  // After INT32_MAX the stamp starts again at 1, which avoids overflow and skips 0. It is changed
  // inside the data header, so the header is marked dirty with it.
  last = last == INT32_MAX ? 1 : last + 1;
  DataFile->HeaderDirty = true;
  return last;
}

// ---------------------------------------------------------------- transactions

void TDataTable::StartTransaction() {
  if (ReadOnly || InTransaction) return;
  if (Exclusive) FlushBuffers();
  IndexFlush({});
  InTransaction = true;
  try {
    LockTable();
  } catch (...) {
    InTransaction = false;
    throw;
  }
}

void TDataTable::Commit() {
  if (!InTransaction) return;
  std::exception_ptr failure;
  try {
    BeginWrite();
    InTransaction = false;
    FlushBuffers();
  } catch (...) {
    failure = std::current_exception();
  }
  InTransaction = false;
  try {
    EndWrite();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    UnlockTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::Rollback() {
  if (!InTransaction) return;
  InTransaction = false;
  std::exception_ptr failure;
  try {
    Journal.Abort();
    if (!RecoverAfterFailure()) DiscardBuffers(true, true);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    UnlockTable();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataTable::ReleaseAllLocks() {
  // Used on close and destruction: gives back every lock byte this table holds,
  // whatever state the brackets were left in.
  if (!DataFile || !DataFile->IsOpen) {
    // With the data file closed there is nothing left to unlock through, so only the bookkeeping
    // is reset.
    LockedRecords.clear();
    DeferredUnlocks.clear();
    ReadLocked = WriteLocked = TableLocked = ReadSuspended = DataLockedByWrite = false;
    ReadNest = WriteNest = 0;
    return;
  }
  for (int32_t n : LockedRecords) DataFile->UnlockRecordByte(n);
  LockedRecords.clear();
  DeferredUnlocks.clear();
  if (ReadLocked) {
    IndexReadUnlock(ReadSlotIndex);
    if (HasBlobFile()) BlobFile->UnlockRead(ReadSlotBlob);
    ReadLocked = false;
  }
  if (WriteLocked) {
    if (HasBlobFile()) BlobFile->UnlockWrite();
    IndexWriteUnlock();
    // Released here only if the write bracket took it; a lock taken by LockTable is given back in
    // the table branch below, so it is not released twice.
    if (DataLockedByWrite) DataFile->UnlockDataWrite();
    WriteLocked = false;
    DataLockedByWrite = false;
  }
  if (TableLocked) {
    if (!Exclusive) DataFile->UnlockDataWrite();
    TableLocked = false;
  }
  ReadSuspended = false;
  // Brackets still open at this point are forgotten; an EndRead or EndWrite that comes later finds
  // a count of 0 and returns.
  ReadNest = WriteNest = 0;
}

}  // namespace vdb
