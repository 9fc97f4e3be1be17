// File handlers: the file layer's results turned into engine errors.
#include "engine/storage/file_handler.h"

#include "engine/base/engine_error.h"
#include "engine/storage/table_journal.h"

namespace vdb {

namespace {
// Makes the list on first use, so a handler needs no setup call before it.
TFileList& List() {
  CreateFileList();
  return *FileList;
}
}  // namespace

TFileHandler::~TFileHandler() {
  // Uses FileList directly, because List() would create a new list if the old one has been freed.
  // The result is ignored, as a destructor must not raise.
  if (HandleId > 0 && FileObject && FileList) FileList->CloseFile(FileObject, InMemory, HandleId);
}

void TFileHandler::Raise(int Code) const { RaiseEngineError(Code, {.Table = FileName}); }

void TFileHandler::Open() {
  if (IsOpen) return;
  if (!List().FileExists(FileName, InMemory)) Raise(kErrFileNotFound);
  // OpenFile fills in ReadOnly and ReadOnlyOnDisk from the file object, and only when it succeeds.
  ReadOnlyOnDisk = false;
  TAbstractFile* file = nullptr;
  int32_t id = List().OpenFile(FileName, {.InMemory = InMemory, .Temporary = Temporary, .Exclusive = Exclusive},
                               ReadOnly, ReadOnlyOnDisk, file);
  // The file layer returns a positive handle id or a negated error code. Raising before the
  // members are set leaves the handler closed.
  if (id < 0) Raise(-id);
  FileObject = file;
  HandleId = id;
  IsOpen = true;
}

void TFileHandler::Close() {
  if (HandleId > 0 && FileObject) List().CloseFile(FileObject, InMemory, HandleId);
  // Clearing the handle keeps the destructor from closing it a second time.
  FileObject = nullptr;
  HandleId = 0;
  IsOpen = false;
}

void TFileHandler::CreateFile() {
  TAbstractFile* file = nullptr;
  // The list marks a created file as exclusive whatever this handler's Exclusive says, so other
  // opens are refused until it is closed.
  int32_t id = List().CreateFile(FileName, {.InMemory = InMemory, .Temporary = Temporary}, file);
  if (id < 0) Raise(-id);
  FileObject = file;
  HandleId = id;
  ReadOnly = false;
  ReadOnlyOnDisk = false;
  IsOpen = true;
}

void TFileHandler::DeleteFile() {
  // Refused while the file has open handles, this handler's own included.
  int32_t r = List().DeleteFile(FileName, InMemory);
  if (r < 0) Raise(-r);
}

void TFileHandler::RenameFile(const std::string& NewName) {
  int32_t r = List().RenameFile(FileName, InMemory, NewName);
  if (r < 0) Raise(-r);
  // Reached only after success, so a failed rename keeps the old name.
  FileName = NewName;
}

bool TFileHandler::FileExists() { return List().FileExists(FileName, InMemory); }

void TFileHandler::CopyToFile(const std::string& TargetName, int ProgressStep,
                              const TProgressCallback& ProgressCallback, void* UserData) {
  if (!IsOpen) return;
  int32_t r = List().CopyToFile(FileObject, HandleId, ProgressStep, ProgressCallback, UserData, TargetName, InMemory);
  if (r < 0) Raise(-r);
}

void TFileHandler::CopyFromFile(const std::string& SourceName, int ProgressStep,
                                const TProgressCallback& ProgressCallback, void* UserData) {
  if (!IsOpen) return;
  int32_t r = List().CopyFromFile(FileObject, HandleId, ProgressStep, ProgressCallback, UserData, SourceName, InMemory);
  if (r < 0) Raise(-r);
}

int32_t TFileHandler::ReadBuffer(void* Buffer, int32_t Count, bool AllowShort) {
  if (!FileObject) Raise(kErrRead);
  int32_t n = FileObject->ReadBuffer(HandleId, Buffer, Count);
  if (n < 0) Raise(kErrRead);
  if (n < Count && !AllowShort) Raise(kErrRead);
  return n;
}

void TFileHandler::WriteBuffer(const void* Buffer, int32_t Count) {
  if (!FileObject) Raise(kErrWrite);
  // The journal must hear of the write while the old bytes are still in the file.
  if (Journal) Journal->BeforeWrite(*this, Count);
  int32_t n = FileObject->WriteBuffer(HandleId, Buffer, Count);
  if (n < Count || n < 0) {
    if (Journal) Journal->Fail();
    // Only a full table and lack of memory keep their own code; other failures become kErrWrite.
    if (n < 0) Raise(-n == kErrTableFull || -n == kErrOutOfMemory ? -n : kErrWrite);
    Raise(kErrWrite);
  }
}

void TFileHandler::FlushFile() {
  if (!FileObject || !FileObject->FlushFile(HandleId)) {
    if (Journal) Journal->Fail();
    Raise(kErrWrite);
  }
}

int64_t TFileHandler::Seek(int Origin, int64_t Offset) {
  if (!FileObject) return 0;
  int64_t pos = FileObject->Seek(HandleId, Origin, Offset);
  // A negative position is a negated error code.
  if (pos < 0) Raise(int(-pos));
  return pos;
}

int64_t TFileHandler::GetFileSize() {
  if (!FileObject) return 0;
  // Holds the file's access across the seeks below. Origin 0 is the start, 1 the current position
  // and 2 the end.
  TFileAccess access(FileObject);
  int64_t pos = Seek(1, 0);
  int64_t size;
  try {
    size = Seek(2, 0);
  } catch (...) {
    // Calls the file object directly, since the handler's own Seek could raise and replace the
    // first error.
    FileObject->Seek(HandleId, 0, pos);
    throw;
  }
  Seek(0, pos);
  return size;
}

bool TFileHandler::LockRegion(int64_t Offset, int64_t Length) {
  return FileObject && FileObject->LockRegion(Offset, Length);
}

bool TFileHandler::UnlockRegion(int64_t Offset, int64_t Length) {
  return FileObject && FileObject->UnlockRegion(Offset, Length);
}

void TFileHandler::BeginAccess() {
  if (FileObject) FileObject->BeginAccess();
}

void TFileHandler::EndAccess() {
  if (FileObject) FileObject->EndAccess();
}

}  // namespace vdb
