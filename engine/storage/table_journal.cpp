// The rollback journal: saving old bytes before a commit writes, committing, and rolling back.
#include "engine/storage/table_journal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/storage/file_handler.h"

namespace vdb {

namespace {

constexpr char kMagic[8] = {'V', 'D', 'B', 'J', 'N', 'L', '0', '1'};
constexpr size_t kHeaderSize = 48;
constexpr size_t kHeaderSizes = 8;  // the three files' sizes, 8 bytes each
constexpr size_t kHeaderCheck = 32;
constexpr size_t kRecordHead = 20;
constexpr size_t kRecordLength = 4;
constexpr size_t kRecordOffset = 8;
constexpr size_t kRecordCheck = 16;
constexpr int64_t kSaveChunk = 1 << 20;  // a truncation's lost tail is saved this much per record

uint32_t Fnv(const uint8_t* p, size_t n, uint32_t h = 2166136261u) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, int64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
int64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return int64_t(v);
}

int32_t SystemFailure() { return -EngineCodeOfSystemError(platform::LastError()); }

}  // namespace

void TTableJournal::Attach(const std::string& JournalName, TFileHandler* Data, TFileHandler* Index,
                           TFileHandler* Blob) {
  // Resolved once: the checks for a journal left behind and the journal's creation at every commit
  // then use the name as it stands on disk. The name follows the data file's letter case on disk,
  // so that every opener of the table, whatever case it names it in, finds the same journal.
  std::string native = platform::ResolvePath(Data ? Data->FileName : JournalName);
  if (Data && native.size() >= 4) native.replace(native.size() - 4, 4, ".JNL");
  if (!Data) native = platform::ResolvePath(JournalName);
  Name_ = native;
  Files_ = {Data, Index, Blob};
  for (int k = 0; k < kFileCount; ++k)
    if (Files_[size_t(k)]) {
      Files_[size_t(k)]->Journal = this;
      Files_[size_t(k)]->JournalKind = uint8_t(k);
    }
}

void TTableJournal::SetIndexHandler(TFileHandler* Index) {
  Files_[1] = Attached() ? Index : nullptr;
  if (Files_[1]) {
    Files_[1]->Journal = this;
    Files_[1]->JournalKind = 1;
  }
}

void TTableJournal::Detach() {
  for (TFileHandler* f : Files_)
    if (f) f->Journal = nullptr;
  Files_ = {};
  Name_.clear();
}

bool TTableJournal::FileLeftBehind(const std::string& JournalName) {
  return !JournalName.empty() && platform::ExactFileExists(JournalName);
}

void TTableJournal::Begin() {
  for (int k = 0; k < kFileCount; ++k) {
    TFileHandler* f = Files_[size_t(k)];
    OldSize_[size_t(k)] = f && f->FileObject ? f->FileObject->GetSize() : -1;
    Written_[size_t(k)] = false;
    Saved_[size_t(k)].clear();
  }
  uint8_t head[kHeaderSize] = {};
  std::memcpy(head, kMagic, sizeof kMagic);
  for (int k = 0; k < kFileCount; ++k) Put64(head + kHeaderSizes + 8 * k, OldSize_[size_t(k)]);
  Put32(head + kHeaderCheck, Fnv(head, kHeaderCheck));
  bool ok = File_.Open(Name_, platform::Access::ReadWrite, platform::Share::ReadWrite,
                       platform::Disposition::CreateAlways, platform::kFlagExactPath) == 0 &&
            File_.Write(head, kHeaderSize) == int64_t(kHeaderSize);
  if (ok && Durable) ok = File_.Flush() && platform::SyncDirectoryOf(Name_);
  if (!ok) {
    // Nothing of the table was touched yet: the journal goes, the commit fails.
    CloseFile();
    platform::DeleteFile(Name_);
    Files_[0]->Raise(kErrWrite);
  }
  Active_ = true;
  Unsynced_ = false;
  // Durable: the first page of each file (its header, which nearly every commit rewrites) is saved
  // now, so that one sync of the journal covers them all instead of one sync before each header's
  // write.
  if (Durable)
    for (int k = 0; k < kFileCount; ++k)
      if (OldSize_[size_t(k)] > 0) Save(k, *Files_[size_t(k)], 0, std::min<int64_t>(OldSize_[size_t(k)], 4096));
}

void TTableJournal::Append(const uint8_t* Bytes, size_t Count) {
  if (File_.Write(Bytes, int64_t(Count)) != int64_t(Count)) Files_[0]->Raise(kErrWrite);
  Unsynced_ = true;
}

namespace {

// Appends one journal record of the N old bytes at Bytes, which stood at Offset of file Kind.
void PutRecord(std::vector<uint8_t>& Out, int Kind, int64_t Offset, const uint8_t* Bytes, size_t N) {
  const size_t at = Out.size();
  Out.resize(at + kRecordHead + N, 0);
  uint8_t* r = &Out[at];
  r[0] = uint8_t(Kind);
  Put32(r + kRecordLength, uint32_t(N));
  Put64(r + kRecordOffset, Offset);
  std::memcpy(r + kRecordHead, Bytes, N);
  Put32(r + kRecordCheck, Fnv(r + kRecordHead, N, Fnv(r, kRecordCheck)));
}

}  // namespace

void TTableJournal::Save(int Kind, TFileHandler& File, int64_t From, int64_t To) {
  TFileAccess access(File.FileObject);
  const int64_t pos = File.FileObject->Seek(File.HandleId, 1, 0);  // put back below
  std::vector<uint8_t> bytes, record;
  for (int64_t at = From; at < To;) {
    const int64_t n = std::min(To - at, kSaveChunk);
    bytes.resize(size_t(n));
    if (File.FileObject->Seek(File.HandleId, 0, at) != at ||
        File.FileObject->ReadBuffer(File.HandleId, bytes.data(), int32_t(n)) != n)
      File.Raise(kErrRead);
    record.clear();
    PutRecord(record, Kind, at, bytes.data(), size_t(n));
    Append(record.data(), record.size());
    at += n;
  }
  if (File.FileObject->Seek(File.HandleId, 0, pos) != pos) File.Raise(kErrWrite);
  NoteSaved(Kind, From, To);
}

void TTableJournal::NoteSaved(int Kind, int64_t From, int64_t To) {
  // Keep the saved ranges merged, so that a run of neighbouring writes costs one entry.
  auto& saved = Saved_[size_t(Kind)];
  auto next = saved.lower_bound(From);
  if (next != saved.begin()) {
    auto prev = std::prev(next);
    if (prev->second == From) {
      From = prev->first;
      saved.erase(prev);
    }
  }
  if (next != saved.end() && next->first == To) {
    To = next->second;
    saved.erase(next);
  }
  saved[From] = To;
  if constexpr (kCheckInvariants) {
    const auto at = saved.find(From);
    VDB_INVARIANT(at == saved.begin() || std::prev(at)->second < From, "saved ranges neither overlap nor touch");
    VDB_INVARIANT(std::next(at) == saved.end() || To < std::next(at)->first, "saved ranges neither overlap nor touch");
  }
}

bool TTableJournal::Saved(int Kind, int64_t From, int64_t To) const {
  std::vector<std::pair<int64_t, int64_t>> gaps;
  AddGaps(Kind, From, To, gaps);
  return gaps.empty();
}

void TTableJournal::AddGaps(int Kind, int64_t From, int64_t To, std::vector<std::pair<int64_t, int64_t>>& Gaps) const {
  const auto& ranges = Saved_[size_t(Kind)];
  auto it = ranges.upper_bound(From);
  if (it != ranges.begin()) --it;
  int64_t at = From;
  for (; it != ranges.end() && it->first < To; ++it) {
    if (it->second <= at) continue;
    if (it->first > at) Gaps.emplace_back(at, it->first);
    at = std::max(at, it->second);
  }
  if (at < To) Gaps.emplace_back(at, To);
}

void TTableJournal::BeforeWrites(TFileHandler& File, const std::vector<std::pair<int64_t, int64_t>>& Ranges) {
  if (Failed_) File.Raise(kErrWrite);
  const int kind = File.JournalKind;
  // Gaps closer than this are read with one read (the bytes between are read and not kept); a read
  // or a batch of records written to the journal holds at most kBatchBytes.
  constexpr int64_t kJoinHole = 4096;
  constexpr int64_t kBatchBytes = 1 << 20;
  try {
    if (!Active_) Begin();
    const int64_t old = OldSize_[size_t(kind)];
    Written_[size_t(kind)] = true;
    std::vector<std::pair<int64_t, int64_t>> gaps;
    for (auto [pos, count] : Ranges) {
      const int64_t to = std::min(pos + count, old);
      if (pos >= to) continue;
      const size_t first = gaps.size();
      AddGaps(kind, pos, to, gaps);
      for (size_t g = first; g < gaps.size(); ++g) NoteSaved(kind, gaps[g].first, gaps[g].second);
    }
    if (gaps.empty()) return;
    TFileAccess access(File.FileObject);
    const int64_t pos = File.FileObject->Seek(File.HandleId, 1, 0);  // put back below
    std::vector<uint8_t> span, out;
    for (size_t g = 0; g < gaps.size();) {
      size_t h = g + 1;
      while (h < gaps.size() && gaps[h].first >= gaps[h - 1].second &&
             gaps[h].first - gaps[h - 1].second <= kJoinHole && gaps[h].second - gaps[g].first <= kBatchBytes)
        ++h;
      const int64_t from = gaps[g].first;
      const int64_t to = gaps[h - 1].second;
      // A range longer than a batch (alone in its group) is read and saved in chunks, as Save does.
      for (int64_t at = from; at < to;) {
        const int64_t n = std::min(to - at, std::max(kSaveChunk, kBatchBytes));
        span.resize(size_t(n));
        if (File.FileObject->Seek(File.HandleId, 0, at) != at ||
            File.FileObject->ReadBuffer(File.HandleId, span.data(), int32_t(n)) != int32_t(n))
          File.Raise(kErrRead);
        for (size_t k = g; k < h; ++k) {
          const int64_t a = std::max(gaps[k].first, at);
          const int64_t b = std::min(gaps[k].second, at + n);
          if (a < b) PutRecord(out, kind, a, span.data() + (a - at), size_t(b - a));
        }
        if (int64_t(out.size()) >= kBatchBytes) {
          Append(out.data(), out.size());
          out.clear();
        }
        at += n;
      }
      g = h;
    }
    if (!out.empty()) Append(out.data(), out.size());
    if (File.FileObject->Seek(File.HandleId, 0, pos) != pos) File.Raise(kErrWrite);
    if constexpr (kCheckInvariants)
      for (auto [at, count] : Ranges)
        VDB_INVARIANT(at >= std::min(at + count, old) || Saved(kind, at, std::min(at + count, old)),
                      "the bytes a write overwrites are in the journal first");
  } catch (...) {
    if (Active_)
      Fail();
    else
      Failed_ = true;
    throw;
  }
}

void TTableJournal::BeforeWrite(TFileHandler& File, int32_t Count) {
  if (Failed_) File.Raise(kErrWrite);
  const int kind = File.JournalKind;
  try {
    if (!Active_) Begin();
    TFileAccess access(File.FileObject);
    const int64_t pos = File.FileObject->Seek(File.HandleId, 1, 0);
    if (pos < 0) File.Raise(kErrWrite);
    const int64_t old = OldSize_[size_t(kind)];
    Written_[size_t(kind)] = true;
    int64_t to = Count == 0 ? File.FileObject->GetSize() : pos + Count;
    to = std::min(to, old);  // bytes past the old size go with the truncation to it
    if (pos >= to) return;
    // Save the parts of [pos, to) that no earlier record holds.
    std::vector<std::pair<int64_t, int64_t>> gaps;
    AddGaps(kind, pos, to, gaps);
    for (auto [a, b] : gaps) Save(kind, File, a, b);
    VDB_INVARIANT(Saved(kind, pos, to), "the bytes a write overwrites are in the journal first");
    // Durable: what this write overwrites is on the disk before the write is.
    if (Durable && Unsynced_) {
      if (!File_.Flush()) File.Raise(kErrWrite);
      Unsynced_ = false;
    }
  } catch (...) {
    // The buffers above hold changes that may now never reach the files: the table drops them.
    if (Active_)
      Fail();
    else
      Failed_ = true;
    throw;
  }
}

void TTableJournal::CloseFile() { File_.Close(); }

bool TTableJournal::RollBackNow() {
  CloseFile();
  if (RollBackFile(Name_, Files_.data()) != 0) return false;
  RollBackDue_ = false;
  Active_ = false;
  for (auto& s : Saved_) s.clear();
  return true;
}

void TTableJournal::Fail() {
  if (!Active_ && !RollBackDue_) return;
  Failed_ = true;
  RollBackDue_ = true;
  RollBackNow();
}

void TTableJournal::Abort() { Fail(); }

bool TTableJournal::Recovered() {
  if (RollBackDue_ && !RollBackNow()) return false;
  Failed_ = false;
  return true;
}

void TTableJournal::Commit() {
  if (!Active_) return;
  bool ok = true;
  if (Durable)
    for (int k = 0; k < kFileCount && ok; ++k) {
      TFileHandler* f = Files_[size_t(k)];
      if (Written_[size_t(k)] && f && f->FileObject) ok = f->FileObject->FlushFile(f->HandleId);
    }
  CloseFile();
  if (ok) ok = platform::DeleteFile(Name_);
  if (!ok) {
    Fail();
    Files_[0]->Raise(kErrWrite);
  }
  // The commit is whole without it; the folder sync only makes it outlast a power loss.
  if (Durable) platform::SyncDirectoryOf(Name_);
  Active_ = false;
  Unsynced_ = false;
  for (auto& s : Saved_) s.clear();
}

int32_t TTableJournal::RollBackFile(const std::string& JournalName, TFileHandler* const Files[kFileCount]) {
  if (!FileLeftBehind(JournalName)) return 0;
  std::vector<uint8_t> bytes;
  {
    platform::File j;
    if (j.Open(JournalName, platform::Access::Read, platform::Share::ReadWrite, platform::Disposition::OpenExisting,
               platform::kFlagExactPath) != 0)
      return SystemFailure();
    const int64_t size = j.Size();
    if (size < 0) return SystemFailure();
    bytes.resize(size_t(size));
    if (j.Read(bytes.data(), size) != size) return -kErrRead;
  }
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  bool headerOk =
      n >= kHeaderSize && std::memcmp(p, kMagic, sizeof kMagic) == 0 && Get32(p + kHeaderCheck) == Fnv(p, kHeaderCheck);
  if (headerOk) {
    struct TSaved {
      int Kind;
      int64_t Offset;
      const uint8_t* Bytes;
      uint32_t Length;
    };
    std::vector<TSaved> saved;
    for (size_t at = kHeaderSize; at + kRecordHead <= n;) {
      const uint8_t* r = p + at;
      const uint32_t length = Get32(r + kRecordLength);
      if (r[0] >= kFileCount || length > n - at - kRecordHead) break;
      if (Get32(r + kRecordCheck) != Fnv(r + kRecordHead, length, Fnv(r, kRecordCheck))) break;
      saved.push_back({r[0], Get64(r + kRecordOffset), r + kRecordHead, length});
      at += kRecordHead + length;
    }
    // Newest first, so that a range saved twice ends with its oldest contents.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      TFileHandler* f = Files[it->Kind];
      if (!f || !f->FileObject) continue;
      TFileAccess access(f->FileObject);
      if (f->FileObject->Seek(f->HandleId, 0, it->Offset) != it->Offset ||
          f->FileObject->WriteBuffer(f->HandleId, it->Bytes, int32_t(it->Length)) != int32_t(it->Length))
        return -kErrWrite;
    }
    for (int k = 0; k < kFileCount; ++k) {
      TFileHandler* f = Files[k];
      const int64_t old = Get64(p + kHeaderSizes + 8 * k);
      if (!f || !f->FileObject || old < 0) continue;
      TFileAccess access(f->FileObject);
      if (f->FileObject->Seek(f->HandleId, 0, old) != old || f->FileObject->WriteBuffer(f->HandleId, nullptr, 0) != 0)
        return -kErrWrite;
    }
    for (int k = 0; k < kFileCount; ++k) {
      TFileHandler* f = Files[k];
      if (f && f->FileObject && !f->FileObject->FlushFile(f->HandleId)) return -kErrWrite;
    }
  }
  if (!platform::DeleteFile(JournalName)) return -kErrWrite;
  platform::SyncDirectoryOf(JournalName);
  return 0;
}

}  // namespace vdb
