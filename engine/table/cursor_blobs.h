// TCursorBlobs: the part of a cursor that holds its open blob values as whole
// buffers in memory (TBlobBuffer).
//
// While a value is open, the first word of the field in the caller's record
// buffer holds the buffer's negated handle; the stored record never does.
// Every call names the cursor's table (null while closed); reads and writes of
// blocks go through the cursor's link, so that they see other sessions'
// changes. The operations return 0 or an engine error code (kErrEndOfBlob is
// a normal short read); the cursor raises the codes of the post path.
//
// Invariants:
//   1. Each open buffer belongs to one field of one record (OwnerRecord); a
//      post writes the modified buffers of one record only.
//   2. At most MaxOpenBlobs buffers are open; closed ones are kept by the
//      thread for their capacity (small ones), large value bytes by the thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/table_header.h"

namespace vdb {

class TCursorLink;
class TDataTable;

// Which open buffers FreeBuffers lets go: all of them (cancel, close, after
// a caller's own post), or those opened for the current operation only.
enum class TBlobFree : uint8_t { All, OpenedForOperation };

class TCursorBlobs {
 public:
  // Fields and Link belong to the cursor and outlive the part.
  TCursorBlobs(const TSharedFieldList& Fields, TCursorLink& Link);
  ~TCursorBlobs();
  TCursorBlobs(const TCursorBlobs&) = delete;
  TCursorBlobs& operator=(const TCursorBlobs&) = delete;

  // The buffer stays open until its close or the cursor's next post, cancel
  // or close.
  int Open(TDataTable* Table, int FieldNumber, uint8_t* Record, TBlobOpenMode Mode, uint32_t& Size);
  // Opens for writing, released at the end of the current operation.
  int OpenForOperation(TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t& Size);
  int Read(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length,
           uint8_t* Destination, uint32_t& Copied);
  int Write(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length,
            const uint8_t* Source);
  int Truncate(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t NewSize);
  int GetSize(const TDataTable* Table, int FieldNumber, uint8_t* Record, uint32_t& Size);
  int Close(const TDataTable* Table, int FieldNumber, uint8_t* Record);
  // Post path: new stamps for every modified buffer, chains written, then
  // every open buffer's FirstBlock stored into Image. File errors raise.
  int WriteChanged(TDataTable* Table, uint8_t* Image);
  void FreeBuffers(TBlobFree Which);
  int FreeBlockChain(TDataTable* Table, int32_t FirstBlock, int32_t Stamp, bool AdoptStamp);
  const std::vector<std::unique_ptr<TBlobBuffer>>& Buffers() const { return Open_; }
  bool HasModified() const;

  // The thread's kept bytes for a large value (empty when none are kept),
  // shared by the blob buffers of every cursor and by the memo reads of
  // expressions; KeepThreadValueBytes empties Bytes, keeping them when they
  // are large and the thread keeps none yet.
  static std::vector<uint8_t> TakeThreadValueBytes();
  static void KeepThreadValueBytes(std::vector<uint8_t>& Bytes);

 private:
  int FieldCheck(const TDataTable* Table, int FieldNumber) const;  // 0, 9985 or 10753
  int OpenBuffer(TDataTable* Table, int FieldNumber, uint8_t* Record, TBlobOpenMode Mode, uint32_t& Size,
                 bool ReleaseAfterOperation);
  // The open buffer named by the negative first word of field n, or null.
  TBlobBuffer* BufferOf(int FieldNumber, const uint8_t* Record) const;
  static std::unique_ptr<TBlobBuffer> TakeBuffer();
  static void GiveBuffer(std::unique_ptr<TBlobBuffer> Buffer);

  const TSharedFieldList& Fields_;
  TCursorLink& Link_;
  std::vector<std::unique_ptr<TBlobBuffer>> Open_;
};

}  // namespace vdb
