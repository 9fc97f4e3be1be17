// Reads and writes the data file: header, descriptors and the record cache.
// The layout and the cache invariants are in data_file.h.
#include "engine/storage/data_file.h"

#include <algorithm>
#include <ctime>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/table_context.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/use_list.h"
#include "platform/locale.h"
#include "platform/process.h"

namespace vdb {

using namespace layout;

namespace {

// Local date and time as days since 1899-12-30 with the fraction of the day.
double LocalNowAsDays() {
  // Shifts UTC seconds by the zone's offset, then turns them into days. 25569 is the day number of
  // 1970-01-01 in this count, so local noon on that day gives 25569 + 43200 / 86400 = 25569.5.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  int64_t local = int64_t(t) + tm.tm_gmtoff;
  return 25569.0 + double(local) / 86400.0;
}

// Keeps an access bracket of a file object open for the life of the scope.
class TAccessGuard {
 public:
  // If BeginAccess throws, the destructor does not run, so EndAccess is not called for a bracket
  // that did not open.
  explicit TAccessGuard(TFileHandler& File) : File_(File) { File_.BeginAccess(); }
  ~TAccessGuard() { File_.EndAccess(); }
  TAccessGuard(const TAccessGuard&) = delete;
  TAccessGuard& operator=(const TAccessGuard&) = delete;

 private:
  TFileHandler& File_;
};

// Record images on their way from and to the file, kept by the thread: a
// server keeps a data file open per live session, and most of them are idle.
// A buffer that grew past kKeptScratchBytes is let go after its use.
constexpr size_t kKeptScratchBytes = 256 * 1024;

// Reading and writing need separate buffers because they nest: ReadRecords, while still copying
// from its buffer, may call TakeRecordObject, which may call FlushRecords. One shared buffer would
// be overwritten under the reader.
enum class TScratchUse { Read, Write };

// The thread's buffer for one use, for the length of a scope.
class TThreadScratch {
 public:
  explicit TThreadScratch(TScratchUse Use) : Bytes(Buffer(Use)) {}
  ~TThreadScratch() {
    if (Bytes.capacity() > kKeptScratchBytes) std::vector<uint8_t>().swap(Bytes);
  }
  TThreadScratch(const TThreadScratch&) = delete;
  TThreadScratch& operator=(const TThreadScratch&) = delete;

  std::vector<uint8_t>& Bytes;

 private:
  static std::vector<uint8_t>& Buffer(TScratchUse Use) {
    // Two live scopes with the same use on one thread would share one vector, so a use must not be
    // nested within itself.
    thread_local std::vector<uint8_t> read, write;
    return Use == TScratchUse::Read ? read : write;
  }
};

}  // namespace

// ---------------------------------------------------------------- TRecordStack

std::unique_ptr<TRecord> TRecordStack::Take(TDataFile* Owner, int RecordSize, bool Loading) {
  std::unique_ptr<TRecord> r;
  if (!Idle_.empty()) {
    r = std::move(Idle_.back());
    Idle_.pop_back();
  } else {
    r = std::make_unique<TRecord>();
  }
  r->Owner = Owner;
  r->Modified = false;
  r->Unwritten = false;
  r->UseCount = 0;
  r->RecordNumber = 0;
  r->RecordSize = RecordSize;
  r->UsePrev = r->UseNext = nullptr;
  size_t cap = (size_t(RecordSize) + 15) / 16 * 16;  // a pool keeps records of one size: no slack needed
  if (r->Image.capacity() < cap) r->Image.reserve(cap);
  if (Loading)
    r->Image.resize(size_t(RecordSize));
  else
    r->Image.assign(size_t(RecordSize), 0);
  return r;
}

void TRecordStack::Give(std::unique_ptr<TRecord> Record) {
  if (Idle_.size() < kCapacity && Record->Image.capacity() <= MaxImageBytes_) Idle_.push_back(std::move(Record));
}

// ---------------------------------------------------------------- TDataFile

TDataFile::TDataFile(TDataTable* Table, TTableContext* Context) : TFileHandler(Table), Context(Context) {}

TDataFile::~TDataFile() {
  for (TRecord* r : CachedRecords()) delete r;
}

void TDataFile::CreateDataFile(uint16_t LocaleLanguage, uint16_t LocaleSort,
                               const std::vector<TFieldDescriptor>& Fields, uint32_t BlobBlockSize,
                               const std::string& Description, bool Encrypted, uint16_t TableVersionMajor,
                               uint16_t TableVersionMinor) {
  std::vector<TFieldDescriptor> fields = Fields;
  int blobs = 0;
  int64_t size = ComputeRecordGeometry(fields, blobs);
  if (blobs > kMaxBlobFieldCount) Context->Raise(kErrBlobLimits);
  if (size > kMaxRecordSize) Context->Raise(kErrRecordTooLarge);
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = uint16_t(i + 1);
  Header = TTableHeader();
  Header.BlobBlockSize = BlobBlockSize;
  Header.FormatVersion = kTableFormatVersion;
  Header.FirstFreeRecord = 0;
  Header.NextRecordNumber = 1;
  Header.LastAutoIncValue = 0;
  Header.RecordSize = uint16_t(size);
  Header.FieldCount = uint16_t(fields.size());
  Header.BlobFieldCount = uint16_t(blobs);
  Header.Description = Description.substr(0, kMaxShortTextLength);
  Header.Encrypted = Encrypted ? 1 : 0;
  Header.LocaleLanguage = LocaleLanguage;
  Header.LocaleSort = LocaleSort;
  Header.TableVersionMajor = TableVersionMajor;
  Header.TableVersionMinor = TableVersionMinor;
  Descriptors = std::move(fields);
  DropRecords();
  CreateFile();
  HeaderDirty = true;
  DescriptorsDirty = true;
  RecordsPerBlock = std::max(1, 8192 / Header.RecordSize);
  CacheCapacity = CacheLimit();
}

void TDataFile::Open() {
  if (IsOpen) return;
  TFileHandler::Open();
  try {
    ReadHeader();
    if (Header.FormatVersion != kTableFormatVersion) Context->Raise(kErrWrongVersion);
    if (Header.FieldCount > kMaxFieldCount || Header.FieldCount == 0 || Header.RecordSize < kRecordPrefixSize)
      Context->Raise(kErrHeaderCorrupt);
    ReadDescriptors();
  } catch (...) {
    TFileHandler::Close();
    throw;
  }
  DropRecords();
  RecordsPerBlock = std::max(1, 8192 / Header.RecordSize);
  CacheCapacity = CacheLimit();
  CacheHits = FileReads = 0;
}

void TDataFile::Close() {
  for (TRecord* r : CachedRecords()) IdleRecords().Give(std::unique_ptr<TRecord>(r));
  RecordCache.Clear();
  CleanHead_ = CleanTail_ = ModifiedHead_ = ModifiedTail_ = nullptr;
  TFileHandler::Close();
}

void TDataFile::ReadHeader() {
  uint8_t b[kTableHeaderSize];
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    ReadBuffer(b, kTableHeaderSize, false);
  }
  Header.Decode(b);
  HeaderDirty = false;
}

bool TDataFile::HeaderChanged() {
  // The change counter comes first; the whole header only when it moved.
  uint8_t b[kTableHeaderSize];
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    ReadBuffer(b, 4, false);
    if (GetI32(b) == Header.ChangeCount) return false;
    Seek(0, 0);
    ReadBuffer(b, kTableHeaderSize, false);
  }
  Header.Decode(b);
  HeaderDirty = false;
  return true;
}

bool TDataFile::WriteHeader(bool Force) {
  if (!HeaderDirty && !Force) return false;
  Header.ChangeCount++;
  Header.WriterVersion = kWriterVersionStamp;
  Header.LastWriteTime = LocalNowAsDays() - kLastWriteTimeBias;
  Header.DirtyFlag = 1;
  uint8_t b[kTableHeaderSize];
  Header.Encode(b);
  Header.DirtyFlag = 0;
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    WriteBuffer(b, kTableHeaderSize);
  }
  Context->ChangedWhileOpen = true;
  HeaderDirty = false;
  return true;
}

void TDataFile::ReadDescriptors() {
  size_t n = Header.FieldCount;
  std::vector<uint8_t> b(n * kFieldDescriptorSize);
  {
    TAccessGuard access(*this);
    Seek(0, kTableHeaderSize);
    ReadBuffer(b.data(), int32_t(b.size()), false);
  }
  std::vector<TFieldDescriptor> read(n);
  DescriptorsDecodeOk = true;
  for (size_t i = 0; i < n; ++i) DescriptorsDecodeOk &= read[i].Decode(b.data() + i * kFieldDescriptorSize);
  Descriptors = std::move(read);
  DescriptorsDirty = false;
}

bool TDataFile::WriteDescriptors() {
  if (!DescriptorsDirty) return false;
  std::vector<uint8_t> b(Descriptors.size() * kFieldDescriptorSize);
  for (size_t i = 0; i < Descriptors.size(); ++i) Descriptors[i].Encode(b.data() + i * kFieldDescriptorSize);
  {
    TAccessGuard access(*this);
    Seek(0, kTableHeaderSize);
    WriteBuffer(b.data(), int32_t(b.size()));
  }
  if (Context->ForceBufferFlush) FlushFile();
  DescriptorsDirty = false;
  Context->ChangedWhileOpen = true;
  return true;
}

void TDataFile::EmptyDataFile() {
  // Discards unheld records without writing them, so that a later FlushRecords cannot put old
  // modified rows back into the emptied area.
  DropRecords();
  {
    TAccessGuard access(*this);
    Seek(0, RecordAreaOffset(Header.FieldCount));
    WriteBuffer(nullptr, 0);
  }
  if (Context->ForceBufferFlush) FlushFile();
  // The header is changed in memory only; it reaches the file with the next WriteHeader, which
  // raises the counter from 0 to 1.
  Header.ChangeCount = 0;
  Header.FirstFreeRecord = 0;
  Header.NextRecordNumber = 1;
  Header.LastAutoIncValue = 0;
  HeaderDirty = true;
}

void TDataFile::VerifyStructure() {
  if (Header.FormatVersion != kTableFormatVersion) Context->Raise(kErrWrongVersion);
  if (Header.LocaleLanguage != 0 &&
      !platform::IsLocaleInstalled(platform::MakeLocaleId(Header.LocaleLanguage, Header.LocaleSort)))
    Context->Raise(kErrLocaleNotInstalled);
  bool ok = DescriptorsDecodeOk && Header.FieldCount >= 1 && Header.FieldCount <= kMaxFieldCount &&
            Descriptors.size() == Header.FieldCount;
  if (ok) {
    std::vector<TFieldDescriptor> fields = Descriptors.List();
    std::string bad;
    int blobs = 0;
    ok = CheckFieldDefinitions(fields, /*Stored=*/true, bad) == 0 &&
         ComputeRecordGeometry(fields, blobs) == Header.RecordSize && blobs == Header.BlobFieldCount;
    for (size_t i = 0; ok && i < fields.size(); ++i) {
      const TFieldDescriptor& s = Descriptors[i];
      ok = s.FieldNumber == i + 1 && s.RecordOffset == fields[i].RecordOffset &&
           s.StorageSize == fields[i].StorageSize && s.StorageDecimals == s.DeclaredDecimals;
    }
  }
  if (ok) {
    int64_t size = GetFileSize();
    int64_t area = RecordAreaOffset(Header.FieldCount);
    int64_t records = size >= area ? (size - area) / Header.RecordSize : -1;
    ok = size >= area && (size - area) % Header.RecordSize == 0 && Header.NextRecordNumber == records + 1 &&
         Header.FirstFreeRecord >= 0 && Header.FirstFreeRecord <= records;
  }
  if (!ok) Context->Raise(kErrHeaderCorrupt);
}

void TDataFile::UpdateFieldDescriptor(int Number, const TFieldDescriptor& D) {
  if (Number < 1 || Number > int(Descriptors.size())) Context->Raise(kErrInvalidFieldNumber);
  std::vector<TFieldDescriptor> changed = Descriptors.List();
  TFieldDescriptor& f = changed[size_t(Number - 1)];
  f.FieldNumber = D.FieldNumber;
  f.FieldName = D.FieldName;
  f.SubType = D.SubType;
  f.FieldDescription = D.FieldDescription;
  f.Required = D.Required;
  f.MinValue = D.MinValue;
  f.MaxValue = D.MaxValue;
  f.DefaultValue = D.DefaultValue;
  Descriptors = std::move(changed);
  DescriptorsDirty = true;
}

int TDataFile::FieldNumberByName(const std::string& Name) const {
  // Field numbers count from 1, which leaves 0 free to mean not found; DescriptorByName turns that
  // into a null pointer.
  for (size_t i = 0; i < Descriptors.size(); ++i)
    if (SameNameIgnoringCase(Descriptors[i].FieldName, Name)) return int(i + 1);
  return 0;
}

// ---------------------------------------------------------------- record cache

size_t TDataFile::CacheLimit() const {
  // The tighter of the two limits wins: 1000000 bytes with records of 100 allow 10000, which a
  // count limit of 8192 cuts to 8192. The result is at least 1, so one record fits however large
  // it is.
  int rs = std::max<int>(1, Header.RecordSize);
  int64_t n = std::min<int64_t>(Context->RecordCacheBytes / rs, Context->RecordCacheCount);
  return size_t(std::max<int64_t>(1, n));
}

void TDataFile::UseUnlink(TRecord* r) {
  if (r->OnModifiedList)
    UseListUnlink(ModifiedHead_, ModifiedTail_, r);
  else
    UseListUnlink(CleanHead_, CleanTail_, r);
}

void TDataFile::UseFront(TRecord* r) {
  if (r->OnModifiedList)
    UseListFront(ModifiedHead_, ModifiedTail_, r);
  else
    UseListFront(CleanHead_, CleanTail_, r);
}

void TDataFile::UseList(TRecord* r, bool Modified) {
  if (r->OnModifiedList == Modified) {
    UseFront(r);
    return;
  }
  UseUnlink(r);
  r->OnModifiedList = Modified;
  UseFront(r);
}

TRecord* TDataFile::FindCached(int32_t RecordNumber) { return RecordCache.Find(RecordNumber); }

TRecord* TDataFile::InsertCached(std::unique_ptr<TRecord> Record) {
  VDB_INVARIANT(!RecordCache.Find(Record->RecordNumber), "each record number is cached at most once");
  VDB_INVARIANT(RecordCache.Count() < CacheCapacity, "the record cache stays within its capacity");
  TRecord* r = Record.release();  // owned by the use lists from here on
  r->OnModifiedList = r->Referenced = false;
  r->UsePrev = r->UseNext = nullptr;
  RecordCache.Place(r->RecordNumber, r);
  UseFront(r);
  return r;
}

bool TDataFile::RecycleOne() {
  // Each record passed moves off the tail: a modified one to its own list
  // (once per change), a held one to the front (held records are few), one
  // used since it last moved to the front as well, with its mark cleared (a
  // second chance: once per use).
  TRecord* firstHeld = nullptr;  // back at the tail: every clean record is held
  while (TRecord* r = CleanTail_) {
    VDB_INVARIANT(!r->OnModifiedList, "the clean list's records say so");
    if (r->Modified) {
      UseList(r, true);
    } else if (r->UseCount > 0) {
      if (r == firstHeld) break;
      if (!firstHeld) firstHeld = r;
      UseFront(r);
    } else if (r->Referenced) {
      r->Referenced = false;
      firstHeld = nullptr;
      UseFront(r);
    } else {
      Uncache(r);
      return true;
    }
  }
  return false;
}

void TDataFile::Uncache(TRecord* r) {
  VDB_INVARIANT(r->UseCount == 0, "a held record is never recycled");
  UseUnlink(r);
  RecordCache.Erase(r->RecordNumber);
  IdleRecords().Give(std::unique_ptr<TRecord>(r));
}

std::vector<TRecord*> TDataFile::CachedRecords() const {
  CheckUseLists(CleanHead_, CleanTail_, ModifiedHead_, ModifiedTail_, RecordCache.Count());
  std::vector<TRecord*> all;
  all.reserve(RecordCache.Count());
  for (TRecord* r = CleanHead_; r; r = r->UseNext) all.push_back(r);
  for (TRecord* r = ModifiedHead_; r; r = r->UseNext) all.push_back(r);
  return all;
}

TRecordStack& TDataFile::IdleRecords() {
  if (!Context->ShedCleanRecords) return Pool_;
  // Idle records of in-memory tables wait with the thread: a server keeps a
  // table open per live session, and most of them are idle.
  thread_local TRecordStack kept(4096);
  return kept;
}

std::unique_ptr<TRecord> TDataFile::TakeRecordObject(bool Loading) {
  if (RecordCache.Count() >= CacheCapacity) {
    bool freed = RecycleOne();
    if (!freed && !Context->WriteLocked && !Context->TableLocked && FlushRecords()) freed = RecycleOne();
    if (!freed) CacheCapacity += 64;
  }
  return IdleRecords().Take(this, Header.RecordSize, Loading);
}

void TDataFile::LoadImage(TRecord* r, const uint8_t* Bytes) {
  VDB_INVARIANT(r->Image.size() == size_t(Header.RecordSize), "a cached record's image is one record of this file");
  std::memcpy(r->Image.data(), Bytes, size_t(Header.RecordSize));
  if (!r->IsDeleted()) PutI32(r->Image.data() + kRecordLinkOffset, r->RecordNumber);
  r->Modified = false;
}

TRecord* TDataFile::ReadRecords(int32_t First, int32_t Count, int32_t Wanted) {
  const int rs = Header.RecordSize;
  const int64_t offset = RecordOffset(First);
  const size_t bytes = size_t(Count) * size_t(rs);
  TThreadScratch scratch(TScratchUse::Read);
  std::vector<uint8_t>& ReadBuf = scratch.Bytes;
  ReadBuf.resize(bytes);
  ReadWindowStart_ = offset;
  ReadWindowLength_ = int64_t(bytes);
  struct WindowReset {
    TDataFile* f;
    ~WindowReset() { f->ReadWindowStart_ = f->ReadWindowLength_ = 0; }
  } reset{this};
  int32_t got;
  {
    TAccessGuard access(*this);
    Seek(0, offset);
    got = ReadBuffer(ReadBuf.data(), int32_t(bytes), true);
  }
  ++FileReads;
  if (got < int32_t(bytes)) {
    // Short where this table holds the file and has appended records that are
    // still only in its cache (a dirty header: appends in a transaction).
    bool mayBeShort = (Context->Exclusive || Context->WriteLocked || Context->TableLocked) &&
                      (Context->ChangedWhileOpen || HeaderDirty);
    if (!mayBeShort) Context->Raise(kErrRead);
  }
  TRecord* wanted = nullptr;
  const int32_t whole = got / rs;
  for (int32_t i = 0; i < whole; ++i) {
    int32_t number = First + i;
    const uint8_t* src = ReadBuf.data() + size_t(i) * size_t(rs);
    TRecord* r = FindCached(number);
    if (r) {
      if (!r->Modified && r->UseCount == 0) LoadImage(r, src);
    } else {
      std::unique_ptr<TRecord> fresh = TakeRecordObject(true);
      fresh->RecordNumber = number;
      LoadImage(fresh.get(), src);
      r = InsertCached(std::move(fresh));
    }
    if (number == Wanted) {
      wanted = r;
      wanted->UseCount++;  // held at once, so the rest of the batch cannot recycle it
      UseFront(r);
    }
  }
  return wanted;
}

TRecord* TDataFile::GetRecord(TCursorLink* Cursor, int32_t RecordNumber, bool ReadAhead, bool Backwards,
                              int32_t Count) {
  if (RecordNumber <= 0) Context->Raise(kErrRecordsCorrupt);
  if (RecordNumber == Header.NextRecordNumber) {
    if (RecordNumber > kMaxRecordNumber ||
        RecordAreaOffset(Header.FieldCount) + int64_t(RecordNumber) * Header.RecordSize > kMaxTableFileBytes)
      Context->Raise(kErrTableFull);
    std::unique_ptr<TRecord> fresh = TakeRecordObject();
    fresh->RecordNumber = RecordNumber;
    fresh->Unwritten = true;
    TRecord* r = InsertCached(std::move(fresh));
    Header.NextRecordNumber++;
    HeaderDirty = true;
    r->UseCount++;
    return r;
  }
  if (RecordNumber > Header.NextRecordNumber) Context->Raise(kErrRecordsCorrupt);
  if (TRecord* r = FindCached(RecordNumber)) {
    // Only the record itself is touched on a hit (its list neighbours lie
    // elsewhere in memory); the clean list is put in order when a record must go.
    ++CacheHits;
    r->Referenced = true;
    r->UseCount++;
    return r;
  }
  if (Cursor && !Context->StrictChangeDetection && Cursor->ChangedBeforeFileRead()) return nullptr;
  if (RecordNumber >= Header.NextRecordNumber) Context->Raise(kErrRecordsCorrupt);
  int32_t first = RecordNumber, count = 1;
  if (ReadAhead) {
    int32_t limit = Count > 0 ? std::min(Count, RecordsPerBlock) : RecordsPerBlock;
    limit = std::min<int32_t>(limit, int32_t(std::max<size_t>(1, CacheCapacity)));
    if (Backwards) {
      count = std::min(limit, RecordNumber);
      first = RecordNumber - count + 1;
    } else {
      count = std::min(limit, Header.NextRecordNumber - RecordNumber);
    }
  }
  // A batch that does not fit beside the modified records of a write-behind
  // cache would recycle its own records before they are used: write those
  // records first where this table may write.
  if (count > 1 && RecordCache.Count() + size_t(count) > CacheCapacity && !Context->WriteLocked &&
      !Context->TableLocked)
    FlushRecords();
  TRecord* r = ReadRecords(first, count, RecordNumber);
  if (!r) Context->Raise(kErrRecordsCorrupt);
  return r;
}

bool TDataFile::ReadRecordImage(TCursorLink* Cursor, int32_t RecordNumber, uint8_t* Out, bool ReadAhead, bool Backwards,
                                int32_t Count) {
  const size_t rs = size_t(Header.RecordSize);
  if (Context->ShedCleanRecords && FileObject && FileObject->IsMemory() && RecordNumber > 0 &&
      RecordNumber < Header.NextRecordNumber && !FindCached(RecordNumber)) {
    // The miss of GetRecord, with the file's own bytes in place of a cached record.
    if (Cursor && !Context->StrictChangeDetection && Cursor->ChangedBeforeFileRead()) return false;
    const auto* memory = static_cast<const TMemoryFile*>(FileObject);
    TAccessGuard access(*this);
    const int64_t offset = RecordOffset(RecordNumber);
    if (offset + int64_t(rs) <= memory->Size) {
      std::memcpy(Out, memory->Buffer + offset, rs);
      if (Out[kRecordDeletedOffset] == kRecordActive) PutI32(Out + kRecordLinkOffset, RecordNumber);
      ++FileReads;
      return true;
    }
    // Short: GetRecord's read decides between a short read and a missing record.
  }
  TRecord* r = GetRecord(Cursor, RecordNumber, ReadAhead, Backwards, Count);
  if (!r) return false;
  std::memcpy(Out, r->Data(), rs);
  ReleaseRecord(r);
  return true;
}

void TDataFile::ReleaseRecord(TRecord* Record) {
  if (!Record || Record->UseCount == 0) return;
  if (--Record->UseCount > 0) return;
  if (Context->ShedCleanRecords && !Record->Modified && !Record->Unwritten) {
    Uncache(Record);
    return;
  }
  if (Record->OnModifiedList != Record->Modified) UseList(Record, Record->Modified);
  VDB_INVARIANT(Record->OnModifiedList == Record->Modified,
                "a record nobody holds is on the modified list exactly when it is modified");
}

TRecord* TDataFile::NewRecordSlot(TCursorLink* Cursor) {
  bool reuse = ReuseFreeSlots && Header.FirstFreeRecord != 0;
  int32_t n = reuse ? Header.FirstFreeRecord : Header.NextRecordNumber;
  TRecord* r = GetRecord(Cursor, n);
  if (!r) return nullptr;
  if (reuse) {
    int32_t link = r->Link();
    if (!r->IsDeleted() || link < 0 || link > PhysicalRecordCount() || link == n) {
      ReleaseRecord(r);
      Context->Raise(kErrRecordsCorrupt);  // the free chain points at a live record or outside the file
    }
    Header.FirstFreeRecord = link;
  } else {
    Header.FirstFreeRecord = 0;
  }
  HeaderDirty = true;
  return r;
}

void TDataFile::DeleteRecordSlot(uint8_t* Image, int32_t RecordNumber) {
  // The slot becomes the free chain's head, which is 0 or a slot of the file.
  VDB_INVARIANT(RecordNumber >= 1 && RecordNumber <= PhysicalRecordCount(), "a deleted slot is a slot of the file");
  Image[kRecordDeletedOffset] = kRecordDeleted;
  PutI32(Image + kRecordLinkOffset, ReuseFreeSlots ? Header.FirstFreeRecord : 0);
  Header.FirstFreeRecord = RecordNumber;
  HeaderDirty = true;
}

void TDataFile::DeleteRecordSlot(TRecord* Record) {
  VDB_INVARIANT(Record->UseCount > 0, "a record changes only while held");
  DeleteRecordSlot(Record->Data(), Record->RecordNumber);
  Record->Modified = true;
}

void TDataFile::InitRecord(TRecord* Record, bool NewRowId) {
  std::fill(Record->Image.begin(), Record->Image.end(), uint8_t(0));
  PutI32(Record->Data() + 1, Record->RecordNumber);
  if (NewRowId) Record->SetRowId(NextAutoIncValue());
  // The blank record counts as unmodified; whoever fills it must set Modified, or FlushRecords
  // passes over it.
  Record->Modified = false;
}

int32_t TDataFile::NextAutoIncValue() {
  // Starts again at 1 after the largest value, as adding 1 to it would overflow.
  int32_t v = Header.LastAutoIncValue == INT32_MAX ? 1 : Header.LastAutoIncValue + 1;
  Header.LastAutoIncValue = v;
  HeaderDirty = true;
  return v;
}

void TDataFile::SetLastAutoIncValue(int32_t Value) {
  // An unchanged value leaves the header clean and so avoids a needless write.
  if (Header.LastAutoIncValue == Value) return;
  Header.LastAutoIncValue = Value;
  HeaderDirty = true;
}

bool TDataFile::FlushRecords() {
  const int rs = Header.RecordSize;
  auto inReadWindow = [&](const TRecord* r) {
    if (ReadWindowLength_ == 0) return false;
    int64_t start = RecordOffset(r->RecordNumber);
    return !(start + rs <= ReadWindowStart_ || start >= ReadWindowStart_ + ReadWindowLength_);
  };
  // The records to write, least recent first (the order they rejoin the clean
  // list in), and the same records by number (the order they are written in).
  thread_local std::vector<TRecord*> byUse, byNumber;
  byUse.clear();
  for (TRecord* r = ModifiedTail_; r; r = r->UsePrev) {
    VDB_INVARIANT(r->OnModifiedList, "the modified list's records say so");
    if (r->UseCount > 0 || inReadWindow(r)) continue;
    byUse.push_back(r);
  }
  if (byUse.empty()) return false;
  byNumber = byUse;
  // Appends and walks release their records in rising number order, which is
  // the list's order from its tail: then nothing needs sorting.
  auto lower = [](const TRecord* x, const TRecord* y) { return x->RecordNumber < y->RecordNumber; };
  if (!std::is_sorted(byNumber.begin(), byNumber.end(), lower)) std::sort(byNumber.begin(), byNumber.end(), lower);
  bool wrote = false;
  // Runs of consecutive numbers, one write each: [first, end) of byNumber.
  thread_local std::vector<std::pair<size_t, size_t>> runs;
  runs.clear();
  for (size_t i = 0; i < byNumber.size();) {
    if (!byNumber[i]->Modified) {  // on the list while held, unchanged after all
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < byNumber.size() && byNumber[j]->Modified &&
           byNumber[j]->RecordNumber == byNumber[j - 1]->RecordNumber + 1)
      ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  // The journal saves what the runs overwrite before the first of them is written.
  if (Journal && runs.size() > 1) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    ranges.reserve(runs.size());
    for (auto [i, j] : runs) ranges.emplace_back(RecordOffset(byNumber[i]->RecordNumber), int64_t(j - i) * rs);
    Journal->BeforeWrites(*this, ranges);
  }
  TThreadScratch scratch(TScratchUse::Write);
  std::vector<uint8_t>& WriteBuf = scratch.Bytes;
  for (auto [i, j] : runs) {
    WriteBuf.resize((j - i) * size_t(rs));
    for (size_t k = i; k < j; ++k) std::memcpy(WriteBuf.data() + (k - i) * size_t(rs), byNumber[k]->Data(), size_t(rs));
    {
      TAccessGuard access(*this);
      Seek(0, RecordOffset(byNumber[i]->RecordNumber));
      WriteBuffer(WriteBuf.data(), int32_t(WriteBuf.size()));
    }
    for (size_t k = i; k < j; ++k) byNumber[k]->Modified = byNumber[k]->Unwritten = false;
    wrote = true;
  }
  // A failed write raised above: the runs written before it stay on the
  // modified list, unmodified, until the next flush passes them here.
  for (TRecord* r : byUse) {
    if (r->Modified) continue;
    if (Context->ShedCleanRecords && !r->Unwritten)
      Uncache(r);  // invariant 7
    else
      UseList(r, false);
  }
  if (wrote) Context->ChangedWhileOpen = true;
  return wrote;
}

void TDataFile::DropRecords() {
  // A held record stays: its holder still reads it. Every other record goes
  // back to the pool, modified or not.
  for (TRecord* r : CachedRecords())
    if (r->UseCount == 0) Uncache(r);
}

void TDataFile::TrimRecordCache() {
  CheckUseLists(CleanHead_, CleanTail_, ModifiedHead_, ModifiedTail_, RecordCache.Count());
  size_t limit = CacheLimit();
  while (RecordCache.Count() > limit) {
    if (RecycleOne()) continue;
    if (!FlushRecords() || !RecycleOne()) break;
  }
  CacheCapacity = std::max(RecordCache.Count(), limit);
}

// ---------------------------------------------------------------- locks

bool TDataFile::LockDataWrite() {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (LockRegion(DataWriteLockOffset, 1)) return true;
    platform::SleepMs(kLockAttemptWaitMs);
  }
  return false;
}

bool TDataFile::UnlockDataWrite() { return UnlockRegion(DataWriteLockOffset, 1); }

bool TDataFile::LockRecordByte(int32_t RecordNumber) { return LockRegion(kRecordLockBase - RecordNumber, 1); }

bool TDataFile::UnlockRecordByte(int32_t RecordNumber) { return UnlockRegion(kRecordLockBase - RecordNumber, 1); }

}  // namespace vdb
