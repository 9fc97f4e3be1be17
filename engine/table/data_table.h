// TDataTable: one open table of one directory, shared by all cursors of the
// session on that table. Owns the table's three file handlers and its lock state.
//
// Ownership: the directory (TDataDirectory) owns its TDataTable objects; the
// table owns its TDataFile, TIndexFile and TBlobFile (the blob file only exists
// while the table has blob fields). Cursors hold non-owning links.
//
// Threads: a table belongs to one session and is used by one thread at a time;
// nothing here takes a mutex. Other sessions (and processes) are kept apart by
// byte-range locks on the files and kept in step by the files' change counters.
//
// Lock protocol (lock bytes lie beyond any data, so they never meet reads/writes):
//   data file   data write lock      offset 4294967295, length 1
//               lock of record n     offset 4294967294 - n, length 1
//   index/blob  write lock           offset 4294901759, length 65536
//               read lock, slot s    offset 4294967295 - s, length 1 (s in 1..65535)
// Invariants:
//   1. A writer holds the whole write range of the index and blob files, so it
//      excludes every reader slot; readers exclude each other only on equal slots.
//   2. Order of taking: table lock (data write lock) before the write bracket;
//      within the write bracket data, index, blob; released in reverse. Readers
//      take index before blob.
//   3. Tables opened exclusively, or on read-only media, take no lock at all.
//   4. Every header write increments that file's ChangeCount; a session that
//      finds a different count on file drops its caches for that file
//      (RefreshIfChanged).
//   5. Disk tables commit through the rollback journal (Journal): it begins at
//      the first write after a commit and commits at the end of FlushBuffers,
//      the one point where every change is in the files; a write bracket of a
//      shared table that ends with the journal still open (its operation
//      failed part way) rolls the files back. A journal left behind by a dead
//      writer is rolled back under the write locks (or the exclusive open)
//      before anything is read: at the open, and in BeginRead and BeginWrite.
//   6. After a failed write the files are already rolled back; the cached
//      buffers are dropped (RecoverAfterFailure) before the table is used again.
// States (function that makes the change):
//   unlocked -> read-locked (BeginRead) -> unlocked (EndRead)
//   unlocked -> write-locked (BeginWrite) -> unlocked (EndWrite)
//   table-locked (LockTable .. UnlockTable), independent of the brackets; held
//   for a whole transaction (StartTransaction .. Commit/Rollback).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/table_context.h"
#include "engine/storage/table_header.h"
#include "engine/storage/table_journal.h"

namespace vdb {

class TDataDirectory;
class TDataSession;
class TIndexFile;
struct TIndexDefinition;  // engine/index/index_file.h

// The structure handed to CreateFiles (through the directory's CreateTable).
// The cursor validates it first.
struct TTableStructure {
  uint16_t LocaleLanguage = 0;
  uint16_t LocaleSort = 0;
  uint16_t TableVersionMajor = 1;
  uint16_t TableVersionMinor = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint32_t BlobBlockSize = kDefaultBlobBlockSize;
  std::vector<TFieldDescriptor> Fields;  // validated, geometry computed
  // Index definitions: element 0 the primary, 1..SecondaryCount the
  // secondaries; TextIndex the full-text definition. Not owned; null = none.
  const TIndexDefinition* Indexes = nullptr;
  int SecondaryCount = 0;
  const TIndexDefinition* TextIndex = nullptr;
};

// Headers of a table's three files, as a change made them dirty or as a flush
// writes them even unchanged.
struct TChangedHeaders {
  bool Data = false;
  bool Index = false;
  bool Blob = false;
};

// How FlushBuffers writes; the defaults write what changed and nothing else.
struct TTableFlushArgs {
  bool ReleaseCaches = false;     // the record, page and block caches trimmed after writing
  bool ForceSystemFlush = false;  // the files synced to disk after writing (always with ForceBufferFlush)
  TChangedHeaders ForceHeaders;   // headers written even when unchanged
};

// The table's names, settings and lock flags are the TTableContext base, which
// its file handlers read.
class TDataTable : public TTableContext {
 public:
  explicit TDataTable(TDataDirectory* Directory);
  ~TDataTable();
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  TDataDirectory* Directory;  // not owned
  int16_t OpenCount = 0;      // cursors holding the table
  bool IsOpen = false;        // files open
  std::unique_ptr<TDataFile> DataFile;
  std::unique_ptr<TIndexFile> IndexFile;  // created and opened through the index seam below
  std::unique_ptr<TBlobFile> BlobFile;    // opened only while the table has blob fields
  bool IndexRebuildNeeded = false;
  TTableJournal Journal;  // attached for disk tables that are written (PrepareHandlers)

  // lock state (WriteLocked, TableLocked, InTransaction are in TTableContext)
  bool ReadLocked = false;
  uint16_t ReadSlotIndex = 0, ReadSlotBlob = 0;
  int ReadNest = 0;                   // BeginRead calls not yet ended, over all cursors of the table
  int WriteNest = 0;                  // the same for BeginWrite
  bool ReadSuspended = false;         // the read bracket gave its slots back for a write bracket
  bool DataLockedByWrite = false;     // the write bracket took the data write lock
  std::set<int32_t> LockedRecords;    // records this table has locked
  std::set<int32_t> DeferredUnlocks;  // unlocks waiting for the end of the transaction
  std::set<int32_t> EditedRecords;    // records its cursors hold for editing

  // ---- files
  // Takes the session's settings and the file names; flags copied to handlers.
  void PrepareHandlers();
  // Opens the table once and creates its files; the table stays open.
  void CreateFiles(const TTableStructure& Structure);
  // First holder opens the files; every call counts one more holder.
  void OpenTableFiles();
  // One holder fewer; the last one flushes (unless DiscardTemporary on a
  // temporary table), releases every lock and closes the files.
  void CloseTableFiles(bool DiscardTemporary);
  void DeleteFiles();
  void RenameFiles(const std::string& NewName, bool ToBackup);
  void EmptyTable();
  // Data, index and blob structure checks (run at the first open).
  void VerifyStructure();
  bool HasBlobFile() const { return BlobFile && BlobFile->IsOpen; }
  TDataSession& Session() const;

  // ---- locks and change detection
  bool SkipsLocks() const { return Exclusive || ReadOnlyOnDisk; }
  bool BeginRead();  // true: the table changed and the caches were dropped
  void EndRead();
  bool BeginWrite();
  void EndWrite();
  void LockTable();
  void UnlockTable();
  // One attempt per retry, LockRetryCount retries LockWaitTime apart; 10258
  // when the record stays locked. True when the table changed meanwhile.
  bool LockRecord(int32_t RecordNumber);
  void UnlockRecord(int32_t RecordNumber);
  void UnlockAllRecords(bool DeferredOnly);
  bool RefreshIfChanged();
  void FlushBuffers(const TTableFlushArgs& Args = {});
  void DiscardBuffers(bool TrimCaches, bool RereadHeaders);
  // Marks headers changed without writing (exclusive tables after a change,
  // and inside transactions): ChangeCount + 1, header dirty.
  void MarkHeadersChanged(const TChangedHeaders& Headers);
  void StartTransaction();
  void Commit();  // write bracket, FlushBuffers, release everything, leave the transaction
  void Rollback();
  // The current change counters of the data, index and blob headers.
  void GetChangeCounts(int32_t& Data, int32_t& Index, int32_t& Blob) const;
  // Next stamp for a changed blob value (LastBlobStamp + 1, 1 after the top).
  int32_t NextBlobStamp();
  void ReleaseAllLocks();
  // After a failed write: drops the cached buffers and re-reads the headers of the rolled-back files. True
  // when it did (the cursors resynchronise); raises 9218 while the files cannot be rolled back.
  bool RecoverAfterFailure();

  // ---- index file seam (data_table_index.cpp; the index code fills these in)
  // The table reaches its index file only through these calls. Until the index
  // file exists they do nothing (IndexFile stays null), so tables can be
  // created, reopened and verified without indexes.
  void IndexCreate(const TTableStructure& Structure);  // create the file, add the definitions
  void IndexOpen();                                    // open; a missing file is recreated and IndexRebuildNeeded set
  void IndexClose();
  void IndexVerify();
  void IndexDelete();  // raises 11010 when the file is missing
  void IndexRename(const std::string& NewFileName);
  void IndexEmpty();
  bool IndexHeaderChanged();  // took the file's newer header and dropped the pages
  void IndexDropPages();
  // Pages, then header; true when written. ForceHeader writes the header although nothing changed;
  // ReleaseCaches trims the page cache afterwards.
  struct TIndexFlushArgs {
    bool ForceHeader = false;
    bool ReleaseCaches = false;
  };
  bool IndexFlush(TIndexFlushArgs Args);
  void IndexFlushSystem();
  void IndexMarkHeaderChanged();
  void IndexRereadHeader();
  int32_t IndexChangeCount() const;
  bool IndexHasPrimary() const;  // false when the index header says NoPrimaryIndex
  bool IndexWriteLock();         // with the retries of the lock protocol
  bool IndexWriteUnlock();
  bool IndexReadLock(uint16_t& Slot);
  bool IndexReadUnlock(uint16_t Slot);

 private:
  void TakeReadSlots();  // 10249 when a slot cannot be had
  bool JournalLeftBehind() const;
  // Rolls back a journal left behind; REQUIRES: the write locks held, or the table open exclusively.
  void RollBackLeftJournal();
  // At the open, before the files are read: a left-behind journal is rolled back through plain handlers.
  void RollBackLeftJournalAtOpen();
  bool GiveReadSlots();
};

}  // namespace vdb
