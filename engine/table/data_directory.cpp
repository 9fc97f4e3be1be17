// Database directories: table file names, existence, temporary names, rename and delete.
#include "engine/table/data_directory.h"

#include <cstdlib>
#include <mutex>

#include "engine/base/engine_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_list.h"
#include "engine/table/data_session.h"
#include "engine/table/data_table.h"
#include "platform/locale.h"
#include "platform/process.h"

namespace vdb {

namespace {

TFileList& List() {
  CreateFileList();
  return *FileList;
}

bool EndsWithDat(const std::string& s) {
  return s.size() >= 4 &&
         platform::CompareStrings(0, platform::kCompareIgnoreCase, s.substr(s.size() - 4), ".DAT") == 0;
}

// Appends the extension, or replaces a ".DAT" ending with it.
std::string WithExtension(const std::string& Base, const std::string& Extension) {
  if (EndsWithDat(Base)) return Base.substr(0, Base.size() - 4) + Extension;
  return Base + Extension;
}

// The calling thread's whole id and a separator: thread ids are unique among
// the running threads of the machine, so two threads (of one process or of
// two sharing a directory) never race for one name. A shortened id would be
// shared by every thread whose id begins with the same digits, and without the
// separator id 1234 with n = 50 would meet id 12345 with n = 0.
std::string TemporaryBase() { return std::to_string(platform::CurrentThreadId()) + "_"; }

struct TableFileKind {
  const char* extension;
  const char* backup;
};
constexpr TableFileKind kTableFiles[] = {{".DAT", ".DBK"}, {".IDX", ".IBK"}, {".BLB", ".BBK"}};

}  // namespace

std::string BareTableName(const std::string& Name) {
  size_t cut = Name.find_last_of("\\/:");
  std::string bare = cut == std::string::npos ? Name : Name.substr(cut + 1);
  if (EndsWithDat(bare)) bare.resize(bare.size() - 4);
  return bare;
}

TDataDirectory::TDataDirectory(TDataSession* Session) : Session(Session) {}

TDataDirectory::~TDataDirectory() { FreeAllTables(); }

std::string TDataDirectory::TableFileName(const std::string& Name, const std::string& Extension) const {
  return WithExtension(Path + Name, Extension);
}

std::string TDataDirectory::DisplayName() const {
  return Session && (Session->Remote || Session->ServerSide) ? DatabaseName : Path;
}

TDataTable* TDataDirectory::FindTable(const std::string& Name, bool InMemory) const {
  for (TDataTable* t : Tables)
    if (t->InMemory == InMemory && SameFileName(t->TableName, Name)) return t;
  return nullptr;
}

bool TDataDirectory::TableExists(const std::string& Name, bool InMemory) {
  return List().FileExists(TableFileName(Name, ".DAT"), InMemory);
}

std::string TDataDirectory::MakeTemporaryTableName(bool InMemory) {
  std::string base = TemporaryBase();
  std::string candidate;
  for (uint32_t n = 0; n <= UINT16_MAX; ++n) {
    candidate = base + std::to_string(n) + ".DAT";
    if (!TableExists(candidate, InMemory)) break;
  }
  return candidate;
}

std::string TDataDirectory::MakeTemporaryFileName(const std::string& Directory, const std::string& Extension,
                                                  bool InMemory) {
  TFileList& list = List();
  std::lock_guard<platform::CriticalSection> guard(list.AccessLock);
  std::string prefix = WithTrailingBackslash(Directory) + TemporaryBase();
  std::string candidate;
  for (uint32_t n = 0; n <= UINT16_MAX; ++n) {
    candidate = prefix + std::to_string(n) + Extension;
    if (!list.FileExists(candidate, InMemory)) break;
  }
  return candidate;
}

int32_t TDataDirectory::DeleteTable(const std::string& Name, bool InMemory) {
  if (TDataTable* table = FindTable(Name, InMemory)) {
    if (table->OpenCount > 0 || table->IsOpen) return -kErrAccessDenied;
    return DeleteListedTable(table);
  }
  // No table object: delete the files through handlers of our own. A missing
  // data or index file is an error; the blob file exists only with blobs.
  try {
    for (const TableFileKind& kind : kTableFiles) {
      TFileHandler handler;
      handler.InMemory = InMemory;
      handler.FileName = TableFileName(Name, kind.extension);
      if (std::string(kind.extension) == ".BLB" && !handler.FileExists()) continue;
      handler.DeleteFile();
    }
  } catch (const EVDBEngineError& e) {
    return -int32_t(e.Code);
  }
  return 0;
}

int32_t TDataDirectory::RenameTable(const std::string& Name, bool InMemory, const std::string& NewName, bool ToBackup) {
  if (TDataTable* table = FindTable(Name, InMemory)) {
    if (table->OpenCount > 0 || table->IsOpen) return -kErrAccessDenied;
    return RenameListedTable(table, NewName, ToBackup);
  }
  TFileList& list = List();
  bool as_given = NewName.empty() || NewName.find_first_of(":\\") != std::string::npos || InMemory;
  std::string base = as_given ? NewName : Path + NewName;
  for (const TableFileKind& kind : kTableFiles) {
    std::string old_name = TableFileName(Name, kind.extension);
    if (!list.FileExists(old_name, InMemory)) continue;
    std::string new_name = WithExtension(base, ToBackup ? kind.backup : kind.extension);
    if (ToBackup && !InMemory && list.FileExists(new_name, false)) {
      int32_t r = list.DeleteFile(new_name, false);
      if (r < 0) return r;
    }
    int32_t r = list.RenameFile(old_name, InMemory, new_name);
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace vdb
