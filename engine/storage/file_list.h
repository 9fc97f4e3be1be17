// The process-wide list of open files: one shared object per file name and kind.
//
// Every session, database and table of the process that names the same file
// reaches the same TAbstractFile through FileList. Memory files stay in the
// list after their last close (that is the in-memory database) until deleted
// or until the list is freed; a disk file object leaves the list with its last
// close.
//
// Names match blank-trimmed and without regard to case; a memory file and a
// disk file of one name are different files.
//
// Lookups by name go through ByName_, an index of Files keyed by kind and the
// name as it matches (trimmed, upper-cased); it changes with Files and with
// every rename made through the list.
//
// Locking: AccessLock guards Files, ByName_ and is held across each whole operation,
// including the object's create or open and a whole copy. Lock order: this
// list's lock, then a file object's AccessLock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/storage/abstract_file.h"
#include "platform/process.h"

namespace vdb {

// Where a file is made: a memory file of the process or a disk file, and
// whether it goes when its last handle closes. A new file is always exclusive.
struct TFileCreateArgs {
  bool InMemory = false;
  bool Temporary = false;
};
// As above, and whether this handle excludes every other.
struct TFileOpenArgs {
  bool InMemory = false;
  bool Temporary = false;
  bool Exclusive = false;
};

// Progress of a long copy: called with the caller's data and the percent done.
using TProgressCallback = std::function<void(void* UserData, int Percent)>;

class TFileList {
 public:
  static constexpr int32_t kCopyChunk = 65536;

  TFileList() = default;
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Handle id or minus an engine code (all operations below).
  int32_t CreateFile(const std::string& Name, TFileCreateArgs Args, TAbstractFile*& FileObject);
  int32_t OpenFile(const std::string& Name, TFileOpenArgs Args, bool& ReadOnly, bool& ReadOnlyOnDisk,
                   TAbstractFile*& FileObject);
  // 0, or -11010 when the object is not listed or has no open handle.
  int32_t CloseFile(TAbstractFile* FileObject, bool InMemory, int32_t HandleId);
  int32_t RenameFile(const std::string& Name, bool InMemory, const std::string& NewName);
  int32_t DeleteFile(const std::string& Name, bool InMemory);
  bool FileExists(const std::string& Name, bool InMemory);
  // Copies the whole source into a newly created target of the given name.
  int32_t CopyToFile(TAbstractFile* Source, int32_t SourceHandleId, int ProgressStep,
                     const TProgressCallback& ProgressCallback, void* UserData, const std::string& TargetName,
                     bool TargetInMemory);
  // Copies the whole named source over the start of the target (a longer
  // target keeps its tail).
  int32_t CopyFromFile(TAbstractFile* Target, int32_t TargetHandleId, int ProgressStep,
                       const TProgressCallback& ProgressCallback, void* UserData, const std::string& SourceName,
                       bool SourceInMemory);

  // The listed object of that name and kind, or nullptr.
  TAbstractFile* Find(const std::string& Name, bool InMemory);

  platform::CriticalSection AccessLock;
  std::vector<std::unique_ptr<TAbstractFile>> Files;  // guarded by AccessLock

 private:
  int IndexOf(const TAbstractFile* FileObject, bool InMemory);
  void Add(std::unique_ptr<TAbstractFile> FileObject);
  void Remove(const TAbstractFile* FileObject);
  void Unindex(const TAbstractFile* FileObject);

  std::unordered_multimap<std::string, TAbstractFile*> ByName_;  // guarded by AccessLock
};

// Names of files as the list compares them: blank-trimmed, case ignored.
bool SameFileName(const std::string& a, const std::string& b);

// The process-wide list; exists between CreateFileList and FreeFileList
// (the engine's start and stop).
extern TFileList* FileList;
// Creates FileList when it does not exist.
void CreateFileList();
// Frees FileList with every file object still in it.
void FreeFileList();

}  // namespace vdb
