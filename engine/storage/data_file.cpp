// Reads and writes the data file: header, descriptors and the record cache.
// The layout and the cache invariants are in data_file.h.
#include "engine/storage/data_file.h"

#include <algorithm>
#include <ctime>

#include "engine/base/engine_error.h"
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
// A buffer that grew past KeptScratchBytes is let go after its use.
constexpr size_t KeptScratchBytes = 256 * 1024;

// Reading and writing need separate buffers because they nest: ReadRecords, while still copying
// from its buffer, may call TakeRecordObject, which may call FlushRecords. One shared buffer would
// be overwritten under the reader.
enum class TScratchUse { Read, Write };

// The thread's buffer for one use, for the length of a scope.
class TThreadScratch {
 public:
  explicit TThreadScratch(TScratchUse Use) : Bytes(Buffer(Use)) {}
  ~TThreadScratch() {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    if (Bytes.capacity() > KeptScratchBytes) std::vector<uint8_t>().swap(Bytes);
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
  if (!Idle.empty()) {
    r = std::move(Idle.back());
    Idle.pop_back();
  } else {
    r = std::make_unique<TRecord>();
  }
  // A reused object still carries the state of its last record, perhaps from another table, so its
  // bookkeeping is reset here. The caller sets the record number before caching it.
  r->Owner = Owner;
  r->Modified = false;
  r->Unwritten = false;
  r->UseCount = 0;
  r->RecordNumber = 0;
  r->RecordSize = RecordSize;
  r->UsePrev = r->UseNext = nullptr;
  // Rounds up to a multiple of 16: a size of 100 gives 115 / 16 = 7, so 112 bytes.
  size_t cap = (size_t(RecordSize) + 15) / 16 * 16;  // a pool keeps records of one size: no slack needed
  if (r->Image.capacity() < cap) r->Image.reserve(cap);
  // When loading, old bytes may stay in the image because LoadImage overwrites its full length.
  // Otherwise it is zeroed, so a new record cannot show the contents of an earlier one.
  if (Loading)
    r->Image.resize(size_t(RecordSize));
  else
    r->Image.assign(size_t(RecordSize), 0);
  return r;
}

// Takes ownership in either case: a record that is not kept is destroyed when the parameter goes
// out of scope.
void TRecordStack::Give(std::unique_ptr<TRecord> Record) {
  if (Idle.size() < Capacity && Record->Image.capacity() <= MaxImageBytes) Idle.push_back(std::move(Record));
}

// ---------------------------------------------------------------- TDataFile

TDataFile::TDataFile(TDataTable* Table, TTableContext* Context) : TFileHandler(Table), Context(Context) {}

TDataFile::~TDataFile() = default;

void TDataFile::CreateDataFile(uint16_t LocaleLanguage, uint16_t LocaleSort,
                               const std::vector<TFieldDescriptor>& Fields, uint32_t BlobBlockSize,
                               const std::string& Description, bool Encrypted, uint16_t TableVersionMajor,
                               uint16_t TableVersionMinor) {
  // Works on a copy, since the geometry and the field numbers are filled in here. The limits are
  // tested before Header and Descriptors are replaced, so a refused definition leaves both as they
  // were.
  std::vector<TFieldDescriptor> fields = Fields;
  int blobs = 0;
  int64_t size = ComputeRecordGeometry(fields, blobs);
  if (blobs > MaxBlobFieldCount) Context->Raise(9498);
  if (size > MaxRecordSize) Context->Raise(9477);
  for (size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = uint16_t(i + 1);
  Header = TTableHeader();
  Header.BlobBlockSize = BlobBlockSize;
  Header.FormatVersion = TableFormatVersion;
  Header.FirstFreeRecord = 0;
  Header.NextRecordNumber = 1;
  Header.LastAutoIncValue = 0;
  Header.RecordSize = uint16_t(size);
  Header.FieldCount = uint16_t(fields.size());
  Header.BlobFieldCount = uint16_t(blobs);
  Header.Description = Description.substr(0, 50);
  Header.Encrypted = Encrypted ? 1 : 0;
  Header.LocaleLanguage = LocaleLanguage;
  Header.LocaleSort = LocaleSort;
  Header.TableVersionMajor = TableVersionMajor;
  Header.TableVersionMinor = TableVersionMinor;
  Descriptors = std::move(fields);
  DropRecords();
  CreateFile();
  // WriteHeader and WriteDescriptors return without writing when their flag is clear, so both are
  // set for a new file.
  HeaderDirty = true;
  DescriptorsDirty = true;
  // Read-ahead batch size: records of 100 bytes give 81 to a batch, while records of 10000 bytes
  // give 0, raised to 1.
  RecordsPerBlock = std::max(1, 8192 / Header.RecordSize);
  CacheCapacity = CacheLimit();
}

void TDataFile::Open() {
  if (IsOpen) return;
  TFileHandler::Open();
  try {
    ReadHeader();
    if (Header.FormatVersion != TableFormatVersion) Context->Raise(12035);
    // The lower bound on RecordSize also keeps zero out of the division further down, and the
    // field count is checked before it sizes the descriptor read.
    if (Header.FieldCount > MaxFieldCount || Header.FieldCount == 0 || Header.RecordSize < RecordPrefixSize)
      Context->Raise(8961);
    ReadDescriptors();
  } catch (...) {
    // A file that fails its checks is closed again before the error goes on, so a failed Open does
    // not leave it open.
    TFileHandler::Close();
    throw;
  }
  DropRecords();
  RecordsPerBlock = std::max(1, 8192 / Header.RecordSize);
  CacheCapacity = CacheLimit();
  CacheHits = FileReads = 0;
}

void TDataFile::Close() {
  // Nothing is written here: modified records must be flushed beforehand or their changes are
  // lost. Held records go too, so pointers from GetRecord must not be used after this.
  for (std::unique_ptr<TRecord>& r : RecordCache) IdleRecords().Give(std::move(r));
  RecordCache.clear();
  MruHead = MruTail = nullptr;
  TFileHandler::Close();
}

void TDataFile::ReadHeader() {
  uint8_t b[TableHeaderSize];
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    ReadBuffer(b, TableHeaderSize, false);
  }
  // Replaces the whole header in memory, including changes not yet written, which is why the dirty
  // flag is cleared with it.
  Header.Decode(b);
  HeaderDirty = false;
}

bool TDataFile::HeaderChanged() {
  // The change counter comes first; the whole header only when it moved.
  uint8_t b[TableHeaderSize];
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    ReadBuffer(b, 4, false);
    // An equal counter leaves the header in memory untouched, with its pending changes. A
    // different one replaces it from the file, and those changes are gone.
    if (GetI32(b) == Header.ChangeCount) return false;
    Seek(0, 0);
    ReadBuffer(b, TableHeaderSize, false);
  }
  Header.Decode(b);
  HeaderDirty = false;
  return true;
}

bool TDataFile::WriteHeader(bool Force) {
  if (!HeaderDirty && !Force) return false;
  // The counter moves with each header write; HeaderChanged in another session compares it with
  // its own copy to notice the write.
  Header.ChangeCount++;
  Header.WriterVersion = WriterVersionStamp;
  Header.LastWriteTime = LocalNowAsDays() - LastWriteTimeBias;
  // The flag is set just for the encoded bytes: the file receives 1, while the header in memory
  // goes back to 0.
  Header.DirtyFlag = 1;
  uint8_t b[TableHeaderSize];
  Header.Encode(b);
  Header.DirtyFlag = 0;
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    WriteBuffer(b, TableHeaderSize);
  }
  // Besides recording the change, this flag lets ReadRecords accept a short read while the table
  // is held exclusively or locked.
  Context->ChangedWhileOpen = true;
  HeaderDirty = false;
  return true;
}

void TDataFile::ReadDescriptors() {
  size_t n = Header.FieldCount;
  std::vector<uint8_t> b(n * FieldDescriptorSize);
  {
    TAccessGuard access(*this);
    Seek(0, TableHeaderSize);
    ReadBuffer(b.data(), int32_t(b.size()), false);
  }
  std::vector<TFieldDescriptor> read(n);
  DescriptorsDecodeOk = true;
  // A failed decode is remembered rather than raised, so the table can still be opened and
  // VerifyStructure reports it. The &= does not short-circuit, so the descriptors after a bad one
  // are decoded as well.
  for (size_t i = 0; i < n; ++i) DescriptorsDecodeOk &= read[i].Decode(b.data() + i * FieldDescriptorSize);
  Descriptors = std::move(read);
  DescriptorsDirty = false;
}

bool TDataFile::WriteDescriptors() {
  if (!DescriptorsDirty) return false;
  std::vector<uint8_t> b(Descriptors.size() * FieldDescriptorSize);
  for (size_t i = 0; i < Descriptors.size(); ++i) Descriptors[i].Encode(b.data() + i * FieldDescriptorSize);
  {
    TAccessGuard access(*this);
    Seek(0, TableHeaderSize);
    WriteBuffer(b.data(), int32_t(b.size()));
  }
  if (Context->ForceBufferFlush) FlushFile();
  // Cleared only after the write and the optional flush, so an exception in either leaves the
  // descriptors marked for writing.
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
  if (Header.FormatVersion != TableFormatVersion) Context->Raise(12035);
  if (Header.LocaleLanguage != 0 &&
      !platform::IsLocaleInstalled(platform::MakeLocaleId(Header.LocaleLanguage, Header.LocaleSort)))
    Context->Raise(15878);
  bool ok = DescriptorsDecodeOk && Header.FieldCount >= 1 && Header.FieldCount <= MaxFieldCount &&
            Descriptors.size() == Header.FieldCount;
  if (ok) {
    // Recomputes the layout on a copy and compares it with the stored one, so stored offsets and
    // sizes are not taken on trust.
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
    // If the record area starts at 1000 and records take 100 bytes, a size of 1200 means 2 records
    // and requires NextRecordNumber 3; a size of 1250 fails on the remainder. Appends still only
    // in the cache raise NextRecordNumber without growing the file, so they must be flushed before
    // this check.
    int64_t records = size >= area ? (size - area) / Header.RecordSize : -1;
    ok = size >= area && (size - area) % Header.RecordSize == 0 && Header.NextRecordNumber == records + 1 &&
         Header.FirstFreeRecord >= 0 && Header.FirstFreeRecord <= records;
  }
  if (!ok) Context->Raise(8961);
}

void TDataFile::UpdateFieldDescriptor(int Number, const TFieldDescriptor& D) {
  if (Number < 1 || Number > int(Descriptors.size())) Context->Raise(9985);
  std::vector<TFieldDescriptor> changed = Descriptors.List();
  // Only the properties listed here are taken over. Type, length, offset and storage size keep
  // their values, because the records already stored depend on them.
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

const TFieldDescriptor* TDataFile::DescriptorByName(const std::string& Name) const {
  int n = FieldNumberByName(Name);
  return n ? &Descriptors[size_t(n - 1)] : nullptr;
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

size_t TDataFile::LowerBound(int32_t RecordNumber) const {
  // Scans and appends work at the ends of the cache: look there first.
  if (RecordCache.empty() || RecordCache.back()->RecordNumber < RecordNumber) return RecordCache.size();
  // The result is the index of the first record whose number is not below the one sought, or the
  // cache size if there is none; it is thus also the place to insert.
  if (RecordCache.front()->RecordNumber >= RecordNumber) return 0;
  // Record numbers in the cache are unique and sorted: when they form one
  // unbroken run, a record's place follows from its number.
  int32_t first = RecordCache.front()->RecordNumber;
  // With records 10 to 14 cached, 14 - 10 equals 5 - 1, so record 12 is at index 2 without a
  // search. A duplicate number would break this test.
  if (int64_t(RecordCache.back()->RecordNumber) - first == int64_t(RecordCache.size()) - 1)
    return size_t(RecordNumber - first);
  size_t lo = 0, hi = RecordCache.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (RecordCache[mid]->RecordNumber < RecordNumber)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void TDataFile::UseUnlink(TRecord* r) { UseListUnlink(MruHead, MruTail, r); }

void TDataFile::UseFront(TRecord* r) { UseListFront(MruHead, MruTail, r); }

// Tries the hint, then the four most recently used records, then a search. It changes neither the
// use order nor the use count; GetRecord does that. HitHint may be out of date, which costs only
// time, because the record number is compared before a hit is accepted.
TRecord* TDataFile::FindCached(int32_t RecordNumber) {
  if (RecordCache.empty() || RecordCache.back()->RecordNumber < RecordNumber) return nullptr;
  // A walk asks for the neighbour of the last record found.
  for (size_t h = HitHint; h <= HitHint + 1 && h < RecordCache.size(); ++h)
    if (RecordCache[h]->RecordNumber == RecordNumber) {
      HitHint = h;
      return RecordCache[h].get();
    }
  int k = 0;
  for (TRecord* r = MruHead; r && k < 4; r = r->UseNext, ++k)
    if (r->RecordNumber == RecordNumber) return r;
  size_t i = LowerBound(RecordNumber);
  if (i < RecordCache.size() && RecordCache[i]->RecordNumber == RecordNumber) {
    HitHint = i;
    return RecordCache[i].get();
  }
  return nullptr;
}

TRecord* TDataFile::InsertCached(std::unique_ptr<TRecord> Record) {
  // The number must not be cached yet, as LowerBound relies on unique numbers. The raw pointer
  // stays valid when the sequence shifts its elements, since only the owning pointers move.
  TRecord* r = Record.get();
  size_t i = LowerBound(r->RecordNumber);
  RecordCache.insert(i, std::move(Record));
  HitHint = i;
  UseFront(r);
  return r;
}

bool TDataFile::RecycleOne() {
  for (TRecord* r = MruTail; r; r = r->UsePrev) {
    // Goes from the least recently used end and passes over records whose changes are not in the
    // file and records a caller still holds.
    if (r->Modified || r->UseCount > 0) continue;
    // The record leaves the list here, so the loop must return rather than follow its UsePrev.
    Uncache(r);
    return true;
  }
  return false;
}

void TDataFile::Uncache(TRecord* r) {
  UseUnlink(r);
  // The index is used without comparing the number, so the record must really be in the cache.
  size_t i = LowerBound(r->RecordNumber);
  std::unique_ptr<TRecord> owned = std::move(RecordCache[i]);
  RecordCache.erase(i);
  // Keeps the hint on the same record when one before it goes: with the hint at 5, erasing index 3
  // moves it to 4.
  if (i <= HitHint && HitHint > 0) --HitHint;
  IdleRecords().Give(std::move(owned));
}

TRecordStack& TDataFile::IdleRecords() {
  // The per-thread stack serves several tables, so its records may differ in size; Take sets the
  // owner and size anew and enlarges the image if needed.
  if (!Context->ShedCleanRecords) return Pool;
  // Idle records of in-memory tables wait with the thread: a server keeps a
  // table open per live session, and most of them are idle.
  thread_local TRecordStack kept(4096);
  return kept;
}

std::unique_ptr<TRecord> TDataFile::TakeRecordObject(bool Loading) {
  if (RecordCache.size() >= CacheCapacity) {
    // Room is sought in order of cost: recycle a clean record, else write modified ones and
    // recycle, else let the cache grow by 64. With either lock flag set nothing is written here,
    // so a long run of changes enlarges the cache until TrimRecordCache shrinks it.
    bool freed = RecycleOne();
    if (!freed && !Context->WriteLocked && !Context->TableLocked && FlushRecords()) freed = RecycleOne();
    if (!freed) CacheCapacity += 64;
  }
  return IdleRecords().Take(this, Header.RecordSize, Loading);
}

void TDataFile::LoadImage(TRecord* r, const uint8_t* Bytes) {
  std::memcpy(r->Image.data(), Bytes, size_t(Header.RecordSize));
  // Bytes 1 to 4 of a live record get its own number, so RecordNumber must be set before this
  // call. In a deleted record they hold the link to the next free slot and must be kept.
  if (r->Image[0] == 0) PutI32(r->Image.data() + 1, r->RecordNumber);
  r->Modified = false;
}

TRecord* TDataFile::ReadRecords(int32_t First, int32_t Count, int32_t Wanted) {
  const int rs = Header.RecordSize;
  const int64_t offset = RecordOffset(First);
  const size_t bytes = size_t(Count) * size_t(rs);
  TThreadScratch scratch(TScratchUse::Read);
  std::vector<uint8_t>& ReadBuf = scratch.Bytes;
  ReadBuf.resize(bytes);
  // Announces the file range being read, so that a FlushRecords started from this batch leaves its
  // records alone. If modified record 12 were flushed while 10 to 14 are copied, it would turn
  // clean and then be overwritten with the older bytes in ReadBuf. WindowReset ends this on
  // exceptions too.
  ReadWindowStart = offset;
  ReadWindowLength = int64_t(bytes);
  struct WindowReset {
    TDataFile* f;
    ~WindowReset() { f->ReadWindowStart = f->ReadWindowLength = 0; }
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
    if (!mayBeShort) Context->Raise(9217);
  }
  TRecord* wanted = nullptr;
  // A record cut off by the end of the file is ignored: 250 bytes with records of 100 give 2.
  const int32_t whole = got / rs;
  for (int32_t i = 0; i < whole; ++i) {
    int32_t number = First + i;
    const uint8_t* src = ReadBuf.data() + size_t(i) * size_t(rs);
    TRecord* r = FindCached(number);
    if (r) {
      // A modified image is newer than the file, and a held one is in use by its holder, so
      // neither is replaced.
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
  // Null if the wanted record lay beyond what was read; GetRecord turns that into an error.
  return wanted;
}

TRecord* TDataFile::GetRecord(TCursorLink* Cursor, int32_t RecordNumber, bool ReadAhead, bool Backwards,
                              int32_t Count) {
  // The record comes back held, and the caller must pass it to ReleaseRecord. Null means only that
  // the cursor reported a change, so the caller must start over. Asking for exactly
  // NextRecordNumber appends a record.
  if (RecordNumber <= 0) Context->Raise(8962);
  if (RecordNumber == Header.NextRecordNumber) {
    // Both limits are tested before the header or cache changes. The second is the file's end with
    // this record included, computed in 64 bits.
    if (RecordNumber > MaxRecordNumber ||
        RecordAreaOffset(Header.FieldCount) + int64_t(RecordNumber) * Header.RecordSize > MaxTableFileBytes)
      Context->Raise(9479);
    std::unique_ptr<TRecord> fresh = TakeRecordObject();
    fresh->RecordNumber = RecordNumber;
    fresh->Unwritten = true;
    TRecord* r = InsertCached(std::move(fresh));
    // The number is taken at once although the file has not grown, so reads near the end may come
    // up short until the record is flushed.
    Header.NextRecordNumber++;
    HeaderDirty = true;
    r->UseCount++;
    return r;
  }
  if (RecordNumber > Header.NextRecordNumber) Context->Raise(8962);
  if (TRecord* r = FindCached(RecordNumber)) {
    ++CacheHits;
    UseFront(r);
    r->UseCount++;
    return r;
  }
  if (Cursor && !Context->StrictChangeDetection && Cursor->ChangedBeforeFileRead()) return nullptr;
  // The number was below NextRecordNumber before the callback; this catches a header that changed
  // during it.
  if (RecordNumber >= Header.NextRecordNumber) Context->Raise(8962);
  int32_t first = RecordNumber, count = 1;
  if (ReadAhead) {
    int32_t limit = Count > 0 ? std::min(Count, RecordsPerBlock) : RecordsPerBlock;
    limit = std::min<int32_t>(limit, int32_t(std::max<size_t>(1, CacheCapacity)));
    if (Backwards) {
      // Backwards, the batch ends at the wanted record and stops at record 1: from record 50 with
      // a limit of 81 it reads 1 to 50, from record 200 it reads 120 to 200.
      count = std::min(limit, RecordNumber);
      first = RecordNumber - count + 1;
    } else {
      // Forwards, the batch stops at the last record: from 95 with NextRecordNumber 101 it reads 6
      // records, 95 to 100.
      count = std::min(limit, Header.NextRecordNumber - RecordNumber);
    }
  }
  // A batch that does not fit beside the modified records of a write-behind
  // cache would recycle its own records before they are used: write those
  // records first where this table may write.
  if (count > 1 && RecordCache.size() + size_t(count) > CacheCapacity && !Context->WriteLocked &&
      !Context->TableLocked)
    FlushRecords();
  TRecord* r = ReadRecords(first, count, RecordNumber);
  if (!r) Context->Raise(8962);
  return r;
}

void TDataFile::ReleaseRecord(TRecord* Record) {
  if (!Record || Record->UseCount == 0) return;
  // With ShedCleanRecords set, the last release takes the record out of the cache, so the pointer
  // must not be used afterwards. Modified or unwritten records stay, because the file does not
  // have their contents yet.
  if (--Record->UseCount == 0 && Context->ShedCleanRecords && !Record->Modified && !Record->Unwritten)
    Uncache(Record);
}

TRecord* TDataFile::NewRecordSlot(TCursorLink* Cursor) {
  bool reuse = ReuseFreeSlots && Header.FirstFreeRecord != 0;
  int32_t n = reuse ? Header.FirstFreeRecord : Header.NextRecordNumber;
  TRecord* r = GetRecord(Cursor, n);
  // Returns before the free chain is touched, so the caller can simply repeat the call.
  if (!r) return nullptr;
  if (reuse) {
    int32_t link = r->Link();
    if (!r->IsDeleted() || link < 0 || link > PhysicalRecordCount() || link == n) {
      // The hold is given up first, since the caller gets no pointer to release once the error is
      // raised.
      ReleaseRecord(r);
      Context->Raise(8962);  // the free chain points at a live record or outside the file
    }
    // Takes the head off the chain: with FirstFreeRecord 7 and a link of 3 in record 7, slot 7 is
    // handed out and 3 becomes the head. A link of 0 ends the chain. The slot still has its
    // deleted contents until InitRecord runs.
    Header.FirstFreeRecord = link;
  } else {
    Header.FirstFreeRecord = 0;
  }
  HeaderDirty = true;
  return r;
}

void TDataFile::DeleteRecordSlot(uint8_t* Image, int32_t RecordNumber) {
  Image[0] = 1;
  // Puts the slot at the head of the chain: deleting 7 while the head is 3 stores link 3 in record
  // 7 and makes 7 the head. This overload changes only the image given, so its caller must see
  // that the image is written.
  PutI32(Image + 1, ReuseFreeSlots ? Header.FirstFreeRecord : 0);
  Header.FirstFreeRecord = RecordNumber;
  HeaderDirty = true;
}

void TDataFile::DeleteRecordSlot(TRecord* Record) {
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
  auto eligible = [&](const TRecord* r) {
    // Held records are skipped, so a change reaches the file only after its holder has released
    // the record.
    if (!r->Modified || r->UseCount > 0) return false;
    if (ReadWindowLength == 0) return true;
    int64_t start = RecordOffset(r->RecordNumber);
    // With a window of 500 bytes from 1000 and records of 100, a record at 900 or 1500 may be
    // written, while one at 1400 may not.
    return start + rs <= ReadWindowStart || start >= ReadWindowStart + ReadWindowLength;
  };
  bool wrote = false;
  std::vector<TRecord*> written;  // let go afterwards (invariant 5)
  TThreadScratch scratch(TScratchUse::Write);
  std::vector<uint8_t>& WriteBuf = scratch.Bytes;
  size_t i = 0;
  while (i < RecordCache.size()) {
    if (!eligible(RecordCache[i].get())) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Gathers neighbours into one write: modified records 4, 5, 6 and 9 go out as 4 to 6 and then
    // 9.
    while (j < RecordCache.size() && eligible(RecordCache[j].get()) &&
           RecordCache[j]->RecordNumber == RecordCache[j - 1]->RecordNumber + 1)
      ++j;
    WriteBuf.resize((j - i) * size_t(rs));
    for (size_t k = i; k < j; ++k)
      std::memcpy(WriteBuf.data() + (k - i) * size_t(rs), RecordCache[k]->Data(), size_t(rs));
    {
      TAccessGuard access(*this);
      Seek(0, RecordOffset(RecordCache[i]->RecordNumber));
      WriteBuffer(WriteBuf.data(), int32_t(WriteBuf.size()));
    }
    for (size_t k = i; k < j; ++k) {
      // The flags are cleared after the write, so records whose write throws stay modified and are
      // tried again by the next flush.
      RecordCache[k]->Modified = RecordCache[k]->Unwritten = false;
      if (Context->ShedCleanRecords) written.push_back(RecordCache[k].get());
    }
    wrote = true;
    i = j;
  }
  if (wrote) Context->ChangedWhileOpen = true;
  // Uncache erases from RecordCache, which would shift the indexes i and j if done inside the
  // loop.
  for (TRecord* r : written) Uncache(r);
  return wrote;
}

void TDataFile::DropRecords() {
  // A held record stays: its holder still reads it. Every other record goes
  // back to the pool, modified or not.
  TRecordSequence kept;
  for (std::unique_ptr<TRecord>& r : RecordCache) {
    UseUnlink(r.get());
    if (r->UseCount > 0)
      kept.push_back(std::move(r));
    else
      IdleRecords().Give(std::move(r));
  }
  RecordCache = std::move(kept);
  MruHead = MruTail = nullptr;
  // The kept records are still sorted by number, as LowerBound needs. Their former use order is
  // lost: the highest number now counts as the most recent.
  for (std::unique_ptr<TRecord>& r : RecordCache) UseFront(r.get());
}

void TDataFile::TrimRecordCache() {
  size_t limit = CacheLimit();
  while (RecordCache.size() > limit) {
    if (RecycleOne()) continue;
    // This flush does not look at the lock flags as TakeRecordObject does, so call this only when
    // modified records may be written. The loop ends early when what remains is held.
    if (!FlushRecords() || !RecycleOne()) break;
  }
  // Takes back the growth made by TakeRecordObject, but not below the number of records still
  // cached.
  CacheCapacity = std::max(RecordCache.size(), limit);
}

// ---------------------------------------------------------------- locks

bool TDataFile::LockDataWrite() {
  // Blocks the thread between attempts, up to LockAttempts times LockAttemptWaitMs in sleep. On
  // false the lock is not held and UnlockDataWrite must not follow.
  for (int attempt = 0; attempt < LockAttempts; ++attempt) {
    if (LockRegion(DataWriteLockOffset, 1)) return true;
    platform::SleepMs(LockAttemptWaitMs);
  }
  return false;
}

bool TDataFile::UnlockDataWrite() { return UnlockRegion(DataWriteLockOffset, 1); }

// Each record has a lock byte of its own, counted down from the base: record 5 uses RecordLockBase
// - 5. UnlockRecordByte must use the same formula to release it.
bool TDataFile::LockRecordByte(int32_t RecordNumber) { return LockRegion(RecordLockBase - RecordNumber, 1); }

bool TDataFile::UnlockRecordByte(int32_t RecordNumber) { return UnlockRegion(RecordLockBase - RecordNumber, 1); }

}  // namespace vdb
