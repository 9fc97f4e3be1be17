// Memory files: reads, writes and truncation of one growing block.
#include "engine/storage/memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/storage/file_list.h"

namespace vdb {

namespace {

// The first reservation of a file; later ones double.
constexpr int64_t kFirstReserve = 65536;
// The largest file rounded up to a whole step.
constexpr int64_t kMaxReserve =
    (TMemoryFile::kMaxSize + TMemoryFile::kGrowthStep - 1) / TMemoryFile::kGrowthStep * TMemoryFile::kGrowthStep;

// Rounds up to whole growth steps: with steps of 4096, 0 stays 0, 1 gives 4096 and 4097 gives
// 8192.
int64_t WholePages(int64_t n) {
  return (n + TMemoryFile::kGrowthStep - 1) / TMemoryFile::kGrowthStep * TMemoryFile::kGrowthStep;
}

// Address space only: pages are committed as they are written, so the room
// ahead costs no memory. MAP_NORESERVE keeps it out of the system's commit
// count as well.
void* ReserveZeroed(int64_t bytes) {
  // Failure is MAP_FAILED, not null, and callers must compare with that.
  return mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

}  // namespace

// --- TMemoryImage ---

std::shared_ptr<const TMemoryImage> TMemoryImage::Make(const uint8_t* Data, int64_t Size) {
  // Copies the bytes into an anonymous memory file and maps it read-only. An empty image has
  // neither descriptor nor pages. On failure the result is null, and the destructor releases
  // whatever was already made.
  std::shared_ptr<TMemoryImage> image(new TMemoryImage());
  image->Size = Size;
  image->Mapped = WholePages(Size);
  if (Size == 0) return image;
  image->Fd = memfd_create("vdb-memory-image", MFD_CLOEXEC);
  // Sized to whole steps, so the bytes between Size and Mapped read as zeros, which a file viewing
  // the image relies on.
  if (image->Fd < 0 || ftruncate(image->Fd, image->Mapped) != 0) return nullptr;
  for (int64_t done = 0; done < Size;) {
    const ssize_t n = pwrite(image->Fd, Data + done, size_t(Size - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    done += n;
  }
  void* pages = mmap(nullptr, size_t(image->Mapped), PROT_READ, MAP_SHARED, image->Fd, 0);
  if (pages == MAP_FAILED) return nullptr;
  image->Pages = static_cast<const uint8_t*>(pages);
  return image;
}

TMemoryImage::~TMemoryImage() {
  if (Pages) munmap(const_cast<uint8_t*>(Pages), size_t(Mapped));
  // Closing the descriptor does not disturb private mappings that Unshare made from it; they keep
  // the pages alive themselves.
  if (Fd >= 0) close(Fd);
}

// --- TMemoryFile ---

TMemoryFile::~TMemoryFile() {
  if (Buffer && !SharedPages_) munmap(Buffer, size_t(Reserved));
}

// Leaves an empty file without a block. Shared pages belong to the image and are not unmapped
// here; dropping Image_ gives up this file's hold on them. CreateFile, ViewImage and WriteBuffer
// call this with AccessLock already held, so the lock must allow re-entry.
void TMemoryFile::FreeBuffer() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (Buffer && !SharedPages_) munmap(Buffer, size_t(Reserved));
  Buffer = nullptr;
  Capacity = 0;
  Reserved = 0;
  Size = 0;
  Image_.reset();
  SharedPages_ = false;
}

// The bytes are copied once: the file then views the new image itself, and further calls return
// that image until a write unshares it. When no image can be made, the file keeps its own block
// and the result is null.
std::shared_ptr<const TMemoryImage> TMemoryFile::ShareAsImage() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (SharedPages_) return Image_;
  std::shared_ptr<const TMemoryImage> image = TMemoryImage::Make(Buffer, Size);
  if (image) ViewImage(image);
  return image;
}

// The parameter is a counted reference of its own, so the image outlives FreeBuffer even if this
// file held the last other one. A null image leaves the file empty.
void TMemoryFile::ViewImage(std::shared_ptr<const TMemoryImage> NewImage) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  FreeBuffer();
  if (!NewImage) return;
  Size = NewImage->Size;
  if (NewImage->Pages) {
    Buffer = const_cast<uint8_t*>(NewImage->Pages);  // never written: see Unshare
    Capacity = Reserved = NewImage->Mapped;
    SharedPages_ = true;
  }
  Image_ = std::move(NewImage);
}

bool TMemoryFile::Shared() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  return SharedPages_;
}

// Gives the file a writable block before its first change, without copying: an untouched page
// still comes from the image. On failure the file goes on viewing the image. The caller holds
// AccessLock.
bool TMemoryFile::Unshare() {
  if (!SharedPages_) return true;
  // Room to grow into first, then the image's pages mapped copy-on-write
  // over its start.
  const int64_t mapped = Image_->Mapped;
  // An 8192-byte image gets the minimum of 65536 bytes, one of 1 MiB gets 2 MiB, so that appends
  // after it seldom need a new block.
  const int64_t reserve = std::min(kMaxReserve, std::max(kFirstReserve, mapped * 2));
  void* block = ReserveZeroed(reserve);
  if (block == MAP_FAILED) return false;
  if (mmap(block, size_t(mapped), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, Image_->Fd, 0) == MAP_FAILED) {
    munmap(block, size_t(reserve));
    return false;
  }
  Buffer = static_cast<uint8_t*>(block);
  Reserved = reserve;
  SharedPages_ = false;
  return true;
}

void TMemoryFile::CheckExtent() const {
  VDB_INVARIANT(Size <= Capacity && Capacity <= Reserved && Capacity % kGrowthStep == 0,
                "a memory file's bytes lie within its capacity, whole steps of its reserved block");
}

// Makes room for n bytes but leaves Size to the caller. Capacity moves within the reserved block
// at no cost; only when that is too small is the block itself enlarged. On failure the contents
// and Capacity stay as they were.
bool TMemoryFile::Grow(int64_t n) {
  if (n <= Capacity) return true;
  if (!Unshare()) return false;
  int64_t wanted = WholePages(n);
  if (wanted > Reserved) {
    // Doubles, within the limit, unless more is needed: 70000 bytes in a block of 65536 want 73728
    // and reserve 131072.
    int64_t reserve = std::max(wanted, std::min(kMaxReserve, std::max(kFirstReserve, Reserved * 2)));
    void* block = Buffer ? mremap(Buffer, size_t(Reserved), size_t(reserve), MREMAP_MAYMOVE) : ReserveZeroed(reserve);
    if (block == MAP_FAILED && Buffer) {
      // A copied file's block is two mappings (the image's pages and the
      // room after them), which cannot move as one: copy it into a new one.
      block = ReserveZeroed(reserve);
      if (block != MAP_FAILED) {
        // Size bytes are enough: what follows them is zero in the old block and in the new one.
        std::memcpy(block, Buffer, size_t(Size));
        munmap(Buffer, size_t(Reserved));
        Image_.reset();
      }
    }
    if (block == MAP_FAILED) return false;
    Buffer = static_cast<uint8_t*>(block);
    Reserved = reserve;
  }
  Capacity = wanted;  // the pages from the old capacity on are still zero
  return true;
}

int32_t TMemoryFile::CreateFile() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  // Emptying the file counts as a write, so a count taken earlier no longer matches.
  ++Writes;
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
  // A position past the end is no error; it stays where it is, for a later write to extend the
  // file from there.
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
  // Must come before anything touches Buffer, since the pages of an image are mapped read-only.
  if (!Unshare()) return -kErrOutOfMemory;
  // Counted before the size checks, so a write refused as too large also changes the count.
  ++Writes;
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
      // Growth and writes past the end never clear the gap they open; they rely on zeros from Size
      // up to Capacity.
      std::memset(Buffer + p, 0, size_t(Size - p));  // keep the tail zeroed
    }
    Size = p;
    CheckExtent();
    return 0;
  }
  if (p > kMaxSize - Count) return -kErrTableFull;
  int64_t e = p + Count;
  if (e > Capacity) {
    // The first page this write can be first to touch: with a capacity of 4096 and a write at
    // 20000 it is 16384. Pages in the gap before it stay uncommitted.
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
  CheckExtent();
  return Count;
}

// Returns one image per name in the same order, or none at all. The names are checked before the
// first file is converted, so a missing file or a changed write count leaves them as they are. A
// negative or absent expected count skips that comparison.
std::vector<std::shared_ptr<const TMemoryImage>> ShareMemoryFiles(const std::vector<std::string>& Names,
                                                                  const std::vector<int64_t>& ExpectedWrites) {
  std::vector<std::shared_ptr<const TMemoryImage>> images;
  if (!FileList) return images;
  std::lock_guard<platform::CriticalSection> guard(FileList->AccessLock);
  std::vector<TMemoryFile*> files;
  for (size_t i = 0; i < Names.size(); ++i) {
    auto* file = static_cast<TMemoryFile*>(FileList->Find(Names[i], true));
    if (!file ||
        (i < ExpectedWrites.size() && ExpectedWrites[i] >= 0 && MemoryFileWrites(Names[i]) != ExpectedWrites[i])) {
      return images;
    }
    files.push_back(file);
  }
  for (TMemoryFile* file : files) {
    std::shared_ptr<const TMemoryImage> image = file->ShareAsImage();
    if (!image) {
      images.clear();
      return images;
    }
    images.push_back(std::move(image));
  }
  return images;
}

// Gives -1 when there is no list or no such file. Takes the list's lock before the file's, as the
// lock order demands.
int64_t MemoryFileWrites(const std::string& Name) {
  if (!FileList) return -1;
  std::lock_guard<platform::CriticalSection> guard(FileList->AccessLock);
  auto* file = static_cast<TMemoryFile*>(FileList->Find(Name, true));
  if (!file) return -1;
  std::lock_guard<platform::CriticalSection> fileGuard(file->AccessLock);
  return file->Writes;
}

// Replaces the contents of an existing file of that name, but fails if it is open, since creation
// needs it exclusively. The list's lock is held until the view is in place, so no other thread can
// find the file still empty through the list.
int32_t CreateMemoryFileView(const std::string& Name, std::shared_ptr<const TMemoryImage> Image) {
  if (!FileList) return -kErrOutOfMemory;
  std::lock_guard<platform::CriticalSection> guard(FileList->AccessLock);
  TAbstractFile* file = nullptr;
  const int32_t handle = FileList->CreateFile(Name, {.InMemory = true}, file);
  if (handle < 0) return handle;
  static_cast<TMemoryFile*>(file)->ViewImage(std::move(Image));
  // The file is not temporary, so it stays listed with its view after this close.
  FileList->CloseFile(file, true, handle);
  return 0;
}

}  // namespace vdb
