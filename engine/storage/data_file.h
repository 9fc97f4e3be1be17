// clang-format off
// TDataFile: the data file of one open table: its header and field descriptors
// (layout in table_header.h), and its records with a cache of record images.
//
// Record image (RecordSize bytes), record n at 127 + 768*FieldCount + (n-1)*RecordSize:
//
//   off  width  name      meaning
//   0    1      Deleted   0 active record, 1 deleted slot
//   1    4      link      int32; active: its own record number (set whenever the
//                         image is loaded); deleted: next free slot, 0 at the end
//   5    4      RowId     int32; given when inserted; the AutoInc field's value
//   9    ...    fields    per field in descriptor order: null flag, value bytes
//
// Lock bytes (beyond any data): the data write lock at 4294967295, the lock of
// record n at 4294967294 - n, each one byte.
//
// Record cache. Invariants:
//   1. RecordCache finds each cached record by its number (one probe or two);
//      each number is cached at most once. Every cached record is on exactly
//      one of two use lists, most recent first: the clean list (CleanHead_..
//      CleanTail_) or the modified list (ModifiedHead_..ModifiedTail_); its
//      OnModifiedList says which.
//   2. A record that nobody holds (UseCount 0) is on the modified list exactly
//      when it is Modified. Records change only while held, so ReleaseRecord
//      puts a record on its list when its last holder lets go; a held record
//      stays where it was until then.
//   3. A held or modified record is never recycled or refreshed from the
//      file. A hit only marks the record Referenced. A victim is the least
//      recent record of the clean list that nobody holds and that was not used
//      since it last moved to the front: a held or referenced record passed on
//      the way moves to the front (a referenced one with its mark cleared), a
//      modified one (still held when it changed) to the modified list, so
//      finding a victim costs the same however many records are modified.
//   4. Modified records reach the file only through FlushRecords, which looks
//      at the modified list alone and writes in record-number order, one write
//      per run of consecutive numbers. When no clean record is left the whole
//      modified list is written in one such batch (unless this table holds
//      the data write lock: then the capacity grows by 64).
//   5. CachedRecordCount() <= CacheCapacity, except for that growth.
//   6. Records beyond the end of the file exist only in the cache (appended,
//      not yet flushed); NextRecordNumber counts them.
//   7. With Context->ShedCleanRecords (an in-memory table: its file is memory
//      already, so a clean copy only doubles it), a record that is neither
//      modified, held nor Unwritten leaves the cache when its last holder
//      releases it, and FlushRecords lets go of the records it wrote that
//      nobody holds. A read-ahead batch stays until each of its records has
//      been used once. Idle record objects are then kept by the thread, not
//      by the file.
// A record moves: pool (TRecordStack) -> cached (GetRecord) -> held (GetRecord,
// ReleaseRecord) -> cached -> pool (recycling, TrimRecordCache, DropRecords).
//
// Threads: a TDataFile belongs to one table of one session; no locking here. The
// shared file object underneath takes its own lock for each access bracket.
// clang-format on
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/file_handler.h"
#include "engine/storage/number_index.h"
#include "engine/storage/table_header.h"

namespace vdb {

class TCursorLink;
class TDataFile;
struct TTableContext;

constexpr int64_t DataWriteLockOffset = 4294967295LL;
constexpr int64_t kRecordLockBase = 4294967294LL;  // record n at kRecordLockBase - n
constexpr int32_t kMaxRecordNumber = 200000000;
constexpr int64_t kMaxTableFileBytes = 4000000000LL;
constexpr int kLockAttempts = 32767;
constexpr int kLockAttemptWaitMs = 3;

class TRecord {
 public:
  TDataFile* Owner = nullptr;
  bool Modified = false;
  bool Unwritten = false;  // appended beyond the file's end, not yet flushed
  uint16_t UseCount = 0;
  int32_t RecordNumber = 0;
  std::vector<uint8_t> Image;  // RecordSize bytes; capacity in steps of 16
  int RecordSize = 0;
  bool OnModifiedList = false;  // which of the cache's two use lists links it
  bool Referenced = false;      // used again since it last moved to the front of its list
  TRecord* UsePrev = nullptr;   // use list, towards the most recent
  TRecord* UseNext = nullptr;   // towards the least recent

  uint8_t* Data() { return Image.data(); }
  const uint8_t* Data() const { return Image.data(); }
  bool IsDeleted() const { return Image[kRecordDeletedOffset] != kRecordActive; }
  int32_t Link() const { return layout::GetI32(Image.data() + kRecordLinkOffset); }
  int32_t RowId() const { return layout::GetI32(Image.data() + kAutoIncRecordOffset); }
  void SetRowId(int32_t Value) { layout::PutI32(Image.data() + kAutoIncRecordOffset, Value); }
};

// Pool of idle records of one data file (at most 64), or of one thread, which
// keeps no record whose image holds more than MaxImageBytes.
class TRecordStack {
 public:
  static constexpr size_t kCapacity = 64;
  explicit TRecordStack(size_t MaxImageBytes = SIZE_MAX) : MaxImageBytes_(MaxImageBytes) {}
  // Zeroed with UseCount 0, unless Loading (the caller fills the image at once).
  std::unique_ptr<TRecord> Take(TDataFile* Owner, int RecordSize, bool Loading = false);
  void Give(std::unique_ptr<TRecord> Record);
  size_t Count() const { return Idle_.size(); }

 private:
  std::vector<std::unique_ptr<TRecord>> Idle_;
  size_t MaxImageBytes_;
};

class TDataFile : public TFileHandler {
 public:
  TDataFile(TDataTable* Table, TTableContext* Context);
  ~TDataFile() override;

  // ---- header side
  TTableHeader Header;
  // Descriptors[0] is field 1. Shared with the cursors: replaced, never
  // changed in place.
  TSharedFieldList Descriptors;
  bool HeaderDirty = false;
  bool DescriptorsDirty = false;
  bool DescriptorsDecodeOk = true;  // every length byte fitted its field

  // Builds the header and descriptors in memory and creates the file; nothing is
  // written until the first flush. REQUIRES: Fields validated, geometry set.
  void CreateDataFile(uint16_t LocaleLanguage, uint16_t LocaleSort, const std::vector<TFieldDescriptor>& Fields,
                      uint32_t BlobBlockSize, const std::string& Description, bool Encrypted,
                      uint16_t TableVersionMajor, uint16_t TableVersionMinor);
  void Open() override;   // opens and reads header and descriptors; prepares the cache
  void Close() override;  // returns every record to the pool and closes; writes nothing
  void ReadHeader();
  bool HeaderChanged();  // re-reads; true (and takes it) when ChangeCount differs
  bool WriteHeader(bool Force);
  void ReadDescriptors();
  bool WriteDescriptors();
  void EmptyDataFile();
  // Full check of header and descriptors against each other and the file size.
  void VerifyStructure();
  // Replaces number, name, sub-type, description, required, min, max and
  // default of field Number (from 1); the storage stays.
  void UpdateFieldDescriptor(int Number, const TFieldDescriptor& Descriptor);
  int FieldNumberByName(const std::string& Name) const;  // 0 when absent
  int RecordSize() const { return Header.RecordSize; }
  int FieldCount() const { return Header.FieldCount; }
  int64_t RecordOffset(int32_t RecordNumber) const {
    return RecordAreaOffset(Header.FieldCount) + int64_t(RecordNumber - 1) * Header.RecordSize;
  }

  // ---- records
  // A held record, or null when Cursor learned that the table changed (the
  // caller starts again). Count 0 with ReadAhead forwards reads up to a block;
  // otherwise Count is how many records the caller wants in the direction of
  // travel. Raises 8962 (number 0, slot missing) and 9479 (table full).
  TRecord* GetRecord(TCursorLink* Cursor, int32_t RecordNumber, bool ReadAhead = false, bool Backwards = false,
                     int32_t Count = 0);
  // Copies the record's image (RecordSize bytes) to Out, as GetRecord, a copy and ReleaseRecord
  // would; false where GetRecord returns null. Under invariant 7 a record that is not cached is
  // copied straight from the memory file, under its access lock, instead of entering the cache
  // only to leave it at the release.
  bool ReadRecordImage(TCursorLink* Cursor, int32_t RecordNumber, uint8_t* Out, bool ReadAhead = false,
                       bool Backwards = false, int32_t Count = 0);
  // Under invariant 5 a clean record leaves the cache here; the caller must
  // not touch it afterwards.
  void ReleaseRecord(TRecord* Record);
  // A held record for an insert: the head of the free chain when slots are
  // reused, else a new slot at NextRecordNumber. Null as GetRecord.
  TRecord* NewRecordSlot(TCursorLink* Cursor);
  // Marks the slot deleted and puts it in front of the free chain. The image
  // form serves callers that prepare the image in their own buffer.
  void DeleteRecordSlot(TRecord* Record);
  void DeleteRecordSlot(uint8_t* Image, int32_t RecordNumber);
  // Zeroes the image, stores the record number and, with NewRowId, the next
  // AutoInc value as row id; clears Modified (the caller sets it after
  // copying the record's fields in).
  void InitRecord(TRecord* Record, bool NewRowId);
  int32_t NextAutoIncValue();
  void SetLastAutoIncValue(int32_t Value);
  bool FlushRecords();
  void DropRecords();
  void TrimRecordCache();
  int32_t PhysicalRecordCount() const { return Header.NextRecordNumber - 1; }
  // Deleted slots are reused only while the table has a primary index.
  bool ReuseFreeSlots = true;

  // ---- locks (one attempt for record locks; the write lock retries)
  bool LockDataWrite();
  bool UnlockDataWrite();
  bool LockRecordByte(int32_t RecordNumber);
  bool UnlockRecordByte(int32_t RecordNumber);

  // ---- cache state (visible for the table's trimming and for tests)
  size_t CachedRecordCount() const { return RecordCache.Count(); }
  int32_t RecordsPerBlock = 1;
  size_t CacheCapacity = 0;
  int64_t CacheHits = 0;
  int64_t FileReads = 0;
  TRecord* FindCached(int32_t RecordNumber);

  TTableContext* Context;

 private:
  TNumberIndex<TRecord> RecordCache;  // the cached records by number; the use lists own them
  TRecord* CleanHead_ = nullptr;
  TRecord* CleanTail_ = nullptr;
  TRecord* ModifiedHead_ = nullptr;
  TRecord* ModifiedTail_ = nullptr;
  TRecordStack Pool_;
  int64_t ReadWindowStart_ = 0;
  int64_t ReadWindowLength_ = 0;

  size_t CacheLimit() const;
  void UseFront(TRecord* Record);                // to the front of its own use list
  void UseUnlink(TRecord* Record);               // out of its use list
  void UseList(TRecord* Record, bool Modified);  // to the front of the given list
  // A record object for number N, not yet in RecordCache (recycled or pooled).
  std::unique_ptr<TRecord> TakeRecordObject(bool Loading = false);
  TRecord* InsertCached(std::unique_ptr<TRecord> Record);
  void LoadImage(TRecord* Record, const uint8_t* Bytes);
  TRecord* ReadRecords(int32_t First, int32_t Count, int32_t Wanted);
  bool RecycleOne();              // returns the LRU evictable record to the pool
  void Uncache(TRecord* Record);  // REQUIRES: Record is cached and not held
  // Every cached record, for the walks that empty the cache.
  std::vector<TRecord*> CachedRecords() const;
  // The pool of idle records: the file's own, or the thread's under invariant 5.
  TRecordStack& IdleRecords();
};

}  // namespace vdb
