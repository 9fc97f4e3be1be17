// TDataCursor, restructure: changing a table's fields, indexes, text-index
// parameters, locale and header information.
//
// The work a change needs decides the path:
//   copy   the record layout changes (fields, their types, sizes, flags or
//          constraints, the locale, the blob block size): every record is
//          copied into a new table in the work directory ("Memory" for
//          in-memory tables, else the session's private directory), which
//          then replaces the old one; the old files become backups unless
//          backups are suppressed or the table lives in memory;
//   index  only indexes or text-index parameters change: the index file is
//          copied to its backup (".IBK"), the changed slots are emptied and
//          rebuilt in one pass over the records;
//   none   only names and header information change.
// States: closed -> opened exclusively -> copying / rebuilding -> finished
// (new structure in place) or stopped (old state restored) -> closed.
//
// Safety: nothing of the old table changes before a copy is complete; a
// stopped or failed index rebuild restores the index file from its backup.
// Records are dropped only where the data-loss callback allowed it (or no
// callback is connected). Fewer secondary indexes than before take the copy
// path, which rebuilds every index from scratch.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/index/index_key.h"
#include "engine/index/index_tree.h"
#include "engine/index/word_rule.h"
#include "engine/storage/data_file.h"
#include "engine/storage/field_value.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "engine/table/table_swap.h"
#include "platform/locale.h"

namespace vdb {

namespace {

// Deletes a file of the table's kind (in memory or on disk) by name.
void DeleteFileByName(const TDataCursor& C, const std::string& FileName) {
  // The handler serves for this one call: it carries the kind of storage and the name, and a file
  // that does not exist is passed over, so a caller need not know whether a backup was made.
  TFileHandler H(C.Table());
  H.InMemory = C.InMemory();
  H.FileName = FileName;
  if (H.FileExists()) H.DeleteFile();
}

using TCause = TDataCursor::TDataLossCause;

// Compared under locale 0 with case ignored, so a default value changed from "abc" to "ABC" counts
// as the same and does not by itself force a copy of the records.
bool SameText(const std::string& A, const std::string& B) {
  return platform::CompareStrings(0, platform::kCompareIgnoreCase, A, B) == 0;
}

// Strips spaces alone, at both ends: "  ab " gives B = 2, E = 3 and a result of 2 characters. Text
// of nothing but spaces becomes empty, which is how Validate refuses a blank password.
std::string Trim(const std::string& S) {
  size_t B = S.find_first_not_of(' ');
  if (B == std::string::npos) return std::string();
  size_t E = S.find_last_not_of(' ');
  return S.substr(B, E - B + 1);
}

// An empty set stands for "not given"; Classify then keeps the table's present set.
bool AllZero(const TCharSet& S) { return S.IsEmpty(); }

// Whether a new field needs the records copied, against the old field.
bool FieldLayoutDiffers(const TFieldDescriptor& New, const TFieldDescriptor& Old) {
  // The field number is compared too: New carries the old number it takes its data from, so two
  // fields that swap places (2, 1 against 1, 2) differ at the first position and the records are
  // copied. The field's name is not compared; a rename alone is left to Finish.
  return New.FieldNumber != Old.FieldNumber || New.DataType != Old.DataType || New.SubType != Old.SubType ||
         New.StorageSize != Old.StorageSize || New.StorageDecimals != Old.StorageDecimals ||
         New.Required != Old.Required || New.CharCase != Old.CharCase ||
         !SameText(New.DefaultValue, Old.DefaultValue) || !SameText(New.MinValue, Old.MinValue) ||
         !SameText(New.MaxValue, Old.MaxValue);
}

// A definition differs from a slot in what its keys hold.
bool DefinitionDiffers(const TIndexDefinition& Cur, const TIndexDefinition& D) {
  // The index name is left out, because a new name does not change any key; Finish renames the
  // slot instead.
  if (Cur.KeyLength != D.KeyLength || Cur.IndexFieldCount != D.IndexFieldCount || Cur.Descending != D.Descending ||
      Cur.CaseInsensitive != D.CaseInsensitive || Cur.Unique != D.Unique || Cur.Compression != D.Compression)
    return true;
  // The counts are equal once this loop is reached, so one of them bounds both lists; 16 is the
  // length of a definition's field list.
  for (int k = 0; k < D.IndexFieldCount && k < 16; ++k)
    if (Cur.IndexFields[k] != D.IndexFields[k]) return true;
  return false;
}

// Raised inside the rebuild when the data-loss callback says stop.
struct TStopped {};

// One object carries out one restructure. Validate fills the new definitions while the cursor is
// closed, Classify compares them with the opened table and sets Copy_, IndexesNeeded_ and Marked_,
// and CopyPath or IndexPath with Finish acts on those. The steps share their results through the
// fields, so they depend on this order.
class TRestructurer {
 public:
  // Keeps references to both arguments, which must outlive the object.
  TRestructurer(TDataCursor& Cursor, const TDataCursor::TRestructureArgs& Args) : C_(Cursor), A_(Args) {}
  void Run();

 private:
  void Validate();
  void Classify();
  void CopyPath();
  bool IndexPath();
  void Finish();
  // The callback writes its answers straight into Continue_ and StopAsking_. Once it sets
  // StopAsking_, later losses get the stored answer without a call: Continue_ true with
  // StopAsking_ true at the first loss accepts the rest silently. Without a callback Continue_
  // keeps its initial true, so the loss is accepted.
  bool Report(TCause Cause, const std::string& Context) {
    if (!StopAsking_ && C_.DataLost()) C_.DataLost()(Cause, Context, Continue_, StopAsking_);
    return Continue_;
  }
  // Calls back on the first record and then when the percentage has grown by Step_. With Step_ 5
  // and 200 records, record 1 reports 0 and record 10 (10 * 100 / 200 = 5) is the next to report.
  // The 64-bit product keeps large record counts from overflowing.
  void Progress(int64_t Done, int64_t Total) {
    if (Total <= 0) return;
    int P = int(Done * 100 / Total);
    if (LastPercent_ < 0 || P >= LastPercent_ + Step_) {
      LastPercent_ = P;
      if (C_.RestructureProgress()) C_.RestructureProgress()(P);
    }
  }
  // Reports the closing 100 that Progress may have stepped over (a step of 30 gives 0, 30, 60,
  // 90), and does not repeat it when Progress already reached it. A stopped restructure ends with
  // it as well.
  void ProgressDone() {
    if (LastPercent_ != 100 && C_.RestructureProgress()) C_.RestructureProgress()(100);
    LastPercent_ = 100;
  }
  bool CopyRecord(TDataCursor& W, const uint8_t* Old, std::vector<uint8_t>& Buffer);
  void FreeSlotPages(int Slot);
  void FreePageTree(int Slot, int32_t Page, int Depth);
  void DropRecord(int32_t R, const uint8_t* Image);
  std::string IndexBackupName() const;

  TDataCursor& C_;
  // The caller's request, never changed; whatever must be renumbered or completed is copied into
  // the fields below first.
  const TDataCursor::TRestructureArgs& A_;
  std::vector<TFieldDescriptor> NewFields_;   // as given (definition numbers), validated
  std::vector<TFieldDescriptor> Positional_;  // numbered 1 to FieldCount
  std::vector<uint16_t> SourceNumber_;        // per new field: the old field number it takes from
  // By slot: 0 the primary index, 1 to SecondaryCount the secondary ones, kTextSlot the text
  // index. After Validate their field lists hold positions in the new table, not the caller's
  // definition numbers.
  std::vector<TIndexDefinition> Defs_ = std::vector<TIndexDefinition>(33);
  // By slot: the indexes that IndexPath empties or adds and then fills from the records.
  // DropRecord leaves these slots alone. Not filled in when the copy path is taken.
  std::vector<bool> Marked_ = std::vector<bool>(33, false);
  std::vector<std::string> StopWords_;
  TCharSet SpaceChars_{}, IncludeChars_{};
  bool ParamsDiffer_ = false;
  bool Copy_ = false;
  // Sends Run through IndexPath, and tells Finish that an index backup exists.
  bool IndexesNeeded_ = false;
  // The last auto-increment value asked for; Classify replaces a request of -1 by the table's
  // present value.
  int32_t RequestedAutoInc_ = -1;
  bool Continue_ = true;
  bool StopAsking_ = false;
  int Step_ = 1;
  // The percentage last reported; -1 before the first report, which makes Progress report the
  // first record whatever its percentage.
  int LastPercent_ = -1;
};

// Works on the closed cursor and on copies of the definitions, so a request refused here has not
// touched the table.
void TRestructurer::Validate() {
  if (C_.IsOpen()) C_.Raise(kErrTableInUse);
  if (!C_.Exclusive()) C_.Raise(kErrExclusiveRequired);
  if (C_.ReadOnly()) C_.Raise(kErrAccessDenied);
  if (A_.Encrypted) {
    // The length is measured without the outer spaces and must come to 1 to 15 characters.
    std::string P = Trim(A_.Password);
    if (P.empty() || P.size() > 15) C_.Raise(kErrInvalidPassword);
  }
  // Language 0 is accepted without asking the platform.
  if (A_.LocaleLanguage != 0 && !platform::IsLocaleInstalled(platform::MakeLocaleId(A_.LocaleLanguage, A_.LocaleSort)))
    C_.Raise(kErrLocaleNotInstalled);
  // For the last auto-increment value -1 is a legal request, meaning "keep the present one";
  // anything lower is refused.
  if (A_.Fields.size() > size_t(kMaxFieldCount) || A_.LastAutoIncValue < -1) C_.Raise(kErrFieldLimits);
  if (A_.SecondaryCount < 0 || A_.SecondaryCount > 30) C_.Raise(kErrIndexLimits);
  if (A_.BlobBlockSize < uint32_t(kMinBlobBlockSize)) C_.Raise(kErrBlobLimits);
  NewFields_ = A_.Fields;
  C_.ValidateFieldDefinitions(NewFields_);

  // Definition numbers become positions: the new table numbers its fields 1
  // to FieldCount, and its index definitions name fields by position.
  SourceNumber_.resize(NewFields_.size());
  // Entry i keeps the old field number that new field i + 1 takes its data from. For a new list
  // numbered 3, 1 it holds {3, 1}: an index on field 3 becomes an index on position 1, and
  // CopyRecord moves old field 3 into the first new field.
  for (size_t i = 0; i < NewFields_.size(); ++i) SourceNumber_[i] = NewFields_[i].FieldNumber;
  auto PositionOf = [&](uint16_t Number) -> uint16_t {
    for (size_t i = 0; i < SourceNumber_.size(); ++i)
      if (SourceNumber_[i] == Number) return uint16_t(i + 1);
    // Positions count from 1, which leaves 0 free to mean that no new field has this number.
    return 0;
  };
  if (A_.Indexes) {
    // Without an index array every definition keeps its default value. With one, the caller must
    // supply SecondaryCount + 1 entries, the primary first.
    for (int i = 0; i <= A_.SecondaryCount; ++i) Defs_[size_t(i)] = A_.Indexes[i];
    // TextSlot tells where in the caller's array the text index stands, so the array may be short:
    // with two secondary indexes and TextSlot 3, entry 3 is read. A value outside 1 to kTextSlot
    // means the entry at kTextSlot itself. Either way the definition lands in Defs_[kTextSlot].
    Defs_[kTextSlot] = A_.Indexes[A_.TextSlot > 0 && A_.TextSlot <= kTextSlot ? A_.TextSlot : kTextSlot];
  }
  for (int i = 0; i < 33; ++i) {
    // Slots between the last secondary index and the text index are unused and stay at their
    // defaults.
    if (i > A_.SecondaryCount && i != kTextSlot) continue;
    TIndexDefinition& D = Defs_[size_t(i)];
    for (int k = 0; k < 16; ++k) {
      if (D.IndexFields[k] == 0) continue;
      uint16_t P = PositionOf(D.IndexFields[k]);
      if (P == 0) {
        if (i == 0 && A_.AllowNoPrimary) {
          for (int j = k; j < 16; ++j) D.IndexFields[j] = 0;  // an unknown field ends the primary's list
          break;
        }
        // The error names the number the caller gave, not a position, since the field has none in
        // the new table.
        C_.RaiseField(kErrInvalidFieldNumber, std::to_string(D.IndexFields[k]));
      }
      D.IndexFields[k] = P;
    }
  }
  // Two lists are kept on purpose: NewFields_ still carries the old numbers, which Classify
  // compares with the present fields, while Positional_ describes the fields as the new table
  // numbers them.
  Positional_ = NewFields_;
  for (size_t i = 0; i < Positional_.size(); ++i) Positional_[i].FieldNumber = uint16_t(i + 1);
  std::vector<TKeyField> Keys;
  for (const TFieldDescriptor& F : Positional_)
    Keys.push_back(TKeyField{F.FieldNumber, F.DataType, F.SubType, F.StorageSize, F.RecordOffset});
  // Comes after the renumbering, because both the definitions and Keys must speak of positions
  // here.
  TIndexFile::ValidateIndexDefinitions(C_.TableName(), Defs_.data(), A_.SecondaryCount, &Defs_[kTextSlot], Keys,
                                       A_.AllowNoPrimary);
}

// Needs the open table. It returns as soon as a copy is certain: the copy path creates every index
// from Defs_, so no slot has to be marked for it.
void TRestructurer::Classify() {
  TDataFile& Data = *C_.Table()->DataFile;
  TIndexFile& Index = *C_.Table()->IndexFile;
  RequestedAutoInc_ = A_.LastAutoIncValue == -1 ? Data.Header.LastAutoIncValue : A_.LastAutoIncValue;

  TTextIndexParams Old = C_.TextIndexParams();
  // A null pointer keeps the old stop words, whereas a given but empty list replaces them with
  // none.
  StopWords_ = A_.StopWords ? *A_.StopWords : Old.StopWords;
  SpaceChars_ = AllZero(A_.SpaceChars) ? Old.SpaceChars : A_.SpaceChars;
  IncludeChars_ = AllZero(A_.IncludeChars) ? Old.IncludeChars : A_.IncludeChars;
  {
    // Sorted by the new locale with case ignored, duplicates dropped.
    const uint32_t Locale = platform::MakeLocaleId(A_.LocaleLanguage, A_.LocaleSort);
    auto Less = [&](const std::string& X, const std::string& Y) {
      return platform::CompareStrings(Locale, platform::kCompareIgnoreCase, X, Y) < 0;
    };
    // The sort brings equal words together, which std::unique needs, and being stable it lets the
    // first spelling given survive: "The", "and", "the" sorts to "and", "The", "the" and ends as
    // "and", "The".
    std::stable_sort(StopWords_.begin(), StopWords_.end(), Less);
    StopWords_.erase(
        std::unique(StopWords_.begin(), StopWords_.end(),
                    [&](const std::string& X, const std::string& Y) { return !Less(X, Y) && !Less(Y, X); }),
        StopWords_.end());
    std::vector<std::string> OldSorted = Old.StopWords;
    // The old words are put in the order of the new locale so that the lists can be compared
    // position by position. Duplicates stay in this list: if two old words are equal under the new
    // locale, the sizes differ and the text index is rebuilt.
    std::stable_sort(OldSorted.begin(), OldSorted.end(), Less);
    ParamsDiffer_ = OldSorted.size() != StopWords_.size() || !(SpaceChars_ == Old.SpaceChars) ||
                    !(IncludeChars_ == Old.IncludeChars);
    for (size_t i = 0; !ParamsDiffer_ && i < StopWords_.size(); ++i)
      ParamsDiffer_ = platform::CompareStrings(Locale, platform::kCompareIgnoreCase, StopWords_[i], OldSorted[i]) != 0;
  }

  Copy_ = A_.Rebuild || A_.Encrypted != (Data.Header.Encrypted != 0) ||
          A_.BlobBlockSize != Data.Header.EffectiveBlobBlockSize() || A_.LocaleLanguage != Data.Header.LocaleLanguage ||
          A_.LocaleSort != Data.Header.LocaleSort || NewFields_.size() != size_t(C_.FieldCount());
  // Indexing the old fields by i is valid because a different field count has already set Copy_,
  // and then the loop does not run.
  for (size_t i = 0; !Copy_ && i < NewFields_.size(); ++i) Copy_ = FieldLayoutDiffers(NewFields_[i], C_.Fields()[i]);
  const int OldCount = Index.SecondaryIndexCount();
  if (!Copy_ && A_.SecondaryCount < OldCount) Copy_ = true;  // slots are only added in place
  if (Copy_) return;

  const bool HadPrimary = !Index.NoPrimaryIndex();
  // Set before the comparison below, or a key length given by the caller would make an unchanged
  // text index look different.
  Defs_[kTextSlot].KeyLength = kTextKeyLength;
  auto Differs = [&](int Slot) {
    if (DefinitionDiffers(Index.Slot(Slot), Defs_[size_t(Slot)])) return true;
    return false;
  };
  // Fewer indexes already took the copy path, so a different count here means that slots are
  // added.
  if (A_.SecondaryCount != OldCount) IndexesNeeded_ = true;
  // The primary slot has three cases. None before and one wanted: marked here. One before, changed
  // or dropped: the next line marks it, a dropped one because its field count went to 0. None
  // before and none wanted: untouched.
  if (Defs_[0].IndexFieldCount > 0 && !HadPrimary) IndexesNeeded_ = Marked_[0] = true;
  if (HadPrimary && Differs(0)) IndexesNeeded_ = Marked_[0] = true;
  for (int S = 1; S <= OldCount; ++S)
    if (Differs(S)) IndexesNeeded_ = Marked_[size_t(S)] = true;
  // Added slots have nothing to be compared with; IndexesNeeded_ is already set by the change in
  // count.
  for (int S = OldCount + 1; S <= A_.SecondaryCount; ++S) Marked_[size_t(S)] = true;
  if (ParamsDiffer_ || Differs(kTextSlot)) IndexesNeeded_ = Marked_[kTextSlot] = true;
}

// Ends with the cursor closed on success, on a stop and on an error.
void TRestructurer::Run() {
  Validate();
  C_.SetKeepAutoIncValues(false);
  C_.Open();
  // At least 1, since a step of 0 would let Progress call back for each record even when the
  // percentage has not moved.
  Step_ = std::max(1, C_.Session().ProgressStepPercent());
  try {
    Classify();
    if (Copy_) {
      CopyPath();
      // CopyPath has closed the cursor itself, as the table's files cannot be replaced while it is
      // open.
      return;
    }
    bool Completed = true;
    if (IndexesNeeded_) Completed = IndexPath();
    // A stopped index rebuild has restored the old state, so names and header information must not
    // be changed on top of it.
    if (Completed) Finish();
    ProgressDone();
    C_.Close();  // writes the buffers and, when the text parameters were set, their pages
  } catch (...) {
    // CopyPath may already have closed the cursor when it fails. An error from this close is
    // swallowed so that the caller gets the first one.
    if (C_.IsOpen()) {
      try {
        C_.Close();
      } catch (...) {
      }
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Copy path

// Fills Buffer (the new table's record) from the old record image. Returns
// false when the data-loss callback stopped the restructure.
bool TRestructurer::CopyRecord(TDataCursor& W, const uint8_t* Old, std::vector<uint8_t>& Buffer) {
  // Whatever is not written below keeps what this call puts in the buffer: new fields without a
  // source, and fields whose old value is null.
  W.InitRecordBuffer(Buffer.data());
  // The row id is the 32-bit number at offset 5 of a record image. It is carried over unless a
  // source field feeds an auto-increment field further down.
  int32_t RowId = layout::GetI32(Old + 5);
  bool AutoIncFromField = false;
  std::vector<uint8_t> Value(kValueBufferSize);
  // The blob and field calls work on this copy, which leaves the caller's image as it was read.
  std::vector<uint8_t> OldImage(Old, Old + C_.RecordSize());
  // Goes through the old fields, so that each of them is either carried over or noticed as lost.
  for (size_t i = 0; i < C_.Fields().size(); ++i) {
    const TFieldDescriptor& OF = C_.Fields()[i];
    size_t P = 0;
    while (P < SourceNumber_.size() && SourceNumber_[P] != OF.FieldNumber) ++P;
    if (P == SourceNumber_.size()) {
      // Asked again for every record copied until the callback sets StopAsking_: one deleted field
      // in a table of 500 live records can mean 500 calls.
      if (!Report(TDataCursor::dlFieldDeletion, OF.FieldName)) return false;
      continue;
    }
    // P serves as index in both lists because the new table was created from Positional_, which
    // has the order of SourceNumber_.
    const TFieldDescriptor& NF = W.Fields()[P];
    if (OF.IsBlob()) {
      // A zero first byte in the field means there is no blob to copy.
      if (OldImage[OF.RecordOffset] == 0) continue;
      if (!NF.IsBlob()) {
        if (!Report(TDataCursor::dlFieldConversion, OF.FieldName)) return false;
        continue;
      }
      uint32_t Size = 0;
      int Rc = C_.OpenBlob(OF.FieldNumber, OldImage.data(), kBlobOpenRead, Size);
      if (Rc != 0) C_.Raise(Rc);
      std::vector<uint8_t> Bytes(Size);
      uint32_t Copied = 0;
      // The whole blob goes through memory. An empty one is not read at all, and reaching the end
      // of the blob is no error: Copied tells how many bytes are then written.
      Rc = Size ? C_.ReadBlob(OF.FieldNumber, OldImage.data(), 0, Size, Bytes.data(), Copied) : 0;
      if (Rc != 0 && Rc != kErrEndOfBlob) C_.Raise(Rc);
      C_.CloseBlob(OF.FieldNumber, OldImage.data());
      uint32_t NewSize = 0;
      // Not closed again here: the new record is not stored yet, and CopyPath releases the work
      // cursor's blob buffers after the append.
      Rc = W.OpenBlob(NF.FieldNumber, Buffer.data(), kBlobOpenWrite, NewSize);
      if (Rc != 0) W.Raise(Rc);
      if (Copied) {
        Rc = W.WriteBlob(NF.FieldNumber, Buffer.data(), 0, Copied, Bytes.data());
        if (Rc != 0) W.Raise(Rc);
      }
      continue;
    }
    bool Null = false;
    // Cleared for each field, or a short value could be followed by the rest of a longer one read
    // before it.
    std::fill(Value.begin(), Value.end(), 0);
    ReadFieldValue(OF, OldImage.data(), Null, Value.data());
    if (Null) continue;
    // Equal types need no conversion, but a string is cut to the new size: "abcdef" going into a
    // StorageSize of 4 gets a zero at Value[3] and becomes "abc". A plain value going into a blob
    // field counts as a failed conversion.
    bool Ok = true;
    if (NF.IsBlob()) {
      Ok = false;
    } else if (OF.DataType == NF.DataType) {
      // A string keeps as many characters as the new field holds.
      if (OF.DataType == dtString && NF.StorageSize > 0) Value[NF.StorageSize - 1] = 0;
    } else {
      Ok = ConvertValue(OF.DataType, OF.StorageSize, Value.data(), NF.StorageDecimals, NF.StorageSize, NF.DataType);
    }
    if (!Ok) {
      if (!Report(TDataCursor::dlFieldConversion, OF.FieldName)) return false;
      // When the loss is accepted, a field that is not a blob goes on with a zeroed value, so no
      // half-converted bytes reach the new record; a blob field stays as initialised.
      std::fill(Value.begin(), Value.end(), 0);
      if (NF.IsBlob()) continue;
    }
    // An auto-increment field has no value of its own to write: it is the row id. A source value
    // of 42 makes RowId 42, which the end of this function stores at offset 5.
    if (NF.IsAutoInc()) {
      int32_t V;
      std::memcpy(&V, Value.data(), 4);
      RowId = V;
      AutoIncFromField = true;
      continue;
    }
    // Uses the new table's locale, which may be the very thing this restructure changes.
    WriteFieldValue(NF, Buffer.data(), false, true, Value.data(),
                    platform::MakeLocaleId(W.LocaleLanguage(), W.LocaleSort()));
  }
  (void)AutoIncFromField;
  layout::PutI32(Buffer.data() + 5, RowId);
  return true;
}

// The old table is read and not written until the new one is complete and closed; then the new one
// takes its place. A stop or a failed copy removes the work table.
void TRestructurer::CopyPath() {
  TDataSession& Session = C_.Session();
  // A disk table's new copy is built beside it, so that it can be renamed into place (table_swap.h).
  TDataDirectory* Work =
      C_.InMemory() ? Session.OpenDatabase("Memory", "") : Session.OpenDatabase("", C_.Directory()->Path);
  // Locals are destroyed in reverse order: first the work cursor, then the password guard, and
  // this guard last, so the directory stays open for as long as the cursor on it lives.
  struct TWorkRelease {
    TDataSession& S;
    TDataDirectory* D;
    ~TWorkRelease() { S.CloseDatabase(D); }
  } Release{Session, Work};
  const std::string TempName = C_.InMemory() ? Work->MakeTemporaryTableName(true) : SwapWorkTableName(C_.TableName());
  bool PasswordAdded = false;
  // Added only when the session lacks it, and remembered, so that a password the session already
  // had is not taken away at the end.
  if (A_.Encrypted && !Session.HasPassword(A_.Password)) {
    Session.AddPassword(A_.Password);
    PasswordAdded = true;
  }
  struct TPasswordRelease {
    TDataSession& S;
    bool Added;
    std::string P;
    ~TPasswordRelease() {
      if (Added) S.RemovePassword(P);
    }
  } PasswordRelease{Session, PasswordAdded, A_.Password};

  auto W = std::make_unique<TDataCursor>(Work);
  W->SetTableName(TempName);
  W->SetExclusive(true);
  W->SetInMemory(C_.InMemory());
  W->SetRestructureCursor(true);
  TCreateTableArgs CA;
  CA.LocaleLanguage = A_.LocaleLanguage;
  CA.LocaleSort = A_.LocaleSort;
  CA.TableVersionMajor = A_.TableVersionMajor;
  CA.TableVersionMinor = A_.TableVersionMinor;
  CA.Encrypted = A_.Encrypted;
  CA.Password = A_.Password;
  CA.Description = A_.Description;
  CA.BlobBlockSize = A_.BlobBlockSize;
  // The fields numbered by position, to match the field lists in Defs_.
  CA.Fields = Positional_;
  CA.Indexes = Defs_.data();
  CA.SecondaryCount = A_.SecondaryCount;
  CA.TextIndex = &Defs_[kTextSlot];
  CA.AllowNoPrimary = A_.AllowNoPrimary;
  CA.StopWords = &StopWords_;
  CA.SpaceChars = SpaceChars_;
  CA.IncludeChars = IncludeChars_;
  CA.Overwrite = true;
  W->CreateTable(CA);

  bool Completed = true;
  try {
    W->SetKeepAutoIncValues(true);
    W->Open();
    W->SelectSlot(kNoIndexSlot);
    TDataFile& Data = *C_.Table()->DataFile;
    // Counts record slots, deleted ones included; the test on the first byte skips those.
    const int32_t Count = Data.PhysicalRecordCount();
    std::vector<uint8_t> Old(size_t(C_.RecordSize())), Buffer(size_t(W->RecordSize()));
    for (int32_t R = 1; R <= Count && Completed; ++R) {
      {
        // The image is copied out and the record released at once, so none is held while blobs are
        // read and the new record is appended.
        TRecord* Got = Data.GetRecord(&C_, R, true);
        if (!Got) C_.Raise(kErrRecordChanged);
        std::memcpy(Old.data(), Got->Data(), Old.size());
        Data.ReleaseRecord(Got);
      }
      // Deleted slots are not carried over, so record numbers can change: with record 2 of 3
      // deleted, old record 3 is the second one appended.
      if (Old[0] != 0) continue;
      if (!CopyRecord(*W, Old.data(), Buffer)) {
        Completed = false;
        W->FreeBlobBuffers(TBlobFree::All);
        break;
      }
      // The work cursor's buffers belong to this record alone: released
      // after each append, or they would pile up to the open-blob limit.
      try {
        W->AppendRecord(Buffer.data(), TViewUpdate::None);
        W->FreeBlobBuffers(TBlobFree::All);
      } catch (const EVDBEngineError& E) {
        W->FreeBlobBuffers(TBlobFree::All);
        // A failed write or read of the new copy is no record the copy leaves out: the restructure fails.
        if (E.Code == kErrWrite || E.Code == kErrRead) throw;
        // An engine error here concerns this one record. When the callback accepts the loss, the
        // record is left out of the new table and the loop goes on; the error's index or field
        // name tells the callback what refused it.
        bool Go;
        if (E.Code == kErrDuplicateKey)
          Go = Report(TDataCursor::dlKeyViolation, E.Index);
        else if (E.Code == kErrBelowMinimum || E.Code == kErrAboveMaximum || E.Code == kErrValueRequired)
          Go = Report(TDataCursor::dlValidityCheckFail, E.Field);
        else
          Go = Report(TDataCursor::dlUnknown, std::string());
        if (!Go) Completed = false;
      }
      C_.FreeBlobBuffers(TBlobFree::All);
      Progress(R, Count);
    }
    // Raises the value, never lowers it. With 100 requested and 80 in the header after the copy it
    // becomes 100; with 50 requested the 80 stays, so values already in the table are not handed
    // out again.
    if (Completed && W->Table()->DataFile->Header.LastAutoIncValue < RequestedAutoInc_) {
      W->Table()->DataFile->SetLastAutoIncValue(RequestedAutoInc_);
      W->Table()->DataFile->HeaderDirty = true;
    }
    W->Close();
  } catch (...) {
    // The cleanup swallows its own errors, so the one that ended the copy is the one the caller
    // sees.
    try {
      if (W->IsOpen()) W->Close();
      Work->DeleteTable(TempName, C_.InMemory());  // the old table stays as it was
      if (!C_.InMemory()) SettleLeftSwap(*C_.Directory(), C_.TableName());
    } catch (...) {
    }
    throw;
  }
  const std::string Name = C_.TableName();
  TDataDirectory* Home = C_.Directory();
  // Both tables must be closed before either is replaced. Name and directory are fetched first,
  // for the steps that follow the close.
  C_.Close();
  if (!Completed) {
    // A stop costs the work table alone; the old one has not been changed.
    Work->DeleteTable(TempName, C_.InMemory());
    ProgressDone();
    return;
  }
  if (!C_.InMemory()) {
    SwapTableFiles(*Home, Name, !A_.SuppressBackups);
    ProgressDone();
    return;
  }
  int32_t Rc;
  if (C_.InMemory() || A_.SuppressBackups)
    Rc = Home->DeleteTable(Name, C_.InMemory());
  else
    Rc = Home->RenameTable(Name, C_.InMemory(), Name, true);  // the same name, backup extensions
  // A negative result is an error code with its sign turned: -5 is raised as 5.
  if (Rc < 0) C_.Raise(-Rc);
  const std::string Target = C_.InMemory() ? Name : Home->TableFileName(Name, ".DAT");
  Rc = Work->RenameTable(TempName, C_.InMemory(), Target, false);
  if (Rc < 0) C_.Raise(-Rc);
  ProgressDone();
}

// ---------------------------------------------------------------------------
// Index path

void TRestructurer::FreePageTree(int Slot, int32_t Page, int Depth) {
  // Frees the children before their parent: a root 7 with children 3 and 5 goes in the order 3, 5,
  // 7. The parent must be read first, as it is what names the children.
  TIndexFile& Index = *C_.Table()->IndexFile;
  // Bounds the recursion, so a damaged tree whose pages point back at each other ends in an error
  // instead of running on.
  if (Depth > kMaxTreeDepth) C_.Raise(kErrIndexCorrupt);
  // The child numbers are collected and the page reference ends with its block before the
  // recursion starts; otherwise one page per level would stay held. The page is fetched again
  // afterwards to be freed.
  std::vector<int32_t> Children;
  {
    TPage* P = Index.GetPage(Slot, Page, false, nullptr);
    if (!P) C_.Raise(kErrIndexCorrupt);
    TPageRef Ref(&Index, P);
    if (P->IsInterior())
      for (int32_t i = 1; i <= P->EntryCount; ++i) Children.push_back(P->ChildPage(i));
  }
  for (int32_t Child : Children) FreePageTree(Slot, Child, Depth + 1);
  TPage* P = Index.GetPage(Slot, Page, false, nullptr);
  if (!P) C_.Raise(kErrIndexCorrupt);
  TPageRef Ref(&Index, P);
  Index.FreePage(Slot, P);
}

void TRestructurer::FreeSlotPages(int Slot) {
  TIndexFile& Index = *C_.Table()->IndexFile;
  // Root page 0 means a tree without pages.
  const int32_t Root = Index.RootPage(Slot);
  if (Root != 0) FreePageTree(Slot, Root, 1);
  // The old root has just been freed, so the slot must not go on pointing to it.
  Index.SetRootPage(Slot, 0);
}

// IndexPath writes and restores the backup under this name and Finish deletes it, so all of them
// must take the name from here.
std::string TRestructurer::IndexBackupName() const { return C_.Directory()->TableFileName(C_.TableName(), ".IBK"); }

// A record whose key the new unique index refuses is deleted as a post would
// delete it, except from the slots being built (which do not hold it yet).
void TRestructurer::DropRecord(int32_t R, const uint8_t* Image) {
  TIndexFile& Index = *C_.Table()->IndexFile;
  TDataFile& Data = *C_.Table()->DataFile;
  std::vector<uint8_t> Key(kKeyBufferSize, 0), NewKey(kKeyBufferSize, 0);
  // Starts at 1 when the table has no primary index, as slot 0 then holds no keys.
  for (int S = Index.NoPrimaryIndex() ? 1 : 0; S <= Index.SecondaryIndexCount(); ++S) {
    // A marked slot holds no key of this record: IndexPath checks all the slots for duplicates
    // before it inserts into the first.
    if (Marked_[size_t(S)] || Index.SlotKeyLength(S) == 0) continue;
    TIndexKeyDef Def = C_.SlotKeyDef(S);
    Def.BuildKey(Image, Key.data(), Image);
    TIndexTree(Index, Def, &C_).DeleteKey(Key.data());
  }
  std::vector<uint8_t> Dead(Image, Image + C_.RecordSize());
  // The slot index keeps an entry for a deleted record too, under a different key. The key is
  // built once with the deleted flag 0 and once with 1, and the first is replaced by the second
  // for the same record number.
  BuildSlotKey(Dead.data(), Key.data());
  Dead[kRecordDeletedOffset] = 1;
  BuildSlotKey(Dead.data(), NewKey.data());
  TIndexTree(Index, C_.SlotKeyDef(kSlotIndexSlot), &C_).ReplaceKey(Key.data(), NewKey.data(), R);
  Index.DecActiveRecordCount();
  // Flag put back, so that the blob and text calls below get the image of a live record;
  // DeleteRecordSlot does the deletion on the record itself.
  Dead[kRecordDeletedOffset] = 0;
  if (C_.BlobFieldCount() > 0) {
    for (const TFieldDescriptor& F : C_.Fields()) {
      if (!F.IsBlob()) continue;
      uint32_t Size = 0;
      int Rc = C_.OpenBlobForOperation(F.FieldNumber, Dead.data(), Size);  // goes with the record below
      if (Rc != 0) C_.Raise(Rc);
      Rc = C_.TruncateBlob(F.FieldNumber, Dead.data(), 0);
      if (Rc != 0) C_.Raise(Rc);
    }
  }
  // A text index under rebuild has no words of this record yet, because IndexPath stores them
  // after the keys.
  if (!Marked_[kTextSlot]) C_.TextIndex().RemoveWords(Dead.data());
  if (C_.BlobFieldCount() > 0) {
    // Runs before Dead is copied into the record, so that any change it makes to the image's blob
    // fields reaches the file.
    C_.WriteChangedBlobs(Dead.data());
    C_.FreeBlobBuffers(TBlobFree::OpenedForOperation);
  }
  TRecord* Got = Data.GetRecord(&C_, R);
  if (!Got) C_.Raise(kErrRecordChanged);
  std::memcpy(Got->Data(), Dead.data(), Dead.size());
  Data.DeleteRecordSlot(Got);
  Got->Modified = true;
  Data.ReleaseRecord(Got);
}

// Returns true when the indexes are rebuilt and false when the callback stopped it, with the old
// index file back in place; other errors are passed on after the same restoration.
bool TRestructurer::IndexPath() {
  TDataFile& Data = *C_.Table()->DataFile;
  TIndexFile& Index = *C_.Table()->IndexFile;
  const int OldCount = Index.SecondaryIndexCount();
  // The backup is copied from the file, so changes still in the buffers must be written first, or
  // it would miss them.
  C_.Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = C_.Table()->HasBlobFile()}});
  const std::string Backup = IndexBackupName();
  // Made before the try block: if the copy itself fails, the index file is still unchanged and
  // there is no complete backup to restore it from.
  static_cast<TFileHandler&>(*C_.Table()->IndexFile).CopyToFile(Backup, 0, nullptr, nullptr);
  try {
    std::vector<TKeyField> Keys;
    for (const TFieldDescriptor& F : C_.Fields())
      Keys.push_back(TKeyField{F.FieldNumber, F.DataType, F.SubType, F.StorageSize, F.RecordOffset});
    for (int S = 0; S <= OldCount; ++S) {
      if (!Marked_[size_t(S)]) continue;
      // Without an old primary there are no pages to free; the new one is set up after this loop.
      if (S == 0 && Index.NoPrimaryIndex()) continue;
      FreeSlotPages(S);
      if (S == 0) {
        // Both outcomes for an existing primary: a definition without fields drops it, any other
        // replaces it.
        Index.SetNoPrimaryIndex(Defs_[0].IndexFieldCount == 0);
        if (Defs_[0].IndexFieldCount > 0) Index.SetIndexSlot(0, Defs_[0]);
      } else {
        Index.SetIndexSlot(S, Defs_[size_t(S)]);
      }
    }
    // Reached when a table without a primary gains one. After a dropped primary NoPrimaryIndex is
    // true as well, but then the field count is 0 and the condition fails.
    if (Marked_[0] && Index.NoPrimaryIndex() && Defs_[0].IndexFieldCount > 0) {
      Index.SetNoPrimaryIndex(false);
      Index.SetIndexSlot(0, Defs_[0]);
    }
    // Added in ascending order, so that each definition ends up in the slot of its own number,
    // which the pass over the records relies on.
    for (int S = OldCount + 1; S <= A_.SecondaryCount; ++S) Index.AddIndexSlot(Defs_[size_t(S)], Keys);
    if (Marked_[kTextSlot]) {
      FreeSlotPages(kTextSlot);
      TIndexDefinition T = Defs_[kTextSlot];
      T.KeyLength = kTextKeyLength;
      // The parameter page belongs to the index file, not to the caller's definition. It is read
      // from the old slot before SetIndexSlot overwrites it.
      T.FirstParameterPage = Index.FirstParameterPage(kTextSlot);
      Index.SetIndexSlot(kTextSlot, T);
      Index.SetFirstParameterPage(kTextSlot, T.FirstParameterPage);
      C_.TextIndex().SetParams(StopWords_, SpaceChars_, IncludeChars_);
    }
    // Set again here because the primary index may just have come or gone: free slots are reused
    // only while there is one.
    Data.ReuseFreeSlots = !Index.NoPrimaryIndex();
    C_.RefreshSelectedSlot();

    std::vector<int> Slots;
    for (int S = Index.NoPrimaryIndex() ? 1 : 0; S <= A_.SecondaryCount; ++S)
      if (Marked_[size_t(S)]) Slots.push_back(S);
    // A dropped primary is marked but not in Slots, which then starts at 1. If nothing else
    // changed, no index needs filling and the pass over the records is skipped.
    const bool AnyMarked = !Slots.empty() || Marked_[kTextSlot];
    const int32_t Count = Data.PhysicalRecordCount();
    std::vector<uint8_t> Image(size_t(C_.RecordSize())), Key(kKeyBufferSize, 0);
    for (int32_t R = 1; AnyMarked && R <= Count; ++R) {
      {
        TRecord* Got = Data.GetRecord(&C_, R, true);
        if (!Got) C_.Raise(kErrRecordChanged);
        std::memcpy(Image.data(), Got->Data(), Image.size());
        Data.ReleaseRecord(Got);
      }
      if (Image[0] != 0) continue;
      try {
        // All slots are checked before any key is inserted. If record 7 is new to slot 1 but a
        // duplicate in slot 2, slot 1 has not received it, and DropRecord can skip both.
        for (int S : Slots) {
          TIndexKeyDef Def = C_.SlotKeyDef(S);
          Def.BuildKey(Image.data(), Key.data(), Image.data());
          if (TIndexTree(Index, Def, &C_).KeyExists(Key.data())) C_.RaiseIndex(kErrDuplicateKey, Def.IndexName);
        }
        for (int S : Slots) {
          TIndexKeyDef Def = C_.SlotKeyDef(S);
          Def.BuildKey(Image.data(), Key.data(), Image.data());
          TIndexTree(Index, Def, &C_).InsertKey(Key.data(), R);
        }
        if (Marked_[kTextSlot]) C_.TextIndex().IndexStoredText(Image.data());
      } catch (const EVDBEngineError& E) {
        if (E.Code == kErrDuplicateKey) {
          // Once the callback no longer wants to be asked, its last answer in Continue_ decides on
          // the next line. An accepted violation deletes the record from the table itself, since
          // on this path there is no copy to leave it out of.
          if (!StopAsking_ && !Report(TDataCursor::dlKeyViolation, E.Index)) throw TStopped();
          if (!Continue_) throw TStopped();
          DropRecord(R, Image.data());
        } else {
          if (!Report(TDataCursor::dlUnknown, std::string())) throw TStopped();
        }
      }
      Progress(R, Count);
    }
    return true;
  } catch (const TStopped&) {
    // Stopped: nothing of the rebuild stays (a disk table's journal takes back what reached the files).
    C_.Table()->Journal.Abort();
    C_.Table()->RecoverAfterFailure();
    // The file is restored first and the backup deleted only after that. The buffers still
    // describe the rebuild, so they are discarded rather than written over the restored file.
    static_cast<TFileHandler&>(*C_.Table()->IndexFile).CopyFromFile(Backup, 0, nullptr, nullptr);
    DeleteFileByName(C_, Backup);
    C_.Table()->DiscardBuffers(true, true);
    // The slot definitions are the old ones again, so the cursor's selected slot is read anew.
    C_.RefreshSelectedSlot();
    return false;
  } catch (...) {
    // The same restoration after an unexpected error. A failure in it is swallowed in favour of
    // the error that led here, and Run then closes the cursor.
    try {
      static_cast<TFileHandler&>(*C_.Table()->IndexFile).CopyFromFile(Backup, 0, nullptr, nullptr);
      DeleteFileByName(C_, Backup);
      C_.Table()->DiscardBuffers(true, true);
    } catch (...) {
    }
    throw;
  }
}

// Runs on the index path and when only names or header information change; the copy path has no
// need of it, as its new table is created with them.
void TRestructurer::Finish() {
  TDataFile& Data = *C_.Table()->DataFile;
  TIndexFile& Index = *C_.Table()->IndexFile;
  // In-memory tables keep no backup, as on the copy path.
  if ((A_.SuppressBackups || C_.InMemory()) && IndexesNeeded_) DeleteFileByName(C_, IndexBackupName());
  // The field count is unchanged here, as another count takes the copy path. Descriptors are
  // numbered from 1, the list from 0.
  for (size_t i = 0; i < Positional_.size() && i < size_t(Data.FieldCount()); ++i)
    Data.UpdateFieldDescriptor(int(i + 1), Positional_[i]);
  // Slot 0 has nothing to rename while the table has no primary index.
  for (int S = 0; S <= A_.SecondaryCount; ++S)
    if (!(S == 0 && Index.NoPrimaryIndex())) Index.RenameIndexSlot(S, Defs_[size_t(S)]);
  Data.Header.Description = A_.Description;
  Data.Header.TableVersionMajor = A_.TableVersionMajor;
  Data.Header.TableVersionMinor = A_.TableVersionMinor;
  // Equal to the value already there when the caller gave -1.
  Data.Header.LastAutoIncValue = RequestedAutoInc_;
  Data.HeaderDirty = true;
  C_.Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = C_.Table()->HasBlobFile()}});
}

}  // namespace

// The restructurer lives for this one call, so its references to the cursor and to Args stay valid
// throughout.
void TDataCursor::RestructureTable(const TRestructureArgs& Args) { TRestructurer(*this, Args).Run(); }

}  // namespace vdb
