// One open table's handle on a shared file object; base of the table's file classes.
//
// A handler belongs to one table, holds at most one handle id on the file
// object that FileList shares out, and raises EVDBEngineError (naming its
// FileName as the table) where the file layer returns a negative code.
// Closed (IsOpen false, HandleId 0) until Open or CreateFile; Close returns it
// to that state and it can be opened again.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/file_list.h"

namespace vdb {

class TAbstractFile;
class TDataTable;
class TTableJournal;

class TFileHandler {
 public:
  explicit TFileHandler(TDataTable* Table = nullptr) : Table(Table) {}
  virtual ~TFileHandler();
  TFileHandler(const TFileHandler&) = delete;
  TFileHandler& operator=(const TFileHandler&) = delete;

  // Nothing when open. Raises 11010 when the file does not exist.
  virtual void Open();
  virtual void Close();
  // Creates (or truncates) the file and opens it.
  virtual void CreateFile();
  virtual void DeleteFile();
  // Renames the file and takes NewName as FileName.
  virtual void RenameFile(const std::string& NewName);
  // Only while open; the other file is of the handler's own kind.
  virtual void CopyToFile(const std::string& TargetName, int ProgressStep, const TProgressCallback& ProgressCallback,
                          void* UserData);
  virtual void CopyFromFile(const std::string& SourceName, int ProgressStep, const TProgressCallback& ProgressCallback,
                            void* UserData);
  // Bytes read. Raises 9217 when no file is held, or when fewer than Count
  // bytes came and AllowShort is false.
  virtual int32_t ReadBuffer(void* Buffer, int32_t Count, bool AllowShort = false);
  // Raises 9218 when no file is held or the write is short (a file-layer code
  // such as the memory file's 9479 passes as it is).
  virtual void WriteBuffer(const void* Buffer, int32_t Count);
  // Raises 9218 when the flush fails.
  virtual void FlushFile();

  bool FileExists();
  // The new position; 0 when no file is held.
  int64_t Seek(int Origin, int64_t Offset);
  // The size; the position is restored, also when an error passes.
  int64_t GetFileSize();
  // False when no file is held.
  bool LockRegion(int64_t Offset, int64_t Length);
  bool UnlockRegion(int64_t Offset, int64_t Length);
  void BeginAccess();
  void EndAccess();

  [[noreturn]] void Raise(int Code) const;

  TDataTable* Table;  // the owning table, not owned
  bool InMemory = false;
  TAbstractFile* FileObject = nullptr;  // shared through FileList, not owned
  std::string FileName;
  int32_t HandleId = 0;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyOnDisk = false;
  bool IsOpen = false;
  bool Temporary = false;
  // The table's rollback journal (disk tables), told of every write before it happens; null when none.
  TTableJournal* Journal = nullptr;
  uint8_t JournalKind = 0;  // which of the table's files this is: 0 data, 1 index, 2 blob
};

}  // namespace vdb
