// The byte-addressed file under every table file: handles, positions, region locks.
//
// A file object is shared by every session of the process that names the file
// (see TFileList). It hands out handle ids, each with its own position (memory
// files; disk files share the system's position), and keeps the list of locked
// byte ranges.
//
// Results: a non-negative value is success (a handle id where one is made), a
// negative value is minus an engine error code.
//
// Locking: AccessLock (re-entrant) guards every field below and is taken by
// each operation; BeginAccess/EndAccess hold it around a seek and a read or
// write so that the pair is one step. Lock order: TFileList's lock, then this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"

namespace vdb {

struct TLockedRegion {
  int64_t Start;
  int64_t End;  // Start + Length - 1
  int64_t Length;
};

struct TFileHandleRecord {
  int32_t HandleId;
  int64_t Position;
};

class TAbstractFile {
 public:
  TAbstractFile() = default;
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // Index in Handles, or -1 (at once when OpenCount is 0).
  virtual int FindHandle(int32_t HandleId);
  virtual int64_t GetSize();
  // Creates or truncates the file to 0 bytes and opens one handle at 0.
  virtual int32_t CreateFile();
  // Opens a further handle at position 0.
  virtual int32_t OpenFile();
  // Drops the handle; unknown ids are ignored.
  virtual void CloseFile(int32_t HandleId);
  virtual int32_t RenameFile(const std::string& NewName);
  virtual int32_t DeleteFile();
  // Bytes read (short at the end of the file), or minus an engine code.
  virtual int32_t ReadBuffer(int32_t HandleId, void* Buffer, int32_t Count);
  // Bytes written, or minus an engine code. A Count of 0 truncates the file at
  // the handle's position.
  virtual int32_t WriteBuffer(int32_t HandleId, const void* Buffer, int32_t Count);
  virtual bool FlushFile(int32_t HandleId);
  // Origin 0 = start, 1 = current, 2 = end. The new position, or minus an
  // engine code (a position before the start is refused and changes nothing).
  virtual int64_t Seek(int32_t HandleId, int Origin, int64_t Offset);
  // Fails when the range overlaps any locked range of this object, whoever
  // locked it.
  virtual bool LockRegion(int64_t Offset, int64_t Length);
  // Releases the first range with this start and length.
  virtual bool UnlockRegion(int64_t Offset, int64_t Length);

  void BeginAccess() { AccessLock.Enter(); }
  void EndAccess() { AccessLock.Leave(); }

  virtual bool IsMemory() const = 0;

  platform::CriticalSection AccessLock;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyOnDisk = false;
  bool Temporary = false;
  std::string FileName;
  int64_t Size = 0;
  std::vector<TLockedRegion> LockedRegions;
  uint16_t OpenCount = 0;
  std::vector<TFileHandleRecord> Handles;
  int32_t LastHandleId = 0;

 protected:
  // Adds a handle record at position 0; returns its id.
  int32_t AddHandle();
};

// RAII for BeginAccess/EndAccess.
class TFileAccess {
 public:
  explicit TFileAccess(TAbstractFile* file) : File_(file) {
    if (File_) File_->BeginAccess();
  }
  ~TFileAccess() {
    if (File_) File_->EndAccess();
  }
  TFileAccess(const TFileAccess&) = delete;
  TFileAccess& operator=(const TFileAccess&) = delete;

 private:
  TAbstractFile* File_;
};

}  // namespace vdb
