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
//   1. RecordCache is sorted by RecordNumber and holds each number at most once;
//      the use list (MruHead..MruTail) links the same records, most recent first.
//   2. A record with UseCount > 0 (held) or Modified is never recycled or
//      refreshed from the file; modified records reach the file only through
//      FlushRecords, in runs of consecutive numbers, one write per run.
//   3. RecordCache.size() <= CacheCapacity, except that the capacity grows by 64
//      when every cached record is modified or held (inside a transaction).
//   4. Records beyond the end of the file exist only in the cache (appended,
//      not yet flushed); NextRecordNumber counts them.
//   5. With Context->ShedCleanRecords (an in-memory table: its file is memory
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
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/cursor_link.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/table_context.h"
#include "engine/storage/table_header.h"

namespace vdb {

class TDataFile;

constexpr int64_t DataWriteLockOffset = 4294967295LL;
constexpr int64_t RecordLockBase = 4294967294LL;  // record n at RecordLockBase - n
constexpr int32_t MaxRecordNumber = 200000000;
constexpr int64_t MaxTableFileBytes = 4000000000LL;
constexpr int LockAttempts = 32767;
constexpr int LockAttemptWaitMs = 3;

class TRecord {
 public:
  TDataFile* Owner = nullptr;
  bool Modified = false;
  bool Unwritten = false;  // appended beyond the file's end, not yet flushed
  uint16_t UseCount = 0;
  int32_t RecordNumber = 0;
  std::vector<uint8_t> Image;  // RecordSize bytes; capacity in steps of 16
  int RecordSize = 0;
  TRecord* UsePrev = nullptr;  // use list, towards the most recent
  TRecord* UseNext = nullptr;  // towards the least recent

  uint8_t* Data() { return Image.data(); }
  const uint8_t* Data() const { return Image.data(); }
  bool IsDeleted() const { return Image[0] != 0; }
  int32_t Link() const { return layout::GetI32(Image.data() + 1); }
  int32_t RowId() const { return layout::GetI32(Image.data() + 5); }
  void SetRowId(int32_t Value) { layout::PutI32(Image.data() + 5, Value); }
};

// Pool of idle records of one data file (at most 64), or of one thread, which
// keeps no record whose image holds more than MaxImageBytes.
class TRecordStack {
 public:
  static constexpr size_t Capacity = 64;
  explicit TRecordStack(size_t MaxImageBytes = SIZE_MAX) : MaxImageBytes(MaxImageBytes) {}
  // Zeroed with UseCount 0, unless Loading (the caller fills the image at once).
  std::unique_ptr<TRecord> Take(TDataFile* Owner, int RecordSize, bool Loading = false);
  void Give(std::unique_ptr<TRecord> Record);
  size_t Count() const { return Idle.size(); }

 private:
  std::vector<std::unique_ptr<TRecord>> Idle;
  size_t MaxImageBytes;
};

// The record cache's sorted sequence: a vector with its unused slots at the
// front, so that taking from the low end (recycling in a forward walk) and
// putting in front cost no move of the rest. A handful of records costs a few
// pointers, where a deque keeps two 512-byte blocks and a map.
class TRecordSequence {
 public:
  using TSlot = std::unique_ptr<TRecord>;
  size_t size() const { return Slots.size() - Head; }
  bool empty() const { return Slots.size() == Head; }
  TSlot& operator[](size_t I) { return Slots[Head + I]; }
  const TSlot& operator[](size_t I) const { return Slots[Head + I]; }
  TSlot& front() { return Slots[Head]; }
  const TSlot& front() const { return Slots[Head]; }
  TSlot& back() { return Slots.back(); }
  const TSlot& back() const { return Slots.back(); }
  TSlot* begin() { return Slots.data() + Head; }
  TSlot* end() { return Slots.data() + Slots.size(); }
  void push_back(TSlot Record) { Slots.push_back(std::move(Record)); }
  void insert(size_t I, TSlot Record) {
    if (I == 0 && Head > 0)
      Slots[--Head] = std::move(Record);
    else
      Slots.insert(Slots.begin() + std::ptrdiff_t(Head + I), std::move(Record));
  }
  // REQUIRES: I < size(); the slot's record was moved out or is dropped.
  void erase(size_t I) {
    if (I > 0) {
      Slots.erase(Slots.begin() + std::ptrdiff_t(Head + I));
      return;
    }
    Slots[Head++].reset();
    if (Head == Slots.size()) {
      // An empty cache holds no slots: an idle in-memory table keeps none.
      std::vector<TSlot>().swap(Slots);
      Head = 0;
    } else if (Head >= 16 && Head * 2 >= Slots.size()) {
      Slots.erase(Slots.begin(), Slots.begin() + std::ptrdiff_t(Head));
      Head = 0;
    }
  }
  void clear() {
    Slots.clear();
    Head = 0;
  }

 private:
  std::vector<TSlot> Slots;
  size_t Head = 0;  // Slots[0, Head) are empty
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
  bool DescriptorsDecodeOk = true;  // every length byte fitted its slot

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
  const TFieldDescriptor* DescriptorByName(const std::string& Name) const;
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
  size_t CachedRecordCount() const { return RecordCache.size(); }
  int32_t RecordsPerBlock = 1;
  size_t CacheCapacity = 0;
  int64_t CacheHits = 0;
  int64_t FileReads = 0;
  TRecord* FindCached(int32_t RecordNumber);

  TTableContext* Context;

 private:
  TRecordSequence RecordCache;  // sorted by RecordNumber; recycling takes from the low end
  size_t HitHint = 0;  // index in RecordCache of the last record found
  TRecord* MruHead = nullptr;
  TRecord* MruTail = nullptr;
  TRecordStack Pool;
  int64_t ReadWindowStart = 0;
  int64_t ReadWindowLength = 0;

  size_t CacheLimit() const;
  size_t LowerBound(int32_t RecordNumber) const;
  void UseFront(TRecord* Record);
  void UseUnlink(TRecord* Record);
  // A record object for number N, not yet in RecordCache (recycled or pooled).
  std::unique_ptr<TRecord> TakeRecordObject(bool Loading = false);
  TRecord* InsertCached(std::unique_ptr<TRecord> Record);
  void LoadImage(TRecord* Record, const uint8_t* Bytes);
  TRecord* ReadRecords(int32_t First, int32_t Count, int32_t Wanted);
  bool RecycleOne();  // returns the LRU evictable record to the pool
  void Uncache(TRecord* Record);  // REQUIRES: Record is cached and not held
  // The pool of idle records: the file's own, or the thread's under invariant 5.
  TRecordStack& IdleRecords();
};

}  // namespace vdb
