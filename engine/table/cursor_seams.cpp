// The services of cursor_seams.h: slot key layouts, B-tree range operations,
// the text index of a record's fields (its words kept in step through the
// index's TTextIndexer, memo words from the cursor's blob buffers) and
// expression evaluation, as the update, filter and navigation code use them.
#include "engine/table/cursor_seams.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/base/engine_error.h"
#include "engine/base/records_bitmap.h"
#include "engine/expr/exp_token.h"
#include "engine/expr/expression_check.h"
#include "engine/expr/expression_eval.h"
#include "engine/expr/expression_parser.h"
#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"
#include "engine/index/text_index.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_value.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_session.h"
#include "platform/locale.h"

namespace vdb {

namespace {

uint32_t LocaleOf(const TDataCursor& C) { return platform::MakeLocaleId(C.LocaleLanguage, C.LocaleSort); }

}  // namespace

// ---------------------------------------------------------------------------
// Slots and keys

namespace {

TIndexKeyDef BuildSlotKeyDef(TDataCursor& C, int Slot) {
  TIndexKeyDef K;
  K.Slot = uint8_t(Slot);
  K.LocaleId = LocaleOf(C);
  K.LowestChar = platform::LowestChar(K.LocaleId);
  K.HighestChar = platform::HighestChar(K.LocaleId);
  if (Slot == kNoIndexSlot || !C.Table || !C.Table->IndexFile) return K;
  TIndexFile& File = *C.Table->IndexFile;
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
  for (int i = 0; i < D.IndexFieldCount && i < kMaxKeyFields; ++i) {
    K.FieldDescending[i] = D.FieldDescending[i];
    const int N = D.IndexFields[i];
    if (N < 1 || N > int(C.Fields.size())) C.Raise(kErrHeaderCorrupt);
    const TFieldDescriptor& F = C.Fields[size_t(N - 1)];
    K.Fields[i] = TKeyField{F.FieldNumber, F.DataType, F.SubType, F.StorageSize, F.RecordOffset};
  }
  return K;
}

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

bool SameFields(const TDataCursor& C, const TIndexKeyDef& K) {
  for (int i = 0; i < K.IndexFieldCount; ++i) {
    const int N = K.Fields[i].FieldNumber;
    if (N < 1 || N > int(C.Fields.size())) return false;
    const TFieldDescriptor& F = C.Fields[size_t(N - 1)];
    const TKeyField& Kf = K.Fields[i];
    if (F.FieldNumber != Kf.FieldNumber || F.DataType != Kf.DataType || F.SubType != Kf.SubType ||
        F.StorageSize != Kf.StorageSize || F.RecordOffset != Kf.RecordOffset)
      return false;
  }
  return true;
}

}  // namespace

struct TDataCursor::TSlotKeyCache {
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

const TIndexKeyDef& CursorSlotKeyDef(TDataCursor& C, int Slot) {
  if (!C.SlotKeys) C.SlotKeys = std::make_shared<TDataCursor::TSlotKeyCache>();
  TIndexFile* File = C.Table ? C.Table->IndexFile.get() : nullptr;
  if (Slot < 0 || Slot >= kSlotCount || !File) {
    if (!C.SlotKeys->Other) C.SlotKeys->Other = std::make_unique<TIndexKeyDef>();
    *C.SlotKeys->Other = BuildSlotKeyDef(C, Slot);
    return *C.SlotKeys->Other;
  }
  TDataCursor::TSlotKeyCache::TEntry* Held = nullptr;
  for (const auto& E : C.SlotKeys->Slots)
    if (E->Slot == Slot) Held = E.get();
  if (!Held) {
    C.SlotKeys->Slots.push_back(std::make_unique<TDataCursor::TSlotKeyCache::TEntry>());
    Held = C.SlotKeys->Slots.back().get();
    Held->Slot = int16_t(Slot);
  }
  TDataCursor::TSlotKeyCache::TEntry& E = *Held;
  uint8_t Layout[kLayoutBytes];
  LayoutBytes(File->SlotDescriptor(Slot), Layout);
  const uint32_t Locale = LocaleOf(C);
  if (E.Valid && E.File == File && E.Locale == Locale && std::memcmp(E.Layout, Layout, kLayoutBytes) == 0 &&
      SameFields(C, E.Def))
    return E.Def;
  E.Valid = false;
  E.Def = BuildSlotKeyDef(C, Slot);
  E.File = File;
  E.Locale = Locale;
  std::memcpy(E.Layout, Layout, kLayoutBytes);
  E.Valid = true;
  return E.Def;
}

int CursorSelectedSlot(TDataCursor& C) { return C.CurrentIndex(); }

namespace {

// The selected slot's layout: the cursor's kept entry of that slot itself (shared with the entry cache, so
// a server's cursor holds one copy, not two), or a copy where the layout has no kept entry (record-number
// order, a cursor without an index file).
std::shared_ptr<TIndexKeyDef> NavigationKeyOf(TDataCursor& C, int Slot) {
  const TIndexKeyDef& Def = CursorSlotKeyDef(C, Slot);
  if (C.SlotKeys && C.SlotKeys->Other && &Def == C.SlotKeys->Other.get()) return std::make_shared<TIndexKeyDef>(Def);
  return std::shared_ptr<TIndexKeyDef>(C.SlotKeys, const_cast<TIndexKeyDef*>(&Def));
}

}  // namespace

void CursorSelectSlot(TDataCursor& C, int Slot) {
  C.NavigationSlot = Slot;
  C.NavigationKey = NavigationKeyOf(C, Slot);
  C.MarkViewForRebuild();
}

void CursorRefreshSelectedSlot(TDataCursor& C) { C.NavigationKey = NavigationKeyOf(C, C.NavigationSlot); }

const TIndexKeyDef& CursorKeyDef(TDataCursor& C) {
  C.CurrentIndex();
  if (!C.NavigationKey || C.NavigationKey->Slot != uint8_t(C.NavigationSlot)) CursorRefreshSelectedSlot(C);
  return *C.NavigationKey;
}

int64_t CursorCountKeys(TDataCursor& C, const uint8_t* Low, const uint8_t* High) {
  TIndexTree Tree(*C.Table->IndexFile, CursorKeyDef(C), &C);
  int64_t N = Tree.CountKeys(Low, High);
  return Tree.Restart ? 0 : N;
}

namespace {

// Sets (Set) or clears the bits of the records of every key in [Low, High]
// of the slot, leaving the other bits alone. A leaf whose last key is within
// High is taken whole without comparing its other keys. False when a page
// read saw another session's change.
bool MarkKeys(TDataCursor& C, const TIndexKeyDef& Def, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap,
              bool Set) {
  TIndexFile& File = *C.Table->IndexFile;
  if (Def.CompareKeys(Low, High) > 0) return true;
  TIndexTree Tree(File, Def, &C);
  TKeyPosition Start;
  if (!Tree.SeekAtLeast(Low, Start)) return !Tree.Restart;
  int32_t Page = Start.Page, Entry = Start.Entry;
  for (int64_t Pages = 0; Page != 0; ++Pages) {
    if (Pages > int64_t(File.PageCount())) C.Raise(kErrIndexCorrupt);
    TPage* P = File.GetPage(Def.Slot, Page, false, &C);
    if (!P) return false;
    TPageRef Ref(&File, P);
    const int32_t N = P->EntryCount;
    if (N > 0 && Def.CompareKeys(P->Key(N), High) <= 0) {
      for (int32_t e = Entry; e <= N; ++e)
        Set ? Bitmap.Include(P->RecordNumber(e)) : Bitmap.Exclude(P->RecordNumber(e));
    } else {
      for (int32_t e = Entry; e <= N; ++e) {
        if (Def.CompareKeys(P->Key(e), High) > 0) return true;
        Set ? Bitmap.Include(P->RecordNumber(e)) : Bitmap.Exclude(P->RecordNumber(e));
      }
      if (N > 0) return true;
    }
    Page = P->NextPage;
    Entry = 1;
  }
  return true;
}

// Bitmap := the records of every key in [Low, High] of the slot.
bool ScanKeys(TDataCursor& C, const TIndexKeyDef& Def, const uint8_t* Low, const uint8_t* High,
              TRecordsBitmap& Bitmap) {
  Bitmap.Clear();
  return MarkKeys(C, Def, Low, High, Bitmap, true);
}

}  // namespace

bool CursorScanRange(TDataCursor& C, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap) {
  return ScanKeys(C, CursorKeyDef(C), Low, High, Bitmap);
}

bool CursorMarkRange(TDataCursor& C, const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap, bool Set) {
  return MarkKeys(C, CursorKeyDef(C), Low, High, Bitmap, Set);
}

// ---------------------------------------------------------------------------
// The text index

namespace {

std::vector<uint16_t> TextFields(TDataCursor& C) {
  std::vector<uint16_t> Out;
  if (!C.Table || !C.Table->IndexFile) return Out;
  TIndexDefinition D = C.Table->IndexFile->Slot(kTextSlot);
  for (int i = 0; i < 16; ++i) {
    if (D.IndexFields[i] == 0) break;
    Out.push_back(D.IndexFields[i]);
  }
  return Out;
}

int32_t RowIdOf(const uint8_t* Image) { return layout::GetI32(Image + AutoIncRecordOffset); }
int32_t RecordNumberOf(const uint8_t* Image) { return layout::GetI32(Image + RecordLinkOffset); }

std::string_view StringValue(const TFieldDescriptor& F, const uint8_t* Image) {
  if (Image[F.RecordOffset] == 0) return std::string_view();
  const char* P = reinterpret_cast<const char*>(Image + F.RecordOffset + 1);
  return std::string_view(P, strnlen(P, F.StorageSize));
}

std::string_view BytesOf(const std::vector<uint8_t>& V) {
  if (V.empty()) return std::string_view();  // an empty value has no bytes to scan
  const char* P = reinterpret_cast<const char*>(V.data());
  return std::string_view(P, strnlen(P, V.size()));
}

// Runs Op(Indexer, Field, Descriptor) for every text-indexed field.
template <class F>
void ForTextFields(TDataCursor& C, F&& Op) {
  const std::vector<uint16_t> Fields = TextFields(C);
  if (Fields.empty()) return;
  TIndexKeyDef Def = CursorSlotKeyDef(C, kTextSlot);
  TIndexTree Tree(*C.Table->IndexFile, Def, &C);
  TTextIndexer Indexer(Tree, CursorWordRule(C));
  for (uint16_t Field : Fields) {
    if (Field < 1 || Field > C.Fields.size()) C.Raise(kErrHeaderCorrupt);
    Op(Indexer, Field, C.Fields[Field - 1u]);
  }
}

}  // namespace

bool CursorIsTextIndexed(TDataCursor& C, int FieldNumber) {
  for (uint16_t F : TextFields(C))
    if (F == FieldNumber) return true;
  return false;
}

bool CursorLookupWord(TDataCursor& C, int FieldNumber, const std::string& Word, TRecordsBitmap& Bitmap) {
  std::string_view W = Word;
  int32_t Prefix = 0;
  if (!W.empty() && W.back() == '*') {
    W.remove_suffix(1);
    Prefix = int32_t(std::min(W.size(), MaxTextWordLength));
  }
  if (W.empty()) {  // "*" alone: an empty word matches no key
    Bitmap.Clear();
    return true;
  }
  TIndexKeyDef Def = CursorSlotKeyDef(C, kTextSlot);
  uint8_t Low[kKeyBufferSize] = {}, High[kKeyBufferSize] = {};
  BuildTextKey(Low, uint16_t(FieldNumber), W, 0, LocaleOf(C));
  std::memcpy(High, Low, kTextKeyLength);
  const int32_t Kept = Prefix > 0 ? Prefix + 1 : 64;
  Def.PadKeyLow(Low, Kept);
  Def.PadKeyHigh(High, Kept);
  return ScanKeys(C, Def, Low, High, Bitmap);
}

void CursorAddTextWords(TDataCursor& C, const uint8_t* Image) {
  ForTextFields(C, [&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      X.AddWords(Field, StringValue(F, Image), RowIdOf(Image), RecordNumberOf(Image));
      return;
    }
    for (const auto& B : C.BlobBuffers())
      if (B->FieldNumber == Field && B->Modified)
        X.AddWords(Field, BytesOf(B->Value), RowIdOf(Image), RecordNumberOf(Image));
  });
}

void CursorRemoveTextWords(TDataCursor& C, const uint8_t* Image) {
  ForTextFields(C, [&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      X.RemoveWords(Field, StringValue(F, Image), RowIdOf(Image));
      return;
    }
    for (const auto& B : C.BlobBuffers())
      if (B->FieldNumber == Field && B->Modified) X.RemoveWords(Field, BytesOf(B->OldValue), RowIdOf(Image));
  });
}

bool CursorChangeTextWords(TDataCursor& C, const uint8_t* NewBuffer, const uint8_t* OldImage) {
  bool Changed = false;
  ForTextFields(C, [&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      if (NewBuffer[F.RecordOffset] == 0 && OldImage[F.RecordOffset] == 0) return;
      Changed |= X.ChangeWords(Field, StringValue(F, NewBuffer), RowIdOf(NewBuffer), StringValue(F, OldImage),
                               RowIdOf(OldImage), RecordNumberOf(OldImage));
      return;
    }
    for (const auto& B : C.BlobBuffers())
      if (B->FieldNumber == Field && B->Modified)
        Changed |= X.ChangeWords(Field, BytesOf(B->Value), RowIdOf(NewBuffer), BytesOf(B->OldValue), RowIdOf(OldImage),
                                 RecordNumberOf(OldImage));
  });
  return Changed;
}

void CursorIndexStoredText(TDataCursor& C, const uint8_t* Image) {
  std::vector<uint8_t> Copy(Image, Image + C.RecordSize);
  ForTextFields(C, [&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      X.AddWords(Field, StringValue(F, Image), RowIdOf(Image), RecordNumberOf(Image));
      return;
    }
    if (Copy[F.RecordOffset] == 0) return;
    uint32_t Size = 0;
    int Rc = C.OpenBlob(Field, Copy.data(), kBlobOpenRead, Size);
    if (Rc != 0) C.Raise(Rc);
    std::vector<uint8_t> Bytes(Size);
    uint32_t Got = 0;
    if (Size) Rc = C.ReadBlob(Field, Copy.data(), 0, Size, Bytes.data(), Got);
    int Rc2 = C.CloseBlob(Field, Copy.data());
    if (Rc != 0 && Rc != kErrEndOfBlob) C.Raise(Rc);
    if (Rc2 != 0) C.Raise(Rc2);
    Bytes.resize(Got);
    X.AddWords(Field, BytesOf(Bytes), RowIdOf(Image), RecordNumberOf(Image));
  });
}

TTextPostGuard::TTextPostGuard(TDataCursor& C) : File_(C.Table ? C.Table->IndexFile.get() : nullptr) {
  if (File_) Mark_ = File_->PendingMark(kTextSlot);
}

TTextPostGuard::~TTextPostGuard() {
  if (File_) File_->DiscardPendingKeys(kTextSlot, Mark_);
}

TTextIndexParams CursorTextParams(TDataCursor& C) {
  TTextIndexParams P = TTextIndexParams::Defaults();
  if (!C.Table || !C.Table->IndexFile) return P;
  for (int Attempt = 0; Attempt < 1000; ++Attempt)
    if (LoadTextIndexParams(*C.Table->IndexFile, &C, P)) return P;
  C.Raise(kErrIndexCorrupt);
}

void CursorSetTextParams(TDataCursor& C, const std::vector<std::string>& StopWords, const TCharSet& SpaceChars,
                         const TCharSet& IncludeChars) {
  TTextIndexParams P{StopWords, SpaceChars, IncludeChars};
  for (int Attempt = 0;; ++Attempt) {
    if (SaveTextIndexParams(*C.Table->IndexFile, &C, P)) break;
    if (Attempt > 1000) C.Raise(kErrIndexCorrupt);
  }
  C.FilterWordRule.reset();
}

const TWordRule& CursorWordRule(TDataCursor& C) {
  if (!C.FilterWordRule) {
    TTextIndexParams P = CursorTextParams(C);
    // Every table with these parameters shares one rule (a server's book tables all have the same).
    C.FilterWordRule = SharedWordRule(LocaleOf(C), P.SpaceChars, P.IncludeChars, P.StopWords);
  }
  return *C.FilterWordRule;
}

// ---------------------------------------------------------------------------
// Files

TFileHandler& IndexFileHandler(TDataCursor& C) { return *C.Table->IndexFile; }

void DeleteFileByName(TDataCursor& C, const std::string& FileName) {
  TFileHandler H(C.Table);
  H.InMemory = C.InMemory;
  H.FileName = FileName;
  if (H.FileExists()) H.DeleteFile();
}

// ---------------------------------------------------------------------------
// Expressions and the session

namespace {

// The cursor as the evaluator sees it: the locale, column values from record
// images (memos read whole from the blob file), the word rule.
class TCursorContext : public TExpressionContext {
 public:
  explicit TCursorContext(TDataCursor& C) : C_(C), Copy_(C.EvalRecordCopy), Text_(C.EvalMemoText) {
    TableName = C.TableName;
  }
  ~TCursorContext() override { TCursorBlobs::KeepThreadValueBytes(Memo_); }
  TCursorContext(const TCursorContext&) = delete;
  TCursorContext& operator=(const TCursorContext&) = delete;
  std::uint32_t LocaleId() const override { return LocaleOf(C_); }
  const TWordRule& WordRule() override { return CursorWordRule(C_); }
  void FetchColumn(TExpToken& Node, const std::uint8_t* Record) override {
    if (!Node.SourceCursor) Node.SourceCursor = &C_;
    if (!Record || Node.FieldNumber < 1 || Node.FieldNumber > C_.Fields.size()) {
      Node.IsNull = true;
      Node.SetValueSize(0);
      return;
    }
    const TFieldDescriptor& F = C_.Fields[Node.FieldNumber - 1u];
    if (F.IsBlob()) {
      std::string Text;
      bool Present = ReadBlobText(F, Record, Text);
      Node.IsNull = !Present;
      Node.SetValueSize(int32_t(Text.size() + 1));
      std::memcpy(Node.Data(), Text.data(), Text.size());
      Node.Data()[Text.size()] = 0;
      Node.ValueSize = int32_t(Text.size() + 1);
      return;
    }
    bool Null = false;
    uint8_t Value[kValueBufferSize] = {};
    ReadFieldValue(F, Record, Null, Value);
    Node.IsNull = Null;
    if (F.DataType == dtString) {
      size_t N = strnlen(reinterpret_cast<const char*>(Value), F.StorageSize);
      Node.SetString(std::string_view(reinterpret_cast<const char*>(Value), N));
      Node.IsNull = Null || N == 0;
      return;
    }
    const int32_t Size = F.IsAutoInc() ? 4 : F.StorageSize;
    Node.SetValueSize(Size);
    std::memcpy(Node.Data(), Value, size_t(Size));
    Node.ValueSize = Size;
  }
  bool FetchText(const TExpToken& Column, const std::uint8_t* Record, std::string_view& Text) override {
    Text = {};
    if (!Record || Column.FieldNumber < 1 || Column.FieldNumber > C_.Fields.size()) return false;
    const TFieldDescriptor& F = C_.Fields[Column.FieldNumber - 1u];
    if (F.IsBlob()) {
      if (ReadStoredMemo(F, Record, Text)) return true;
      const bool Present = ReadBlobText(F, Record, Text_);
      Text = Text_;
      return Present;
    }
    if (F.DataType != dtString || Record[F.RecordOffset] == 0) return false;
    const char* P = reinterpret_cast<const char*>(Record + F.RecordOffset + 1);
    Text = std::string_view(P, strnlen(P, F.StorageSize));
    return !Text.empty();
  }

 private:
  // A stored memo (the image refers to a chain, not to an open buffer) read
  // straight from the blob file into Memo_: no blob buffer is opened, and the
  // text is not copied again. False when the image holds no chain; engine
  // errors of the read raise, naming the field.
  bool ReadStoredMemo(const TFieldDescriptor& F, const std::uint8_t* Record, std::string_view& Text) {
    const std::uint8_t* Field = Record + F.RecordOffset;
    const int32_t First = layout::GetI32(Field + BlobFirstBlockOffset);
    if (Field[0] == 0 || First <= 0 || !C_.Table || !C_.Table->HasBlobFile()) return false;
    std::vector<uint8_t>& Value = Memo_;
    if (Value.capacity() == 0) Value = TCursorBlobs::TakeThreadValueBytes();
    int Rc;
    try {
      Rc = C_.Table->BlobFile->ReadValue(&C_, First, layout::GetI32(Field + 5), Value);
    } catch (const EVDBEngineError& E) {
      Rc = E.Code;
    }
    if (Rc != 0) C_.RaiseField(Rc, F.FieldName);
    const char* P = reinterpret_cast<const char*>(Value.data());
    Text = std::string_view(P, strnlen(P, Value.size()));
    return true;
  }
  // A memo of a record image: from the cursor's open buffer when the image
  // holds one, else read from the blob file.
  bool ReadBlobText(const TFieldDescriptor& F, const std::uint8_t* Record, std::string& Text) {
    Text.clear();
    if (Record[F.RecordOffset] == 0) return false;
    Copy_.assign(Record, Record + C_.RecordSize);
    uint32_t Size = 0;
    int Rc = C_.OpenBlob(F.FieldNumber, Copy_.data(), kBlobOpenRead, Size);
    if (Rc != 0) C_.RaiseField(Rc, F.FieldName);
    Text.resize(Size);
    uint32_t Got = 0;
    if (Size) Rc = C_.ReadBlob(F.FieldNumber, Copy_.data(), 0, Size, reinterpret_cast<uint8_t*>(Text.data()), Got);
    int Rc2 = C_.CloseBlob(F.FieldNumber, Copy_.data());
    if (Rc != 0 && Rc != kErrEndOfBlob) C_.RaiseField(Rc, F.FieldName);
    if (Rc2 != 0) C_.RaiseField(Rc2, F.FieldName);
    Text.resize(Got);
    Text.resize(strnlen(Text.data(), Text.size()));
    return true;
  }
  TDataCursor& C_;
  std::vector<uint8_t>& Copy_;  // the cursor's record copy for blob reads
  std::string& Text_;           // the memo text FetchText hands out (the cursor's buffer)
  // The stored memo FetchText hands out: the thread's kept value bytes, borrowed
  // for this evaluation and kept again when it ends, so a thread holds one
  // large buffer for its memo tests and its blob buffers together.
  std::vector<uint8_t> Memo_;
};

}  // namespace

TExpToken* CursorEvaluate(TDataCursor& C, const TExpToken* N, const uint8_t* Record) {
  TCursorContext Context(C);
  return Evaluate(N, Record, Context).Release();
}

bool CursorTest(TDataCursor& C, const TExpToken* N, const uint8_t* Record) {
  TCursorContext Context(C);
  return EvaluateCondition(N, Record, Context);
}

TExpToken* TDataCursor::ParseFilterExpression(const std::string& Text) {
  TExpressionParser Parser(this);
  TColumnResolver Resolver = [this](TExpToken& Node) {
    int N = FieldNumberByName(Node.ColumnName);
    if (N <= 0) return false;
    const TFieldDescriptor& F = Fields[size_t(N - 1)];
    Node.FieldNumber = uint16_t(N);
    Node.DataType = F.DataType;
    Node.SubType = F.SubType;
    Node.ValueSize = F.IsAutoInc() ? 4 : F.StorageSize;
    Node.Scale = F.StorageDecimals;
    Node.TableName.clear();
    return true;
  };
  return ParseFilterText(Parser, Text, TableName, Resolver).Release();
}

bool CursorOptimisticLocking(TDataCursor& C) { return C.Session().LockProtocol == lpOptimistic; }

}  // namespace vdb
