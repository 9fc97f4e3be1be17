// clang-format off
// TTableJournal: the rollback journal that makes a disk table's commits all or nothing.
//
// Before the first byte of the table's data, index or blob file is overwritten, extended or
// truncated, the journal file is made beside the table, holding the three files' sizes; before any
// byte that existed then is changed, its old contents are appended to the journal. A commit writes
// the files in place and deletes the journal last. A journal found on disk therefore belongs to a
// commit that did not finish: putting the old bytes back and cutting the files to their old sizes
// gives the table as it was before that commit.
//
// Name: the data file's name on disk with ".JNL" for ".DAT" (books.DAT, books.IDX, books.BLB ->
// books.JNL), in the table's folder.
//
// Layout (integers little-endian):
//
//   Header, 48 bytes
//   Offset Width Name       Meaning
//   0      8     Magic      "VDBJNL01"
//   8      8     DataSize   size of the data file when the commit began
//   16     8     IndexSize  size of the index file, -1 when it was not open
//   24     8     BlobSize   size of the blob file, -1 when the table has none
//   32     4     Check      FNV-1a of bytes 0 to 31
//   36     12    reserved   0
//
//   Then records, one per saved range, in the order they were saved:
//   Offset Width Name       Meaning
//   0      1     File       0 data, 1 index, 2 blob
//   1      3     reserved   0
//   4      4     Length     L, the bytes saved
//   8      8     Offset     where they stood in the file
//   16     4     Check      FNV-1a of bytes 0 to 15 and of the L bytes
//   20     L     Bytes      the old contents
//
// A record that is cut short or fails its check ends the journal: its range had not been written
// yet (each record reaches the journal before the write it protects). A journal whose header is
// short or fails its check protects nothing (the header is written before any file of the table is
// touched) and is deleted.
//
// Ordering. Default: the journal and the files are written to the operating system in that order,
// which survives the death of the process. Durable: the journal is synced before the first
// overwrite that a newly saved record protects (and once, with its folder, when it is made), and
// the files are synced before the journal is deleted; that survives the loss of power as well. To
// spare syncs, a durable journal saves the first 4096 bytes of each file (the headers every commit
// rewrites) as soon as it is made.
//
// States (function that makes the change):
//   idle -> active (BeforeWrite: the journal file is made at the first write of a commit)
//   active -> idle (Commit: files synced when durable, journal deleted)
//   active -> failed (Fail: a write failed; the files are put back at once, see RollBackNow)
//   failed -> idle (Recovered, called once the table has dropped its cached buffers)
// Invariants:
//   1. While active, every byte of the three files below its size at Begin that has changed since
//      is saved in the journal file (the saved ranges per file are kept in Saved_).
//   2. While failed, no write reaches the files: BeforeWrite refuses it. The buffers above may hold
//      the changes that were rolled back; the table drops them before it calls Recovered.
//   3. A journal file on disk with no active journal object is a left-behind commit: whoever finds
//      it holds the table's write locks (or has the table exclusively) before rolling it back
//      (RollBackFile).
// Used by one thread at a time: the table's session's. Disk tables only.
// clang-format on
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace vdb {

class TFileHandler;

class TTableJournal {
 public:
  static constexpr int kFileCount = 3;  // data, index, blob

  // The journal's file name and the table's three files (an index or blob handler may be null or
  // closed). FileName() is then the journal's native path beside the data file as it stands on
  // disk.
  void Attach(const std::string& JournalName, TFileHandler* Data, TFileHandler* Index, TFileHandler* Blob);
  // The index handler is made anew at every open: linked and unlinked here.
  void SetIndexHandler(TFileHandler* Index);
  bool Attached() const { return !Name_.empty(); }
  void Detach();
  const std::string& FileName() const { return Name_; }

  bool Durable = false;  // sync the journal and the files as above

  bool Active() const { return Active_; }
  bool Failed() const { return Failed_; }
  // A handler's write of Count bytes at its current position (Count 0: a truncation there) is about
  // to happen: saves what it overwrites. Raises 9218 when the journal cannot be written (nothing of
  // the table was changed by this call) and while failed.
  void BeforeWrite(TFileHandler& File, int32_t Count);
  // A flush is about to write these ranges of File (offset, byte count; in the order it writes
  // them, each with BeforeWrite as well): saves now what they overwrite, as BeforeWrite would save
  // it range by range, reading neighbouring ranges together and appending their records in large
  // writes. The journal then holds the same records as after the writes' own BeforeWrite calls.
  // Raises as BeforeWrite.
  void BeforeWrites(TFileHandler& File, const std::vector<std::pair<int64_t, int64_t>>& Ranges);
  // A write, truncation or flush of the table's files failed: the files are rolled back at once.
  void Fail();
  // The commit point: every change is in the files. Syncs them when durable and deletes the
  // journal. On a failure the files are rolled back and 9218 raised.
  void Commit();
  // Abandons the commit: the files are rolled back (also when nothing failed).
  void Abort();
  // After a failure, once the table's buffers are dropped: true when the files are back as before
  // and the table may be written again; false when the rollback is still to do (RollBackNow
  // failed).
  bool Recovered();

  // Puts the files back from a journal on disk and deletes it. The handlers are open on the table's
  // files (an index or blob handler may be null); the caller holds the table's write locks. 0, or
  // minus an engine error code (the journal then stays for the next try).
  static int32_t RollBackFile(const std::string& JournalName, TFileHandler* const Files[kFileCount]);
  static bool FileLeftBehind(const std::string& JournalName);

 private:
  void Begin();
  void Save(int Kind, TFileHandler& File, int64_t From, int64_t To);
  // The parts of [From, To) of file Kind that no saved range covers, added to Gaps in rising order.
  void AddGaps(int Kind, int64_t From, int64_t To, std::vector<std::pair<int64_t, int64_t>>& Gaps) const;
  // Records [From, To) as saved in Saved_, merged with its neighbours.
  void NoteSaved(int Kind, int64_t From, int64_t To);
  // Every byte of [From, To) of file Kind is saved (invariant 1; for the checks).
  bool Saved(int Kind, int64_t From, int64_t To) const;
  void Append(const uint8_t* Bytes, size_t Count);
  void CloseFile();
  bool RollBackNow();

  std::string Name_;
  std::array<TFileHandler*, kFileCount> Files_{};
  std::array<int64_t, kFileCount> OldSize_{};
  std::array<bool, kFileCount> Written_{};
  std::array<std::map<int64_t, int64_t>, kFileCount> Saved_;  // start -> end of each saved range
  platform::File File_;
  bool Active_ = false;
  bool Failed_ = false;
  bool RollBackDue_ = false;  // failed, and the files are not back yet
  bool Unsynced_ = false;     // records appended since the journal was last synced
};

}  // namespace vdb
