// clang-format off
// TBlobFile: the blob file of one open table: chains of fixed-size blocks that
// hold the values of blob fields, with a block cache and a free-block chain.
//
// Blob file layout (integers little-endian): a 512-byte header at offset 0,
// then blocks; block n (from 1) at 512 + (n-1)*BlockSize. BlockSize is the
// table header's BlobBlockSize (512 when 0, at least 64).
//
// Header (512 bytes):
//   off  width  name             meaning
//   0    4      ChangeCount      int32; +1 on every header write
//   4    4      reserved         0
//   8    1      FormatVersion    always 5
//   9    4      FirstFreeBlock   int32; head of the free chain, 0 when none
//   13   4      NextBlockNumber  int32; highest block ever used + 1; 1 when new
//   17   1      (dirty flag)     the writer's HeaderDirty; ignored when read
//   18   494    reserved         0
//
// Block (BlockSize bytes):
//   off  width         name       meaning
//   0    4             PrevBlock  previous block of the value, 0 for the first
//   4    4             NextBlock  next block of the value or of the free chain; 0 at the end
//   8    2             UsedBytes  uint16; data bytes used in this block
//   10   4             Stamp      stamp of the value this block belongs to
//   14   4             TotalSize  size of the whole value, in its first block; 0 elsewhere
//   18   BlockSize-18  data       BlockDataSize bytes
//
//   value of 1000 bytes, 512-byte blocks (494 data bytes each):
//   [blk 4: prev 0, next 9, used 494, total 1000] -> [blk 9: prev 4, next 10, used 494]
//     -> [blk 10: prev 9, next 0, used 12]
//
// A blob field in a record holds a null flag, FirstBlock (int32, 0 = empty) and
// Stamp (int32). Every rewrite of a value gives it a new stamp, stored in the
// record and in each block; a reader whose record's stamp differs from the
// block's knows that another session rewrote the value (8708).
//
// Lock bytes (beyond any data): write range 4294901759 + 65536 bytes; read slot
// s (1..65535) at 4294967295 - s, one byte.
//
// Block cache invariants:
//   1. A block is found by its number through CacheIndex_ (open addressing).
//      Every cached block is on exactly one of two use lists, most recent
//      first: the clean list (CleanHead_..CleanTail_) or the modified list
//      (ModifiedHead_..ModifiedTail_); its OnModifiedList says which.
//   2. A block that nobody holds (UseCount 0) is on the modified list exactly
//      when it is Modified. Blocks change only while held, so ReleaseBlock
//      files a block when its last holder lets go.
//   3. Held or modified blocks are never recycled or refreshed. A hit only
//      marks the block Referenced. A victim (DetachLeastRecent) is the least
//      recent block of the clean list that nobody holds and that was not used
//      since it last moved to the front: a held or referenced block passed on
//      the way moves to the front (a referenced one with its mark cleared), a
//      modified one to the modified list; so finding a victim costs the same
//      however many blocks are modified.
//   4. Modified blocks are written by FlushBlocks, which looks at the modified
//      list alone, in runs of consecutive numbers.
//
// ReadValue takes the blocks it does not find in the cache from a read window
// of its own (the bytes of its last file read), so reading values never fills
// or churns the cache. The window only ever holds file bytes that no cached
// block overrides: it is looked at after the cache, and forgotten whenever
// this file writes blocks or drops its cache. For a memory file the window is
// the same stretch of the file's own block, read in place while ReadValue
// holds the file's access lock: nothing is copied, and no buffer is kept.
// clang-format on
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/invariant.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_list.h"
#include "engine/storage/table_header.h"

namespace vdb {

class TAbstractFile;
class TBlobFile;
class TCursorLink;
class TMemoryFile;
struct TTableContext;

constexpr int kBlobHeaderSize = 512;
// Offsets in the file header and in a block's header (the layouts above).
constexpr int kBlobChangeCountOffset = 0;
constexpr int kBlobFormatVersionOffset = 8;
constexpr int kBlobFirstFreeBlockOffset = 9;
constexpr int kBlobNextBlockNumberOffset = 13;
constexpr int kBlobDirtyFlagOffset = 17;
constexpr int kBlockPrevOffset = 0;
constexpr int kBlockNextOffset = 4;
constexpr int kBlockUsedBytesOffset = 8;
constexpr int kBlockStampOffset = 10;
constexpr int kBlockTotalSizeOffset = 14;
constexpr int kBlockHeaderSize = 18;
constexpr uint8_t kBlobFormatVersion = 5;
constexpr int32_t kMaxBlockNumber = 2000000000;
constexpr int64_t kWriteLockRangeOffset = 4294901759LL;
constexpr int64_t kWriteLockRangeLength = 65536;
constexpr int64_t kReadSlotBase = 4294967295LL;  // slot s at kReadSlotBase - s

// The shared read/write lock of the index and blob files (with the retries of
// the lock protocol: 32767 attempts, 3 ms apart).
bool LockWriteRange(TFileHandler& File);
bool UnlockWriteRange(TFileHandler& File);
bool LockReadSlot(TFileHandler& File, uint16_t& Slot);  // picks a random free slot
bool UnlockReadSlot(TFileHandler& File, uint16_t Slot);

// The buffer of one read of several blocks, shared by the blocks loaded from
// it. Counted without atomics: a blob file and its blocks belong to one thread.
class TReadBatch {
 public:
  static TReadBatch* Make(size_t Bytes);
  void Hold() { ++Refs_; }
  void Release() {
    if (--Refs_ == 0) Free();
  }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }

 private:
  TReadBatch() = default;
  void Free();
  size_t Refs_ = 1;
};

class TBlock {
 public:
  TBlobFile* Owner = nullptr;
  bool Modified = false;
  uint16_t UseCount = 0;
  int32_t BlockNumber = 0;
  uint8_t HeaderImage[kBlockHeaderSize] = {};  // as read
  bool OnModifiedList = false;                 // which of the cache's two use lists links it
  bool Referenced = false;                     // used again since it last moved to the front of its list
  TBlock* UsePrev = nullptr;
  TBlock* UseNext = nullptr;
  size_t CachePosition = 0;  // its place in the owner's cache while cached

  // The BlockDataSize data bytes. A block loaded by a read keeps its bytes in
  // that read's buffer, shared with the blocks read with it (each owns its own
  // stretch, so writing in place is safe); a new or cleared block has its own.
  uint8_t* Data() { return Bytes_; }
  const uint8_t* Data() const { return Bytes_; }

  uint16_t UsedBytes() const { return UsedBytes_; }
  int32_t Stamp() const { return Stamp_; }
  uint32_t TotalSize() const { return TotalSize_; }
  int32_t PrevBlock() const { return PrevBlock_; }
  int32_t NextBlock() const { return NextBlock_; }
  // Changing a working copy to a different value marks the block modified.
  void SetUsedBytes(uint16_t v) { Set(UsedBytes_, v); }
  void SetStamp(int32_t v) { Set(Stamp_, v); }
  void SetTotalSize(uint32_t v) { Set(TotalSize_, v); }
  void SetPrevBlock(int32_t v) { Set(PrevBlock_, v); }
  void SetNextBlock(int32_t v) { Set(NextBlock_, v); }
  void Clear(size_t DataSize);  // zero header and data (in the block's own bytes)
  // Takes header and data from a read buffer; Batch holds the bytes at Offset.
  void Load(TReadBatch* Batch, size_t Offset);
  void Store(uint8_t* Bytes, size_t BlockSize) const;
  void DropStorage() {
    if (Batch_) Batch_->Release();
    Batch_ = nullptr;
    Bytes_ = nullptr;
  }
  TBlock() = default;
  ~TBlock() { DropStorage(); }
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;

 private:
  template <class T>
  void Set(T& field, T v) {
    if (field != v) {
      field = v;
      Modified = true;
    }
  }
  std::vector<uint8_t> Own_;     // the block's own bytes (kept while pooled)
  TReadBatch* Batch_ = nullptr;  // the read buffer Bytes_ points into, if any (held)
  uint8_t* Bytes_ = nullptr;
  uint16_t UsedBytes_ = 0;
  int32_t Stamp_ = 0;
  uint32_t TotalSize_ = 0;
  int32_t PrevBlock_ = 0;
  int32_t NextBlock_ = 0;
};

// Pool of idle blocks of one blob file (at most 32).
class TBlockStack {
 public:
  static constexpr size_t kCapacity = 32;
  // Zeroed, unless Loading (the caller fills header and data at once).
  std::unique_ptr<TBlock> Take(TBlobFile* Owner, size_t DataSize, bool Loading = false);
  void Give(std::unique_ptr<TBlock> Block);

 private:
  std::vector<std::unique_ptr<TBlock>> Idle_;
};

// How a cursor has a blob value open.
enum TBlobOpenMode : uint8_t { kBlobOpenRead = 1, kBlobOpenWrite = 2 };

// One open blob value of one cursor.
class TBlobBuffer {
 public:
  int32_t Handle = 0;  // positive; the record buffer holds -Handle while open
  bool Modified = false;
  int32_t Stamp = 0;
  int32_t OwnerRecord = 0;
  int FieldNumber = 0;
  int32_t FirstBlock = 0;
  std::vector<uint8_t> Value;
  std::vector<uint8_t> OldValue;  // the value as read (write mode), for the text index
  TBlobOpenMode Mode = kBlobOpenRead;
  uint16_t OpenCount = 0;
  bool ReleaseAfterOperation = false;

  // A process-wide handle: buffers of different cursors never share one.
  static int32_t NewHandle();
};

class TBlobFile : public TFileHandler {
 public:
  TBlobFile(TDataTable* Table, TTableContext* Context);
  ~TBlobFile() override;

  // ---- header
  int32_t ChangeCount = 0;
  int32_t FirstFreeBlock = 0;
  int32_t NextBlockNumber = 1;
  uint8_t FormatVersion = kBlobFormatVersion;
  bool HeaderDirty = false;
  void ReadHeader();
  bool WriteHeader(bool Force);
  bool HeaderChanged();
  void MarkHeaderChanged();
  void EmptyBlobFile();
  void VerifyStructure();

  // REQUIRES: BlockSize set (SetBlockSize) before CreateFile and Open.
  void SetBlockSize(uint32_t Size);
  void CreateFile() override;
  void Open() override;
  // Drops the appended values not yet written (see PendingAppend_): the table flushes its buffers
  // before it closes, and a close without that flush keeps no change of the data file either.
  void Close() override;
  void DeleteFile() override;
  void RenameFile(const std::string& NewName) override;
  void CopyToFile(const std::string& TargetName, int ProgressStep, const TProgressCallback& ProgressCallback,
                  void* UserData) override;
  void CopyFromFile(const std::string& SourceName, int ProgressStep, const TProgressCallback& ProgressCallback,
                    void* UserData) override;
  // Every read, write and flush of the file writes the appended values first, so that the file
  // holds them before anything else sees or changes it.
  int32_t ReadBuffer(void* Buffer, int32_t Count, bool AllowShort = false) override;
  void WriteBuffer(const void* Buffer, int32_t Count) override;
  void FlushFile() override;
  // Hides the handler's: the size counts the appended values.
  int64_t GetFileSize();

  // ---- blocks
  // A held block, or null when Cursor learned of a change by another session.
  // CountHint is how many blocks the caller will need from here on.
  TBlock* GetBlock(TCursorLink* Cursor, int32_t BlockNumber, int32_t CountHint = 1, bool ReadAhead = false);
  TBlock* NewBlock(TCursorLink* Cursor);  // held and zeroed
  void FreeBlock(TBlock* Block);
  void ReleaseBlock(TBlock* Block);
  // Writes the appended values still waiting (first), then the modified blocks.
  bool FlushBlocks();
  // Also drops the appended values still waiting: a rollback or a reread of the file.
  void DropBlocks();
  void TrimBlockCache();
  int32_t BlockCount() const { return NextBlockNumber - 1; }

  // ---- values (the chain algorithms behind the cursor's blob operations)
  // Reads the value of the chain at FirstBlock with stamp Stamp into Value.
  // Returns 0, 8708 (stamp differs), 8711 (chain shorter than its size) or
  // 8963 (corrupt chain); file errors raise.
  int ReadValue(TCursorLink* Cursor, int32_t FirstBlock, int32_t Stamp, std::vector<uint8_t>& Value);
  // Writes Value along the old chain at FirstBlock (0: none), extending it with
  // new or free blocks and freeing the surplus; every block gets NewStamp.
  // FirstBlock becomes the value's first block (0 for an empty value). Raises.
  void WriteValue(TCursorLink* Cursor, int32_t& FirstBlock, int32_t NewStamp, const uint8_t* Value, uint32_t Size);
  // Frees the whole chain onto the free chain. A block whose stamp differs
  // raises 8963 unless AdoptStamp. Raises 8963 for a corrupt chain.
  void FreeBlockChain(TCursorLink* Cursor, int32_t FirstBlock, int32_t Stamp, bool AdoptStamp);

  // ---- locks
  bool LockWrite() { return LockWriteRange(*this); }
  bool UnlockWrite() { return UnlockWriteRange(*this); }
  bool LockRead(uint16_t& Slot) { return LockReadSlot(*this, Slot); }
  bool UnlockRead(uint16_t Slot) { return UnlockReadSlot(*this, Slot); }

  uint16_t BlockSize = kDefaultBlobBlockSize;
  size_t BlockDataSize() const { return size_t(BlockSize) - kBlockHeaderSize; }
  int32_t BlocksPerRead = 1;
  size_t CacheCapacity = 0;
  int64_t CacheHits = 0;
  int64_t FileReads = 0;
  size_t CachedBlockCount() const { return BlockCache.size(); }
  TTableContext* Context;

 private:
  std::vector<std::unique_ptr<TBlock>> BlockCache;  // in no order
  // The cached blocks by number: linear probing over a power-of-two table at
  // most half full, so a look-up is a probe or two and no block moves.
  struct TCacheIndexEntry {
    int32_t Number = 0;  // 0: free
    TBlock* Block = nullptr;
  };
  std::vector<TCacheIndexEntry> CacheIndex_;
  std::vector<TCacheIndexEntry> FlushList_;  // the blocks a flush writes, by number
  std::vector<TBlock*> FlushByUse_;          // the unheld blocks of the modified list, least recent first
  TBlock* CleanHead_ = nullptr;
  TBlock* CleanTail_ = nullptr;
  TBlock* ModifiedHead_ = nullptr;
  TBlock* ModifiedTail_ = nullptr;
  TBlockStack Pool_;
  std::vector<uint8_t> WriteBuf_;

  int64_t BlockOffset(int32_t n) const {
    VDB_INVARIANT(n >= 1, "blocks count from 1; the header lies before block 1");
    return kBlobHeaderSize + int64_t(n - 1) * BlockSize;
  }
  size_t CacheLimit() const;
  size_t IndexHome(int32_t n) const { return (uint32_t(n) * 2654435761u) & (CacheIndex_.size() - 1); }
  void IndexPlace(TBlock* b);
  void IndexRebuild(size_t Entries);
  void IndexErase(int32_t n);
  std::unique_ptr<TBlock> CacheRemove(TBlock* b);
  TBlock* FindCached(int32_t n);
  void UseFront(TBlock* b);  // to the front of its own list
  void UseUnlink(TBlock* b);
  void UseList(TBlock* b, bool Modified);  // to the front of that list
  TBlock* InsertCached(std::unique_ptr<TBlock> b);
  bool RecycleOne();
  std::unique_ptr<TBlock> DetachLeastRecent();  // out of the cache, or null when none may go
  std::unique_ptr<TBlock> TakeBlockObject(bool Loading = false);
  TBlock* GetBlockRetrying(TCursorLink* Cursor, int32_t n, int32_t CountHint);

  // One block of a chain as ReadValue sees it: a cached block's fields or the
  // read window's bytes. Data is valid until the next look-up.
  struct TChainBlock {
    int32_t Number = 0;
    int32_t Prev = 0;
    int32_t Next = 0;
    uint16_t Used = 0;
    int32_t Stamp = 0;
    uint32_t TotalSize = 0;
    bool Held = false;  // a cached block some other operation holds
    const uint8_t* Data = nullptr;
  };
  // The file object when it is a memory file (read in place), else null.
  const TMemoryFile* MemoryFile();
  const TAbstractFile* MemoryOf_ = nullptr;  // the file object Memory_ was found for
  const TMemoryFile* Memory_ = nullptr;
  std::vector<uint8_t> Window_;  // disk files only
  int32_t WindowFirst_ = 0;      // block number of the window's first block
  int32_t WindowCount_ = 0;      // whole blocks in the window; 0 when forgotten
  void ForgetWindow() { WindowCount_ = 0; }
  // False when Cursor learned of a change by another session.
  // Remaining: the bytes of the value still to come, for the read-ahead of a
  // miss (0: as far as one read goes). Memory: MemoryFile(), whose access
  // lock the caller holds.
  bool LookChainBlock(TCursorLink* Cursor, int32_t n, uint64_t Remaining, const TMemoryFile* Memory, TChainBlock& Out);
  bool MayReadShort() const;
  void CheckChainLink(int32_t n) const;  // 8963 unless 1..BlockCount
  // WriteValue's way for a new value when no free block is left and no
  // transaction is open: the chain is the next Size / BlockDataSize blocks
  // from NextBlockNumber on, in order, as a flush of those blocks would write
  // them. None of them enters the cache, so loading many values leaves no
  // written block cached. The blocks of consecutive values gather in
  // PendingAppend_ and reach the file in writes of up to kAppendBytes.
  //
  // Appended values not yet written (disk files only):
  //   1. PendingAppend_ holds the images of blocks PendingFirst_, PendingFirst_ + 1, ... in order, all
  //      below NextBlockNumber; none of them is in the cache, and the file does not hold them yet.
  //   2. The journal has been told of them (BeforeWrite) when they were appended, as for a write
  //      made then: their old bytes, if any, are saved before they reach the file.
  //   3. They are written (WritePendingAppends) when they reach kAppendBytes, when a block that
  //      does not follow them is appended, before any other read, write, flush, copy or rename of
  //      the file, and first in FlushBlocks (so before the header and before the commit). They are
  //      dropped with the cache (DropBlocks: a rollback) and at Close.
  static constexpr int64_t kAppendBytes = 65536;
  void AppendValue(int32_t& FirstBlock, int32_t NewStamp, const uint8_t* Value, uint32_t Size);
  void WritePendingAppends();
  void DropPendingAppends();
  std::vector<uint8_t> PendingAppend_;
  int32_t PendingFirst_ = 0;
  void FreeChainExcept(TCursorLink* Cursor, int32_t FirstBlock, int32_t Stamp, bool AdoptStamp,
                       const std::vector<int32_t>& Keep);
};

}  // namespace vdb
