// TIndexFile: the index file of one open table (header, slot descriptors, per-slot page caches) and
// TIndexDefinition, the decoded slot descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/index_key.h"
#include "engine/index/index_page.h"
#include "engine/storage/file_handler.h"

namespace vdb {

class TCursorLink;

constexpr int32_t kSlotCount = 33;
constexpr int32_t kMaxSecondaryIndexes = 30;
constexpr uint8_t kIndexFormatVersion = 5;
constexpr int32_t kMaxIndexPages = 2000000000;
constexpr int64_t kMaxIndexFileBytes = 4000000000LL;
constexpr int32_t kSlotDescriptorSize = 120;
// Offsets in the index header (the layout is in index_file.cpp).
constexpr int32_t kHdrChangeCount = 0;
constexpr int32_t kHdrFormatVersion = 8;
constexpr int32_t kHdrPageCount = 9;
constexpr int32_t kHdrSecondaryCount = 13;
constexpr int32_t kHdrSlots = 14;  // slot s's descriptor at kHdrSlots + kSlotDescriptorSize * s
constexpr int32_t kHdrActiveRecords = 3974;
constexpr int32_t kHdrNoPrimary = 3978;

// A slot descriptor (120 bytes on file), decoded. Also the form in which table creation and restructuring
// hand over index definitions.
struct TIndexDefinition {
  std::string IndexName;
  uint16_t KeyLength = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t Compression = kCompressNone;
  uint8_t IndexFieldCount = 0;
  uint8_t FieldDescending[16] = {};
  uint16_t IndexFields[16] = {};
  int32_t RootPage = 0;
  int32_t FirstFreePage = 0;
  int32_t FirstParameterPage = 0;
  bool NoKeyCounts = false;
  bool TemporaryIndex = false;

  void Decode(const uint8_t* p);
  void Encode(uint8_t* p) const;  // writes all 120 bytes, reserved ones 0
};

// Keys waiting to go into one slot's tree, in arrival order (the text indexer buffers its words here, so
// that many records' keys reach the tree sorted, a leaf at a time). The file merges them before anything
// reads the slot's pages or root, and before it flushes its pages; dropping the pages forgets them.
class TPendingKeys {
 public:
  virtual ~TPendingKeys() = default;
  virtual size_t Count() const = 0;
  // Inserts every key into the slot's tree and empties the buffer, also when an insert fails.
  virtual void Merge(TIndexFile& File) = 0;
  // Forgets the keys added after the first Keep ones.
  virtual void Truncate(size_t Keep) = 0;
};

// TIndexFile owns the 4096-byte header image, the page-object pool and, per slot, a cache of pages: a direct
// table from page number to cached page (ByNumber) and two use lists linked through TPage::UsePrev/Next, one
// of the pages that are not modified (the clean list) and one of the modified pages.
//
// Invariants:
//  1. Every cached page is in exactly one slot's ByNumber table and on exactly one of that slot's use lists
//     (TPage::OnModifiedList says which); Count is the number of cached pages.
//  2. A page that nobody pins is on the modified list exactly when it is Modified. Pages change only while
//     pinned, so ReleasePage files a page when its last pin goes; a pinned page stays where it was until then.
//  3. A pinned page (PinCount > 0) is neither reused nor written; its holder releases it, also on errors
//     (TPageRef does this).
//  4. A hit only marks the page Referenced. A page object to reuse is taken from the tail of the clean list:
//     a referenced page moves to the front with its mark cleared (a second chance), a pinned one to the front,
//     a modified one (still pinned when it changed) to the modified list, each once per pass, so finding a
//     page to reuse costs the same however many pages are modified.
//  5. A modified page stays cached until FlushPages writes it, in page-number order, one write per run, looking
//     only at the modified lists. When a full slot has no clean page left, the modified pages of its kind are
//     written in one such batch; inside a transaction they are never written to make room (the cache grows by
//     4 instead).
//  6. A page number lives in one tree, on its slot's free chain (Freed) or in the text slot's parameter chain;
//     freed pages are reused only by the same slot.
//  7. A slot's pending keys (TPendingKeys) are merged into its tree before RootPage or GetPage answers for
//     the slot and before FlushPages writes, so no reader and no page on file misses them; DropPages (and
//     so CloseIndexFile, CreateIndexFile, EmptyIndexFile) forgets them with the pages they would change.
// Pages of TemporaryIndex slots live in a private in-memory page file with its own page count; they never
// reach the index file, and the header written to file leaves those slots out.
// Used by one thread at a time (its session's); takes no locks. File access happens inside the file's access
// bracket.
class TIndexFile : public TFileHandler {
 public:
  explicit TIndexFile(TDataTable* Table = nullptr);
  ~TIndexFile() override;
  TIndexFile(const TIndexFile&) = delete;
  TIndexFile& operator=(const TIndexFile&) = delete;

  // ---- the file
  void CreateIndexFile();  // new header in memory, dirty; the table writes it
  void OpenIndexFile();    // 12035 wrong version, 8961 bad secondary count
  void CloseIndexFile();   // drops temporary slots and every cached page unwritten
  void ReadIndexHeader();
  bool IndexHeaderChanged();  // re-reads; true (and the file's header taken) when ChangeCount differs
  bool WriteIndexHeader(bool Force);
  void MarkIndexHeaderChanged();
  void EmptyIndexFile();
  bool HeaderDirty() const { return HeaderDirty_; }
  // The table and database named by errors (the table is the file name when empty).
  std::string TableName;
  std::string DatabaseName;
  const std::string& ErrorName() const { return TableName.empty() ? FileName : TableName; }
  // The file handler's Open, Close and CreateFile are those of the index file.
  void Open() override { OpenIndexFile(); }
  void Close() override { CloseIndexFile(); }
  void CreateFile() override { CreateIndexFile(); }

  // ---- header fields
  int32_t ChangeCount() const;
  uint8_t FormatVersion() const { return HeaderHead_[kHdrFormatVersion]; }
  int32_t PageCount() const;
  int32_t SecondaryIndexCount() const { return HeaderHead_[kHdrSecondaryCount]; }
  int32_t ActiveRecordCount() const;
  void SetActiveRecordCount(int32_t n);
  void IncActiveRecordCount() { SetActiveRecordCount(ActiveRecordCount() + 1); }
  void DecActiveRecordCount() { SetActiveRecordCount(ActiveRecordCount() - 1); }
  bool NoPrimaryIndex() const { return *HeaderAt(kHdrNoPrimary) != 0; }
  void SetNoPrimaryIndex(bool Value);  // setting it clears slot 0

  // ---- slots
  TIndexDefinition Slot(int32_t Slot) const;
  void SetIndexSlot(int32_t Slot, const TIndexDefinition& Definition);
  void RenameIndexSlot(int32_t Slot, const TIndexDefinition& Definition);
  // Slot 0 .. SecondaryIndexCount whose name equals Name (blank-trimmed, case ignored); -1 when none.
  int32_t FindSlotByName(const std::string& Name) const;
  int32_t RootPage(int32_t Slot);  // merges the slot's pending keys first
  void SetRootPage(int32_t Slot, int32_t Page);
  int32_t FirstFreePage(int32_t Slot) const;
  int32_t FirstParameterPage(int32_t Slot) const;
  void SetFirstParameterPage(int32_t Slot, int32_t Page);
  bool IsTemporarySlot(int32_t Slot) const;
  TPageFormat SlotFormat(int32_t Slot) const;
  // The slot's 120 descriptor bytes as they stand in the header image.
  const uint8_t* SlotDescriptor(int32_t Slot) const { return SlotBytes(Slot); }
  uint16_t SlotKeyLength(int32_t Slot) const;

  // Validation and definition (errors name the table and the index or field). Fields[i] is field i + 1.
  void SetPrimaryIndex(const TIndexDefinition& Definition, const std::vector<TKeyField>& Fields);
  void AddIndexSlot(const TIndexDefinition& Definition, const std::vector<TKeyField>& Fields);
  void SetTextIndexFields(const TIndexDefinition& Definition);
  void RemoveTemporarySlots();
  // Checks definitions before a table is created or restructured; fills KeyLength and clears the pages.
  static void ValidateIndexDefinitions(const std::string& TableName, TIndexDefinition* Indexes, int32_t SecondaryCount,
                                       TIndexDefinition* TextIndex, const std::vector<TKeyField>& Fields,
                                       bool AllowNoPrimary);
  void VerifyIndexHeader(const std::vector<TKeyField>& Fields) const;  // 12035 / 8961

  // ---- pages: each page returned is pinned; give it back with ReleasePage. Link may be null (no change check).
  // When the link's check before a file read finds another session's change, GetPage (and so NewPage and the
  // root and parameter reads) throws EStartAgain and the caller's operation begins again.
  TPage* GetPage(int32_t Slot, int32_t PageNumber, bool NoRead, TCursorLink* Link);
  TPage* NewPage(int32_t Slot, TCursorLink* Link);
  void FreePage(int32_t Slot, TPage* Page);
  void ReleasePage(TPage* Page);
  TPage* GetRootPage(int32_t Slot, TCursorLink* Link);  // nullptr also when the tree is empty
  TPage* GetParameterPage(int32_t Slot, TCursorLink* Link);
  // Takes page PageNumber of Slot out of the cache when it is there, unmodified and not pinned, and frees it (not
  // into the pool, which would keep its bytes). For pages read once and not needed again, such as the text
  // slot's parameter chain: a later read takes the page from the file again, with GetPage's change check.
  void DropCleanPage(int32_t Slot, int32_t PageNumber);
  bool FlushPages(bool Temporary);
  void DropPages(bool Temporary);
  void TrimPageCache();
  int32_t CachedPageCount(int32_t Slot) const {
    const TSlotCache* c = FindCache(Slot);
    return c ? c->Count : 0;
  }
  int32_t PinnedPageCount() const;

  // ---- keys waiting for a slot's tree (TPendingKeys)
  TPendingKeys* PendingKeys(int32_t Slot) const { return Pending_ ? Pending_->Keys[Slot].get() : nullptr; }
  void SetPendingKeys(int32_t Slot, std::unique_ptr<TPendingKeys> Keys);
  // Merges the slot's pending keys into its tree; nothing while a merge runs.
  void MergePendingKeys(int32_t Slot) {
    if (Pending_ && Pending_->Keys[Slot] && !Merging_ && Pending_->Keys[Slot]->Count() > 0) MergeSlot(Slot);
  }
  // Where a post begins: DiscardPendingKeys forgets what was added since (a failed post). Keys merged in
  // between are in the tree and stay there.
  struct TPendingMark {
    uint64_t Merges = 0;
    size_t Count = 0;
  };
  TPendingMark PendingMark(int32_t Slot) const;
  void DiscardPendingKeys(int32_t Slot, const TPendingMark& Mark);

  // ---- settings and hooks from the owning table
  void SetIndexCacheBytes(int32_t Bytes) { IndexCacheBytes_ = Bytes; }
  std::function<bool()> InTransaction;  // true while the table is in a transaction
  std::function<void()> OnWritten;      // the table changed (a header or pages were written)

  [[noreturn]] void Fail(int32_t Code) const;

 private:
  // Byte access to the file, each inside the file object's access bracket.
  void ReadBytes(int64_t Offset, uint8_t* Buffer, int32_t Count);
  void WriteBytes(int64_t Offset, const uint8_t* Buffer, int32_t Count);
  void Truncate(int64_t Size);
  struct TSlotCache {
    std::vector<TPage*> ByNumber;  // the cached page of each page number (null when not cached)
    TPage* CleanHead = nullptr;    // the use lists, most recent first; the cache owns their pages
    TPage* CleanTail = nullptr;
    TPage* ModifiedHead = nullptr;
    TPage* ModifiedTail = nullptr;
    int32_t Count = 0;
    int32_t Capacity = 2;
  };
  // The page cache of a slot, made when the slot first reads a page: a table uses few of its slots.
  TSlotCache& Cache(int32_t Slot) {
    if (CacheAt_[Slot] == 0) {
      Caches_.emplace_back();
      CacheAt_[Slot] = static_cast<uint8_t>(Caches_.size());
    }
    std::unique_ptr<TSlotCache>& c = Caches_[CacheAt_[Slot] - 1u];
    if (!c) c = std::make_unique<TSlotCache>();
    return *c;
  }
  TSlotCache* FindCache(int32_t Slot) const { return CacheAt_[Slot] ? Caches_[CacheAt_[Slot] - 1u].get() : nullptr; }
  // The header page in memory: its first bytes up to slot 0's descriptor included, the descriptors of the
  // secondary slots (1 to 30), and the rest from slot 31's descriptor on. The secondary descriptors take most
  // of the page and are kept only once one of them is not all zero: most tables have few secondary indexes or
  // none, and a server keeps one index file per live session.
  static constexpr int32_t kSecondaryFirst = kHdrSlots + kSlotDescriptorSize;
  static constexpr int32_t kSecondaryBytes = kSlotDescriptorSize * kMaxSecondaryIndexes;
  static constexpr int32_t kHeaderTail = kSecondaryFirst + kSecondaryBytes;
  static constexpr uint8_t kNoSlotBytes[kSlotDescriptorSize] = {};
  // A header byte outside the secondary descriptors.
  uint8_t* HeaderAt(int32_t Offset) {
    return Offset < kSecondaryFirst ? HeaderHead_ + Offset : HeaderTail_ + (Offset - kHeaderTail);
  }
  const uint8_t* HeaderAt(int32_t Offset) const {
    return Offset < kSecondaryFirst ? HeaderHead_ + Offset : HeaderTail_ + (Offset - kHeaderTail);
  }
  uint8_t* SlotBytes(int32_t Slot) {
    const int32_t o = kHdrSlots + kSlotDescriptorSize * Slot;
    if (o < kSecondaryFirst || o >= kHeaderTail) return HeaderAt(o);
    if (!Secondary_) Secondary_ = std::make_unique<uint8_t[]>(kSecondaryBytes);  // zeroed
    return Secondary_.get() + (o - kSecondaryFirst);
  }
  const uint8_t* SlotBytes(int32_t Slot) const {
    const int32_t o = kHdrSlots + kSlotDescriptorSize * Slot;
    if (o < kSecondaryFirst || o >= kHeaderTail) return HeaderAt(o);
    return Secondary_ ? Secondary_.get() + (o - kSecondaryFirst) : kNoSlotBytes;
  }
  // The header image from and to the 4096 bytes of page 0.
  void LoadHeader(const uint8_t* Page);
  void StoreHeader(uint8_t* Page) const;
  void SetPageCount(int32_t n);
  void SetFirstFreePage(int32_t Slot, int32_t Page);
  int32_t DefaultCapacity() const;
  static void UseToFront(TSlotCache& c, TPage* p);              // to the front of its own use list
  static void UseUnlink(TSlotCache& c, TPage* p);               // out of its use list
  static void UseList(TSlotCache& c, TPage* p, bool Modified);  // to the front of the given list
  static std::vector<TPage*> CachedPages(const TSlotCache& c);
  TPage* TakePageObject(int32_t Slot);
  TPage* DetachVictim(TSlotCache& c);  // the page object to reuse, out of the cache, or null
  void InsertCached(TSlotCache& c, TPage* p);
  void ForgetPage(TSlotCache& c, TPage* p);
  void ReadPageBytes(int32_t Slot, int32_t Page, uint8_t* Buffer);
  void WritePageRun(bool Temporary, int32_t First, const uint8_t* Buffer, int32_t Pages);

  void MergeSlot(int32_t Slot);
  // FlushPages without merging waiting keys first (the page cache making room in the middle of an operation).
  bool WriteModifiedPages(bool Temporary);
  void ForgetPendingKeys(bool Temporary);

  // Members in order of width, so that an index file (one per live session in a server) has no holes.
  std::unique_ptr<uint8_t[]> Secondary_;
  // The page caches of the slots that have read pages, in the order they first did; CacheAt_[Slot] is 1 + the
  // slot's place in Caches_, 0 for a slot that never had a cache. A server keeps an index file per live
  // session, and most use two or three of the 33 slots.
  std::vector<std::unique_ptr<TSlotCache>> Caches_;
  TPageStack Pool_;
  std::vector<uint8_t> TempFile_;  // pages of temporary slots
  // Keys waiting for each slot's tree and the merges each slot has had, made when the first keys wait: a
  // table that is only read never has any.
  struct TPendingSlots {
    std::unique_ptr<TPendingKeys> Keys[kSlotCount];
    uint64_t Merges[kSlotCount] = {};
  };
  std::unique_ptr<TPendingSlots> Pending_;
  int32_t IndexCacheBytes_ = 16384;
  int32_t TempPageCount_ = 1;
  uint8_t HeaderHead_[kSecondaryFirst] = {};
  uint8_t HeaderTail_[kIndexPageSize - kHeaderTail] = {};
  uint8_t CacheAt_[kSlotCount] = {};
  bool HeaderDirty_ = false;
  bool Merging_ = false;
};

// Holds one pinned page and releases it when it goes out of scope.
class TPageRef {
 public:
  TPageRef() = default;
  TPageRef(TIndexFile* f, TPage* p) : File_(f), Page_(p) {}
  TPageRef(TPageRef&& o) noexcept : File_(o.File_), Page_(o.Page_) { o.Page_ = nullptr; }
  TPageRef& operator=(TPageRef&& o) noexcept {
    if (this != &o) {
      Reset();
      File_ = o.File_, Page_ = o.Page_, o.Page_ = nullptr;
    }
    return *this;
  }
  ~TPageRef() { Reset(); }
  void Reset() {
    if (Page_) File_->ReleasePage(Page_);
    Page_ = nullptr;
  }
  TPage* Release() {
    TPage* p = Page_;
    Page_ = nullptr;
    return p;
  }
  TPage* get() const { return Page_; }
  TPage* operator->() const { return Page_; }
  TPage& operator*() const { return *Page_; }
  explicit operator bool() const { return Page_ != nullptr; }

 private:
  TIndexFile* File_ = nullptr;
  TPage* Page_ = nullptr;
};

}  // namespace vdb
