// TCursorIndex: the selected slot, the slots' key layouts (kept per slot),
// the B-tree operations on the selected slot as thin calls into TIndexTree,
// and key-range scans into records bitmaps.
#include "engine/table/cursor_index.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/records_bitmap.h"
#include "engine/base/start_again.h"
#include "engine/index/index_file.h"
#include "engine/index/text_index.h"
#include "engine/table/cursor_context.h"
#include "engine/table/data_table.h"
#include "platform/locale.h"

namespace vdb {

namespace {

// The descriptor bytes a key layout depends on: name, key length, flags and
// fields (0 to 85), and the key-count and temporary flags (100, 101); the page
// links in between change with every root split and are left out.
constexpr size_t kLayoutHead = 86;
constexpr size_t kLayoutFlags = 100;
constexpr size_t kLayoutBytes = kLayoutHead + 2;

// Copies the layout bytes of a 120-byte descriptor into Out (kLayoutBytes).
void LayoutBytes(const uint8_t* Descriptor, uint8_t* Out) {
  std::memcpy(Out, Descriptor, kLayoutHead);
  Out[kLayoutHead] = Descriptor[kLayoutFlags];
  Out[kLayoutHead + 1] = Descriptor[kLayoutFlags + 1];
}

bool SameFields(const TCursorContext& C, const TIndexKeyDef& K) {
  const TSharedFieldList& Fields = C.Fields();
  for (int i = 0; i < K.IndexFieldCount; ++i) {
    const int N = K.Fields[i].FieldNumber;
    if (N < 1 || N > int(Fields.size())) return false;
    const TFieldDescriptor& F = Fields[size_t(N - 1)];
    const TKeyField& Kf = K.Fields[i];
    if (F.FieldNumber != Kf.FieldNumber || F.DataType != Kf.DataType || F.SubType != Kf.SubType ||
        F.StorageSize != Kf.StorageSize || F.RecordOffset != Kf.RecordOffset)
      return false;
  }
  return true;
}

TIndexFile* IndexFileOf(const TCursorContext& C) {
  TDataTable* T = C.Table();
  return T ? T->IndexFile.get() : nullptr;
}

}  // namespace

struct TCursorIndex::TSlotKeyCache {
  struct TEntry {
    const TIndexFile* File = nullptr;
    uint32_t Locale = 0;
    int16_t Slot = -1;
    bool Valid = false;
    uint8_t Layout[kLayoutBytes] = {};  // the descriptor's layout bytes the entry was built from
    TIndexKeyDef Def;
  };
  // An entry per slot asked for, made on its first use: a cursor uses few of the file's 33 slots, and a
  // server keeps a cursor per live session. Entries never move (references to Def stay valid).
  std::vector<std::unique_ptr<TEntry>> Slots;
  std::unique_ptr<TIndexKeyDef> Other;  // slot 255 and anything outside the file's slots: built on every call
};

TCursorIndexPath& TCursorIndexPath::operator=(const TIndexPath& Path) {
  Depth = Path.Depth;
  const int32_t n = std::clamp<int32_t>(Path.Depth, 0, kMaxTreeDepth);
  Levels.assign(Path.Levels + 1, Path.Levels + 1 + n);
  return *this;
}

TCursorIndex::TCursorIndex(const TCursorContext& Context) : Context_(Context) {}

TCursorIndex::~TCursorIndex() = default;

// ---------------------------------------------------------------------------
// Key layouts

TIndexKeyDef TCursorIndex::BuildSlotKeyDef(int Slot) const {
  const TCursorContext& C = Context_;
  TIndexKeyDef K;
  K.Slot = uint8_t(Slot);
  K.LocaleId = C.LocaleId();
  K.LowestChar = platform::LowestChar(K.LocaleId);
  K.HighestChar = platform::HighestChar(K.LocaleId);
  TIndexFile* Found = IndexFileOf(C);
  if (Slot == kNoIndexSlot || !Found) return K;
  TIndexFile& File = *Found;
  TIndexDefinition D = File.Slot(Slot);
  K.IndexName = D.IndexName;
  K.KeyLength = D.KeyLength;
  K.Descending = D.Descending;
  K.CaseInsensitive = D.CaseInsensitive;
  K.Unique = D.Unique || Slot == 0;
  K.Compression = D.Compression;
  K.NoKeyCounts = D.NoKeyCounts || Slot == kTextSlot;
  if (Slot == kSlotIndexSlot) {
    K.KeyLength = kSlotKeyLength;
    K.Unique = false;
    return K;
  }
  if (Slot == kTextSlot) {
    K.KeyLength = kTextKeyLength;
    K.Unique = false;
    return K;
  }
  K.IndexFieldCount = D.IndexFieldCount;
  const TSharedFieldList& Fields = C.Fields();
  for (int i = 0; i < D.IndexFieldCount && i < kMaxKeyFields; ++i) {
    K.FieldDescending[i] = D.FieldDescending[i];
    const int N = D.IndexFields[i];
    if (N < 1 || N > int(Fields.size())) C.Raise(kErrHeaderCorrupt);
    const TFieldDescriptor& F = Fields[size_t(N - 1)];
    K.Fields[i] = TKeyField{F.FieldNumber, F.DataType, F.SubType, F.StorageSize, F.RecordOffset};
  }
  return K;
}

const TIndexKeyDef& TCursorIndex::SlotKeyDef(int Slot) {
  if (!SlotKeys_) SlotKeys_ = std::make_shared<TSlotKeyCache>();
  TIndexFile* File = IndexFileOf(Context_);
  if (Slot < 0 || Slot >= kSlotCount || !File) {
    if (!SlotKeys_->Other) SlotKeys_->Other = std::make_unique<TIndexKeyDef>();
    *SlotKeys_->Other = BuildSlotKeyDef(Slot);
    return *SlotKeys_->Other;
  }
  TSlotKeyCache::TEntry* Held = nullptr;
  for (const auto& E : SlotKeys_->Slots)
    if (E->Slot == Slot) Held = E.get();
  if (!Held) {
    SlotKeys_->Slots.push_back(std::make_unique<TSlotKeyCache::TEntry>());
    Held = SlotKeys_->Slots.back().get();
    Held->Slot = int16_t(Slot);
  }
  TSlotKeyCache::TEntry& E = *Held;
  uint8_t Layout[kLayoutBytes];
  LayoutBytes(File->SlotDescriptor(Slot), Layout);
  const uint32_t Locale = Context_.LocaleId();
  if (E.Valid && E.File == File && E.Locale == Locale && std::memcmp(E.Layout, Layout, kLayoutBytes) == 0 &&
      SameFields(Context_, E.Def))
    return E.Def;
  E.Valid = false;
  E.Def = BuildSlotKeyDef(Slot);
  E.File = File;
  E.Locale = Locale;
  std::memcpy(E.Layout, Layout, kLayoutBytes);
  E.Valid = true;
  return E.Def;
}

// ---------------------------------------------------------------------------
// The selection

int TCursorIndex::Slot() {
  TDataTable* Table = Context_.Table();
  if (NavigationTable_ != Table) {
    NavigationTable_ = Table;
    NavigationSlot_ = (Table && Table->IndexFile && !Table->IndexFile->NoPrimaryIndex()) ? 0 : kNoIndexSlot;
    NavigationKey_.reset();
  }
  return NavigationSlot_;
}

// The selected slot's layout: the kept entry of that slot itself (shared with the entry cache, so a server's
// cursor holds one copy, not two), or a copy where the layout has no kept entry (record-number order, a
// cursor without an index file).
std::shared_ptr<TIndexKeyDef> TCursorIndex::SelectedKeyOf(int Slot) {
  const TIndexKeyDef& Def = SlotKeyDef(Slot);
  if (SlotKeys_ && SlotKeys_->Other && &Def == SlotKeys_->Other.get()) return std::make_shared<TIndexKeyDef>(Def);
  return std::shared_ptr<TIndexKeyDef>(SlotKeys_, const_cast<TIndexKeyDef*>(&Def));
}

void TCursorIndex::Select(int Slot) {
  NavigationSlot_ = Slot;
  NavigationKey_ = SelectedKeyOf(Slot);
}

void TCursorIndex::RefreshSelected() { NavigationKey_ = SelectedKeyOf(NavigationSlot_); }

bool TCursorIndex::InRecordNumberOrder() {
  const int S = Slot();
  if (S == kNoIndexSlot) return true;
  TIndexFile* File = IndexFileOf(Context_);
  if (!File) return true;
  return S == 0 && File->NoPrimaryIndex();
}

const TIndexKeyDef& TCursorIndex::KeyDef() {
  Slot();
  if (!NavigationKey_ || NavigationKey_->Slot != uint8_t(NavigationSlot_)) RefreshSelected();
  return *NavigationKey_;
}

// ---------------------------------------------------------------------------
// Keys and B-tree operations of the selected slot

void TCursorIndex::BuildKey(const uint8_t* Record, uint8_t* Key, const uint8_t* RowIdSource) {
  const TIndexKeyDef& def = KeyDef();
  if (def.Slot == kSlotIndexSlot) {
    vdb::BuildSlotKey(Record, Key);
  } else {
    def.BuildKey(Record, Key, RowIdSource);
  }
}

int TCursorIndex::CompareKeys(const uint8_t* A, const uint8_t* B, int32_t Length) {
  return KeyDef().CompareKeys(A, B, Length);
}
void TCursorIndex::FillLowKey(uint8_t* Key) { KeyDef().FillLowKey(Key); }
void TCursorIndex::FillHighKey(uint8_t* Key) { KeyDef().FillHighKey(Key); }
void TCursorIndex::PadKeyLow(uint8_t* Key, int32_t Kept) { KeyDef().PadKeyLow(Key, Kept); }
void TCursorIndex::PadKeyHigh(uint8_t* Key, int32_t Kept) { KeyDef().PadKeyHigh(Key, Kept); }

// Runs Op on a tree of the selected slot and takes over its path.
template <typename TOp>
auto TCursorIndex::OnSelectedTree(TOp Op) {
  TIndexFile* File = IndexFileOf(Context_);
  if (!File || Slot() == kNoIndexSlot) Context_.Raise(kErrIndexCorrupt);
  TIndexTree tree(*File, KeyDef(), Context_.Link());
  struct TTakeOver {
    TCursorIndexPath& Path;
    TIndexTree& T;
    ~TTakeOver() { Path = T.Path; }
  } takeOver{Path_, tree};
  try {
    return Op(tree);
  } catch (const EStartAgain&) {
    return decltype(Op(tree))();  // the operation's empty answer: no key, no count
  }
}

bool TCursorIndex::FindKey(const uint8_t* Key) {
  return OnSelectedTree([&](TIndexTree& t) { return t.FindKey(Key); });
}
bool TCursorIndex::KeyExists(const uint8_t* Key) {
  return OnSelectedTree([&](TIndexTree& t) { return t.KeyExists(Key); });
}
void TCursorIndex::InsertKey(const uint8_t* Key, int32_t RecordNumber) {
  OnSelectedTree([&](TIndexTree& t) { t.InsertKey(Key, RecordNumber); });
}
void TCursorIndex::DeleteKey(const uint8_t* Key) {
  OnSelectedTree([&](TIndexTree& t) { t.DeleteKey(Key); });
}
void TCursorIndex::ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
  OnSelectedTree([&](TIndexTree& t) { t.ReplaceKey(OldKey, NewKey, RecordNumber); });
}
int64_t TCursorIndex::CountKeys(const uint8_t* Low, const uint8_t* High) {
  return OnSelectedTree([&](TIndexTree& t) { return t.CountKeys(Low, High); });
}
void TCursorIndex::ScanRange(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap) {
  OnSelectedTree([&](TIndexTree& t) { t.ScanRange(Low, High, Bitmap); });
}

// ---------------------------------------------------------------------------
// Key ranges

int64_t TCursorIndex::CountRange(const uint8_t* Low, const uint8_t* High) {
  TIndexTree Tree(*Context_.Table()->IndexFile, KeyDef(), Context_.Link());
  try {
    return Tree.CountKeys(Low, High);
  } catch (const EStartAgain&) {
    return 0;  // a cost estimate: a table changed under it counts nothing
  }
}

// A leaf whose last key is within High is taken whole without comparing its
// other keys.
void TCursorIndex::MarkKeys(const TIndexKeyDef& Def, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap,
                            bool Set) {
  TIndexFile& File = *Context_.Table()->IndexFile;
  if (Def.CompareKeys(Low, High) > 0) return;
  TIndexTree Tree(File, Def, Context_.Link());
  TKeyPosition Start;
  if (!Tree.SeekAtLeast(Low, Start)) return;
  int32_t Page = Start.Page, Entry = Start.Entry;
  for (int64_t Pages = 0; Page != 0; ++Pages) {
    if (Pages > int64_t(File.PageCount())) Context_.Raise(kErrIndexCorrupt);
    TPage* P = File.GetPage(Def.Slot, Page, false, Context_.Link());
    TPageRef Ref(&File, P);
    const int32_t N = P->EntryCount;
    if (N > 0 && Def.CompareKeys(P->Key(N), High) <= 0) {
      for (int32_t e = Entry; e <= N; ++e)
        Set ? Bitmap.Include(P->RecordNumber(e)) : Bitmap.Exclude(P->RecordNumber(e));
    } else {
      for (int32_t e = Entry; e <= N; ++e) {
        if (Def.CompareKeys(P->Key(e), High) > 0) return;
        Set ? Bitmap.Include(P->RecordNumber(e)) : Bitmap.Exclude(P->RecordNumber(e));
      }
      if (N > 0) return;
    }
    Page = P->NextPage;
    Entry = 1;
  }
}

void TCursorIndex::ScanKeys(const TIndexKeyDef& Def, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap) {
  Bitmap.Clear();
  MarkKeys(Def, Low, High, Bitmap, true);
}

void TCursorIndex::ScanKeys(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap) {
  ScanKeys(KeyDef(), Low, High, Bitmap);
}

void TCursorIndex::MarkKeys(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap, bool Set) {
  MarkKeys(KeyDef(), Low, High, Bitmap, Set);
}

}  // namespace vdb
