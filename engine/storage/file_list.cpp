// The process-wide file list: lookup by name, create, open, close, copies.
#include "engine/storage/file_list.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/physical_file.h"
#include "platform/file.h"
#include "platform/locale.h"

namespace vdb {

// Null until CreateFileList and again after FreeFileList.
TFileList* FileList = nullptr;

namespace {
std::mutex g_file_list_creation;  // guards creating and freeing FileList
}  // namespace

void CreateFileList() {
  // Checking and creating under one lock keeps two threads from making two lists.
  std::lock_guard<std::mutex> guard(g_file_list_creation);
  if (!FileList) FileList = new TFileList;
}

void FreeFileList() {
  std::lock_guard<std::mutex> guard(g_file_list_creation);
  // This destroys the listed file objects too, so pointers to them that handlers still hold end
  // here.
  delete FileList;
  FileList = nullptr;
}

namespace {

// Strips spaces only, not tabs. The result points into the caller's text, which must outlive it.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::unique_ptr<TAbstractFile> MakeFile(bool InMemory, const std::string& Name) {
  std::unique_ptr<TAbstractFile> file;
  if (InMemory)
    file = std::make_unique<TMemoryFile>();
  else
    file = std::make_unique<TPhysicalFile>();
  // The name is kept as given, blanks included; NameKey and SameFileName trim it when comparing.
  file->FileName = Name;
  return file;
}

// The index key of a file: its kind, then its name as SameFileName compares it.
std::string NameKey(const std::string& Name, bool InMemory) {
  // "books.dat " on disk gives "DBOOKS.DAT" and in memory "MBOOKS.DAT", so the two kinds never
  // share a key. Trimming and folding must stay the same as in SameFileName, or Find would miss
  // files.
  std::string_view name = TrimBlanks(Name);
  const uint8_t* up = platform::UpperTable1252();
  std::string key;
  key.reserve(name.size() + 1);
  key.push_back(InMemory ? 'M' : 'D');
  for (char c : name) key.push_back(char(up[uint8_t(c)]));
  return key;
}

}  // namespace

bool SameFileName(const std::string& a, const std::string& b) {
  std::string_view x = TrimBlanks(a), y = TrimBlanks(b);
  // Folding maps one byte to one byte, so names of different length cannot match. Paths are not
  // resolved: two spellings of one path count as two names.
  if (x.size() != y.size()) return false;
  const uint8_t* up = platform::UpperTable1252();
  for (size_t i = 0; i < x.size(); ++i)
    if (up[uint8_t(x[i])] != up[uint8_t(y[i])]) return false;
  return true;
}

TFileList::~TFileList() {
  // The index holds plain pointers to objects that Files owns, so it goes first.
  ByName_.clear();
  Files.clear();
}

TAbstractFile* TFileList::Find(const std::string& Name, bool InMemory) {
  // CreateFile, OpenFile and others call this with the lock already held, so AccessLock has to
  // allow the same thread to enter again.
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  auto [first, last] = ByName_.equal_range(NameKey(Name, InMemory));
  if (first == last) return nullptr;
  // Equal keys mean equal kind and name, so a single entry needs no further comparison.
  if (std::next(first) == last) return first->second;
  // Several objects answer to the name (a rename onto a listed name): the
  // first in list order wins.
  for (auto& f : Files)
    if (f->IsMemory() == InMemory && SameFileName(f->FileName, Name)) return f.get();
  return nullptr;
}

void TFileList::Add(std::unique_ptr<TAbstractFile> FileObject) {
  // Must come before the move below, which empties FileObject.
  ByName_.emplace(NameKey(FileObject->FileName, FileObject->IsMemory()), FileObject.get());
  Files.push_back(std::move(FileObject));
  VDB_INVARIANT(ByName_.size() == Files.size(), "the name index holds every listed file once");
}

void TFileList::Unindex(const TAbstractFile* FileObject) {
  // The key is built from the current FileName, so this must run before the name changes. Several
  // objects can share a key, hence the search by pointer.
  auto [first, last] = ByName_.equal_range(NameKey(FileObject->FileName, FileObject->IsMemory()));
  for (auto it = first; it != last; ++it)
    if (it->second == FileObject) {
      ByName_.erase(it);
      return;
    }
}

int TFileList::IndexOf(const TAbstractFile* FileObject, bool InMemory) {
  // Compares pointers without following FileObject, so an object that has left the list is not
  // touched.
  for (size_t i = 0; i < Files.size(); ++i)
    if (Files[i].get() == FileObject && Files[i]->IsMemory() == InMemory) return int(i);
  return -1;
}

void TFileList::Remove(const TAbstractFile* FileObject) {
  auto it = std::find_if(Files.begin(), Files.end(), [&](const auto& f) { return f.get() == FileObject; });
  if (it == Files.end()) return;
  // Unindex reads the object's name, so it must run before the erase, which destroys the object.
  Unindex(FileObject);
  Files.erase(it);
  VDB_INVARIANT(ByName_.size() == Files.size(), "the name index holds every listed file once");
}

int32_t TFileList::CreateFile(const std::string& Name, TFileCreateArgs Args, TAbstractFile*& FileObject) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  FileObject = nullptr;
  if (TAbstractFile* file = Find(Name, Args.InMemory)) {
    TFileAccess access(file);
    // Recreating a file would pull its content from under those who have it open. A listed object
    // without open handles, such as a closed memory file, is reused.
    if (file->OpenCount != 0) return -kErrAccessDenied;
    file->Exclusive = true;
    file->Temporary = Args.Temporary;
    int32_t id = file->CreateFile();
    if (id > 0) FileObject = file;
    return id;
  }
  std::unique_ptr<TAbstractFile> file = MakeFile(Args.InMemory, Name);
  file->Exclusive = true;
  file->Temporary = Args.Temporary;
  int32_t id = file->CreateFile();
  // On failure the new object is destroyed here and was never listed.
  if (id < 0) return id;
  FileObject = file.get();
  Add(std::move(file));
  return id;
}

int32_t TFileList::OpenFile(const std::string& Name, TFileOpenArgs Args, bool& ReadOnly, bool& ReadOnlyOnDisk,
                            TAbstractFile*& FileObject) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  FileObject = nullptr;
  TAbstractFile* file = Find(Name, Args.InMemory);
  int32_t id;
  if (file) {
    // The order is list lock first, then the file's access; keeping to it avoids deadlock.
    TFileAccess access(file);
    if (file->OpenCount != 0) {
      // Sharing needs both sides to agree: an exclusive holder refuses later opens, and an
      // exclusive request is refused while others hold the file.
      if (file->Exclusive || Args.Exclusive) return -kErrAccessDenied;
    } else {
      // The first open sets these for the object; later shared opens leave them as they are.
      file->Exclusive = Args.Exclusive;
      file->Temporary = Args.Temporary;
    }
    id = file->OpenFile();
    if (id < 0) return id;
  } else {
    // A memory file exists only through its listed object, so there is nothing else to open.
    if (Args.InMemory) return -kErrFileNotFound;
    std::unique_ptr<TAbstractFile> made = MakeFile(false, Name);
    made->Exclusive = Args.Exclusive;
    made->Temporary = Args.Temporary;
    id = made->OpenFile();
    if (id < 0) return id;
    file = made.get();
    Add(std::move(made));
  }
  // These describe the shared object, so a later opener gets its state whatever it passed in.
  ReadOnly = file->ReadOnly;
  ReadOnlyOnDisk = file->ReadOnlyOnDisk;
  FileObject = file;
  return id;
}

int32_t TFileList::CloseFile(TAbstractFile* FileObject, bool InMemory, int32_t HandleId) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (!FileObject || IndexOf(FileObject, InMemory) < 0) return -kErrFileNotFound;
  {
    // The access must end before Remove destroys the object, hence the inner block. DeleteFile
    // does the same.
    TFileAccess access(FileObject);
    if (FileObject->OpenCount == 0) return -kErrFileNotFound;
    FileObject->CloseFile(HandleId);
    if (FileObject->OpenCount != 0) return 0;
  }
  // A memory file that is not temporary stays listed after its last close, so FileExists still
  // finds it and it can be opened again. Disk objects are dropped and made anew at the next open.
  if (!InMemory || FileObject->Temporary) Remove(FileObject);
  return 0;
}

int32_t TFileList::RenameFile(const std::string& Name, bool InMemory, const std::string& NewName) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (TAbstractFile* file = Find(Name, InMemory)) {
    TFileAccess access(file);
    if (file->OpenCount != 0) return -kErrAccessDenied;
    // Taken out under the old name while FileName still holds it.
    Unindex(file);
    int32_t result = file->RenameFile(NewName);
    // Runs whether or not the rename worked, and uses the name the object has now, so the index
    // matches either outcome.
    ByName_.emplace(NameKey(file->FileName, InMemory), file);
    VDB_INVARIANT(ByName_.size() == Files.size(), "the name index holds every listed file once");
    return result;
  }
  if (InMemory) return -kErrFileNotFound;
  // A disk file that is not listed needs an object only for this call.
  TPhysicalFile transient;
  transient.FileName = Name;
  return transient.RenameFile(NewName);
}

int32_t TFileList::DeleteFile(const std::string& Name, bool InMemory) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (TAbstractFile* file = Find(Name, InMemory)) {
    int32_t result;
    {
      TFileAccess access(file);
      if (file->OpenCount != 0) return -kErrAccessDenied;
      result = file->DeleteFile();
    }
    // A file that could not be deleted stays listed.
    if (result < 0) return result;
    Remove(file);
    return 0;
  }
  if (InMemory) return -kErrFileNotFound;
  TPhysicalFile transient;
  transient.FileName = Name;
  return transient.DeleteFile();
}

bool TFileList::FileExists(const std::string& Name, bool InMemory) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  // A listed file counts as existing without asking the disk.
  if (Find(Name, InMemory)) return true;
  if (InMemory) return false;
  return platform::FileExists(std::string(TrimBlanks(Name)));
}

namespace {

// Moves every byte of `source` to the start of `target` in 65,536-byte chunks,
// reporting progress. Both files' access locks are held by the caller.
int32_t CopyBytes(TAbstractFile* source, int32_t source_id, TAbstractFile* target, int32_t target_id, int step,
                  const TProgressCallback& callback, void* user_data) {
  // Seeking to the end gives the size; both files are then set to their start.
  int64_t total = source->Seek(source_id, 2, 0);
  if (total < 0) return int32_t(total);
  int64_t r = source->Seek(source_id, 0, 0);
  if (r < 0) return int32_t(r);
  r = target->Seek(target_id, 0, 0);
  if (r < 0) return int32_t(r);
  std::vector<uint8_t> buffer(TFileList::kCopyChunk);
  int64_t count = 0;
  int last = 0;
  for (;;) {
    int32_t n = source->ReadBuffer(source_id, buffer.data(), TFileList::kCopyChunk);
    if (n < 0) return n;
    if (n > 0) {
      int32_t w = target->WriteBuffer(target_id, buffer.data(), n);
      if (w < 0) return w;
      // A short write is an error, not a reason to retry with the rest.
      if (w != n) return -kErrWrite;
    }
    count += n;
    if (callback) {
      // For 200,000 bytes the chunks reach 32, 65, 98 and 100 percent. With a step of 10 the first
      // three are reported, but 100 is not, as it is below 98 + 10. An empty source counts as 100
      // at once.
      int percent = total > 0 ? int(count * 100 / total) : 100;
      if (percent >= last + step) {
        callback(user_data, percent);
        last = percent;
      }
    }
    // A short read marks the end. A size that is an exact multiple of the chunk takes one more
    // read, which returns 0.
    if (n < TFileList::kCopyChunk) break;
  }
  return 0;
}

}  // namespace

int32_t TFileList::CopyToFile(TAbstractFile* Source, int32_t SourceHandleId, int ProgressStep,
                              const TProgressCallback& ProgressCallback, void* UserData, const std::string& TargetName,
                              bool TargetInMemory) {
  // Held for the whole copy, so other threads wait to open or close files, and the progress
  // callback runs under this lock.
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (!Source) return -kErrBadHandle;
  TAbstractFile* target = nullptr;
  // Creation is refused if the target is open, which also rules out copying a file onto itself.
  int32_t target_id = CreateFile(TargetName, {.InMemory = TargetInMemory}, target);
  if (target_id < 0) return target_id;
  int32_t result;
  {
    // Both accesses end with this block, before CloseFile may destroy the target.
    TFileAccess source_access(Source);
    TFileAccess target_access(target);
    result = CopyBytes(Source, SourceHandleId, target, target_id, ProgressStep, ProgressCallback, UserData);
  }
  int32_t closed = CloseFile(target, TargetInMemory, target_id);
  // The target is closed in either case, and an error from the copy comes before one from closing.
  return result < 0 ? result : closed;
}

int32_t TFileList::CopyFromFile(TAbstractFile* Target, int32_t TargetHandleId, int ProgressStep,
                                const TProgressCallback& ProgressCallback, void* UserData,
                                const std::string& SourceName, bool SourceInMemory) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (!Target) return -kErrBadHandle;
  TAbstractFile* source = nullptr;
  bool read_only = false, read_only_on_disk = false;
  // The exclusive open keeps the source unchanged by others during the copy. It fails with
  // kErrAccessDenied if the source is open elsewhere, or is the target itself.
  int32_t source_id =
      OpenFile(SourceName, {.InMemory = SourceInMemory, .Exclusive = true}, read_only, read_only_on_disk, source);
  if (source_id < 0) return source_id;
  int32_t result;
  {
    TFileAccess source_access(source);
    TFileAccess target_access(Target);
    result = CopyBytes(source, source_id, Target, TargetHandleId, ProgressStep, ProgressCallback, UserData);
  }
  int32_t closed = CloseFile(source, SourceInMemory, source_id);
  return result < 0 ? result : closed;
}

}  // namespace vdb
