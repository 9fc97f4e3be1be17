// TCursorText: the text index of a record's fields, its words kept in step
// through the index's TTextIndexer (memo words from the cursor's blob
// buffers), word lookups, the text-index parameters and the word rule.
#include "engine/table/cursor_text.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/records_bitmap.h"
#include "engine/base/start_again.h"
#include "engine/index/index_tree.h"
#include "engine/storage/blob_file.h"
#include "engine/table/cursor_blobs.h"
#include "engine/table/cursor_context.h"
#include "engine/table/cursor_index.h"
#include "engine/table/data_table.h"

namespace vdb {

namespace {

int32_t RowIdOf(const uint8_t* Image) { return layout::GetI32(Image + kAutoIncRecordOffset); }
int32_t RecordNumberOf(const uint8_t* Image) { return layout::GetI32(Image + kRecordLinkOffset); }

// The byte at RecordOffset is the null flag and the text starts one byte after it. The view points
// into Image, so the image must outlive it; a null field gives an empty view.
std::string_view StringValue(const TFieldDescriptor& F, const uint8_t* Image) {
  if (Image[F.RecordOffset] == 0) return std::string_view();
  const char* P = reinterpret_cast<const char*>(Image + F.RecordOffset + 1);
  return std::string_view(P, strnlen(P, F.StorageSize));
}

// Text ends at the first zero byte: the bytes a, b, 0, c give "ab".
std::string_view BytesOf(const std::vector<uint8_t>& V) {
  if (V.empty()) return std::string_view();  // an empty value has no bytes to scan
  const char* P = reinterpret_cast<const char*>(V.data());
  return std::string_view(P, strnlen(P, V.size()));
}

}  // namespace

std::vector<uint16_t> TCursorText::TextFields() const {
  std::vector<uint16_t> Out;
  TDataTable* Table = Context_.Table();
  if (!Table || !Table->IndexFile) return Out;
  TIndexDefinition D = Table->IndexFile->Slot(kTextSlot);
  for (int i = 0; i < 16; ++i) {
    // Field numbers start at 1, so a zero marks the end of the list; a full list has no end mark
    // and stops at 16.
    if (D.IndexFields[i] == 0) break;
    Out.push_back(D.IndexFields[i]);
  }
  return Out;
}

// Runs Op(Indexer, Field, Descriptor) for every text-indexed field.
template <class F>
void TCursorText::ForTextFields(F&& Op) {
  // All fields share one tree and one indexer. Without text fields nothing is built, and the word
  // rule is not loaded either.
  const std::vector<uint16_t> Fields = TextFields();
  if (Fields.empty()) return;
  TIndexKeyDef Def = Index_.SlotKeyDef(kTextSlot);
  TIndexTree Tree(*Context_.Table()->IndexFile, Def, Context_.Link());
  TTextIndexer Indexer(Tree, WordRule());
  const TSharedFieldList& Descriptors = Context_.Fields();
  for (uint16_t Field : Fields) {
    // The number comes from the index file and is checked before it selects a descriptor; field 1
    // is Descriptors[0].
    if (Field < 1 || Field > Descriptors.size()) Context_.Raise(kErrHeaderCorrupt);
    Op(Indexer, Field, Descriptors[Field - 1u]);
  }
}

bool TCursorText::IsTextIndexed(int FieldNumber) const {
  for (uint16_t F : TextFields())
    if (F == FieldNumber) return true;
  return false;
}

// Turns the word into a key range and collects its records. For "reef*" the star is cut off,
// Prefix becomes 4 and Kept 5, so the two bounds agree only on the start of the key; a prefix
// longer than kMaxTextWordLength counts as that length.
void TCursorText::LookupWord(int FieldNumber, const std::string& Word, TRecordsBitmap& Bitmap) {
  std::string_view W = Word;
  int32_t Prefix = 0;
  if (!W.empty() && W.back() == '*') {
    W.remove_suffix(1);
    Prefix = int32_t(std::min(W.size(), kMaxTextWordLength));
  }
  if (W.empty()) {  // "*" alone: an empty word matches no key
    Bitmap.Clear();
    return;
  }
  TIndexKeyDef Def = Index_.SlotKeyDef(kTextSlot);
  uint8_t Low[kKeyBufferSize] = {}, High[kKeyBufferSize] = {};
  BuildTextKey(Low, uint16_t(FieldNumber), W, 0, Context_.LocaleId());
  // Both bounds start as the same key and differ only in the padding that follows.
  std::memcpy(High, Low, kTextKeyLength);
  const int32_t Kept = Prefix > 0 ? Prefix + 1 : 64;
  Def.PadKeyLow(Low, Kept);
  Def.PadKeyHigh(High, Kept);
  Index_.ScanKeys(Def, Low, High, Bitmap);
}

// String fields are read from the image, memo fields only from blob buffers marked Modified. A
// memo without such a buffer adds no words here; IndexStoredText is the method that reads memos
// from storage.
void TCursorText::AddWords(const uint8_t* Image) {
  ForTextFields([&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      X.AddWords(Field, StringValue(F, Image), RowIdOf(Image), RecordNumberOf(Image));
      return;
    }
    for (const auto& B : Blobs_.Buffers())
      if (B->FieldNumber == Field && B->Modified)
        X.AddWords(Field, BytesOf(B->Value), RowIdOf(Image), RecordNumberOf(Image));
  });
}

// Mirrors AddWords but takes a memo's OldValue, since the index holds the words of the value
// before the edit. A memo without a modified buffer keeps its words in the index.
void TCursorText::RemoveWords(const uint8_t* Image) {
  ForTextFields([&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      X.RemoveWords(Field, StringValue(F, Image), RowIdOf(Image));
      return;
    }
    for (const auto& B : Blobs_.Buffers())
      if (B->FieldNumber == Field && B->Modified) X.RemoveWords(Field, BytesOf(B->OldValue), RowIdOf(Image));
  });
}

// Returns true when the indexer reports a change for at least one field. The |= evaluates its
// right side every time, so later fields are still processed after the first change.
bool TCursorText::ChangeWords(const uint8_t* NewBuffer, const uint8_t* OldImage) {
  bool Changed = false;
  ForTextFields([&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      // Null before and after means no words on either side.
      if (NewBuffer[F.RecordOffset] == 0 && OldImage[F.RecordOffset] == 0) return;
      Changed |= X.ChangeWords(Field, StringValue(F, NewBuffer), RowIdOf(NewBuffer), StringValue(F, OldImage),
                               RowIdOf(OldImage), RecordNumberOf(OldImage));
      return;
    }
    for (const auto& B : Blobs_.Buffers())
      if (B->FieldNumber == Field && B->Modified)
        Changed |= X.ChangeWords(Field, BytesOf(B->Value), RowIdOf(NewBuffer), BytesOf(B->OldValue), RowIdOf(OldImage),
                                 RecordNumberOf(OldImage));
  });
  return Changed;
}

void TCursorText::IndexStoredText(const uint8_t* Image) {
  // The blob calls get this writable copy, so the caller's image stays untouched.
  std::vector<uint8_t> Copy(Image, Image + Context_.RecordSize());
  TDataTable* Table = Context_.Table();
  ForTextFields([&](TTextIndexer& X, uint16_t Field, const TFieldDescriptor& F) {
    if (!F.IsBlob()) {
      X.AddWords(Field, StringValue(F, Image), RowIdOf(Image), RecordNumberOf(Image));
      return;
    }
    if (Copy[F.RecordOffset] == 0) return;
    uint32_t Size = 0;
    int Rc = Blobs_.Open(Table, Field, Copy.data(), kBlobOpenRead, Size);
    if (Rc != 0) Context_.Raise(Rc);
    std::vector<uint8_t> Bytes(Size);
    uint32_t Got = 0;
    if (Size) Rc = Blobs_.Read(Table, Field, Copy.data(), 0, Size, Bytes.data(), Got);
    // The blob is closed before a read error is raised, so a failed read does not leave it open.
    // Reaching the end of the blob is no error: Got tells how many bytes arrived, and the buffer
    // is cut to that length.
    int Rc2 = Blobs_.Close(Table, Field, Copy.data());
    if (Rc != 0 && Rc != kErrEndOfBlob) Context_.Raise(Rc);
    if (Rc2 != 0) Context_.Raise(Rc2);
    Bytes.resize(Got);
    X.AddWords(Field, BytesOf(Bytes), RowIdOf(Image), RecordNumberOf(Image));
  });
}

// Each call runs the load again; what the cursor keeps is the rule made from the parameters. P is
// created inside the lambda, so a load that begins again starts from an empty set.
TTextIndexParams TCursorText::Params() const {
  TDataTable* Table = Context_.Table();
  if (!Table || !Table->IndexFile) return TTextIndexParams::Defaults();
  return RunStartingAgain(Context_, [&] {
    TTextIndexParams P;
    LoadTextIndexParams(*Table->IndexFile, Context_.Link(), P);
    return P;
  });
}

void TCursorText::SetParams(const std::vector<std::string>& StopWords, const TCharSet& SpaceChars,
                            const TCharSet& IncludeChars) {
  TTextIndexParams P{StopWords, SpaceChars, IncludeChars};
  RunStartingAgain(Context_, [&] { SaveTextIndexParams(*Context_.Table()->IndexFile, Context_.Link(), P); });
  // Dropped only after the save succeeded; the next WordRule call builds a rule from the new
  // parameters.
  WordRule_.reset();
}

// The reference lasts only while some cursor still holds the rule: SetParams and ForgetWordRule
// release this cursor's share, so fetch it again after either.
const TWordRule& TCursorText::WordRule() {
  if (!WordRule_) {
    TTextIndexParams P = Params();
    // Every table with these parameters shares one rule (a server's book tables all have the same).
    WordRule_ = SharedWordRule(Context_.LocaleId(), P.SpaceChars, P.IncludeChars, P.StopWords);
  }
  return *WordRule_;
}

// Remembers how far the waiting keys of the text slot had come, so that keys which waited before
// this post are kept. It holds a plain pointer to the index file, so the table must stay open
// while the guard lives.
TTextPostGuard::TTextPostGuard(const TCursorContext& Context)
    : File_(Context.Table() ? Context.Table()->IndexFile.get() : nullptr) {
  if (File_) Mark_ = File_->PendingMark(kTextSlot);
}

// Also runs while an exception unwinds the post, which is how a failed post loses its words. After
// Done, File_ is null and the keys stay.
TTextPostGuard::~TTextPostGuard() {
  if (File_) File_->DiscardPendingKeys(kTextSlot, Mark_);
}

}  // namespace vdb
