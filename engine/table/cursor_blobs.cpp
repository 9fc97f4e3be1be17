// The blob buffers of a cursor.
//
// Field layout in a record: null flag at RecordOffset, FirstBlock (int32) at
// +kBlobFirstBlockOffset (1), Stamp (int32) at +kBlobStampOffset (5).
#include "engine/table/cursor_blobs.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/storage/field_types.h"
#include "engine/table/data_table.h"

namespace vdb {

using namespace layout;

namespace {

// Limits the buffers one cursor holds open at a time. Opening a field that is already open needs
// no new buffer and is not refused.
constexpr size_t kMaxOpen = 128;
// A closed buffer kept by its cursor for reuse keeps at most this many bytes:
// the cursor lives as long as its table is open, and a large value kept for
// each open table would cost every table that much again.
constexpr size_t kSpareBlobBytes = 4096;
// Larger value bytes are kept by the thread instead, one buffer of at
// most 1 MB: a thread works on one value at a time, so it serves every
// table it reads, and reading large values does not hand them back to the
// heap (and its pages to the system) after every record.
constexpr size_t kThreadKeptValues = 1;
constexpr size_t kMaxKeptValueBytes = size_t(1) << 20;

// The vectors in here are empty and are kept for their capacity alone.
std::vector<std::vector<uint8_t>>& ThreadKeptValues() {
  thread_local std::vector<std::vector<uint8_t>> Kept;
  return Kept;
}

// Empties v, keeping its bytes with the spare buffer (small), with the
// thread (large) or nowhere.
void KeepOrFree(std::vector<uint8_t>& v) {
  v.clear();
  // Up to 4096 bytes the memory stays in v for the caller. A capacity of 5000 goes to the thread
  // if its one place is free; 2 MB, or a second large buffer, is freed by the swap below.
  if (v.capacity() <= kSpareBlobBytes) return;
  std::vector<std::vector<uint8_t>>& kept = ThreadKeptValues();
  if (kept.size() < kThreadKeptValues && v.capacity() <= kMaxKeptValueBytes) kept.push_back(std::move(v));
  std::vector<uint8_t>().swap(v);
}

}  // namespace

// Hands over an empty vector with large capacity, or one with none. The place is free again
// afterwards, so the bytes have to come back through KeepOrFree to be reused.
std::vector<uint8_t> TCursorBlobs::TakeThreadValueBytes() {
  std::vector<std::vector<uint8_t>>& kept = ThreadKeptValues();
  if (kept.empty()) return {};
  std::vector<uint8_t> bytes = std::move(kept.back());
  kept.pop_back();
  return bytes;
}

void TCursorBlobs::KeepThreadValueBytes(std::vector<uint8_t>& Bytes) {
  // KeepOrFree would leave a small buffer in Bytes, but no spare buffer holds it here, so it is
  // freed. Either way Bytes ends up without memory.
  if (Bytes.capacity() <= kSpareBlobBytes) {
    std::vector<uint8_t>().swap(Bytes);
    return;
  }
  KeepOrFree(Bytes);
}

namespace {

// Closed buffers kept for their capacity, by the thread: a server keeps a
// cursor open per live session, and most of them are idle.
std::vector<std::unique_ptr<TBlobBuffer>>& SpareBlobs() {
  thread_local std::vector<std::unique_ptr<TBlobBuffer>> spares;
  return spares;
}

}  // namespace

std::unique_ptr<TBlobBuffer> TCursorBlobs::TakeBuffer() {
  std::unique_ptr<TBlobBuffer> b;
  std::vector<std::unique_ptr<TBlobBuffer>>& spares = SpareBlobs();
  if (spares.empty()) {
    b = std::make_unique<TBlobBuffer>();
  } else {
    b = std::move(spares.back());
    spares.pop_back();
  }
  if (b->Value.capacity() <= kSpareBlobBytes) {
    std::vector<uint8_t> kept = TakeThreadValueBytes();
    // Without the capacity test an empty vector would replace the small allocation that the spare
    // buffer was kept for.
    if (kept.capacity() > 0) b->Value = std::move(kept);
  }
  return b;
}

void TCursorBlobs::GiveBuffer(std::unique_ptr<TBlobBuffer> Buffer) {
  // Both vectors are moved out before the buffer is reset, which would otherwise free their
  // memory, and are put back after it. Value goes first and so gets the thread's place ahead of
  // OldValue.
  std::vector<uint8_t> value = std::move(Buffer->Value);
  std::vector<uint8_t> old = std::move(Buffer->OldValue);
  KeepOrFree(value);
  KeepOrFree(old);
  std::vector<std::unique_ptr<TBlobBuffer>>& spares = SpareBlobs();
  // With four spares held, Buffer is freed on return; a large value may still have gone to the
  // thread by then.
  if (spares.size() >= 4) return;
  *Buffer = TBlobBuffer();
  Buffer->Value = std::move(value);
  Buffer->OldValue = std::move(old);
  spares.push_back(std::move(Buffer));
}

TCursorBlobs::TCursorBlobs(const TSharedFieldList& Fields, TCursorLink& Link) : Fields_(Fields), Link_(Link) {}

TCursorBlobs::~TCursorBlobs() = default;

// Field numbers count from 1. The range is tested first, since the next test indexes the field
// list with the number. A null Table gives kErrInvalidBlobField.
int TCursorBlobs::FieldCheck(const TDataTable* Table, int FieldNumber) const {
  if (FieldNumber < 1 || FieldNumber > int(Fields_.size())) return kErrInvalidFieldNumber;
  if (!Fields_[size_t(FieldNumber - 1)].IsBlob()) return kErrInvalidBlobField;
  if (!Table || !Table->HasBlobFile()) return kErrInvalidBlobField;
  return 0;
}

// While a field is open, its first-block word in the record holds minus the buffer's handle, so
// the record itself names its buffer: handle 7 stands there as -7. Zero or more is a stored block
// number, hence no buffer. This relies on handles being above zero. The field number has to match
// too, so a word that stands in another field finds nothing.
TBlobBuffer* TCursorBlobs::BufferOf(int FieldNumber, const uint8_t* Record) const {
  int32_t word = GetI32(Record + Fields_[size_t(FieldNumber - 1)].RecordOffset + kBlobFirstBlockOffset);
  if (word >= 0) return nullptr;
  for (const std::unique_ptr<TBlobBuffer>& b : Open_)
    if (b->Handle == -word && b->FieldNumber == FieldNumber) return b.get();
  return nullptr;
}

bool TCursorBlobs::HasModified() const {
  for (const std::unique_ptr<TBlobBuffer>& b : Open_)
    if (b->Modified) return true;
  return false;
}

int TCursorBlobs::Open(TDataTable* Table, int FieldNumber, uint8_t* Record, TBlobOpenMode Mode, uint32_t& Size) {
  return OpenBuffer(Table, FieldNumber, Record, Mode, Size, false);
}

// The first open reads the value and puts the negative handle into the record; later opens find
// that buffer and only raise OpenCount, so each open needs its own Close.
int TCursorBlobs::OpenBuffer(TDataTable* Table, int FieldNumber, uint8_t* Record, TBlobOpenMode Mode, uint32_t& Size,
                             bool ReleaseAfterOperation) {
  Size = 0;
  if (int code = FieldCheck(Table, FieldNumber)) return code;
  uint8_t* field = Record + Fields_[size_t(FieldNumber - 1)].RecordOffset;
  int32_t word = GetI32(field + kBlobFirstBlockOffset);
  if (word < 0) {
    TBlobBuffer* b = BufferOf(FieldNumber, Record);
    // The word names a buffer this cursor does not hold, for instance one already released by
    // FreeBuffers.
    if (!b) return kErrInvalidBlobOffset;
    b->OpenCount++;
    // Opening again for reading leaves a buffer's write mode and its release flag as they are.
    if (Mode == kBlobOpenWrite) {
      b->Mode = kBlobOpenWrite;
      b->ReleaseAfterOperation = ReleaseAfterOperation;
    }
    Size = uint32_t(b->Value.size());
    return 0;
  }
  if (Open_.size() >= kMaxOpen) return kErrTooManyBlobs;
  std::unique_ptr<TBlobBuffer> b = TakeBuffer();
  b->Handle = TBlobBuffer::NewHandle();
  b->FieldNumber = FieldNumber;
  b->FirstBlock = word;
  b->Stamp = GetI32(field + kBlobStampOffset);
  // Remembered so that WriteChanged can tell whether all modified buffers belong to one record.
  b->OwnerRecord = GetI32(Record + kRecordLinkOffset);
  b->Mode = Mode;
  b->ReleaseAfterOperation = ReleaseAfterOperation;
  // Block 0 means that no value is stored: nothing is read and Value stays empty.
  if (word != 0) {
    try {
      // A failure may come as a code or as an exception. The record is changed only after the
      // read, so on both paths it still holds its block number.
      int code = Table->BlobFile->ReadValue(&Link_, word, b->Stamp, b->Value);
      if (code) {
        GiveBuffer(std::move(b));
        return code;
      }
    } catch (const EVDBEngineError& e) {
      GiveBuffer(std::move(b));
      return e.Code;
    }
  }
  b->OpenCount = 1;
  if (Mode == kBlobOpenWrite) b->OldValue = b->Value;
  PutI32(field + kBlobFirstBlockOffset, -b->Handle);
  if (!b->Value.empty()) field[0] = 1;
  Size = uint32_t(b->Value.size());
  Open_.push_back(std::move(b));
  return 0;
}

// The buffer is marked for release, so FreeBuffers drops it even when it is not asked for all of
// them.
int TCursorBlobs::OpenForOperation(TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t& Size) {
  return OpenBuffer(Table, FieldNumber, Record, kBlobOpenWrite, Size, true);
}

// Reading past the end copies what there is and still returns kErrEndOfBlob: with 10 bytes, offset
// 8 and length 5, Copied is 2. Callers therefore need Copied along with that code. Reading exactly
// up to the end returns 0.
int TCursorBlobs::Read(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length,
                       uint8_t* Destination, uint32_t& Copied) {
  Copied = 0;
  if (int code = FieldCheck(Table, FieldNumber)) return code;
  TBlobBuffer* b = BufferOf(FieldNumber, Record);
  if (!b) return kErrInvalidBlobHandle;
  uint64_t size = b->Value.size();
  // Summed in 64 bits, since two large 32-bit values would wrap round and look like a range inside
  // the value.
  uint64_t end = uint64_t(Offset) + Length;
  uint64_t n = Offset >= size ? 0 : std::min<uint64_t>(end, size) - Offset;
  if (n) std::memcpy(Destination, b->Value.data() + Offset, size_t(n));
  Copied = uint32_t(n);
  return end > size ? kErrEndOfBlob : 0;
}

int TCursorBlobs::Write(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length,
                        const uint8_t* Source) {
  if (int code = FieldCheck(Table, FieldNumber)) return code;
  TBlobBuffer* b = BufferOf(FieldNumber, Record);
  if (!b) return kErrInvalidBlobHandle;
  uint64_t end = uint64_t(Offset) + Length;
  if (end > uint64_t(INT32_MAX)) return kErrInvalidBlobLength;
  // A write beyond the end fills the gap with zeros: 4 bytes, then 2 written at offset 10, give 12
  // bytes with 4 to 9 zero. A Length of 0 past the end also extends the value.
  if (end > b->Value.size()) {
    b->Value.resize(size_t(end), 0);
    b->Modified = true;
  }
  if (Length) {
    std::memcpy(b->Value.data() + Offset, Source, Length);
    b->Modified = true;
  }
  // The null flag follows the buffer at once, so an empty value reads as null before anything is
  // stored.
  Record[Fields_[size_t(FieldNumber - 1)].RecordOffset] = b->Value.empty() ? 0 : 1;
  return 0;
}

// Also lengthens: a NewSize above the present size adds zeros. An equal size does not mark the
// buffer modified.
int TCursorBlobs::Truncate(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t NewSize) {
  if (int code = FieldCheck(Table, FieldNumber)) return code;
  TBlobBuffer* b = BufferOf(FieldNumber, Record);
  if (!b) return kErrInvalidBlobHandle;
  if (NewSize > uint32_t(INT32_MAX)) return kErrInvalidBlobLength;
  if (NewSize != b->Value.size()) {
    b->Value.resize(NewSize, 0);
    if (NewSize == 0) b->Value.shrink_to_fit();
    b->Modified = true;
  }
  Record[Fields_[size_t(FieldNumber - 1)].RecordOffset] = b->Value.empty() ? 0 : 1;
  return 0;
}

int TCursorBlobs::GetSize(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t& Size) {
  Size = 0;
  if (int code = FieldCheck(Table, FieldNumber)) return code;
  TBlobBuffer* b = BufferOf(FieldNumber, Record);
  if (!b) return kErrInvalidBlobHandle;
  Size = uint32_t(b->Value.size());
  return 0;
}

// Only the last of the counted closes releases the buffer. Changes that WriteChanged has not
// stored by then go with it.
int TCursorBlobs::Close(const TDataTable* Table, int FieldNumber, uint8_t* Record) {
  if (int code = FieldCheck(Table, FieldNumber)) return code;
  TBlobBuffer* b = BufferOf(FieldNumber, Record);
  if (!b) return kErrInvalidBlobHandle;
  if (b->OpenCount > 0) b->OpenCount--;
  if (b->OpenCount > 0) return 0;
  uint8_t* field = Record + Fields_[size_t(FieldNumber - 1)].RecordOffset;
  // FirstBlock replaces the handle; after a WriteChanged it is the block of the newly stored
  // chain.
  PutI32(field + kBlobFirstBlockOffset, b->FirstBlock);
  field[0] = b->FirstBlock != 0 ? 1 : 0;
  auto it =
      std::find_if(Open_.begin(), Open_.end(), [&](const std::unique_ptr<TBlobBuffer>& p) { return p.get() == b; });
  // From here on b must not be used: the buffer is now a spare or freed.
  GiveBuffer(std::move(*it));
  Open_.erase(it);
  return 0;
}

// Checks every modified buffer before it writes the first, so a mix of records is refused with no
// chain touched. Then it stores the modified values and makes Image fit to be stored.
int TCursorBlobs::WriteChanged(TDataTable* Table, uint8_t* Image) {
  bool any = false;
  int32_t owner = 0;
  for (const std::unique_ptr<TBlobBuffer>& b : Open_) {
    if (!b->Modified) continue;
    if (any && b->OwnerRecord != owner) return kErrBlobCorrupt;
    any = true;
    owner = b->OwnerRecord;
  }
  for (const std::unique_ptr<TBlobBuffer>& b : Open_) {
    if (!b->Modified) continue;
    uint8_t* field = Image + Fields_[size_t(b->FieldNumber - 1)].RecordOffset;
    b->Stamp = Table->NextBlobStamp();
    PutI32(field + kBlobStampOffset, b->Stamp);
    int32_t first = b->FirstBlock;
    Table->BlobFile->WriteValue(&Link_, first, b->Stamp, b->Value.data(), uint32_t(b->Value.size()));
    // Set only once the write has returned: if it raises, this buffer and those after it stay
    // marked modified and keep their old FirstBlock.
    b->FirstBlock = first;
    b->Modified = false;
  }
  // The stored image refers to the chains, never to the cursor's buffers.
  for (const std::unique_ptr<TBlobBuffer>& b : Open_) {
    uint8_t* field = Image + Fields_[size_t(b->FieldNumber - 1)].RecordOffset;
    // Unmodified buffers are visited as well, because their handles stand in the image too. A word
    // that differs belongs to another record or is already a block number.
    if (GetI32(field + kBlobFirstBlockOffset) != -b->Handle) continue;
    PutI32(field + kBlobFirstBlockOffset, b->FirstBlock);
    PutI32(field + kBlobStampOffset, b->Stamp);
    field[0] = b->FirstBlock != 0 ? 1 : 0;
  }
  // A word still negative names no open buffer of this cursor and would be stored as a block
  // number.
  for (const TFieldDescriptor& f : Fields_)
    if (f.IsBlob() && GetI32(Image + f.RecordOffset + kBlobFirstBlockOffset) < 0) return kErrInvalidBlobOffset;
  return 0;
}

// Unlike Close, this does not restore the record: an image that still holds a freed handle gets
// kErrInvalidBlobOffset from Open, and kErrInvalidBlobHandle from Read and Write.
void TCursorBlobs::FreeBuffers(TBlobFree Which) {
  std::vector<std::unique_ptr<TBlobBuffer>> kept;
  for (std::unique_ptr<TBlobBuffer>& b : Open_) {
    if (Which == TBlobFree::All || b->ReleaseAfterOperation)
      GiveBuffer(std::move(b));
    else
      kept.push_back(std::move(b));
  }
  Open_ = std::move(kept);
}

// Works on the stored chain alone; the cursor's open buffers keep their FirstBlock.
int TCursorBlobs::FreeBlockChain(TDataTable* Table, int32_t FirstBlock, int32_t Stamp, bool AdoptStamp) {
  if (!Table || !Table->HasBlobFile()) return kErrInvalidBlobField;
  Table->BlobFile->FreeBlockChain(&Link_, FirstBlock, Stamp, AdoptStamp);
  return 0;
}

}  // namespace vdb
