// Reads and writes the blob file: header, block cache, free chain and value
// chains. The layout is in blob_file.h.
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/storage/abstract_file.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/data_file.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/table_context.h"
#include "engine/storage/table_header.h"
#include "engine/storage/table_journal.h"
#include "engine/storage/use_list.h"
#include "platform/process.h"

namespace vdb {

using namespace layout;

namespace {

// Stores values as chains of fixed-size blocks and moves those blocks between the file and a
// cache. ReadValue follows a chain through LookChainBlock, which looks in the cache and then in a
// read window, without adding blocks to the cache. WriteValue changes blocks through GetBlock and
// NewBlock and leaves them modified until FlushBlocks, or hands the value to AppendValue, which
// writes straight to the file. Freed blocks form a chain that starts at FirstFreeBlock. A block
// from GetBlock or NewBlock is held and must be released, since only unheld, unmodified blocks may
// be recycled.
class TAccessGuard {
 public:
  explicit TAccessGuard(TFileHandler& File) : File_(File) { File_.BeginAccess(); }
  ~TAccessGuard() { File_.EndAccess(); }
  TAccessGuard(const TAccessGuard&) = delete;
  TAccessGuard& operator=(const TAccessGuard&) = delete;

 private:
  TFileHandler& File_;
};

// Gives a held block back when the scope ends, whatever happens.
class THeldBlock {
 public:
  THeldBlock(TBlobFile& File, TBlock* Block) : File_(File), Block_(Block) {}
  ~THeldBlock() { File_.ReleaseBlock(Block_); }
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;
  TBlock* get() const { return Block_; }
  TBlock* operator->() const { return Block_; }
  // Takes over a hold the caller already has on the new block; it does not add one. WriteValue
  // uses this to step along a chain with one block held at a time.
  void reset(TBlock* Block) {
    File_.ReleaseBlock(Block_);
    Block_ = Block;
  }

 private:
  TBlobFile& File_;
  TBlock* Block_;
};

// Gives a slot from 1 to 65535. The generator is shared by the whole process, so the mutex must
// cover each draw.
uint16_t DrawSlot() {
  static std::mutex m;
  static std::minstd_rand rng(std::random_device{}());
  std::lock_guard<std::mutex> g(m);
  uint16_t s = uint16_t(rng() % 65536);
  return s == 0 ? 1 : s;
}

// Rounds up, so CeilDiv(1001, 500) is 3 and CeilDiv(1000, 500) is 2. The result is capped at
// INT32_MAX before it is narrowed.
int32_t CeilDiv(uint64_t a, uint64_t b) { return int32_t(std::min<uint64_t>((a + b - 1) / b, INT32_MAX)); }

}  // namespace

// ---------------------------------------------------------------- lock ranges

bool LockWriteRange(TFileHandler& File) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (File.LockRegion(kWriteLockRangeOffset, kWriteLockRangeLength)) return true;
    platform::SleepMs(kLockAttemptWaitMs);
  }
  return false;
}

bool UnlockWriteRange(TFileHandler& File) { return File.UnlockRegion(kWriteLockRangeOffset, kWriteLockRangeLength); }

bool LockReadSlot(TFileHandler& File, uint16_t& Slot) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    uint16_t s = DrawSlot();
    if (File.LockRegion(kReadSlotBase - s, 1)) {
      Slot = s;
      return true;
    }
    platform::SleepMs(kLockAttemptWaitMs);
  }
  return false;
}

bool UnlockReadSlot(TFileHandler& File, uint16_t Slot) { return File.UnlockRegion(kReadSlotBase - Slot, 1); }

// ---------------------------------------------------------------- TBlock

TReadBatch* TReadBatch::Make(size_t Bytes) {
  void* p = ::operator new(sizeof(TReadBatch) + Bytes);
  return new (p) TReadBatch();
}

void TReadBatch::Free() {
  this->~TReadBatch();
  ::operator delete(this);
}

// Besides the header fields this gives the block zeroed storage of its own, detached from any read
// batch. It leaves Modified, BlockNumber and UseCount alone, so callers set those themselves.
void TBlock::Clear(size_t DataSize) {
  std::memset(HeaderImage, 0, sizeof HeaderImage);
  DropStorage();
  Own_.assign(DataSize, 0);
  Bytes_ = Own_.data();
  UsedBytes_ = 0;
  Stamp_ = 0;
  TotalSize_ = 0;
  PrevBlock_ = 0;
  NextBlock_ = 0;
}

void TBlock::Load(TReadBatch* Batch, size_t Offset) {
  const uint8_t* b = Batch->Bytes() + Offset;
  std::memcpy(HeaderImage, b, kBlockHeaderSize);
  PrevBlock_ = GetI32(b + kBlockPrevOffset);
  NextBlock_ = GetI32(b + kBlockNextOffset);
  UsedBytes_ = GetU16(b + kBlockUsedBytesOffset);
  Stamp_ = GetI32(b + kBlockStampOffset);
  TotalSize_ = GetU32(b + kBlockTotalSizeOffset);
  Batch->Hold();
  DropStorage();
  Batch_ = Batch;
  Bytes_ = Batch->Bytes() + Offset + kBlockHeaderSize;
  Modified = false;
}

void TBlock::Store(uint8_t* b, size_t BlockSize) const {
  VDB_INVARIANT(Bytes_ && (Batch_ || Own_.size() == BlockSize - kBlockHeaderSize),
                "a block's data bytes are one block's worth of this file");
  VDB_INVARIANT(UsedBytes_ <= BlockSize - kBlockHeaderSize, "a block uses at most its data bytes");
  PutI32(b + kBlockPrevOffset, PrevBlock_);
  PutI32(b + kBlockNextOffset, NextBlock_);
  PutU16(b + kBlockUsedBytesOffset, UsedBytes_);
  PutI32(b + kBlockStampOffset, Stamp_);
  PutU32(b + kBlockTotalSizeOffset, TotalSize_);
  std::memcpy(b + kBlockHeaderSize, Bytes_, BlockSize - kBlockHeaderSize);
}

std::unique_ptr<TBlock> TBlockStack::Take(TBlobFile* Owner, size_t DataSize, bool Loading) {
  std::unique_ptr<TBlock> b;
  if (!Idle_.empty()) {
    b = std::move(Idle_.back());
    Idle_.pop_back();
  } else {
    b = std::make_unique<TBlock>();
  }
  b->Owner = Owner;
  if (!Loading) b->Clear(DataSize);
  b->Modified = false;
  b->UseCount = 0;
  b->BlockNumber = 0;
  b->UsePrev = b->UseNext = nullptr;
  return b;
}

void TBlockStack::Give(std::unique_ptr<TBlock> Block) {
  Block->DropStorage();  // a pooled block keeps no read buffer alive
  if (Idle_.size() < kCapacity) Idle_.push_back(std::move(Block));
}

int32_t TBlobBuffer::NewHandle() {
  static std::atomic<int32_t> last{0};
  int32_t h = last.fetch_add(1) + 1;
  if (h <= 0) {  // wrapped: start again from 1
    last.store(1);
    h = 1;
  }
  return h;
}

// ---------------------------------------------------------------- TBlobFile

TBlobFile::TBlobFile(TDataTable* Table, TTableContext* Context) : TFileHandler(Table), Context(Context) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::SetBlockSize(uint32_t Size) {
  if (Size == 0) Size = kDefaultBlobBlockSize;
  if (Size < uint32_t(kMinBlobBlockSize) || Size > uint32_t(kMaxBlobBlockSize)) Context->Raise(kErrBlobLimits);
  BlockSize = uint16_t(Size);
  BlocksPerRead = std::max(1, 16384 / int(BlockSize));
  CacheCapacity = CacheLimit();
}

// The cache is bounded by bytes and by block count, whichever is smaller, but is never below one
// block. With 100000 bytes, 1000-byte blocks and a count limit of 60, the result is 60.
size_t TBlobFile::CacheLimit() const {
  int64_t n = std::min<int64_t>(Context->BlobCacheBytes / BlockSize, Context->BlobCacheCount);
  return size_t(std::max<int64_t>(1, n));
}

void TBlobFile::ReadHeader() {
  uint8_t b[kBlobHeaderSize];
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    ReadBuffer(b, kBlobHeaderSize, false);
  }
  ChangeCount = GetI32(b + kBlobChangeCountOffset);
  FormatVersion = b[kBlobFormatVersionOffset];
  FirstFreeBlock = GetI32(b + kBlobFirstFreeBlockOffset);
  NextBlockNumber = GetI32(b + kBlobNextBlockNumberOffset);
  HeaderDirty = false;
}

bool TBlobFile::WriteHeader(bool Force) {
  if (!HeaderDirty && !Force) return false;
  ChangeCount++;
  uint8_t b[kBlobHeaderSize] = {};
  PutI32(b + kBlobChangeCountOffset, ChangeCount);
  b[kBlobFormatVersionOffset] = FormatVersion;
  PutI32(b + kBlobFirstFreeBlockOffset, FirstFreeBlock);
  PutI32(b + kBlobNextBlockNumberOffset, NextBlockNumber);
  b[kBlobDirtyFlagOffset] = 1;  // the writer's dirty flag at the time of writing
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    WriteBuffer(b, kBlobHeaderSize);
  }
  Context->ChangedWhileOpen = true;
  HeaderDirty = false;
  return true;
}

bool TBlobFile::HeaderChanged() {
  // The change counter comes first; the whole header only when it moved.
  uint8_t b[kBlobHeaderSize];
  {
    TAccessGuard access(*this);
    Seek(0, 0);
    ReadBuffer(b, 4, false);
    if (GetI32(b) == ChangeCount) return false;
    Seek(0, 0);
    ReadBuffer(b, kBlobHeaderSize, false);
  }
  ChangeCount = GetI32(b + kBlobChangeCountOffset);
  FormatVersion = b[kBlobFormatVersionOffset];
  FirstFreeBlock = GetI32(b + kBlobFirstFreeBlockOffset);
  NextBlockNumber = GetI32(b + kBlobNextBlockNumberOffset);
  HeaderDirty = false;
  return true;
}

void TBlobFile::MarkHeaderChanged() {
  ChangeCount++;
  HeaderDirty = true;
}

void TBlobFile::EmptyBlobFile() {
  DropBlocks();
  {
    TAccessGuard access(*this);
    Seek(0, kBlobHeaderSize);
    WriteBuffer(nullptr, 0);
  }
  if (Context->ForceBufferFlush) FlushFile();
  FirstFreeBlock = 0;
  NextBlockNumber = 1;
  HeaderDirty = true;
}

void TBlobFile::VerifyStructure() {
  if (FormatVersion != kBlobFormatVersion) Context->Raise(kErrWrongVersion);
  bool ok = NextBlockNumber >= 1;
  if (ok && NextBlockNumber == 1)
    ok = FirstFreeBlock == 0;
  else if (ok)
    ok = FirstFreeBlock >= 0 && FirstFreeBlock <= NextBlockNumber - 1;
  if (!ok) Context->Raise(kErrHeaderCorrupt);
}

void TBlobFile::CreateFile() {
  DropBlocks();
  TFileHandler::CreateFile();
  ChangeCount = 0;
  FormatVersion = kBlobFormatVersion;
  FirstFreeBlock = 0;
  NextBlockNumber = 1;
  HeaderDirty = true;
}

void TBlobFile::Open() {
  if (IsOpen) return;
  TFileHandler::Open();
  try {
    ReadHeader();
    if (FormatVersion != kBlobFormatVersion) Context->Raise(kErrWrongVersion);
  } catch (...) {
    TFileHandler::Close();
    throw;
  }
  DropBlocks();
  BlocksPerRead = std::max(1, 16384 / int(BlockSize));
  CacheCapacity = CacheLimit();
  CacheHits = FileReads = 0;
}

void TBlobFile::Close() {
  DropPendingAppends();
  for (std::unique_ptr<TBlock>& b : BlockCache) Pool_.Give(std::move(b));
  BlockCache.clear();
  std::vector<TCacheIndexEntry>().swap(CacheIndex_);
  CleanHead_ = CleanTail_ = ModifiedHead_ = ModifiedTail_ = nullptr;
  ForgetWindow();
  std::vector<uint8_t>().swap(Window_);
  TFileHandler::Close();
}

void TBlobFile::DeleteFile() {
  DropPendingAppends();
  TFileHandler::DeleteFile();
}

void TBlobFile::RenameFile(const std::string& NewName) {
  WritePendingAppends();
  TFileHandler::RenameFile(NewName);
}

void TBlobFile::CopyToFile(const std::string& TargetName, int ProgressStep, const TProgressCallback& ProgressCallback,
                           void* UserData) {
  WritePendingAppends();
  TFileHandler::CopyToFile(TargetName, ProgressStep, ProgressCallback, UserData);
}

void TBlobFile::CopyFromFile(const std::string& SourceName, int ProgressStep, const TProgressCallback& ProgressCallback,
                             void* UserData) {
  WritePendingAppends();
  TFileHandler::CopyFromFile(SourceName, ProgressStep, ProgressCallback, UserData);
}

int32_t TBlobFile::ReadBuffer(void* Buffer, int32_t Count, bool AllowShort) {
  WritePendingAppends();
  return TFileHandler::ReadBuffer(Buffer, Count, AllowShort);
}

void TBlobFile::WriteBuffer(const void* Buffer, int32_t Count) {
  WritePendingAppends();
  TFileHandler::WriteBuffer(Buffer, Count);
}

void TBlobFile::FlushFile() {
  WritePendingAppends();
  TFileHandler::FlushFile();
}

int64_t TBlobFile::GetFileSize() {
  WritePendingAppends();
  return TFileHandler::GetFileSize();
}

void TBlobFile::WritePendingAppends() {
  if (PendingAppend_.empty()) return;
  VDB_INVARIANT(PendingAppend_.size() % BlockSize == 0 && PendingFirst_ >= 1,
                "appended blocks waiting are whole blocks");
  // After a failed commit the files were rolled back: what waits belongs to it and never goes out.
  if (Journal && Journal->Failed()) {
    PendingAppend_.clear();
    return;
  }
  TAccessGuard access(*this);
  const int64_t pos = Seek(1, 0);  // the caller's position, put back for its own read or write
  try {
    Seek(0, BlockOffset(PendingFirst_));
    TFileHandler::WriteBuffer(PendingAppend_.data(), int32_t(PendingAppend_.size()));
  } catch (...) {
    // The failed write rolled the files back; the table drops what it still holds.
    PendingAppend_.clear();
    throw;
  }
  PendingAppend_.clear();
  Seek(0, pos);
}

void TBlobFile::DropPendingAppends() {
  PendingAppend_.clear();
  if (PendingAppend_.capacity() > size_t(kAppendBytes) + BlockSize) std::vector<uint8_t>().swap(PendingAppend_);
}

// ---------------------------------------------------------------- block cache

void TBlobFile::IndexPlace(TBlock* b) {
  const size_t mask = CacheIndex_.size() - 1;
  size_t i = IndexHome(b->BlockNumber);
  while (CacheIndex_[i].Number != 0) i = (i + 1) & mask;
  CacheIndex_[i] = {b->BlockNumber, b};
}

void TBlobFile::IndexRebuild(size_t Entries) {
  CacheIndex_.assign(Entries, TCacheIndexEntry{});
  for (const std::unique_ptr<TBlock>& b : BlockCache) IndexPlace(b.get());
}

void TBlobFile::IndexErase(int32_t n) {
  const size_t mask = CacheIndex_.size() - 1;
  size_t i = IndexHome(n);
  while (CacheIndex_[i].Number != n) i = (i + 1) & mask;
  // Close the gap: a later entry of the probe run moves into it unless its
  // home lies between the gap and itself.
  for (size_t j = (i + 1) & mask; CacheIndex_[j].Number != 0; j = (j + 1) & mask) {
    size_t h = IndexHome(CacheIndex_[j].Number);
    bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (!stays) {
      CacheIndex_[i] = CacheIndex_[j];
      i = j;
    }
  }
  CacheIndex_[i] = TCacheIndexEntry{};
}

std::unique_ptr<TBlock> TBlobFile::CacheRemove(TBlock* b) {
  VDB_INVARIANT(b->CachePosition < BlockCache.size() && BlockCache[b->CachePosition].get() == b,
                "a cached block knows its place in the cache");
  IndexErase(b->BlockNumber);
  size_t s = b->CachePosition;
  std::unique_ptr<TBlock> owned = std::move(BlockCache[s]);
  if (s + 1 != BlockCache.size()) {
    BlockCache[s] = std::move(BlockCache.back());
    BlockCache[s]->CachePosition = s;
  }
  BlockCache.pop_back();
  return owned;
}

void TBlobFile::UseUnlink(TBlock* b) {
  if (b->OnModifiedList)
    UseListUnlink(ModifiedHead_, ModifiedTail_, b);
  else
    UseListUnlink(CleanHead_, CleanTail_, b);
}

void TBlobFile::UseFront(TBlock* b) {
  if (b->OnModifiedList)
    UseListFront(ModifiedHead_, ModifiedTail_, b);
  else
    UseListFront(CleanHead_, CleanTail_, b);
}

void TBlobFile::UseList(TBlock* b, bool Modified) {
  if (b->OnModifiedList != Modified) {
    UseUnlink(b);
    b->OnModifiedList = Modified;
  }
  UseFront(b);
}

TBlock* TBlobFile::FindCached(int32_t n) {
  if (BlockCache.empty()) return nullptr;
  const size_t mask = CacheIndex_.size() - 1;
  for (size_t i = IndexHome(n);; i = (i + 1) & mask) {
    const TCacheIndexEntry& entry = CacheIndex_[i];
    if (entry.Number == n) return entry.Block;
    if (entry.Number == 0) return nullptr;
  }
}

TBlock* TBlobFile::InsertCached(std::unique_ptr<TBlock> b) {
  TBlock* p = b.get();
  VDB_INVARIANT(!FindCached(p->BlockNumber), "each block number is cached at most once");
  VDB_INVARIANT(PendingAppend_.empty() || p->BlockNumber < PendingFirst_ ||
                    p->BlockNumber >= PendingFirst_ + int64_t(PendingAppend_.size() / BlockSize),
                "no appended block still waiting is cached");
  p->OnModifiedList = p->Referenced = false;
  p->UsePrev = p->UseNext = nullptr;
  p->CachePosition = BlockCache.size();
  BlockCache.push_back(std::move(b));
  if (BlockCache.size() * 2 > CacheIndex_.size())
    IndexRebuild(std::max<size_t>(64, CacheIndex_.size() * 2));
  else
    IndexPlace(p);
  UseFront(p);
  return p;
}

std::unique_ptr<TBlock> TBlobFile::DetachLeastRecent() {
  // Each block passed moves off the tail: a modified one to its own list (once
  // per change), a held one to the front (held blocks are few), one used since
  // it last moved to the front as well, with its mark cleared (a second
  // chance: once per use).
  TBlock* firstHeld = nullptr;  // back at the tail: every clean block is held
  while (TBlock* b = CleanTail_) {
    VDB_INVARIANT(!b->OnModifiedList, "the clean list's blocks say so");
    if (b->Modified) {
      UseList(b, true);
    } else if (b->UseCount > 0) {
      if (b == firstHeld) break;
      if (!firstHeld) firstHeld = b;
      UseFront(b);
    } else if (b->Referenced) {
      b->Referenced = false;
      firstHeld = nullptr;
      UseFront(b);
    } else {
      UseUnlink(b);
      return CacheRemove(b);
    }
  }
  return nullptr;
}

bool TBlobFile::RecycleOne() {
  std::unique_ptr<TBlock> b = DetachLeastRecent();
  if (!b) return false;
  Pool_.Give(std::move(b));
  return true;
}

std::unique_ptr<TBlock> TBlobFile::TakeBlockObject(bool Loading) {
  if (BlockCache.size() >= CacheCapacity) {
    // The least recently used block is renumbered in place of a pooled one.
    std::unique_ptr<TBlock> b = DetachLeastRecent();
    if (!b && !Context->WriteLocked && !Context->TableLocked && FlushBlocks()) b = DetachLeastRecent();
    if (b) {
      if (!Loading) b->Clear(BlockDataSize());
      b->Modified = false;
      b->UseCount = 0;
      b->BlockNumber = 0;
      return b;
    }
    // Nothing may go: grow by a share of the cache, so that the walks that
    // found nothing stay a small part of the takes.
    CacheCapacity += std::max<size_t>(32, BlockCache.size() / 4);
  }
  return Pool_.Take(this, BlockDataSize(), Loading);
}

TBlock* TBlobFile::GetBlock(TCursorLink* Cursor, int32_t n, int32_t CountHint, bool ReadAhead) {
  if (n <= 0) Context->Raise(kErrBlobCorrupt);
  if (n == NextBlockNumber) {
    if (n > kMaxBlockNumber || kBlobHeaderSize + int64_t(n) * BlockSize > kMaxTableFileBytes)
      Context->Raise(kErrTableFull);
    std::unique_ptr<TBlock> fresh = TakeBlockObject();
    fresh->BlockNumber = n;
    TBlock* b = InsertCached(std::move(fresh));
    NextBlockNumber++;
    HeaderDirty = true;
    b->UseCount++;
    return b;
  }
  if (n > NextBlockNumber) Context->Raise(kErrBlobCorrupt);
  if (TBlock* b = FindCached(n)) {
    ++CacheHits;
    b->Referenced = true;
    b->UseCount++;
    return b;
  }
  if (Cursor && !Context->StrictChangeDetection && Cursor->ChangedBeforeFileRead()) return nullptr;
  if (n >= NextBlockNumber) Context->Raise(kErrBlobCorrupt);
  int32_t count = 1;
  if (ReadAhead) {
    count = std::min({BlocksPerRead, std::max<int32_t>(1, CountHint), NextBlockNumber - n});
    count = std::min<int32_t>(count, int32_t(std::max<size_t>(1, CacheCapacity)));
  }
  // A batch that does not fit beside the modified blocks of a write-behind
  // cache would recycle its own blocks before they are used, one file read
  // per block: write those blocks first where this table may write.
  if (count > 1 && BlockCache.size() + size_t(count) > CacheCapacity && !Context->WriteLocked && !Context->TableLocked)
    FlushBlocks();
  size_t bytes = size_t(count) * BlockSize;
  // The read's own hold on the batch ends with this scope; the blocks loaded
  // from it hold it on.
  struct TBatchHold {
    TReadBatch* b;
    ~TBatchHold() { b->Release(); }
  } hold{TReadBatch::Make(bytes)};
  TReadBatch* batch = hold.b;
  int32_t got;
  {
    TAccessGuard access(*this);
    Seek(0, BlockOffset(n));
    got = ReadBuffer(batch->Bytes(), int32_t(bytes), true);
  }
  ++FileReads;
  if (got < int32_t(bytes)) {
    if (!MayReadShort()) Context->Raise(kErrRead);
  }
  TBlock* wanted = nullptr;
  for (int32_t i = 0; i < got / BlockSize; ++i) {
    int32_t number = n + i;
    const size_t at = size_t(i) * BlockSize;
    TBlock* b = FindCached(number);
    if (b) {
      if (!b->Modified && b->UseCount == 0) b->Load(batch, at);
    } else {
      std::unique_ptr<TBlock> fresh = TakeBlockObject(true);
      fresh->BlockNumber = number;
      fresh->Load(batch, at);
      b = InsertCached(std::move(fresh));
    }
    if (number == n) {
      wanted = b;
      wanted->UseCount++;
      wanted->Referenced = true;
    }
  }
  if (!wanted) Context->Raise(kErrBlobCorrupt);
  return wanted;
}

TBlock* TBlobFile::NewBlock(TCursorLink* Cursor) {
  bool reuse = FirstFreeBlock != 0;
  int32_t n = reuse ? FirstFreeBlock : NextBlockNumber;
  if (reuse) CheckChainLink(n);
  TBlock* b = GetBlockRetrying(Cursor, n, 1);
  if (reuse) {
    int32_t next = b->NextBlock();
    if (next < 0 || next > BlockCount() || next == n || b->UseCount > 1) {
      ReleaseBlock(b);
      Context->Raise(kErrBlobCorrupt);  // the free chain is corrupt
    }
    FirstFreeBlock = next;
  }
  b->Clear(BlockDataSize());
  b->Modified = true;
  HeaderDirty = true;
  return b;
}

void TBlobFile::FreeBlock(TBlock* Block) {
  VDB_INVARIANT(Block->UseCount > 0, "a block changes only while held");
  VDB_INVARIANT(Block->BlockNumber >= 1 && Block->BlockNumber <= BlockCount(), "a freed block is a block of the file");
  Block->SetNextBlock(FirstFreeBlock);
  Block->Modified = true;
  FirstFreeBlock = Block->BlockNumber;
  HeaderDirty = true;
}

void TBlobFile::ReleaseBlock(TBlock* Block) {
  if (!Block || Block->UseCount == 0) return;
  if (--Block->UseCount > 0) return;
  if (Block->OnModifiedList != Block->Modified) UseList(Block, Block->Modified);
  VDB_INVARIANT(Block->OnModifiedList == Block->Modified,
                "a block nobody holds is on the modified list exactly when it is modified");
}

bool TBlobFile::FlushBlocks() {
  const bool appended = !PendingAppend_.empty();
  WritePendingAppends();
  FlushList_.clear();
  FlushByUse_.clear();
  for (TBlock* b = ModifiedTail_; b; b = b->UsePrev) {
    VDB_INVARIANT(b->OnModifiedList, "the modified list's blocks say so");
    if (b->UseCount > 0) continue;
    FlushByUse_.push_back(b);
    if (b->Modified) FlushList_.push_back({b->BlockNumber, b});
  }
  if (FlushList_.empty()) {
    for (TBlock* b : FlushByUse_) UseList(b, false);  // written by a flush that failed after them
    return appended;
  }
  std::sort(FlushList_.begin(), FlushList_.end(),
            [](const TCacheIndexEntry& x, const TCacheIndexEntry& y) { return x.Number < y.Number; });
  // The journal saves what the runs overwrite before the first of them is written.
  if (Journal) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (size_t i = 0; i < FlushList_.size();) {
      size_t j = i + 1;
      while (j < FlushList_.size() && FlushList_[j].Number == FlushList_[j - 1].Number + 1) ++j;
      ranges.emplace_back(BlockOffset(FlushList_[i].Number), int64_t(j - i) * BlockSize);
      i = j;
    }
    if (ranges.size() > 1) Journal->BeforeWrites(*this, ranges);
  }
  // Blocks with consecutive numbers go out in one write.
  for (size_t i = 0; i < FlushList_.size();) {
    size_t j = i + 1;
    while (j < FlushList_.size() && FlushList_[j].Number == FlushList_[j - 1].Number + 1) ++j;
    WriteBuf_.resize((j - i) * BlockSize);
    for (size_t k = i; k < j; ++k) FlushList_[k].Block->Store(WriteBuf_.data() + (k - i) * BlockSize, BlockSize);
    {
      TAccessGuard access(*this);
      Seek(0, BlockOffset(FlushList_[i].Number));
      WriteBuffer(WriteBuf_.data(), int32_t(WriteBuf_.size()));
    }
    for (size_t k = i; k < j; ++k) FlushList_[k].Block->Modified = false;
    ForgetWindow();
    i = j;
  }
  // Least recent first, so the most recent ends at the clean list's front. A failed write raised
  // above: the blocks written before it stay on the modified list, unmodified, until the next flush.
  for (TBlock* b : FlushByUse_)
    if (!b->Modified) UseList(b, false);
  FlushList_.clear();
  Context->ChangedWhileOpen = true;
  return true;
}

void TBlobFile::DropBlocks() {
  CheckUseLists(CleanHead_, CleanTail_, ModifiedHead_, ModifiedTail_, BlockCache.size());
  DropPendingAppends();
  ForgetWindow();
  std::vector<std::unique_ptr<TBlock>> kept;  // held blocks stay with their holder
  for (std::unique_ptr<TBlock>& b : BlockCache) {
    UseUnlink(b.get());
    if (b->UseCount > 0)
      kept.push_back(std::move(b));
    else
      Pool_.Give(std::move(b));
  }
  BlockCache = std::move(kept);
  CleanHead_ = CleanTail_ = ModifiedHead_ = ModifiedTail_ = nullptr;
  for (size_t i = 0; i < BlockCache.size(); ++i) {
    BlockCache[i]->CachePosition = i;
    BlockCache[i]->OnModifiedList = false;  // filed again when its holder lets go
    UseFront(BlockCache[i].get());
  }
  if (BlockCache.empty()) {
    std::vector<TCacheIndexEntry>().swap(CacheIndex_);  // an idle table keeps no index; its next block makes one
    return;
  }
  size_t entries = 64;
  while (entries < BlockCache.size() * 2) entries *= 2;
  IndexRebuild(entries);
}

void TBlobFile::TrimBlockCache() {
  CheckUseLists(CleanHead_, CleanTail_, ModifiedHead_, ModifiedTail_, BlockCache.size());
  size_t limit = CacheLimit();
  while (BlockCache.size() > limit) {
    if (RecycleOne()) continue;
    if (!FlushBlocks() || !RecycleOne()) break;
  }
  CacheCapacity = std::max(BlockCache.size(), limit);
  if (BlockCache.empty()) {
    std::vector<TCacheIndexEntry>().swap(CacheIndex_);
    return;
  }
  size_t entries = 64;
  while (entries < BlockCache.size() * 2) entries *= 2;
  if (CacheIndex_.size() > entries * 2) IndexRebuild(entries);
}

// ---------------------------------------------------------------- chains

void TBlobFile::CheckChainLink(int32_t n) const {
  if (n < 1 || n > BlockCount()) Context->Raise(kErrBlobCorrupt);
}

TBlock* TBlobFile::GetBlockRetrying(TCursorLink* Cursor, int32_t n, int32_t CountHint) {
  // A null result means the caches were just refreshed; the second attempt
  // then reads the current file.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (TBlock* b = GetBlock(Cursor, n, CountHint, true)) return b;
  }
  // Without a cursor GetBlock skips the change test and cannot return null, so callers may use the
  // result without checking it.
  return GetBlock(nullptr, n, CountHint, true);
}

// A read may end before the blocks it asked for where this table holds the
// file and has appended blocks that are still only in its cache (a dirty
// header: a post in a transaction appends without writing).
bool TBlobFile::MayReadShort() const {
  return (Context->Exclusive || Context->WriteLocked || Context->TableLocked) &&
         (Context->ChangedWhileOpen || HeaderDirty);
}

bool TBlobFile::LookChainBlock(TCursorLink* Cursor, int32_t n, uint64_t Remaining, const TMemoryFile* memory,
                               TChainBlock& Out) {
  if (TBlock* b = FindCached(n)) {
    ++CacheHits;
    b->Referenced = true;
    Out.Number = n;
    Out.Prev = b->PrevBlock();
    Out.Next = b->NextBlock();
    Out.Used = b->UsedBytes();
    Out.Stamp = b->Stamp();
    Out.TotalSize = b->TotalSize();
    Out.Held = b->UseCount > 0;
    Out.Data = b->Data();
    return true;
  }
  // A memory file's window is a stretch of the file's own block, read in
  // place under the file's access lock, which ReadValue holds.
  if (WindowCount_ > 0 && n >= WindowFirst_ && n - WindowFirst_ < WindowCount_ &&
      (!memory || BlockOffset(n) + BlockSize <= memory->Size)) {
    ++CacheHits;
  } else {
    if (Cursor && !Context->StrictChangeDetection && Cursor->ChangedBeforeFileRead()) return false;
    if (n >= NextBlockNumber) Context->Raise(kErrBlobCorrupt);
    // How many blocks the rest of the value needs (worked out only here: a
    // division per block would be a good part of a walk's cost).
    const int32_t hint = Remaining == 0 ? BlocksPerRead : CeilDiv(Remaining, BlockDataSize());
    int32_t count = std::min({BlocksPerRead, std::max<int32_t>(1, hint), NextBlockNumber - n});
    size_t bytes = size_t(count) * BlockSize;
    ForgetWindow();
    int32_t got;
    if (memory) {
      got = int32_t(std::clamp<int64_t>(memory->Size - BlockOffset(n), 0, int64_t(bytes)));
    } else {
      if (Window_.size() < bytes) Window_.resize(bytes);
      TAccessGuard access(*this);
      Seek(0, BlockOffset(n));
      got = ReadBuffer(Window_.data(), int32_t(bytes), true);
    }
    ++FileReads;
    if (got < int32_t(bytes)) {
      if (!MayReadShort()) Context->Raise(kErrRead);
    }
    if (got < int32_t(BlockSize)) Context->Raise(kErrBlobCorrupt);
    WindowFirst_ = n;
    WindowCount_ = got / BlockSize;
  }
  const uint8_t* p = memory ? memory->Buffer + BlockOffset(n) : Window_.data() + size_t(n - WindowFirst_) * BlockSize;
  Out.Number = n;
  Out.Prev = GetI32(p + kBlockPrevOffset);
  Out.Next = GetI32(p + kBlockNextOffset);
  Out.Used = GetU16(p + kBlockUsedBytesOffset);
  Out.Stamp = GetI32(p + kBlockStampOffset);
  Out.TotalSize = GetU32(p + kBlockTotalSizeOffset);
  Out.Held = false;
  Out.Data = p + kBlockHeaderSize;
  return true;
}

const TMemoryFile* TBlobFile::MemoryFile() {
  if (FileObject != MemoryOf_) {
    MemoryOf_ = FileObject;
    Memory_ = FileObject && FileObject->IsMemory() ? static_cast<const TMemoryFile*>(FileObject) : nullptr;
  }
  return Memory_;
}

int TBlobFile::ReadValue(TCursorLink* Cursor, int32_t FirstBlock, int32_t Stamp, std::vector<uint8_t>& Value) {
  const size_t ds = BlockDataSize();
  // A memory file is read in place: its block must neither move nor change
  // while the value is gathered.
  const TMemoryFile* memory = MemoryFile();
  std::optional<TAccessGuard> access;
  if (memory) access.emplace(*this);
  for (int restart = 0;; ++restart) {
    if (FirstBlock < 1 || FirstBlock > BlockCount()) return kErrBlobCorrupt;
    TCursorLink* link = restart < 3 ? Cursor : nullptr;
    // The first block's read reaches ahead as far as one read goes: the size
    // is not known yet, and values written one after another lie one after
    // another, so a scan gets the next values with the same read.
    TChainBlock b;
    if (!LookChainBlock(link, FirstBlock, 0, memory, b)) continue;
    if (b.Stamp != Stamp) return kErrRecordChanged;
    uint32_t total = b.TotalSize;
    if (uint64_t(total) > uint64_t(BlockCount()) * ds) return kErrBlobCorrupt;  // more than the file can hold
    Value.clear();
    Value.reserve(total);
    uint32_t got = 0;
    int32_t visited = 0;
    bool changed = false;
    for (;;) {
      if (b.Stamp != Stamp) return kErrRecordChanged;
      if (b.Held) return kErrBlobCorrupt;
      if (++visited > BlockCount()) return kErrBlobCorrupt;  // the chain loops
      uint32_t want = uint32_t(std::min<size_t>(ds, total - got));
      uint32_t n = std::min<uint32_t>(want, b.Used);
      Value.insert(Value.end(), b.Data, b.Data + n);
      got += n;
      if (n == 0 || n < want || got == total || b.Next == 0) break;
      int32_t next = b.Next;
      if (next < 0 || next > BlockCount() || next == b.Number) return kErrBlobCorrupt;
      int32_t from = b.Number;
      if (!LookChainBlock(link, next, total - got, memory, b)) {
        changed = true;
        break;
      }
      if (b.Prev != from) return kErrBlobCorrupt;  // a chain that loops or crosses another
    }
    if (changed) continue;
    if (got < total) return kErrEndOfBlob;
    return 0;
  }
}

void TBlobFile::WriteValue(TCursorLink* Cursor, int32_t& FirstBlock, int32_t NewStamp, const uint8_t* Value,
                           uint32_t Size) {
  if (Size == 0) {
    if (FirstBlock != 0) FreeBlockChain(Cursor, FirstBlock, NewStamp, true);
    FirstBlock = 0;
    return;
  }
  if (FirstBlock == 0 && FirstFreeBlock == 0 && !Context->InTransaction) {
    AppendValue(FirstBlock, NewStamp, Value, Size);
    return;
  }
  const size_t ds = BlockDataSize();
  std::vector<int32_t> visited;  // blocks of the new chain: an old chain must not lead back into them
  TBlock* start;
  if (FirstBlock != 0) {
    CheckChainLink(FirstBlock);
    start = GetBlockRetrying(Cursor, FirstBlock, CeilDiv(Size, ds));
  } else {
    start = NewBlock(Cursor);
    FirstBlock = start->BlockNumber;
  }
  THeldBlock b(*this, start);
  if (b->UseCount > 1) Context->Raise(kErrBlobCorrupt);
  b->SetStamp(NewStamp);
  b->SetPrevBlock(0);
  b->SetTotalSize(Size);
  uint32_t written = 0;
  for (;;) {
    visited.push_back(b->BlockNumber);
    uint32_t n = uint32_t(std::min<size_t>(ds, Size - written));
    std::memcpy(b->Data(), Value + written, n);
    if (n < ds) std::memset(b->Data() + n, 0, ds - n);
    b->SetUsedBytes(uint16_t(n));
    b->Modified = true;
    written += n;
    if (written == Size) break;
    int32_t old = b->NextBlock();
    TBlock* nb;
    if (old != 0) {
      CheckChainLink(old);
      if (std::find(visited.begin(), visited.end(), old) != visited.end()) Context->Raise(kErrBlobCorrupt);
      nb = GetBlockRetrying(Cursor, old, CeilDiv(Size - written, ds));
      if (nb->UseCount > 1) {
        ReleaseBlock(nb);
        Context->Raise(kErrBlobCorrupt);
      }
    } else {
      nb = NewBlock(Cursor);
    }
    b->SetNextBlock(nb->BlockNumber);
    nb->SetPrevBlock(b->BlockNumber);
    nb->SetStamp(NewStamp);
    nb->SetTotalSize(0);
    b.reset(nb);
  }
  if (written != Size) Context->Raise(kErrEndOfBlob);
  int32_t rest = b->NextBlock();
  if (rest != 0) {
    b->SetNextBlock(0);
    FreeChainExcept(Cursor, rest, NewStamp, true, visited);
  }
}

void TBlobFile::AppendValue(int32_t& FirstBlock, int32_t NewStamp, const uint8_t* Value, uint32_t Size) {
  const size_t ds = BlockDataSize();
  const int64_t count = (int64_t(Size) + int64_t(ds) - 1) / int64_t(ds);
  const int64_t first = NextBlockNumber;
  const int64_t last = first + count - 1;
  if (last > kMaxBlockNumber || kBlobHeaderSize + last * BlockSize > kMaxTableFileBytes) Context->Raise(kErrTableFull);
  const int64_t perWrite = std::max<int64_t>(1, kAppendBytes / BlockSize);
  if (!PendingAppend_.empty() && PendingFirst_ + int64_t(PendingAppend_.size() / BlockSize) != first)
    WritePendingAppends();
  // The journal is told of the value's writes now, in the runs a write of the value alone would
  // make: it saves what they will overwrite before any of them reaches the file.
  if (Journal) {
    TAccessGuard access(*this);
    const int64_t pos = Seek(1, 0);
    for (int64_t run = 0; run < count; run += perWrite) {
      Seek(0, BlockOffset(int32_t(first + run)));
      Journal->BeforeWrite(*this, int32_t(std::min(perWrite, count - run) * BlockSize));
    }
    Seek(0, pos);
  }
  const size_t full = size_t(perWrite) * BlockSize;
  if (PendingAppend_.capacity() < full) PendingAppend_.reserve(full);
  uint32_t written = 0;
  for (int64_t at = 0; at < count; ++at) {  // at: place in the chain
    const int32_t number = int32_t(first + at);
    if (PendingAppend_.size() >= full) WritePendingAppends();
    if (PendingAppend_.empty()) PendingFirst_ = number;
    const size_t offset = PendingAppend_.size();
    PendingAppend_.resize(offset + BlockSize);  // unused data bytes stay zero
    uint8_t* b = PendingAppend_.data() + offset;
    const uint32_t n = uint32_t(std::min<size_t>(ds, Size - written));
    PutI32(b + kBlockPrevOffset, at == 0 ? 0 : number - 1);
    PutI32(b + kBlockNextOffset, at + 1 == count ? 0 : number + 1);
    PutU16(b + kBlockUsedBytesOffset, uint16_t(n));
    PutI32(b + kBlockStampOffset, NewStamp);
    PutU32(b + kBlockTotalSizeOffset, at == 0 ? Size : 0);
    std::memcpy(b + kBlockHeaderSize, Value + written, n);
    written += n;
  }
  ForgetWindow();
  NextBlockNumber = int32_t(last + 1);
  VDB_INVARIANT(PendingFirst_ + int64_t(PendingAppend_.size() / BlockSize) <= NextBlockNumber,
                "appended blocks waiting lie below NextBlockNumber");
  HeaderDirty = true;
  Context->ChangedWhileOpen = true;
  FirstBlock = int32_t(first);
  // A memory file is read in place, where nothing waits.
  if (MemoryFile()) WritePendingAppends();
}

void TBlobFile::FreeBlockChain(TCursorLink* Cursor, int32_t FirstBlock, int32_t Stamp, bool AdoptStamp) {
  FreeChainExcept(Cursor, FirstBlock, Stamp, AdoptStamp, {});
}

void TBlobFile::FreeChainExcept(TCursorLink* Cursor, int32_t FirstBlock, int32_t Stamp, bool AdoptStamp,
                                const std::vector<int32_t>& Keep) {
  // First walk and check the whole chain, then free it: a chain that loops or
  // runs into blocks that must stay raises before the free chain is touched.
  const size_t ds = BlockDataSize();
  std::vector<int32_t> chain;
  int32_t n = FirstBlock;
  int32_t ahead = 1;
  while (n != 0) {
    CheckChainLink(n);
    if (std::find(chain.begin(), chain.end(), n) != chain.end() || std::find(Keep.begin(), Keep.end(), n) != Keep.end())
      Context->Raise(kErrBlobCorrupt);
    THeldBlock b(*this, GetBlockRetrying(Cursor, n, ahead));
    if (b->UseCount > 1) Context->Raise(kErrBlobCorrupt);
    if (b->Stamp() != Stamp) {
      if (!AdoptStamp) Context->Raise(kErrBlobCorrupt);
      Stamp = b->Stamp();
    }
    if (chain.empty()) ahead = std::max<int32_t>(1, CeilDiv(b->TotalSize(), ds));
    ahead = std::max<int32_t>(1, ahead - 1);
    chain.push_back(n);
    n = b->NextBlock();
  }
  for (int32_t number : chain) {
    THeldBlock b(*this, GetBlockRetrying(nullptr, number, 1));
    FreeBlock(b.get());
  }
}

}  // namespace vdb
