// Memory files: reads, writes and truncation of one growing block.
#include "engine/storage/memory_file.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/base/engine_error.h"

namespace vdb {

TMemoryFile::~TMemoryFile() { std::free(Buffer); }

void TMemoryFile::FreeBuffer() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  std::free(Buffer);
  Buffer = nullptr;
  Capacity = 0;
  Size = 0;
}

bool TMemoryFile::Grow(int64_t n) {
  if (n <= Capacity) return true;
  int64_t wanted = (n + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  void* block = std::realloc(Buffer, size_t(wanted));
  if (!block) return false;
  Buffer = static_cast<uint8_t*>(block);
  std::memset(Buffer + Capacity, 0, size_t(wanted - Capacity));
  Capacity = wanted;
  return true;
}

int32_t TMemoryFile::CreateFile() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  FreeBuffer();
  return AddHandle();
}

int32_t TMemoryFile::ReadBuffer(int32_t HandleId, void* Buffer_, int32_t Count) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int i = FindHandle(HandleId);
  if (i < 0) return -kErrBadHandle;
  if (Count <= 0) return 0;
  TFileHandleRecord& h = Handles[size_t(i)];
  int64_t p = h.Position;
  if (p < 0 || p > Size) return 0;
  int64_t n = std::min<int64_t>(Count, Size - p);
  if (n > 0) std::memcpy(Buffer_, Buffer + p, size_t(n));
  h.Position = p + n;
  return int32_t(n);
}

int32_t TMemoryFile::WriteBuffer(int32_t HandleId, const void* Data, int32_t Count) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int i = FindHandle(HandleId);
  if (i < 0) return -kErrBadHandle;
  TFileHandleRecord& h = Handles[size_t(i)];
  int64_t p = h.Position;
  if (Count < 0 || p < 0) return -kErrWrite;
  if (Count == 0) {
    // Truncation (or extension) at the position.
    if (p > kMaxSize) return -kErrTableFull;
    if (p == 0) {
      FreeBuffer();
      return 0;
    }
    if (p > Size) {
      if (!Grow(p)) return -kErrOutOfMemory;
    } else {
      std::memset(Buffer + p, 0, size_t(Size - p));  // keep the tail zeroed
    }
    Size = p;
    return 0;
  }
  if (p > kMaxSize - Count) return -kErrTableFull;
  int64_t e = p + Count;
  if (e > Size && !Grow(e)) return -kErrOutOfMemory;
  std::memcpy(Buffer + p, Data, size_t(Count));
  if (e > Size) Size = e;
  h.Position = e;
  return Count;
}

}  // namespace vdb
