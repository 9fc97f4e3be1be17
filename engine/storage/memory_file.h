// A file held in one memory block of the process: the in-memory database's files.
//
// The block grows in 4096-byte steps, is zero-filled as it grows and never
// shrinks while the file has data; truncating to 0 frees it. Bytes between
// Size and Capacity are always zero, so a write past the end leaves a zeroed
// gap.
//
// The block is a private anonymous mapping of Reserved bytes of address
// space (Reserved >= Capacity, doubled when Capacity must pass it), which the
// system backs with zeroed pages only when they are first written. So growing
// copies nothing and zero-fills nothing, a file costs the pages its bytes
// touch and no more, and freeing the block gives its pages back to the
// system at once. Every byte from Size to Reserved is zero.
//
// A file holds at most 2,147,483,647 bytes; a write that would pass that is
// refused with 9479 and changes nothing.
//
// Locking: every operation takes AccessLock (see TAbstractFile).
#pragma once

#include "engine/storage/abstract_file.h"

namespace vdb {

class TMemoryFile : public TAbstractFile {
 public:
  static constexpr int64_t kMaxSize = 2147483647;
  static constexpr int64_t kGrowthStep = 4096;

  TMemoryFile() = default;
  ~TMemoryFile() override;

  int32_t CreateFile() override;
  int32_t ReadBuffer(int32_t HandleId, void* Buffer, int32_t Count) override;
  int32_t WriteBuffer(int32_t HandleId, const void* Buffer, int32_t Count) override;
  bool IsMemory() const override { return true; }

  // Frees the block and sets the size to 0.
  void FreeBuffer();

  uint8_t* Buffer = nullptr;  // guarded by AccessLock
  // Bytes allocated: 0 or a multiple of 4096. Kept in 64 bits so that the
  // block behind a file of the largest size can be counted.
  int64_t Capacity = 0;
  // Bytes of address space behind Buffer: 0 or a multiple of 4096.
  int64_t Reserved = 0;  // guarded by AccessLock

 private:
  // Makes Capacity >= n (n rounded up to a multiple of 4096). False when out
  // of memory.
  bool Grow(int64_t n);
};

}  // namespace vdb
