// TDataCursor, the write side: new record buffers with defaults, constraint
// checks, append, modify and delete with every index, the text index, blobs,
// the AutoInc counter and the record count kept in step.
//
// Order of every change (other code relies on it):
//  1. Constraints and uniqueness are checked for all indexes before anything
//     changes; a refused post (9729, 9730-9732) leaves no trace, and the
//     record slot is taken only after the checks.
//  2. Index keys change before the record image.
//  3. Text words are added from the blob buffers before the blobs are written.
//  4. The record image and the blob references reach the caches before the
//     flush (FlushAfterChange: shared tables write at once, exclusive ones only
//     mark their headers changed).
//  5. The AutoInc counter advances when the record image is initialised and is
//     not taken back when a later step fails.
//
// Locks: every operation runs inside the cursor's write bracket. A record
// being appended, changed or deleted is locked for the operation; under the
// pessimistic protocol an edit holds its record lock (and the table's
// EditedRecords mark) from GetCurrentRecord with Lock until the post or
// CancelEdit. Clean-up runs in reverse on every exit: release the record,
// restore the selected slot (and with Notify bring the view up to date),
// unlock the record, leave the bracket.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/index_tree.h"
#include "engine/index/slot_key_buffer.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_cursor.h"

namespace vdb {

namespace {

constexpr int RecordSlotIndex = kSlotIndexSlot;

int32_t RowIdOf(const uint8_t* Record) { return layout::GetI32(Record + AutoIncRecordOffset); }
void SetRowId(uint8_t* Record, int32_t Value) { layout::PutI32(Record + AutoIncRecordOffset, Value); }

// Leaves the write bracket when it goes.
class TWriteScope {
 public:
  explicit TWriteScope(TDataCursor& C) : C_(C) { C_.BeginWriteBracket(); }
  ~TWriteScope() { C_.EndWriteBracket(); }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;

 private:
  TDataCursor& C_;
};

// Releases a held record when it goes.
class THeldRecord {
 public:
  THeldRecord(TDataFile& File, TRecord* R) : File_(File), R_(R) {}
  ~THeldRecord() { Release(); }
  THeldRecord(const THeldRecord&) = delete;
  THeldRecord& operator=(const THeldRecord&) = delete;
  TRecord* operator->() const { return R_; }
  TRecord* get() const { return R_; }
  void Release() {
    if (R_) File_.ReleaseRecord(R_);
    R_ = nullptr;
  }

 private:
  TDataFile& File_;
  TRecord* R_;
};

// Selects the slot that was current at construction again when it goes.
class TSlotRestore {
 public:
  explicit TSlotRestore(TDataCursor& C) : C_(C), Saved_(C.CurrentIndex()), Flag_(C.ViewNeedsRebuild) {}
  ~TSlotRestore() {
    if (C_.CurrentIndex() != Saved_) C_.SelectSlot(Saved_);
    C_.ViewNeedsRebuild = Flag_;
  }
  TSlotRestore(const TSlotRestore&) = delete;
  TSlotRestore& operator=(const TSlotRestore&) = delete;

 private:
  TDataCursor& C_;
  int Saved_;
  bool Flag_;
};

// The index slots an insert, edit or delete keeps: 0 (with a primary index)
// to SecondaryIndexCount.
std::vector<int> KeySlots(TIndexFile* File) {
  std::vector<int> Slots;
  if (!File) return Slots;
  for (int S = File->NoPrimaryIndex() ? 1 : 0; S <= File->SecondaryIndexCount(); ++S)
    if (File->SlotKeyLength(S) > 0) Slots.push_back(S);
  return Slots;
}

// The keys of one record image for every slot an append keeps, built once:
// the uniqueness checks and the inserts use the same bytes. Holds no heap
// memory, so an append allocates nothing for its keys.
class TAppendKeys {
 public:
  // No keys without an index file.
  TAppendKeys(TDataCursor& C, TIndexFile* File, const uint8_t* Buffer) {
    if (!File) return;
    for (int S = File->NoPrimaryIndex() ? 1 : 0; S <= File->SecondaryIndexCount(); ++S) {
      if (File->SlotKeyLength(S) == 0) continue;
      const TIndexKeyDef& Def = C.SlotKeyDef(S);
      if (Used_ + Def.KeyLength > sizeof(Bytes_)) C.Raise(kErrIndexCorrupt);
      Defs_[Count_] = &Def;
      Offsets_[Count_] = Used_;
      Def.BuildKey(Buffer, Bytes_ + Used_, Buffer);
      Used_ += Def.KeyLength;
      ++Count_;
    }
  }
  TAppendKeys(const TAppendKeys&) = delete;
  TAppendKeys& operator=(const TAppendKeys&) = delete;
  int Count() const { return Count_; }
  const TIndexKeyDef& Def(int I) const { return *Defs_[I]; }
  const uint8_t* Key(int I) const { return Bytes_ + Offsets_[I]; }

 private:
  int Count_ = 0;
  size_t Used_ = 0;
  const TIndexKeyDef* Defs_[kSlotCount];
  size_t Offsets_[kSlotCount];
  uint8_t Bytes_[kSlotCount * kKeyBufferSize];  // left uninitialised: each key is written before use
};

// The key buffers of the slots whose keys an append leaves waiting (see
// TSlotKeyBuffer): non-unique, non-temporary secondary slots of a table held
// exclusively (a shared table writes its pages after every post, so keys would
// not wait). Unless Done, the keys this post added are taken back on exit.
class TBufferedKeys {
 public:
  explicit TBufferedKeys(TIndexFile* File) : File_(File) {}
  ~TBufferedKeys() {
    for (int I = 0; I < Count_; ++I) File_->DiscardPendingKeys(Slots_[I], Marks_[I]);
  }
  TBufferedKeys(const TBufferedKeys&) = delete;
  TBufferedKeys& operator=(const TBufferedKeys&) = delete;
  void Done() { Count_ = 0; }

  // The buffer to put Def's key in, null when the key goes straight into the tree.
  TSlotKeyBuffer* For(const TDataTable& Table, const TIndexKeyDef& Def) {
    const int S = Def.Slot;
    if (!Table.Exclusive || Def.Unique || S < 1 || S > kMaxSecondaryIndexes || File_->IsTemporarySlot(S))
      return nullptr;
    auto* Buffer = dynamic_cast<TSlotKeyBuffer*>(File_->PendingKeys(S));
    if (!Buffer || !Buffer->SameOrder(Def)) {
      auto Fresh = std::make_unique<TSlotKeyBuffer>(Def);
      Buffer = Fresh.get();
      File_->SetPendingKeys(S, std::move(Fresh));  // merges what an older buffer held
    }
    // A full buffer is merged before this post adds to it, so that a failed post takes back only its own key.
    if (Buffer->Full()) File_->MergePendingKeys(S);
    Slots_[Count_] = S;
    Marks_[Count_] = File_->PendingMark(S);
    ++Count_;
    return Buffer;
  }

 private:
  TIndexFile* File_;
  int Count_ = 0;
  int Slots_[kSlotCount];
  TIndexFile::TPendingMark Marks_[kSlotCount];
};

}  // namespace

// ---------------------------------------------------------------------------
// Buffers and constraints

void TDataCursor::InitRecordBuffer(uint8_t* Buffer) {
  std::memset(Buffer, 0, size_t(RecordSize()));
  if (!HasDefaults()) return;
  for (const TFieldDescriptor& F : Fields()) {
    if (F.DefaultValue.empty() || F.IsAutoInc() || F.IsBlob()) continue;
    if (StoreTextValue(F, F.DefaultValue, Buffer)) Buffer[F.RecordOffset] = 1;
  }
}

void TDataCursor::ValidateRecord(const uint8_t* Buffer) {
  if (!HasConstraints()) return;
  for (const TFieldDescriptor& F : Fields()) {
    if (!F.Required && F.MinValue.empty() && F.MaxValue.empty()) continue;
    const bool Null = !F.IsAutoInc() && Buffer[F.RecordOffset] == 0;
    if (Null) {
      if (F.Required) RaiseField(kErrValueRequired, F.FieldName);
      continue;
    }
    if (F.IsBlob()) continue;
    if (!F.MinValue.empty() && CompareWithText(F, Buffer, F.MinValue) < 0) RaiseField(kErrBelowMinimum, F.FieldName);
    if (!F.MaxValue.empty() && CompareWithText(F, Buffer, F.MaxValue) > 0) RaiseField(kErrAboveMaximum, F.FieldName);
  }
}

// ---------------------------------------------------------------------------
// Edit holds

void TDataCursor::BeginEditLock() {
  const int32_t N = CurrentRecord;
  if (N <= 0) Raise(kErrNoCurrentRecord);
  if (EditedRecord == N) return;
  if (Table()->EditedRecords.count(N)) Raise(kErrRecordLocked);
  LockRecord(N);
  EditedRecord = N;
  Table()->EditedRecords.insert(N);
}

void TDataCursor::EndEditLock() {
  if (EditedRecord <= 0) return;
  const int32_t N = EditedRecord;
  EditedRecord = 0;
  if (Table()) {
    Table()->EditedRecords.erase(N);
    UnlockRecord(N);
  }
}

void TDataCursor::CancelEdit() {
  if (OptimisticLocking(Context_))
    ChangeRefused = false;
  else
    EndEditLock();
}

// ---------------------------------------------------------------------------
// Append

void TDataCursor::AppendRecord(uint8_t* Buffer, TViewUpdate Update) {
  const bool Notify = Update == TViewUpdate::Resync;
  if (ReadOnly()) Raise(kErrAccessDenied);
  ValidateRecord(Buffer);
  TWriteScope Write(*this);
  TDataFile& Data = *Table()->DataFile;
  TIndexFile* Index = Table()->IndexFile.get();
  TSlotRestore Restore(*this);

  // The row id, then uniqueness, all before the slot is taken.
  Buffer[RecordDeletedOffset] = 0;
  if (!KeepAutoIncValues) {
    int32_t Last = Data.Header.LastAutoIncValue;
    SetRowId(Buffer, Last == INT32_MAX ? 1 : Last + 1);
  }
  // A plain local: its key bytes stay uninitialised until built (an optional would clear all 17 KB).
  TAppendKeys Keys(*this, Index, Buffer);
  uint8_t Key[kKeyBufferSize];
  const TIndexKeyDef* SlotDef = nullptr;
  if (Index) {
    for (int I = 0; I < Keys.Count(); ++I) {
      const TIndexKeyDef& Def = Keys.Def(I);
      if (!Def.Unique) continue;  // only unique slots can refuse a key (KeyExists)
      TIndexTree Tree(*Index, Def, this);
      if (Tree.KeyExists(Keys.Key(I))) RaiseIndex(kErrDuplicateKey, Def.IndexName);
    }
    SlotDef = &SlotKeyDef(RecordSlotIndex);
    if (KeepAutoIncValues) {
      BuildSlotKey(Buffer, Key);
      TIndexTree Tree(*Index, *SlotDef, this);
      if (Tree.KeyExists(Key)) RaiseIndex(kErrDuplicateKey, SlotDef->IndexName);
    }
  }

  // The slot: the head of the free chain or a new one at the end.
  const int32_t PhysicalBefore = Data.PhysicalRecordCount();
  TRecord* Taken = Data.NewRecordSlot(this);
  if (!Taken) Raise(kErrRecordsCorrupt);
  THeldRecord R(Data, Taken);
  const int32_t N = R->RecordNumber;
  const bool NewSlot = N > PhysicalBefore;
  bool Locked = false;
  try {
    if (Table()->EditedRecords.count(N)) Raise(kErrRecordLocked);
    LockRecord(N);
    Locked = true;
  } catch (...) {
    ReturnRecordSlot(R.get(), NewSlot);
    throw;
  }
  struct TUnlock {
    TDataCursor& C;
    int32_t N;
    bool& Locked;
    ~TUnlock() {
      if (Locked) {
        try {
          C.UnlockRecord(N);
        } catch (...) {
        }
      }
    }
  } Unlock{*this, N, Locked};

  TBufferedKeys Buffered(Index);
  if (Index) {
    for (int I = 0; I < Keys.Count(); ++I) {
      const TIndexKeyDef& Def = Keys.Def(I);
      if (TSlotKeyBuffer* Waiting = Buffered.For(*Table(), Def)) {
        Waiting->Add(Keys.Key(I), N);
        continue;
      }
      TIndexTree(*Index, Def, this).InsertKey(Keys.Key(I), N);
    }
    TIndexTree SlotTree(*Index, *SlotDef, this);
    uint8_t NewKey[kSlotKeyLength];
    BuildSlotKey(Buffer, NewKey);
    if (NewSlot) {
      SlotTree.InsertKey(NewKey, N);
    } else {
      BuildSlotKey(R->Data(), Key);  // Deleted 1 and the old row id
      SlotTree.ReplaceKey(Key, NewKey, N);
    }
  }
  Data.InitRecord(R.get(), !KeepAutoIncValues);
  if (KeepAutoIncValues) Data.SetLastAutoIncValue(std::max(Data.Header.LastAutoIncValue, RowIdOf(Buffer)));

  uint8_t* Image = R->Data();
  std::memcpy(Image + RecordPrefixSize, Buffer + RecordPrefixSize, size_t(RecordSize() - RecordPrefixSize));
  Image[RecordDeletedOffset] = 0;
  SetRowId(Image, RowIdOf(Buffer));
  if (Index) Index->IncActiveRecordCount();
  TTextPostGuard TextKeys(Context_);
  TextIndex().AddWords(Image);
  bool Blobs = false;
  if (BlobFieldCount() > 0) {
    Blobs = HasModifiedBlobs();
    WriteChangedBlobs(Image);
    FreeBlobBuffers(TBlobFree::OpenedForOperation);
  }
  R->Modified = true;
  RecordBuffer.assign(Image, Image + RecordSize());
  CurrentRecord = N;  // the new record is the current one
  AtBOF = AtEOF = false;
  std::vector<uint8_t> Posted;
  if (Notify) Posted = RecordBuffer;
  R.Release();

  FlushAfterChange({.Data = true, .Index = true, .Blob = Blobs});
  TextKeys.Done();
  Buffered.Done();
  if (Notify) {
    RecordChanged(N, Posted.data());
    Resync();
  }
}

// Gives back a slot taken for an append that could not go on: a reused slot
// goes back to the head of the free chain; a new slot becomes a deleted slot
// (with its record-slot key) so the file stays consistent.
void TDataCursor::ReturnRecordSlot(TRecord* R, bool NewSlot) {
  TDataFile& Data = *Table()->DataFile;
  if (NewSlot) {
    Data.InitRecord(R, false);
    R->Data()[RecordDeletedOffset] = 1;
    if (TIndexFile* Index = Table()->IndexFile.get()) {
      std::vector<uint8_t> Key(kKeyBufferSize, 0);
      BuildSlotKey(R->Data(), Key.data());
      const TIndexKeyDef& Def = SlotKeyDef(RecordSlotIndex);
      TIndexTree(*Index, Def, this).InsertKey(Key.data(), R->RecordNumber);
    }
  }
  Data.DeleteRecordSlot(R);
  R->Modified = true;
}

// ---------------------------------------------------------------------------
// Modify

void TDataCursor::ModifyRecord(uint8_t* Buffer, TEditHold Hold, TViewUpdate Update) {
  const bool Notify = Update == TViewUpdate::Resync;
  if (ReadOnly()) Raise(kErrAccessDenied);
  ValidateRecord(Buffer);
  const bool Optimistic = OptimisticLocking(Context_);
  std::vector<uint8_t> Before;
  if (Optimistic) Before = RecordBuffer;
  TWriteScope Write(*this);
  const int32_t N = CurrentRecord;
  if (N <= 0 || (AtBOF && AtEOF)) Raise(kErrNoCurrentRecord);
  bool LockedHere = false;
  if (Optimistic && !Exclusive()) {
    if (ChangeRefused || RecordBuffer != Before) {
      ChangeRefused = true;
      Raise(kErrRecordChanged);
    }
    LockRecord(N);
    LockedHere = true;
  }
  struct TCleanUp {
    TDataCursor& C;
    int32_t N;
    bool LockedHere;
    ~TCleanUp() {
      if (LockedHere) {
        try {
          C.UnlockRecord(N);
        } catch (...) {
        }
      }
    }
  } CleanUp{*this, N, LockedHere};
  TSlotRestore Restore(*this);
  TDataFile& Data = *Table()->DataFile;
  TIndexFile* Index = Table()->IndexFile.get();

  if (KeepAutoIncValues)
    Data.SetLastAutoIncValue(std::max(Data.Header.LastAutoIncValue, RowIdOf(Buffer)));
  else
    SetRowId(Buffer, RowIdOf(RecordBuffer.data()));
  Buffer[RecordDeletedOffset] = 0;

  struct TChange {
    int Slot;
    TIndexKeyDef Def;
    std::vector<uint8_t> Old, New;
  };
  std::vector<TChange> Changes;
  if (Index) {
    std::vector<int> Slots = KeySlots(Index);
    if (KeepAutoIncValues) Slots.push_back(RecordSlotIndex);
    for (int S : Slots) {
      TChange Ch{S, SlotKeyDef(S), std::vector<uint8_t>(kKeyBufferSize, 0), std::vector<uint8_t>(kKeyBufferSize, 0)};
      if (S == RecordSlotIndex) {
        BuildSlotKey(RecordBuffer.data(), Ch.Old.data());
        BuildSlotKey(Buffer, Ch.New.data());
      } else {
        Ch.Def.BuildKey(RecordBuffer.data(), Ch.Old.data(), RecordBuffer.data());
        Ch.Def.BuildKey(Buffer, Ch.New.data(), Buffer);
      }
      if (Ch.Def.CompareKeys(Ch.Old.data(), Ch.New.data()) == 0) continue;
      if (TIndexTree(*Index, Ch.Def, this).KeyExists(Ch.New.data())) RaiseIndex(kErrDuplicateKey, Ch.Def.IndexName);
      Changes.push_back(std::move(Ch));
    }
  }
  bool KeysChanged = false;
  for (TChange& Ch : Changes) {
    TIndexTree(*Index, Ch.Def, this).ReplaceKey(Ch.Old.data(), Ch.New.data(), N);
    KeysChanged = true;
  }
  if (TextIndex().ChangeWords(Buffer, RecordBuffer.data())) KeysChanged = true;

  std::vector<uint8_t> Image(RecordBuffer);
  std::memcpy(Image.data() + RecordPrefixSize, Buffer + RecordPrefixSize, size_t(RecordSize() - RecordPrefixSize));
  SetRowId(Image.data(), RowIdOf(Buffer));
  bool Blobs = false;
  if (BlobFieldCount() > 0) {
    Blobs = HasModifiedBlobs();
    WriteChangedBlobs(Image.data());
    FreeBlobBuffers(TBlobFree::OpenedForOperation);
  }
  {
    TRecord* Got = Data.GetRecord(this, N);
    if (!Got) Raise(kErrRecordChanged);
    THeldRecord R(Data, Got);
    std::memcpy(R->Data(), Image.data(), size_t(RecordSize()));
    R->Modified = true;
  }
  RecordBuffer = Image;

  FlushAfterChange({.Data = true, .Index = KeysChanged, .Blob = Blobs});
  if (Hold == TEditHold::Release && !Optimistic) EndEditLock();
  if (Notify) {
    RecordChanged(N, Image.data());
    Resync();
  }
}

// ---------------------------------------------------------------------------
// Delete

void TDataCursor::DeleteRecord(uint8_t* Buffer, TViewUpdate Update) {
  const bool Notify = Update == TViewUpdate::Resync;
  if (ReadOnly()) Raise(kErrAccessDenied);
  TWriteScope Write(*this);
  const int32_t N = CurrentRecord;
  if (N <= 0 || (AtBOF && AtEOF)) Raise(kErrNoCurrentRecord);
  bool LockedHere = false;
  const bool Held = Table()->EditedRecords.count(N) != 0;
  if (Held) {
    if (EditedRecord != N) Raise(kErrRecordLocked);
    FreeBlobBuffers(TBlobFree::All);
  } else if (!Exclusive()) {
    if (Buffer && std::memcmp(Buffer, RecordBuffer.data(), size_t(RecordSize())) != 0) Raise(kErrRecordChanged);
    LockRecord(N);
    LockedHere = true;
  }
  struct TCleanUp {
    TDataCursor& C;
    int32_t N;
    bool LockedHere, Held;
    ~TCleanUp() {
      try {
        if (Held) C.EndEditLock();
        if (LockedHere) C.UnlockRecord(N);
      } catch (...) {
      }
    }
  } CleanUp{*this, N, LockedHere, Held};
  TSlotRestore Restore(*this);
  TDataFile& Data = *Table()->DataFile;
  TIndexFile* Index = Table()->IndexFile.get();
  std::vector<uint8_t> Key(kKeyBufferSize, 0), NewKey(kKeyBufferSize, 0);

  if (Index) {
    for (int S : KeySlots(Index)) {
      const TIndexKeyDef& Def = SlotKeyDef(S);
      Def.BuildKey(RecordBuffer.data(), Key.data(), RecordBuffer.data());
      TIndexTree(*Index, Def, this).DeleteKey(Key.data());
    }
    const TIndexKeyDef& SlotDef = SlotKeyDef(RecordSlotIndex);
    std::vector<uint8_t> Dead(RecordBuffer);
    Dead[RecordDeletedOffset] = 0;
    BuildSlotKey(Dead.data(), Key.data());
    Dead[RecordDeletedOffset] = 1;
    BuildSlotKey(Dead.data(), NewKey.data());
    TIndexTree(*Index, SlotDef, this).ReplaceKey(Key.data(), NewKey.data(), N);
    Index->DecActiveRecordCount();
  }

  std::vector<uint8_t> Image(RecordBuffer);
  bool Blobs = false;
  if (BlobFieldCount() > 0) {
    // Empty every blob (the buffers keep the value as read for the text index).
    // The buffers go with the record: a batch of deletes must not pile them
    // up to the open-blob limit.
    for (const TFieldDescriptor& F : Fields()) {
      if (!F.IsBlob()) continue;
      uint32_t Size = 0;
      int Rc = OpenBlobForOperation(F.FieldNumber, Image.data(), Size);
      if (Rc != 0) Raise(Rc);
      Rc = TruncateBlob(F.FieldNumber, Image.data(), 0);
      if (Rc != 0) Raise(Rc);
    }
    TextIndex().RemoveWords(Image.data());
    Blobs = true;
    WriteChangedBlobs(Image.data());
    FreeBlobBuffers(TBlobFree::OpenedForOperation);
  } else {
    TextIndex().RemoveWords(Image.data());
  }
  {
    TRecord* Got = Data.GetRecord(this, N);
    if (!Got) Raise(kErrRecordChanged);
    THeldRecord R(Data, Got);
    std::memcpy(R->Data(), Image.data(), size_t(RecordSize()));
    Data.DeleteRecordSlot(R.get());
    R->Modified = true;
  }

  FlushAfterChange({.Data = true, .Index = true, .Blob = Blobs});
  if (Notify) {
    RecordDeleted(N);
    Resync();
  }
}

}  // namespace vdb
