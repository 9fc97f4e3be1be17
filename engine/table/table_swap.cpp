// The restructured table's file swap and its recovery; the steps and states are in table_swap.h.
#include "engine/table/table_swap.h"

#include "engine/base/engine_error.h"
#include "engine/table/data_directory.h"
#include "platform/file.h"

namespace vdb {

namespace {

const char* const kExtensions[] = {".IDX", ".BLB", ".DAT"};  // the data file last, in every step
const char* const kBackups[] = {".IBK", ".BBK", ".DBK"};

struct TSwapNames {
  std::string Table[3], New[3], Old[3], Backup[3], NewJournal;
  TSwapNames(const TDataDirectory& Home, const std::string& Name) {
    for (int i = 0; i < 3; ++i) {
      Table[i] = Home.TableFileName(Name, kExtensions[i]);
      New[i] = Home.TableFileName(SwapWorkTableName(Name), kExtensions[i]);
      Old[i] = Home.TableFileName(Name + "$old", kExtensions[i]);
      Backup[i] = Home.TableFileName(Name, kBackups[i]);
    }
    NewJournal = Home.TableFileName(SwapWorkTableName(Name), ".JNL");
  }
};

bool Exists(const std::string& Path) { return platform::FileExists(Path); }

[[noreturn]] void Fail(const std::string& Path) {
  RaiseEngineError(EngineCodeOfSystemError(platform::LastError()), {.Table = Path});
}

void Delete(const std::string& Path) {
  if (Exists(Path) && !platform::DeleteFile(Path)) Fail(Path);
}

void Rename(const std::string& From, const std::string& To) {
  if (!platform::RenameFile(From, To)) Fail(From);
}

bool IsEmpty(const std::string& Path) {
  std::vector<platform::FindEntry> e = platform::FindFiles(Path, 0);
  return e.size() == 1 && e[0].size == 0;
}

// The not-committed state: the old files back in place, the new copy gone.
void Undo(const TSwapNames& N) {
  for (int i = 0; i < 3; ++i) {
    if (!Exists(N.Old[i])) continue;
    if (i == 1 && IsEmpty(N.Old[i])) {  // the old table had no blob file
      Delete(N.Table[i]);
      Delete(N.Old[i]);
      continue;
    }
    if (Exists(N.Table[i])) {
      // A file of the new copy stands in its place (the new data file never does before the
      // commit).
      if (i == 2) RaiseEngineError(kErrAccessDenied, {.Table = N.Table[i]});
      Delete(N.Table[i]);
    }
    Rename(N.Old[i], N.Table[i]);
  }
  for (const std::string& f : N.New) Delete(f);
  Delete(N.NewJournal);
}

// The committed state: the old files go (the data file last: until then the state reads as
// committed).
void Finish(const TSwapNames& N, bool KeepBackups) {
  for (int i = 0; i < 3; ++i) {
    if (!Exists(N.Old[i])) continue;
    if (KeepBackups && !(i == 1 && IsEmpty(N.Old[i]))) {
      Delete(N.Backup[i]);
      Rename(N.Old[i], N.Backup[i]);
    } else {
      Delete(N.Old[i]);
    }
  }
}

void Settle(const TSwapNames& N) {
  if (Exists(N.Old[2]) && !Exists(N.New[2]) && Exists(N.Table[2]))
    Finish(N, false);
  else
    Undo(N);
}

// Exclusive share locks on the data files of the swap, held while it is settled.
struct TSwapLocks {
  platform::File Files[2];
  bool Take(const TSwapNames& N) {
    const std::string* names[2] = {&N.New[2], &N.Old[2]};
    for (int i = 0; i < 2; ++i)
      if (Exists(*names[i]) && Files[i].Open(*names[i], platform::Access::Read, platform::Share::None,
                                             platform::Disposition::OpenExisting, 0) != 0)
        return false;
    return true;
  }
};

}  // namespace

std::string SwapWorkTableName(const std::string& Name) { return Name + "$new"; }

void SettleLeftSwap(TDataDirectory& Home, const std::string& Name) {
  // One look at the folder: N$new.* and N$old.* are what a swap leaves.
  if (platform::FindFiles(Home.TableFileName(Name + "$*", ""), 0).empty()) return;
  const TSwapNames N(Home, Name);
  TSwapLocks locks;
  if (!locks.Take(N)) return;  // a swap is under way in another process
  Settle(N);
}

void SwapTableFiles(TDataDirectory& Home, const std::string& Name, bool KeepBackups) {
  const TSwapNames N(Home, Name);
  TSwapLocks locks;
  {
    // The old data file is locked under its own name, the new one under its work name; the locks
    // follow the files through the renames.
    const std::string* names[2] = {&N.New[2], &N.Table[2]};
    for (int i = 0; i < 2; ++i)
      if (locks.Files[i].Open(*names[i], platform::Access::Read, platform::Share::None,
                              platform::Disposition::OpenExisting, 0) != 0)
        Fail(*names[i]);
  }
  try {
    for (int i = 0; i < 3; ++i) {
      if (Exists(N.Table[i])) {
        Rename(N.Table[i], N.Old[i]);
      } else if (i == 1 && Exists(N.New[i])) {
        // Marks that the old table had no blob file, so that an undo removes the new one.
        platform::File mark;
        if (mark.Open(N.Old[i], platform::Access::ReadWrite, platform::Share::ReadWrite,
                      platform::Disposition::CreateAlways, 0) != 0)
          Fail(N.Old[i]);
      }
    }
    for (int i = 0; i < 3; ++i)
      if (Exists(N.New[i])) Rename(N.New[i], N.Table[i]);
  } catch (...) {
    try {
      Undo(N);
    } catch (...) {
      // What is left is settled by the next open.
    }
    throw;
  }
  platform::SyncDirectoryOf(N.Table[2]);
  try {
    Finish(N, KeepBackups);
  } catch (...) {
    // The new table is in place; the next open removes what is left of the old one.
  }
}

}  // namespace vdb
