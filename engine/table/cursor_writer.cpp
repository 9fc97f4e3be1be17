// TCursorWriter: append, modify and delete with every index, the text index,
// blobs, the AutoInc counter and the record count kept in step; the edit hold,
// record locks and the write policy after a change (the order of the steps and
// the locks: cursor_writer.h).
#include "engine/table/cursor_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/base/invariant.h"
#include "engine/base/start_again.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/index_tree.h"
#include "engine/index/slot_key_buffer.h"
#include "engine/storage/data_file.h"
#include "engine/table/cursor_blobs.h"
#include "engine/table/cursor_context.h"
#include "engine/table/cursor_index.h"
#include "engine/table/cursor_sync.h"
#include "engine/table/cursor_text.h"
#include "engine/table/cursor_values.h"
#include "engine/table/data_table.h"

namespace vdb {

namespace {

constexpr int kRecordSlotIndex = kSlotIndexSlot;

int32_t RowIdOf(const uint8_t* Record) { return layout::GetI32(Record + kAutoIncRecordOffset); }
void SetRowId(uint8_t* Record, int32_t Value) { layout::PutI32(Record + kAutoIncRecordOffset, Value); }

// Holds the write bracket until it goes.
class TWriteScope {
 public:
  TWriteScope(TCursorSync& Sync, const TCursorContext& Context) : Sync_(Sync), Context_(Context) {
    Sync_.BeginWrite(Context_.Table());
  }
  ~TWriteScope() { Sync_.EndWrite(Context_.Table()); }
  TWriteScope(const TWriteScope&) = delete;
  TWriteScope& operator=(const TWriteScope&) = delete;

 private:
  TCursorSync& Sync_;
  const TCursorContext& Context_;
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

// Unlocks record N when it goes, if Locked; an unlock that fails there is not reported (the operation's own
// error, if any, is the one to tell).
struct TRecordUnlock {
  TCursorWriter& Writer;
  int32_t N;
  bool Locked;
  ~TRecordUnlock() {
    if (!Locked) return;
    try {
      Writer.UnlockRecord(N);
    } catch (...) {
    }
  }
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
  TAppendKeys(const TCursorContext& Context, TCursorIndex& Index, TIndexFile* File, const uint8_t* Buffer) {
    if (!File) return;
    for (int S = File->NoPrimaryIndex() ? 1 : 0; S <= File->SecondaryIndexCount(); ++S) {
      if (File->SlotKeyLength(S) == 0) continue;
      const TIndexKeyDef& Def = Index.SlotKeyDef(S);
      if (Used_ + Def.KeyLength > sizeof(Bytes_)) Context.Raise(kErrIndexCorrupt);
      VDB_INVARIANT(Count_ < kSlotCount, "an append builds one key per slot");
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
    VDB_INVARIANT(Count_ < kSlotCount, "a post leaves at most one key waiting per slot");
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

// Invariant 1 of the writer (cursor_writer.h): the record held for editing is
// listed by its table; a closed cursor holds none.
void CheckEditHold(const TDataTable* Table, int32_t EditedRecord) {
  VDB_INVARIANT(EditedRecord == 0 || (Table && Table->EditedRecords.count(EditedRecord) != 0),
                "the record a cursor holds for editing is listed by its table");
}

}  // namespace

// ---------------------------------------------------------------------------
// Buffers and constraints

void TCursorWriter::InitRecordBuffer(uint8_t* Buffer) const {
  std::memset(Buffer, 0, size_t(Context_.RecordSize()));
  if (!Context_.HasDefaults()) return;
  for (const TFieldDescriptor& F : Context_.Fields()) {
    if (F.DefaultValue.empty() || F.IsAutoInc() || F.IsBlob()) continue;
    if (StoreTextValue(F, F.DefaultValue, Buffer, Context_.LocaleId())) Buffer[F.RecordOffset] = 1;
  }
}

void TCursorWriter::ValidateRecord(const uint8_t* Buffer) const {
  if (!Context_.HasConstraints()) return;
  for (const TFieldDescriptor& F : Context_.Fields()) {
    if (!F.Required && F.MinValue.empty() && F.MaxValue.empty()) continue;
    const bool Null = !F.IsAutoInc() && Buffer[F.RecordOffset] == 0;
    if (Null) {
      if (F.Required) Context_.RaiseField(kErrValueRequired, F.FieldName);
      continue;
    }
    if (F.IsBlob()) continue;
    if (!F.MinValue.empty() && CompareWithText(F, Buffer, F.MinValue, Context_.LocaleId()) < 0)
      Context_.RaiseField(kErrBelowMinimum, F.FieldName);
    if (!F.MaxValue.empty() && CompareWithText(F, Buffer, F.MaxValue, Context_.LocaleId()) > 0)
      Context_.RaiseField(kErrAboveMaximum, F.FieldName);
  }
}

// ---------------------------------------------------------------------------
// Locks and the write policy

void TCursorWriter::LockRecord(int32_t RecordNumber) {
  TDataTable* Table = Context_.Table();
  if (!Table) Context_.Raise(kErrNoCurrentRecord);
  const bool Changed = Table->LockRecord(RecordNumber);
  Sync_.SyncAfter(Table, Changed);
}

void TCursorWriter::UnlockRecord(int32_t RecordNumber) {
  if (TDataTable* Table = Context_.Table()) Table->UnlockRecord(RecordNumber);
}

void TCursorWriter::FlushAfterChange(const TChangedHeaders& Headers) {
  TDataTable* Table = Context_.Table();
  if (!Table) return;
  if (!Table->Exclusive) {
    Table->FlushBuffers({.ForceHeaders = Headers});
  } else {
    Table->MarkHeadersChanged(Headers);
    // An in-memory file takes a changed record for the cost of a copy, and
    // the cache then keeps no second one (data_file.h, invariant 5). Inside a
    // transaction the records wait: a rollback drops them.
    if (Table->ShedCleanRecords && !Table->InTransaction && !Table->ReadOnly) Table->DataFile->FlushRecords();
  }
  Sync_.TakeChangeCounts(Table);
}

void TCursorWriter::WriteChangedBlobs(uint8_t* Image) {
  if (int Code = Blobs_.WriteChanged(Context_.Table(), Image)) Context_.Raise(Code);
}

// ---------------------------------------------------------------------------
// The record-slot index made anew

void TCursorWriter::RebuildSlotIndex() {
  TDataTable* Table = Context_.Table();
  TIndexFile& File = *Table->IndexFile;
  TDataFile& Data = *Table->DataFile;
  TCursorLink* Link = Context_.Link();
  Sync_.BeginWrite(Table);
  struct TBracket {
    TCursorSync& Sync;
    TDataTable* Table;
    ~TBracket() {
      try {
        Sync.EndWrite(Table);
      } catch (...) {
      }
    }
  } Bracket{Sync_, Table};
  File.SetNoPrimaryIndex(true);
  File.SetActiveRecordCount(0);
  const TIndexKeyDef Def = Index_.SlotKeyDef(kSlotIndexSlot);
  TIndexTree Tree(File, Def, Link);
  const int32_t Count = Data.PhysicalRecordCount();
  int32_t Active = 0;
  uint8_t Key[kSlotKeyLength];
  try {
    for (int32_t N = 1; N <= Count; ++N) {
      TRecord* Rec = Data.GetRecord(Link, N, true);
      if (!Rec) Rec = Data.GetRecord(Link, N, true);  // the cache was refreshed: read once more
      if (!Rec) Context_.Raise(kErrRecordsCorrupt);
      BuildSlotKey(Rec->Data(), Key);
      const bool Live = !Rec->IsDeleted();
      Data.ReleaseRecord(Rec);
      if (Live) ++Active;
      Tree.InsertKey(Key, N);
    }
  } catch (const EStartAgain&) {
    Context_.Raise(kErrIndexCorrupt);
  }
  File.SetActiveRecordCount(Active);
  FlushAfterChange({.Index = true});
  Index_.RefreshSelected();
}

// ---------------------------------------------------------------------------
// Edit holds

void TCursorWriter::BeginEditLock(int32_t Current) {
  const int32_t N = Current;
  if (N <= 0) Context_.Raise(kErrNoCurrentRecord);
  if (EditedRecord_ == N) return;
  TDataTable& Table = *Context_.Table();
  if (Table.EditedRecords.count(N)) Context_.Raise(kErrRecordLocked);
  LockRecord(N);
  EditedRecord_ = N;
  Table.EditedRecords.insert(N);
  CheckEditHold(&Table, EditedRecord_);
}

void TCursorWriter::EndEditLock() {
  CheckEditHold(Context_.Table(), EditedRecord_);
  if (EditedRecord_ <= 0) return;
  const int32_t N = EditedRecord_;
  EditedRecord_ = 0;
  if (TDataTable* Table = Context_.Table()) {
    Table->EditedRecords.erase(N);
    UnlockRecord(N);
  }
}

void TCursorWriter::CancelEdit() {
  if (OptimisticLocking(Context_))
    ChangeRefused_ = false;
  else
    EndEditLock();
}

void TCursorWriter::Close() {
  ChangeRefused_ = false;
  EndEditLock();
}

// ---------------------------------------------------------------------------
// Append

void TCursorWriter::Append(uint8_t* Buffer, TViewUpdate Update) {
  const bool Notify = Update == TViewUpdate::Resync;
  if (Context_.ReadOnly()) Context_.Raise(kErrAccessDenied);
  ValidateRecord(Buffer);
  TWriteScope Write(Sync_, Context_);
  CheckEditHold(Context_.Table(), EditedRecord_);
  TDataTable& Table = *Context_.Table();
  TDataFile& Data = *Table.DataFile;
  TIndexFile* Index = Table.IndexFile.get();
  TCursorLink* Link = Context_.Link();
  TCursorIndex::TTemporarySlot Restore(Index_);

  // The row id, then uniqueness, all before the slot is taken.
  Buffer[kRecordDeletedOffset] = kRecordActive;
  if (!KeepAutoIncValues_) {
    int32_t Last = Data.Header.LastAutoIncValue;
    SetRowId(Buffer, Last == INT32_MAX ? 1 : Last + 1);
  }
  // A plain local: its key bytes stay uninitialised until built (an optional would clear all 17 KB).
  TAppendKeys Keys(Context_, Index_, Index, Buffer);
  uint8_t Key[kKeyBufferSize];
  const TIndexKeyDef* SlotDef = nullptr;
  if (Index) {
    for (int I = 0; I < Keys.Count(); ++I) {
      const TIndexKeyDef& Def = Keys.Def(I);
      if (!Def.Unique) continue;  // only unique slots can refuse a key (KeyExists)
      TIndexTree Tree(*Index, Def, Link);
      if (Tree.KeyExists(Keys.Key(I))) Context_.RaiseIndex(kErrDuplicateKey, Def.IndexName);
    }
    SlotDef = &Index_.SlotKeyDef(kRecordSlotIndex);
    if (KeepAutoIncValues_) {
      BuildSlotKey(Buffer, Key);
      TIndexTree Tree(*Index, *SlotDef, Link);
      if (Tree.KeyExists(Key)) Context_.RaiseIndex(kErrDuplicateKey, SlotDef->IndexName);
    }
  }

  // The slot: the head of the free chain or a new one at the end.
  const int32_t PhysicalBefore = Data.PhysicalRecordCount();
  TRecord* Taken = Data.NewRecordSlot(Link);
  if (!Taken) Context_.Raise(kErrRecordsCorrupt);
  THeldRecord R(Data, Taken);
  const int32_t N = R->RecordNumber;
  const bool NewSlot = N > PhysicalBefore;
  bool Locked = false;
  try {
    if (Table.EditedRecords.count(N)) Context_.Raise(kErrRecordLocked);
    LockRecord(N);
    Locked = true;
  } catch (...) {
    ReturnRecordSlot(R.get(), NewSlot);
    throw;
  }
  TRecordUnlock Unlock{*this, N, Locked};

  TBufferedKeys Buffered(Index);
  if (Index) {
    for (int I = 0; I < Keys.Count(); ++I) {
      const TIndexKeyDef& Def = Keys.Def(I);
      if (TSlotKeyBuffer* Waiting = Buffered.For(Table, Def)) {
        Waiting->Add(Keys.Key(I), N);
        continue;
      }
      TIndexTree(*Index, Def, Link).InsertKey(Keys.Key(I), N);
    }
    TIndexTree SlotTree(*Index, *SlotDef, Link);
    uint8_t NewKey[kSlotKeyLength];
    BuildSlotKey(Buffer, NewKey);
    if (NewSlot) {
      SlotTree.InsertKey(NewKey, N);
    } else {
      BuildSlotKey(R->Data(), Key);  // deleted, with the old row id
      SlotTree.ReplaceKey(Key, NewKey, N);
    }
  }
  Data.InitRecord(R.get(), !KeepAutoIncValues_);
  VDB_INVARIANT(KeepAutoIncValues_ || RowIdOf(R->Data()) == RowIdOf(Buffer),
                "a new record's AutoInc value is the one its keys were built with");
  if (KeepAutoIncValues_) Data.SetLastAutoIncValue(std::max(Data.Header.LastAutoIncValue, RowIdOf(Buffer)));

  const int RecordSize = Context_.RecordSize();
  uint8_t* Image = R->Data();
  std::memcpy(Image + kRecordPrefixSize, Buffer + kRecordPrefixSize, size_t(RecordSize - kRecordPrefixSize));
  Image[kRecordDeletedOffset] = kRecordActive;
  SetRowId(Image, RowIdOf(Buffer));
  if (Index) Index->IncActiveRecordCount();
  TTextPostGuard TextKeys(Context_);
  Text_.AddWords(Image);
  bool Blobs = false;
  if (Context_.BlobFieldCount() > 0) {
    Blobs = Blobs_.HasModified();
    WriteChangedBlobs(Image);
    Blobs_.FreeBuffers(TBlobFree::OpenedForOperation);
  }
  R->Modified = true;
  Follower_.Appended(N, Image);  // the new record is the current one
  std::vector<uint8_t> Posted;
  if (Notify) Posted.assign(Image, Image + RecordSize);
  R.Release();

  FlushAfterChange({.Data = true, .Index = true, .Blob = Blobs});
  TextKeys.Done();
  Buffered.Done();
  if (Notify) Follower_.Written(N, Posted.data());
}

// Gives back a slot taken for an append that could not go on: a reused slot
// goes back to the head of the free chain; a new slot becomes a deleted slot
// (with its record-slot key) so the file stays consistent.
void TCursorWriter::ReturnRecordSlot(TRecord* R, bool NewSlot) {
  TDataTable& Table = *Context_.Table();
  TDataFile& Data = *Table.DataFile;
  if (NewSlot) {
    Data.InitRecord(R, false);
    R->Data()[kRecordDeletedOffset] = kRecordDeleted;
    if (TIndexFile* Index = Table.IndexFile.get()) {
      std::vector<uint8_t> Key(kKeyBufferSize, 0);
      BuildSlotKey(R->Data(), Key.data());
      const TIndexKeyDef& Def = Index_.SlotKeyDef(kRecordSlotIndex);
      TIndexTree(*Index, Def, Context_.Link()).InsertKey(Key.data(), R->RecordNumber);
    }
  }
  Data.DeleteRecordSlot(R);
  R->Modified = true;
}

// ---------------------------------------------------------------------------
// Modify

void TCursorWriter::Modify(uint8_t* Buffer, int32_t Current, const std::vector<uint8_t>& CurrentImage, TEditHold Hold,
                           TViewUpdate Update) {
  const bool Notify = Update == TViewUpdate::Resync;
  if (Context_.ReadOnly()) Context_.Raise(kErrAccessDenied);
  ValidateRecord(Buffer);
  const bool Optimistic = OptimisticLocking(Context_);
  std::vector<uint8_t> Before;
  if (Optimistic) Before = CurrentImage;
  TWriteScope Write(Sync_, Context_);
  CheckEditHold(Context_.Table(), EditedRecord_);
  const int32_t N = Current;
  if (N <= 0) Context_.Raise(kErrNoCurrentRecord);
  bool LockedHere = false;
  if (Optimistic && !Context_.Exclusive()) {
    if (ChangeRefused_ || CurrentImage != Before) {
      ChangeRefused_ = true;
      Context_.Raise(kErrRecordChanged);
    }
    LockRecord(N);
    LockedHere = true;
  }
  TRecordUnlock CleanUp{*this, N, LockedHere};
  TCursorIndex::TTemporarySlot Restore(Index_);
  TDataTable& Table = *Context_.Table();
  TDataFile& Data = *Table.DataFile;
  TIndexFile* Index = Table.IndexFile.get();
  TCursorLink* Link = Context_.Link();
  const int RecordSize = Context_.RecordSize();

  if (KeepAutoIncValues_)
    Data.SetLastAutoIncValue(std::max(Data.Header.LastAutoIncValue, RowIdOf(Buffer)));
  else
    SetRowId(Buffer, RowIdOf(CurrentImage.data()));
  Buffer[kRecordDeletedOffset] = kRecordActive;

  struct TChange {
    int Slot;
    TIndexKeyDef Def;
    std::vector<uint8_t> Old, New;
  };
  std::vector<TChange> Changes;
  if (Index) {
    std::vector<int> Slots = KeySlots(Index);
    if (KeepAutoIncValues_) Slots.push_back(kRecordSlotIndex);
    for (int S : Slots) {
      TChange Ch{S, Index_.SlotKeyDef(S), std::vector<uint8_t>(kKeyBufferSize, 0),
                 std::vector<uint8_t>(kKeyBufferSize, 0)};
      if (S == kRecordSlotIndex) {
        BuildSlotKey(CurrentImage.data(), Ch.Old.data());
        BuildSlotKey(Buffer, Ch.New.data());
      } else {
        Ch.Def.BuildKey(CurrentImage.data(), Ch.Old.data(), CurrentImage.data());
        Ch.Def.BuildKey(Buffer, Ch.New.data(), Buffer);
      }
      if (Ch.Def.CompareKeys(Ch.Old.data(), Ch.New.data()) == 0) continue;
      if (TIndexTree(*Index, Ch.Def, Link).KeyExists(Ch.New.data()))
        Context_.RaiseIndex(kErrDuplicateKey, Ch.Def.IndexName);
      Changes.push_back(std::move(Ch));
    }
  }
  bool KeysChanged = false;
  for (TChange& Ch : Changes) {
    TIndexTree(*Index, Ch.Def, Link).ReplaceKey(Ch.Old.data(), Ch.New.data(), N);
    KeysChanged = true;
  }
  if (Text_.ChangeWords(Buffer, CurrentImage.data())) KeysChanged = true;

  std::vector<uint8_t> Image(CurrentImage);
  std::memcpy(Image.data() + kRecordPrefixSize, Buffer + kRecordPrefixSize, size_t(RecordSize - kRecordPrefixSize));
  SetRowId(Image.data(), RowIdOf(Buffer));
  bool Blobs = false;
  if (Context_.BlobFieldCount() > 0) {
    Blobs = Blobs_.HasModified();
    WriteChangedBlobs(Image.data());
    Blobs_.FreeBuffers(TBlobFree::OpenedForOperation);
  }
  {
    TRecord* Got = Data.GetRecord(Link, N);
    if (!Got) Context_.Raise(kErrRecordChanged);
    THeldRecord R(Data, Got);
    std::memcpy(R->Data(), Image.data(), size_t(RecordSize));
    R->Modified = true;
  }
  Follower_.Modified(Image.data());

  FlushAfterChange({.Data = true, .Index = KeysChanged, .Blob = Blobs});
  if (Hold == TEditHold::Release && !Optimistic) EndEditLock();
  if (Notify) Follower_.Written(N, Image.data());
}

// ---------------------------------------------------------------------------
// Delete

void TCursorWriter::Delete(const uint8_t* Buffer, int32_t Current, const std::vector<uint8_t>& CurrentImage,
                           TViewUpdate Update) {
  const bool Notify = Update == TViewUpdate::Resync;
  if (Context_.ReadOnly()) Context_.Raise(kErrAccessDenied);
  TWriteScope Write(Sync_, Context_);
  CheckEditHold(Context_.Table(), EditedRecord_);
  const int32_t N = Current;
  if (N <= 0) Context_.Raise(kErrNoCurrentRecord);
  TDataTable& Table = *Context_.Table();
  const int RecordSize = Context_.RecordSize();
  bool LockedHere = false;
  const bool Held = Table.EditedRecords.count(N) != 0;
  if (Held) {
    if (EditedRecord_ != N) Context_.Raise(kErrRecordLocked);
    Blobs_.FreeBuffers(TBlobFree::All);
  } else if (!Context_.Exclusive()) {
    if (Buffer && std::memcmp(Buffer, CurrentImage.data(), size_t(RecordSize)) != 0) Context_.Raise(kErrRecordChanged);
    LockRecord(N);
    LockedHere = true;
  }
  struct TCleanUp {
    TCursorWriter& W;
    int32_t N;
    bool LockedHere, Held;
    ~TCleanUp() {
      try {
        if (Held) W.EndEditLock();
        if (LockedHere) W.UnlockRecord(N);
      } catch (...) {
      }
    }
  } CleanUp{*this, N, LockedHere, Held};
  TCursorIndex::TTemporarySlot Restore(Index_);
  TDataFile& Data = *Table.DataFile;
  TIndexFile* Index = Table.IndexFile.get();
  TCursorLink* Link = Context_.Link();
  std::vector<uint8_t> Key(kKeyBufferSize, 0), NewKey(kKeyBufferSize, 0);

  if (Index) {
    for (int S : KeySlots(Index)) {
      const TIndexKeyDef& Def = Index_.SlotKeyDef(S);
      Def.BuildKey(CurrentImage.data(), Key.data(), CurrentImage.data());
      TIndexTree(*Index, Def, Link).DeleteKey(Key.data());
    }
    const TIndexKeyDef& SlotDef = Index_.SlotKeyDef(kRecordSlotIndex);
    std::vector<uint8_t> Dead(CurrentImage);
    Dead[kRecordDeletedOffset] = kRecordActive;
    BuildSlotKey(Dead.data(), Key.data());
    Dead[kRecordDeletedOffset] = kRecordDeleted;
    BuildSlotKey(Dead.data(), NewKey.data());
    TIndexTree(*Index, SlotDef, Link).ReplaceKey(Key.data(), NewKey.data(), N);
    Index->DecActiveRecordCount();
  }

  std::vector<uint8_t> Image(CurrentImage);
  bool Blobs = false;
  if (Context_.BlobFieldCount() > 0) {
    // Empty every blob (the buffers keep the value as read for the text index).
    // The buffers go with the record: a batch of deletes must not pile them
    // up to the open-blob limit.
    for (const TFieldDescriptor& F : Context_.Fields()) {
      if (!F.IsBlob()) continue;
      uint32_t Size = 0;
      int Rc = Blobs_.OpenForOperation(Context_.Table(), F.FieldNumber, Image.data(), Size);
      if (Rc != 0) Context_.Raise(Rc);
      Rc = Blobs_.Truncate(Context_.Table(), F.FieldNumber, Image.data(), 0);
      if (Rc != 0) Context_.Raise(Rc);
    }
    Text_.RemoveWords(Image.data());
    Blobs = true;
    WriteChangedBlobs(Image.data());
    Blobs_.FreeBuffers(TBlobFree::OpenedForOperation);
  } else {
    Text_.RemoveWords(Image.data());
  }
  {
    TRecord* Got = Data.GetRecord(Link, N);
    if (!Got) Context_.Raise(kErrRecordChanged);
    THeldRecord R(Data, Got);
    std::memcpy(R->Data(), Image.data(), size_t(RecordSize));
    Data.DeleteRecordSlot(R.get());
    R->Modified = true;
  }

  FlushAfterChange({.Data = true, .Index = true, .Blob = Blobs});
  if (Notify) Follower_.Written(N, nullptr);
}

}  // namespace vdb
