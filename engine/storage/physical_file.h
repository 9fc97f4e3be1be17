// A disk file: one system handle serves every handle id of the object.
//
// The system handle is opened by the first open or create and closed when the
// last handle id is closed. Reads, writes and seeks use the one file position
// of OsHandle, shared by all handle ids: callers hold BeginAccess around a seek
// and the read or write that follows. That position lives in memory (see
// platform::File), so a seek costs no system call and a read or write one
// positioned call. Region locks are the system's byte-range
// locks, which exclude other processes as well.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/abstract_file.h"
#include "platform/file.h"

namespace vdb {

class TPhysicalFile : public TAbstractFile {
 public:
  TPhysicalFile() = default;
  ~TPhysicalFile() override;

  int64_t GetSize() override;
  int32_t CreateFile() override;
  int32_t OpenFile() override;
  void CloseFile(int32_t HandleId) override;
  int32_t RenameFile(const std::string& NewName) override;
  int32_t DeleteFile() override;
  int32_t ReadBuffer(int32_t HandleId, void* Buffer, int32_t Count) override;
  int32_t WriteBuffer(int32_t HandleId, const void* Buffer, int32_t Count) override;
  bool FlushFile(int32_t HandleId) override;
  int64_t Seek(int32_t HandleId, int Origin, int64_t Offset) override;
  bool LockRegion(int64_t Offset, int64_t Length) override;
  bool UnlockRegion(int64_t Offset, int64_t Length) override;
  bool IsMemory() const override { return false; }

  platform::File OsHandle;  // guarded by AccessLock
};

// Minus the engine code of the calling thread's last system error.
int32_t MappedSystemError();

}  // namespace vdb
