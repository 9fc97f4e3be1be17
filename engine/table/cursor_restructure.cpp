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
  TFileHandler H(C.Table());
  H.InMemory = C.InMemory();
  H.FileName = FileName;
  if (H.FileExists()) H.DeleteFile();
}

using TCause = TDataCursor::TDataLossCause;

bool SameText(const std::string& A, const std::string& B) {
  return platform::CompareStrings(0, platform::kCompareIgnoreCase, A, B) == 0;
}

std::string Trim(const std::string& S) {
  size_t B = S.find_first_not_of(' ');
  if (B == std::string::npos) return std::string();
  size_t E = S.find_last_not_of(' ');
  return S.substr(B, E - B + 1);
}

bool AllZero(const TCharSet& S) { return S.IsEmpty(); }

// Whether a new field needs the records copied, against the old field.
bool FieldLayoutDiffers(const TFieldDescriptor& New, const TFieldDescriptor& Old) {
  return New.FieldNumber != Old.FieldNumber || New.DataType != Old.DataType || New.SubType != Old.SubType ||
         New.StorageSize != Old.StorageSize || New.StorageDecimals != Old.StorageDecimals ||
         New.Required != Old.Required || New.CharCase != Old.CharCase ||
         !SameText(New.DefaultValue, Old.DefaultValue) || !SameText(New.MinValue, Old.MinValue) ||
         !SameText(New.MaxValue, Old.MaxValue);
}

// A definition differs from a slot in what its keys hold.
bool DefinitionDiffers(const TIndexDefinition& Cur, const TIndexDefinition& D) {
  if (Cur.KeyLength != D.KeyLength || Cur.IndexFieldCount != D.IndexFieldCount || Cur.Descending != D.Descending ||
      Cur.CaseInsensitive != D.CaseInsensitive || Cur.Unique != D.Unique || Cur.Compression != D.Compression)
    return true;
  for (int k = 0; k < D.IndexFieldCount && k < 16; ++k)
    if (Cur.IndexFields[k] != D.IndexFields[k]) return true;
  return false;
}

// Raised inside the rebuild when the data-loss callback says stop.
struct TStopped {};

class TRestructurer {
 public:
  TRestructurer(TDataCursor& Cursor, const TDataCursor::TRestructureArgs& Args) : C(Cursor), A(Args) {}
  void Run();

 private:
  void Validate();
  void Classify();
  void CopyPath();
  bool IndexPath();
  void Finish();
  bool Report(TCause Cause, const std::string& Context) {
    if (!StopAsking && C.DataLost()) C.DataLost()(Cause, Context, Continue, StopAsking);
    return Continue;
  }
  void Progress(int64_t Done, int64_t Total) {
    if (Total <= 0) return;
    int P = int(Done * 100 / Total);
    if (LastPercent < 0 || P >= LastPercent + Step) {
      LastPercent = P;
      if (C.RestructureProgress()) C.RestructureProgress()(P);
    }
  }
  void ProgressDone() {
    if (LastPercent != 100 && C.RestructureProgress()) C.RestructureProgress()(100);
    LastPercent = 100;
  }
  bool CopyRecord(TDataCursor& W, const uint8_t* Old, std::vector<uint8_t>& Buffer);
  void FreeSlotPages(int Slot);
  void FreePageTree(int Slot, int32_t Page, int Depth);
  void DropRecord(int32_t R, const uint8_t* Image);
  std::string IndexBackupName() const;

  TDataCursor& C;
  const TDataCursor::TRestructureArgs& A;
  std::vector<TFieldDescriptor> NewFields;   // as given (definition numbers), validated
  std::vector<TFieldDescriptor> Positional;  // numbered 1 to FieldCount
  std::vector<uint16_t> SourceNumber;        // per new field: the old field number it takes from
  std::vector<TIndexDefinition> Defs = std::vector<TIndexDefinition>(33);
  std::vector<bool> Marked = std::vector<bool>(33, false);
  std::vector<std::string> StopWords;
  TCharSet SpaceChars{}, IncludeChars{};
  bool ParamsDiffer = false;
  bool Copy = false;
  bool IndexesNeeded = false;
  int32_t RequestedAutoInc = -1;
  bool Continue = true;
  bool StopAsking = false;
  int Step = 1;
  int LastPercent = -1;
};

void TRestructurer::Validate() {
  if (C.IsOpen()) C.Raise(kErrTableInUse);
  if (!C.Exclusive()) C.Raise(kErrExclusiveRequired);
  if (C.ReadOnly()) C.Raise(kErrAccessDenied);
  if (A.Encrypted) {
    std::string P = Trim(A.Password);
    if (P.empty() || P.size() > 15) C.Raise(kErrInvalidPassword);
  }
  if (A.LocaleLanguage != 0 && !platform::IsLocaleInstalled(platform::MakeLocaleId(A.LocaleLanguage, A.LocaleSort)))
    C.Raise(kErrLocaleNotInstalled);
  if (A.Fields.size() > size_t(MaxFieldCount) || A.LastAutoIncValue < -1) C.Raise(kErrFieldLimits);
  if (A.SecondaryCount < 0 || A.SecondaryCount > 30) C.Raise(kErrIndexLimits);
  if (A.BlobBlockSize < uint32_t(MinBlobBlockSize)) C.Raise(kErrBlobLimits);
  NewFields = A.Fields;
  C.ValidateFieldDefinitions(NewFields);

  // Definition numbers become positions: the new table numbers its fields 1
  // to FieldCount, and its index definitions name fields by position.
  SourceNumber.resize(NewFields.size());
  for (size_t i = 0; i < NewFields.size(); ++i) SourceNumber[i] = NewFields[i].FieldNumber;
  auto PositionOf = [&](uint16_t Number) -> uint16_t {
    for (size_t i = 0; i < SourceNumber.size(); ++i)
      if (SourceNumber[i] == Number) return uint16_t(i + 1);
    return 0;
  };
  if (A.Indexes) {
    for (int i = 0; i <= A.SecondaryCount; ++i) Defs[size_t(i)] = A.Indexes[i];
    Defs[kTextSlot] = A.Indexes[A.TextSlot > 0 && A.TextSlot <= kTextSlot ? A.TextSlot : kTextSlot];
  }
  for (int i = 0; i < 33; ++i) {
    if (i > A.SecondaryCount && i != kTextSlot) continue;
    TIndexDefinition& D = Defs[size_t(i)];
    for (int k = 0; k < 16; ++k) {
      if (D.IndexFields[k] == 0) continue;
      uint16_t P = PositionOf(D.IndexFields[k]);
      if (P == 0) {
        if (i == 0 && A.AllowNoPrimary) {
          for (int j = k; j < 16; ++j) D.IndexFields[j] = 0;  // an unknown field ends the primary's list
          break;
        }
        C.RaiseField(kErrInvalidFieldNumber, std::to_string(D.IndexFields[k]));
      }
      D.IndexFields[k] = P;
    }
  }
  Positional = NewFields;
  for (size_t i = 0; i < Positional.size(); ++i) Positional[i].FieldNumber = uint16_t(i + 1);
  std::vector<TKeyField> Keys;
  for (const TFieldDescriptor& F : Positional)
    Keys.push_back(TKeyField{F.FieldNumber, F.DataType, F.SubType, F.StorageSize, F.RecordOffset});
  TIndexFile::ValidateIndexDefinitions(C.TableName(), Defs.data(), A.SecondaryCount, &Defs[kTextSlot], Keys,
                                       A.AllowNoPrimary);
}

void TRestructurer::Classify() {
  TDataFile& Data = *C.Table()->DataFile;
  TIndexFile& Index = *C.Table()->IndexFile;
  RequestedAutoInc = A.LastAutoIncValue == -1 ? Data.Header.LastAutoIncValue : A.LastAutoIncValue;

  TTextIndexParams Old = C.TextIndexParams();
  StopWords = A.StopWords ? *A.StopWords : Old.StopWords;
  SpaceChars = AllZero(A.SpaceChars) ? Old.SpaceChars : A.SpaceChars;
  IncludeChars = AllZero(A.IncludeChars) ? Old.IncludeChars : A.IncludeChars;
  {
    // Sorted by the new locale with case ignored, duplicates dropped.
    const uint32_t Locale = platform::MakeLocaleId(A.LocaleLanguage, A.LocaleSort);
    auto Less = [&](const std::string& X, const std::string& Y) {
      return platform::CompareStrings(Locale, platform::kCompareIgnoreCase, X, Y) < 0;
    };
    std::stable_sort(StopWords.begin(), StopWords.end(), Less);
    StopWords.erase(std::unique(StopWords.begin(), StopWords.end(),
                                [&](const std::string& X, const std::string& Y) { return !Less(X, Y) && !Less(Y, X); }),
                    StopWords.end());
    std::vector<std::string> OldSorted = Old.StopWords;
    std::stable_sort(OldSorted.begin(), OldSorted.end(), Less);
    ParamsDiffer =
        OldSorted.size() != StopWords.size() || !(SpaceChars == Old.SpaceChars) || !(IncludeChars == Old.IncludeChars);
    for (size_t i = 0; !ParamsDiffer && i < StopWords.size(); ++i)
      ParamsDiffer = platform::CompareStrings(Locale, platform::kCompareIgnoreCase, StopWords[i], OldSorted[i]) != 0;
  }

  Copy = A.Rebuild || A.Encrypted != (Data.Header.Encrypted != 0) ||
         A.BlobBlockSize != Data.Header.EffectiveBlobBlockSize() || A.LocaleLanguage != Data.Header.LocaleLanguage ||
         A.LocaleSort != Data.Header.LocaleSort || NewFields.size() != size_t(C.FieldCount());
  for (size_t i = 0; !Copy && i < NewFields.size(); ++i) Copy = FieldLayoutDiffers(NewFields[i], C.Fields()[i]);
  const int OldCount = Index.SecondaryIndexCount();
  if (!Copy && A.SecondaryCount < OldCount) Copy = true;  // slots are only added in place
  if (Copy) return;

  const bool HadPrimary = !Index.NoPrimaryIndex();
  Defs[kTextSlot].KeyLength = kTextKeyLength;
  auto Differs = [&](int Slot) {
    if (DefinitionDiffers(Index.Slot(Slot), Defs[size_t(Slot)])) return true;
    return false;
  };
  if (A.SecondaryCount != OldCount) IndexesNeeded = true;
  if (Defs[0].IndexFieldCount > 0 && !HadPrimary) IndexesNeeded = Marked[0] = true;
  if (HadPrimary && Differs(0)) IndexesNeeded = Marked[0] = true;
  for (int S = 1; S <= OldCount; ++S)
    if (Differs(S)) IndexesNeeded = Marked[size_t(S)] = true;
  for (int S = OldCount + 1; S <= A.SecondaryCount; ++S) Marked[size_t(S)] = true;
  if (ParamsDiffer || Differs(kTextSlot)) IndexesNeeded = Marked[kTextSlot] = true;
}

void TRestructurer::Run() {
  Validate();
  C.SetKeepAutoIncValues(false);
  C.Open();
  Step = std::max(1, C.Session().ProgressStepPercent());
  try {
    Classify();
    if (Copy) {
      CopyPath();
      return;
    }
    bool Completed = true;
    if (IndexesNeeded) Completed = IndexPath();
    if (Completed) Finish();
    ProgressDone();
    C.Close();  // writes the buffers and, when the text parameters were set, their pages
  } catch (...) {
    if (C.IsOpen()) {
      try {
        C.Close();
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
  W.InitRecordBuffer(Buffer.data());
  int32_t RowId = layout::GetI32(Old + 5);
  bool AutoIncFromField = false;
  std::vector<uint8_t> Value(kValueBufferSize);
  std::vector<uint8_t> OldImage(Old, Old + C.RecordSize());
  for (size_t i = 0; i < C.Fields().size(); ++i) {
    const TFieldDescriptor& OF = C.Fields()[i];
    size_t P = 0;
    while (P < SourceNumber.size() && SourceNumber[P] != OF.FieldNumber) ++P;
    if (P == SourceNumber.size()) {
      if (!Report(TDataCursor::dlFieldDeletion, OF.FieldName)) return false;
      continue;
    }
    const TFieldDescriptor& NF = W.Fields()[P];
    if (OF.IsBlob()) {
      if (OldImage[OF.RecordOffset] == 0) continue;
      if (!NF.IsBlob()) {
        if (!Report(TDataCursor::dlFieldConversion, OF.FieldName)) return false;
        continue;
      }
      uint32_t Size = 0;
      int Rc = C.OpenBlob(OF.FieldNumber, OldImage.data(), kBlobOpenRead, Size);
      if (Rc != 0) C.Raise(Rc);
      std::vector<uint8_t> Bytes(Size);
      uint32_t Copied = 0;
      Rc = Size ? C.ReadBlob(OF.FieldNumber, OldImage.data(), 0, Size, Bytes.data(), Copied) : 0;
      if (Rc != 0 && Rc != kErrEndOfBlob) C.Raise(Rc);
      C.CloseBlob(OF.FieldNumber, OldImage.data());
      uint32_t NewSize = 0;
      Rc = W.OpenBlob(NF.FieldNumber, Buffer.data(), kBlobOpenWrite, NewSize);
      if (Rc != 0) W.Raise(Rc);
      if (Copied) {
        Rc = W.WriteBlob(NF.FieldNumber, Buffer.data(), 0, Copied, Bytes.data());
        if (Rc != 0) W.Raise(Rc);
      }
      continue;
    }
    bool Null = false;
    std::fill(Value.begin(), Value.end(), 0);
    ReadFieldValue(OF, OldImage.data(), Null, Value.data());
    if (Null) continue;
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
      std::fill(Value.begin(), Value.end(), 0);
      if (NF.IsBlob()) continue;
    }
    if (NF.IsAutoInc()) {
      int32_t V;
      std::memcpy(&V, Value.data(), 4);
      RowId = V;
      AutoIncFromField = true;
      continue;
    }
    WriteFieldValue(NF, Buffer.data(), false, true, Value.data(),
                    platform::MakeLocaleId(W.LocaleLanguage(), W.LocaleSort()));
  }
  (void)AutoIncFromField;
  layout::PutI32(Buffer.data() + 5, RowId);
  return true;
}

void TRestructurer::CopyPath() {
  TDataSession& Session = C.Session();
  // A disk table's new copy is built beside it, so that it can be renamed into place (table_swap.h).
  TDataDirectory* Work =
      C.InMemory() ? Session.OpenDatabase("Memory", "") : Session.OpenDatabase("", C.Directory()->Path);
  struct TWorkRelease {
    TDataSession& S;
    TDataDirectory* D;
    ~TWorkRelease() { S.CloseDatabase(D); }
  } Release{Session, Work};
  const std::string TempName = C.InMemory() ? Work->MakeTemporaryTableName(true) : SwapWorkTableName(C.TableName());
  bool PasswordAdded = false;
  if (A.Encrypted && !Session.HasPassword(A.Password)) {
    Session.AddPassword(A.Password);
    PasswordAdded = true;
  }
  struct TPasswordRelease {
    TDataSession& S;
    bool Added;
    std::string P;
    ~TPasswordRelease() {
      if (Added) S.RemovePassword(P);
    }
  } PasswordRelease{Session, PasswordAdded, A.Password};

  auto W = std::make_unique<TDataCursor>(Work);
  W->SetTableName(TempName);
  W->SetExclusive(true);
  W->SetInMemory(C.InMemory());
  W->SetRestructureCursor(true);
  TCreateTableArgs CA;
  CA.LocaleLanguage = A.LocaleLanguage;
  CA.LocaleSort = A.LocaleSort;
  CA.TableVersionMajor = A.TableVersionMajor;
  CA.TableVersionMinor = A.TableVersionMinor;
  CA.Encrypted = A.Encrypted;
  CA.Password = A.Password;
  CA.Description = A.Description;
  CA.BlobBlockSize = A.BlobBlockSize;
  CA.Fields = Positional;
  CA.Indexes = Defs.data();
  CA.SecondaryCount = A.SecondaryCount;
  CA.TextIndex = &Defs[kTextSlot];
  CA.AllowNoPrimary = A.AllowNoPrimary;
  CA.StopWords = &StopWords;
  CA.SpaceChars = SpaceChars;
  CA.IncludeChars = IncludeChars;
  CA.Overwrite = true;
  W->CreateTable(CA);

  bool Completed = true;
  try {
    W->SetKeepAutoIncValues(true);
    W->Open();
    W->SelectSlot(kNoIndexSlot);
    TDataFile& Data = *C.Table()->DataFile;
    const int32_t Count = Data.PhysicalRecordCount();
    std::vector<uint8_t> Old(size_t(C.RecordSize())), Buffer(size_t(W->RecordSize()));
    for (int32_t R = 1; R <= Count && Completed; ++R) {
      {
        TRecord* Got = Data.GetRecord(&C, R, true);
        if (!Got) C.Raise(kErrRecordChanged);
        std::memcpy(Old.data(), Got->Data(), Old.size());
        Data.ReleaseRecord(Got);
      }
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
        bool Go;
        if (E.Code == kErrDuplicateKey)
          Go = Report(TDataCursor::dlKeyViolation, E.Index);
        else if (E.Code == kErrBelowMinimum || E.Code == kErrAboveMaximum || E.Code == kErrValueRequired)
          Go = Report(TDataCursor::dlValidityCheckFail, E.Field);
        else
          Go = Report(TDataCursor::dlUnknown, std::string());
        if (!Go) Completed = false;
      }
      C.FreeBlobBuffers(TBlobFree::All);
      Progress(R, Count);
    }
    if (Completed && W->Table()->DataFile->Header.LastAutoIncValue < RequestedAutoInc) {
      W->Table()->DataFile->SetLastAutoIncValue(RequestedAutoInc);
      W->Table()->DataFile->HeaderDirty = true;
    }
    W->Close();
  } catch (...) {
    try {
      if (W->IsOpen()) W->Close();
      Work->DeleteTable(TempName, C.InMemory());  // the old table stays as it was
      if (!C.InMemory()) SettleLeftSwap(*C.Directory(), C.TableName());
    } catch (...) {
    }
    throw;
  }
  const std::string Name = C.TableName();
  TDataDirectory* Home = C.Directory();
  C.Close();
  if (!Completed) {
    Work->DeleteTable(TempName, C.InMemory());
    ProgressDone();
    return;
  }
  if (!C.InMemory()) {
    SwapTableFiles(*Home, Name, !A.SuppressBackups);
    ProgressDone();
    return;
  }
  int32_t Rc;
  if (C.InMemory() || A.SuppressBackups)
    Rc = Home->DeleteTable(Name, C.InMemory());
  else
    Rc = Home->RenameTable(Name, C.InMemory(), Name, true);  // the same name, backup extensions
  if (Rc < 0) C.Raise(-Rc);
  const std::string Target = C.InMemory() ? Name : Home->TableFileName(Name, ".DAT");
  Rc = Work->RenameTable(TempName, C.InMemory(), Target, false);
  if (Rc < 0) C.Raise(-Rc);
  ProgressDone();
}

// ---------------------------------------------------------------------------
// Index path

void TRestructurer::FreePageTree(int Slot, int32_t Page, int Depth) {
  TIndexFile& Index = *C.Table()->IndexFile;
  if (Depth > kMaxTreeDepth) C.Raise(kErrIndexCorrupt);
  std::vector<int32_t> Children;
  {
    TPage* P = Index.GetPage(Slot, Page, false, nullptr);
    if (!P) C.Raise(kErrIndexCorrupt);
    TPageRef Ref(&Index, P);
    if (P->IsInterior())
      for (int32_t i = 1; i <= P->EntryCount; ++i) Children.push_back(P->ChildPage(i));
  }
  for (int32_t Child : Children) FreePageTree(Slot, Child, Depth + 1);
  TPage* P = Index.GetPage(Slot, Page, false, nullptr);
  if (!P) C.Raise(kErrIndexCorrupt);
  TPageRef Ref(&Index, P);
  Index.FreePage(Slot, P);
}

void TRestructurer::FreeSlotPages(int Slot) {
  TIndexFile& Index = *C.Table()->IndexFile;
  const int32_t Root = Index.RootPage(Slot);
  if (Root != 0) FreePageTree(Slot, Root, 1);
  Index.SetRootPage(Slot, 0);
}

std::string TRestructurer::IndexBackupName() const { return C.Directory()->TableFileName(C.TableName(), ".IBK"); }

// A record whose key the new unique index refuses is deleted as a post would
// delete it, except from the slots being built (which do not hold it yet).
void TRestructurer::DropRecord(int32_t R, const uint8_t* Image) {
  TIndexFile& Index = *C.Table()->IndexFile;
  TDataFile& Data = *C.Table()->DataFile;
  std::vector<uint8_t> Key(kKeyBufferSize, 0), NewKey(kKeyBufferSize, 0);
  for (int S = Index.NoPrimaryIndex() ? 1 : 0; S <= Index.SecondaryIndexCount(); ++S) {
    if (Marked[size_t(S)] || Index.SlotKeyLength(S) == 0) continue;
    TIndexKeyDef Def = C.SlotKeyDef(S);
    Def.BuildKey(Image, Key.data(), Image);
    TIndexTree(Index, Def, &C).DeleteKey(Key.data());
  }
  std::vector<uint8_t> Dead(Image, Image + C.RecordSize());
  BuildSlotKey(Dead.data(), Key.data());
  Dead[RecordDeletedOffset] = 1;
  BuildSlotKey(Dead.data(), NewKey.data());
  TIndexTree(Index, C.SlotKeyDef(kSlotIndexSlot), &C).ReplaceKey(Key.data(), NewKey.data(), R);
  Index.DecActiveRecordCount();
  Dead[RecordDeletedOffset] = 0;
  if (C.BlobFieldCount() > 0) {
    for (const TFieldDescriptor& F : C.Fields()) {
      if (!F.IsBlob()) continue;
      uint32_t Size = 0;
      int Rc = C.OpenBlobForOperation(F.FieldNumber, Dead.data(), Size);  // goes with the record below
      if (Rc != 0) C.Raise(Rc);
      Rc = C.TruncateBlob(F.FieldNumber, Dead.data(), 0);
      if (Rc != 0) C.Raise(Rc);
    }
  }
  if (!Marked[kTextSlot]) C.TextIndex().RemoveWords(Dead.data());
  if (C.BlobFieldCount() > 0) {
    C.WriteChangedBlobs(Dead.data());
    C.FreeBlobBuffers(TBlobFree::OpenedForOperation);
  }
  TRecord* Got = Data.GetRecord(&C, R);
  if (!Got) C.Raise(kErrRecordChanged);
  std::memcpy(Got->Data(), Dead.data(), Dead.size());
  Data.DeleteRecordSlot(Got);
  Got->Modified = true;
  Data.ReleaseRecord(Got);
}

bool TRestructurer::IndexPath() {
  TDataFile& Data = *C.Table()->DataFile;
  TIndexFile& Index = *C.Table()->IndexFile;
  const int OldCount = Index.SecondaryIndexCount();
  C.Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = C.Table()->HasBlobFile()}});
  const std::string Backup = IndexBackupName();
  static_cast<TFileHandler&>(*C.Table()->IndexFile).CopyToFile(Backup, 0, nullptr, nullptr);
  try {
    std::vector<TKeyField> Keys;
    for (const TFieldDescriptor& F : C.Fields())
      Keys.push_back(TKeyField{F.FieldNumber, F.DataType, F.SubType, F.StorageSize, F.RecordOffset});
    for (int S = 0; S <= OldCount; ++S) {
      if (!Marked[size_t(S)]) continue;
      if (S == 0 && Index.NoPrimaryIndex()) continue;
      FreeSlotPages(S);
      if (S == 0) {
        Index.SetNoPrimaryIndex(Defs[0].IndexFieldCount == 0);
        if (Defs[0].IndexFieldCount > 0) Index.SetIndexSlot(0, Defs[0]);
      } else {
        Index.SetIndexSlot(S, Defs[size_t(S)]);
      }
    }
    if (Marked[0] && Index.NoPrimaryIndex() && Defs[0].IndexFieldCount > 0) {
      Index.SetNoPrimaryIndex(false);
      Index.SetIndexSlot(0, Defs[0]);
    }
    for (int S = OldCount + 1; S <= A.SecondaryCount; ++S) Index.AddIndexSlot(Defs[size_t(S)], Keys);
    if (Marked[kTextSlot]) {
      FreeSlotPages(kTextSlot);
      TIndexDefinition T = Defs[kTextSlot];
      T.KeyLength = kTextKeyLength;
      T.FirstParameterPage = Index.FirstParameterPage(kTextSlot);
      Index.SetIndexSlot(kTextSlot, T);
      Index.SetFirstParameterPage(kTextSlot, T.FirstParameterPage);
      C.TextIndex().SetParams(StopWords, SpaceChars, IncludeChars);
    }
    Data.ReuseFreeSlots = !Index.NoPrimaryIndex();
    C.RefreshSelectedSlot();

    std::vector<int> Slots;
    for (int S = Index.NoPrimaryIndex() ? 1 : 0; S <= A.SecondaryCount; ++S)
      if (Marked[size_t(S)]) Slots.push_back(S);
    const bool AnyMarked = !Slots.empty() || Marked[kTextSlot];
    const int32_t Count = Data.PhysicalRecordCount();
    std::vector<uint8_t> Image(size_t(C.RecordSize())), Key(kKeyBufferSize, 0);
    for (int32_t R = 1; AnyMarked && R <= Count; ++R) {
      {
        TRecord* Got = Data.GetRecord(&C, R, true);
        if (!Got) C.Raise(kErrRecordChanged);
        std::memcpy(Image.data(), Got->Data(), Image.size());
        Data.ReleaseRecord(Got);
      }
      if (Image[0] != 0) continue;
      try {
        for (int S : Slots) {
          TIndexKeyDef Def = C.SlotKeyDef(S);
          Def.BuildKey(Image.data(), Key.data(), Image.data());
          if (TIndexTree(Index, Def, &C).KeyExists(Key.data())) C.RaiseIndex(kErrDuplicateKey, Def.IndexName);
        }
        for (int S : Slots) {
          TIndexKeyDef Def = C.SlotKeyDef(S);
          Def.BuildKey(Image.data(), Key.data(), Image.data());
          TIndexTree(Index, Def, &C).InsertKey(Key.data(), R);
        }
        if (Marked[kTextSlot]) C.TextIndex().IndexStoredText(Image.data());
      } catch (const EVDBEngineError& E) {
        if (E.Code == kErrDuplicateKey) {
          if (!StopAsking && !Report(TDataCursor::dlKeyViolation, E.Index)) throw TStopped();
          if (!Continue) throw TStopped();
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
    C.Table()->Journal.Abort();
    C.Table()->RecoverAfterFailure();
    static_cast<TFileHandler&>(*C.Table()->IndexFile).CopyFromFile(Backup, 0, nullptr, nullptr);
    DeleteFileByName(C, Backup);
    C.Table()->DiscardBuffers(true, true);
    C.RefreshSelectedSlot();
    return false;
  } catch (...) {
    try {
      static_cast<TFileHandler&>(*C.Table()->IndexFile).CopyFromFile(Backup, 0, nullptr, nullptr);
      DeleteFileByName(C, Backup);
      C.Table()->DiscardBuffers(true, true);
    } catch (...) {
    }
    throw;
  }
}

void TRestructurer::Finish() {
  TDataFile& Data = *C.Table()->DataFile;
  TIndexFile& Index = *C.Table()->IndexFile;
  // In-memory tables keep no backup, as on the copy path.
  if ((A.SuppressBackups || C.InMemory()) && IndexesNeeded) DeleteFileByName(C, IndexBackupName());
  for (size_t i = 0; i < Positional.size() && i < size_t(Data.FieldCount()); ++i)
    Data.UpdateFieldDescriptor(int(i + 1), Positional[i]);
  for (int S = 0; S <= A.SecondaryCount; ++S)
    if (!(S == 0 && Index.NoPrimaryIndex())) Index.RenameIndexSlot(S, Defs[size_t(S)]);
  Data.Header.Description = A.Description;
  Data.Header.TableVersionMajor = A.TableVersionMajor;
  Data.Header.TableVersionMinor = A.TableVersionMinor;
  Data.Header.LastAutoIncValue = RequestedAutoInc;
  Data.HeaderDirty = true;
  C.Table()->FlushBuffers({.ForceHeaders = {.Data = true, .Index = true, .Blob = C.Table()->HasBlobFile()}});
}

}  // namespace

void TDataCursor::RestructureTable(const TRestructureArgs& Args) { TRestructurer(*this, Args).Run(); }

}  // namespace vdb
