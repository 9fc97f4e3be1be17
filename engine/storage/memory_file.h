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
// Shared images. A file's contents can be frozen into a TMemoryImage, an
// immutable set of pages that any number of memory files show at once
// (ShareAsImage, ViewImage). Such a file moves through three states:
//
//   own block  --ShareAsImage/ViewImage-->  shared  --first write-->  copied
//       ^                                      |                         |
//       +------------- FreeBuffer (truncation to 0, CreateFile) ---------+
//
//   1. Own block: Buffer is the file's anonymous mapping; Image is empty.
//   2. Shared: Buffer is the image's own read-only mapping, the same
//      address for every file that shows the image; Image holds it. Reads
//      cost no memory of the file's own, and files that only read never
//      leave this state.
//   3. Copied (Unshare, at the first write or truncation): Buffer is a
//      mapping of the file's own whose first pages map the image's pages
//      copy-on-write, so that the system copies a page only when this file
//      writes to it, followed by zeroed anonymous room to grow into.
// In every state the bytes the file shows are its contents, and every byte
// from Size to Reserved is zero. Buffer may move at any write (growth does
// that already), never during a read.
//
// A file holds at most 2,147,483,647 bytes; a write that would pass that is
// refused with 9479 and changes nothing.
//
// Locking: every operation takes AccessLock (see TAbstractFile). An image is
// immutable once made, so the files that show it read it without any lock
// in common.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/abstract_file.h"

namespace vdb {

// The frozen contents of a memory file: Size bytes in a sealed anonymous
// system file, mapped read-only once at Pages. Freed with the last file
// that shows it (and the last holder of the pointer).
class TMemoryImage {
 public:
  // An image of Size bytes copied from Data; nullptr when the system gives
  // no memory.
  static std::shared_ptr<const TMemoryImage> Make(const uint8_t* Data, int64_t Size);

  ~TMemoryImage();
  TMemoryImage(const TMemoryImage&) = delete;
  TMemoryImage& operator=(const TMemoryImage&) = delete;

  int64_t Size = 0;
  int64_t Mapped = 0;  // Size rounded up to whole 4096-byte pages
  const uint8_t* Pages = nullptr;
  int Fd = -1;

 private:
  TMemoryImage() = default;
};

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

  // Frees the block (or lets go of the image) and sets the size to 0.
  void FreeBuffer();

  // Freezes the file's contents into an image and makes the file show it
  // (state 2). nullptr, and the file unchanged, when out of memory.
  std::shared_ptr<const TMemoryImage> ShareAsImage();
  // Makes the file show Image (state 2), dropping what it held.
  void ViewImage(std::shared_ptr<const TMemoryImage> NewImage);
  // Whether the file still shows an image's pages without a copy (state 2).
  bool Shared();

  uint8_t* Buffer = nullptr;  // guarded by AccessLock
  // Writes and truncations made, from the file's creation on; guarded by
  // AccessLock.
  int64_t Writes = 0;
  // Bytes allocated: 0 or a multiple of 4096. Kept in 64 bits so that the
  // block behind a file of the largest size can be counted.
  int64_t Capacity = 0;
  // Bytes of address space behind Buffer: 0 or a multiple of 4096.
  int64_t Reserved = 0;  // guarded by AccessLock

 private:
  // Makes Capacity >= n (n rounded up to a multiple of 4096). False when out
  // of memory.
  bool Grow(int64_t n);
  // Leaves state 2 for state 3 before a write. False when out of memory.
  bool Unshare();
  // Size <= Capacity <= Reserved, Capacity in steps of 4096 (checked builds; after each write).
  void CheckExtent() const;

  std::shared_ptr<const TMemoryImage> Image_;  // guarded by AccessLock
  bool SharedPages_ = false;                   // state 2; guarded by AccessLock
};

// The listed memory files Names (see TFileList) frozen into one image each,
// which they then show, all under the list's lock (so that no file of them
// is deleted or created meanwhile); the files may be open or closed. Empty,
// and every file unchanged, when one of them is missing, when its Writes
// differs from ExpectedWrites (an entry of -1, or no entry, accepts any), or
// when memory runs out (then the files frozen before stay frozen: they show
// the same bytes either way).
std::vector<std::shared_ptr<const TMemoryImage>> ShareMemoryFiles(const std::vector<std::string>& Names,
                                                                  const std::vector<int64_t>& ExpectedWrites = {});
// Writes of the listed memory file Name, or -1 when there is none.
int64_t MemoryFileWrites(const std::string& Name);
// Creates the memory file Name in FileList showing Image, closed and ready
// to open; 0 or minus an engine code (11013 when a file of that name is
// open).
int32_t CreateMemoryFileView(const std::string& Name, std::shared_ptr<const TMemoryImage> Image);

}  // namespace vdb
