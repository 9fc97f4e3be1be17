// Memory files: reads, writes and truncation of one growing block.
#include "engine/storage/memory_file.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/base/engine_error.h"

namespace vdb {

namespace {

// The first reservation of a file; later ones double.
constexpr int64_t kFirstReserve = 65536;
// The largest file rounded up to a whole step.
constexpr int64_t kMaxReserve =
    (TMemoryFile::kMaxSize + TMemoryFile::kGrowthStep - 1) / TMemoryFile::kGrowthStep *
    TMemoryFile::kGrowthStep;

}  // namespace

TMemoryFile::~TMemoryFile() {
  if (Buffer) munmap(Buffer, size_t(Reserved));
}

void TMemoryFile::FreeBuffer() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (Buffer) munmap(Buffer, size_t(Reserved));
  Buffer = nullptr;
  Capacity = 0;
  Reserved = 0;
  Size = 0;
}

bool TMemoryFile::Grow(int64_t n) {
  if (n <= Capacity) return true;
  int64_t wanted = (n + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  if (wanted > Reserved) {
    // Address space only: pages are committed as they are written, so the
    // room ahead costs no memory. MAP_NORESERVE keeps it out of the
    // system's commit count as well.
    int64_t reserve = std::max(wanted, std::min(kMaxReserve, std::max(kFirstReserve, Reserved * 2)));
    void* block = Buffer ? mremap(Buffer, size_t(Reserved), size_t(reserve), MREMAP_MAYMOVE)
                         : mmap(nullptr, size_t(reserve), PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return false;
    Buffer = static_cast<uint8_t*>(block);
    Reserved = reserve;
  }
  Capacity = wanted;  // the pages from the old capacity on are still zero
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
  if (e > Capacity) {
    int64_t fresh = std::max(Capacity, p / kGrowthStep * kGrowthStep);
    if (!Grow(e)) return -kErrOutOfMemory;
#ifdef MADV_POPULATE_WRITE
    // The pages this write is first to touch, committed in one call instead
    // of one fault each (a hint: the write faults them in anyway, and older
    // systems refuse it).
    madvise(Buffer + fresh, size_t(Capacity - fresh), MADV_POPULATE_WRITE);
#else
    (void)fresh;
#endif
  }
  std::memcpy(Buffer + p, Data, size_t(Count));
  if (e > Size) Size = e;
  h.Position = e;
  return Count;
}

}  // namespace vdb
