// Handles, positions and region locks shared by memory and disk files.
#include "engine/storage/abstract_file.h"

#include <climits>
#include <mutex>

#include "engine/base/engine_error.h"

namespace vdb {

// Ids start at 1 and only go up here, so a closed handle's id is not given to a later one. The
// count check keeps the 16-bit OpenCount from wrapping.
int32_t TAbstractFile::AddHandle() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (OpenCount == UINT16_MAX || LastHandleId == INT32_MAX) return -kErrTooManyFiles;
  int32_t id = ++LastHandleId;
  Handles.push_back({id, 0});
  ++OpenCount;
  return id;
}

// The index holds only while the caller keeps AccessLock, since CloseFile shifts the later records
// down.
int TAbstractFile::FindHandle(int32_t HandleId) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (OpenCount == 0) return -1;
  for (size_t i = 0; i < Handles.size(); ++i)
    if (Handles[i].HandleId == HandleId) return int(i);
  return -1;
}

int64_t TAbstractFile::GetSize() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  return Size;
}

int32_t TAbstractFile::CreateFile() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  // Set before the handle is made, so the size is 0 even when AddHandle fails.
  Size = 0;
  return AddHandle();
}

int32_t TAbstractFile::OpenFile() { return AddHandle(); }

void TAbstractFile::CloseFile(int32_t HandleId) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int i = FindHandle(HandleId);
  if (i < 0) return;
  Handles.erase(Handles.begin() + i);
  --OpenCount;
}

int32_t TAbstractFile::RenameFile(const std::string& NewName) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  FileName = NewName;
  return 0;
}

int32_t TAbstractFile::DeleteFile() { return 0; }

// There is no storage at this level, so reads and writes fail unless a subclass overrides them.
int32_t TAbstractFile::ReadBuffer(int32_t, void*, int32_t) { return -kErrRead; }

int32_t TAbstractFile::WriteBuffer(int32_t, const void*, int32_t) { return -kErrWrite; }

bool TAbstractFile::FlushFile(int32_t) { return true; }

int64_t TAbstractFile::Seek(int32_t HandleId, int Origin, int64_t Offset) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int i = FindHandle(HandleId);
  if (i < 0) return -kErrBadHandle;
  int64_t base = Origin == 0 ? 0 : Origin == 1 ? Handles[size_t(i)].Position : GetSize();
  // Checked before the position changes: from 10, an Offset of -11 is refused. Going past the end
  // is allowed.
  if ((Offset < 0 && base < -Offset) || (Offset > 0 && base > INT64_MAX - Offset)) return -kErrRead;
  Handles[size_t(i)].Position = base + Offset;
  return Handles[size_t(i)].Position;
}

bool TAbstractFile::LockRegion(int64_t Offset, int64_t Length) {
  // Written so that the sum cannot overflow; a range may still end exactly at INT64_MAX.
  if (Offset < 0 || Length <= 0 || Offset > INT64_MAX - Length + 1) return false;
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int64_t end = Offset + Length - 1;
  for (const TLockedRegion& r : LockedRegions) {
    // Ends are inclusive. With 10 to 19 locked, a range starting at 20 is free, but 5 with length
    // 6 reaches 10 and is refused.
    if ((Offset >= r.Start && Offset <= r.End) || (r.Start >= Offset && r.Start <= end)) return false;
  }
  LockedRegions.push_back({Offset, end, Length});
  return true;
}

bool TAbstractFile::UnlockRegion(int64_t Offset, int64_t Length) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  for (auto it = LockedRegions.begin(); it != LockedRegions.end(); ++it) {
    // Start and length must both match; part of a locked range cannot be released.
    if (it->Start == Offset && it->Length == Length) {
      LockedRegions.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace vdb
