// Dataset components: the dataset framework bound to one engine cursor.
#include "engine/components/vdb_data_set.h"

#include <algorithm>
#include <cstring>

#include "common/db_error.h"
#include "engine/base/engine_error.h"
#include "engine/components/component_messages.h"
#include "engine/components/vdb_database.h"
#include "engine/components/vdb_session.h"
#include "engine/index/index_key.h"
#include "engine/storage/field_types.h"
#include "engine/storage/field_value.h"
#include "engine/table/data_cursor.h"
#include "engine/table/fetch_result.h"
#include "framework/str_utils.h"
#include "platform/locale.h"

namespace vdb {

// --- field type mapping ---

void FieldTypeToEngine(TFieldType Type, uint8_t& DataType, uint8_t& SubType) {
  // Starting from stNone lets the plain cases set only DataType; a case names a subtype only where
  // several field types share one engine type. The mapping loses detail: ftGuid and ftString both
  // give dtString with stNone, so a GUID column reads back as ftString.
  SubType = stNone;
  switch (Type) {
    case ftString: DataType = dtString; break;
    case ftFixedChar:
      DataType = dtString;
      SubType = stFixedString;
      break;
    case ftWideString:
      DataType = dtString;
      SubType = stWideString;
      break;
    case ftGuid: DataType = dtString; break;
    case ftDate: DataType = dtDate; break;
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob: DataType = dtBlob; break;
    case ftMemo:
      DataType = dtBlob;
      SubType = stMemo;
      break;
    case ftFmtMemo:
      DataType = dtBlob;
      SubType = stFormattedMemo;
      break;
    case ftGraphic:
      DataType = dtBlob;
      SubType = stGraphic;
      break;
    case ftTypedBinary:
      DataType = dtBlob;
      SubType = stTypedBinary;
      break;
    case ftBoolean: DataType = dtBoolean; break;
    case ftSmallint: DataType = dtSmallInt; break;
    case ftInteger: DataType = dtInteger; break;
    case ftAutoInc:
      DataType = dtInteger;
      SubType = stAutoInc;
      break;
    case ftFloat: DataType = dtFloat; break;
    case ftCurrency:
      DataType = dtFloat;
      SubType = stCurrency;
      break;
    case ftBCD: DataType = dtBCD; break;
    case ftBytes: DataType = dtBytes; break;
    case ftTime: DataType = dtTime; break;
    case ftDateTime: DataType = dtTimeStamp; break;
    case ftWord: DataType = dtWord; break;
    case ftVarBytes: DataType = dtVarBytes; break;
    case ftCursor: DataType = dtCursor; break;
    case ftLargeint: DataType = dtLargeInt; break;
    case ftADT: DataType = dtADT; break;
    case ftArray: DataType = dtArray; break;
    case ftReference: DataType = dtReference; break;
    case ftDataSet: DataType = dtDataSet; break;
    // A type with no engine counterpart gives dtUnknown instead of an error, so a caller that
    // needs a real column type has to test for it.
    default: DataType = dtUnknown; break;
  }
}

// The reverse mapping. It returns false and leaves Type untouched when the engine type has no
// field type, so Type must not be read then. Wide strings come back as ftString, because only
// stFixedString is told apart among the string subtypes.
bool EngineToFieldType(uint8_t DataType, uint8_t SubType, TFieldType& Type) {
  switch (DataType) {
    case dtString: Type = SubType == stFixedString ? ftFixedChar : ftString; return true;
    case dtDate: Type = ftDate; return true;
    case dtBlob:
      switch (SubType) {
        case stMemo: Type = ftMemo; break;
        case stFormattedMemo: Type = ftFmtMemo; break;
        case stGraphic: Type = ftGraphic; break;
        case stTypedBinary: Type = ftTypedBinary; break;
        // Blobs with a subtype not listed above stay usable as plain ftBlob, so an unknown subtype
        // does not hide the column.
        default: Type = ftBlob; break;
      }
      return true;
    case dtBoolean: Type = ftBoolean; return true;
    case dtSmallInt: Type = ftSmallint; return true;
    case dtInteger: Type = SubType == stAutoInc ? ftAutoInc : ftInteger; return true;
    case dtFloat: Type = SubType == stCurrency ? ftCurrency : ftFloat; return true;
    case dtBCD: Type = ftBCD; return true;
    case dtBytes: Type = ftBytes; return true;
    case dtTime: Type = ftTime; return true;
    case dtTimeStamp: Type = ftDateTime; return true;
    case dtWord: Type = ftWord; return true;
    case dtInteger13: Type = ftInteger; return true;
    case dtVarBytes: Type = ftVarBytes; return true;
    case dtLargeInt:
    case dtLargeInt19: Type = ftLargeint; return true;
    case dtADT: Type = ftADT; return true;
    case dtArray: Type = ftArray; return true;
    case dtReference: Type = ftReference; return true;
    case dtDataSet: Type = ftDataSet; return true;
    default: return false;
  }
}

namespace {

// dsSetKey is left out on purpose of the test: a key edit changes a key buffer, not a record, and
// has its own paths in Cancel and LeaveEditMode.
bool IsEditState(TDataSetState S) { return S == dsEdit || S == dsInsert; }

uint32_t LocaleOf(const TDataCursor& C) { return platform::MakeLocaleId(C.LocaleLanguage(), C.LocaleSort()); }

// The text of a constant of the filter language for a key value, or "" when
// the value has no text form there.
std::string ConstantText(TField* F, const Variant& V) {
  if (V.IsNull()) return "NULL";
  switch (V.GetKind()) {
    case Variant::vkBoolean: return V.AsBoolean() ? "TRUE" : "FALSE";
    case Variant::vkInteger: return std::to_string(V.AsInteger());
    case Variant::vkFloat: return V.AsString();
    // An empty result makes LocateFilterText give up on the whole expression, and Locate then
    // falls back to the framework's own search.
    case Variant::vkBytes: return std::string();
    case Variant::vkDateTime: {
      int32_t D, Ms;
      DateTimeToParts(V.AsDateTime(), D, Ms);
      // The text follows the field's type, not the value's: the same date-time gives only its time
      // part for ftTime, only its day for ftDate, and day, blank and time for the rest.
      std::string T = F->DataType() == ftTime   ? MSecsToText(Ms)
                      : F->DataType() == ftDate ? DayNumberToText(D)
                                                : DayNumberToText(D) + " " + MSecsToText(Ms);
      return "'" + T + "'";
    }
    default: {
      std::string S = V.AsString(), Q = "'";
      for (char C : S) {
        // A quote inside the text is doubled so it does not end the constant: O'Brien becomes
        // 'O''Brien'.
        if (C == '\'') Q += '\'';
        Q += C;
      }
      return Q + "'";
    }
  }
}

}  // namespace

// --- TVDBDataSet ---

TVDBDataSet::TVDBDataSet(TComponent* AOwner) : TDataSet(AOwner) { FReadAhead = 1; }

// Close runs here while the object is still a TVDBDataSet; virtual calls made from a destructor do
// not reach a derived class, which is why TVDBDBDataSet closes in its own destructor first.
// Exceptions are swallowed because one leaving a destructor ends the program. The resets release
// whatever a failed Close left behind.
TVDBDataSet::~TVDBDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  FLookupCursor.reset();
  FHandle.reset();
}

// The base class has no engine cursor to offer. A derived class must override this, or OpenCursor
// throws on the null result.
std::unique_ptr<TDataCursor> TVDBDataSet::CreateHandle() { return nullptr; }

void TVDBDataSet::DestroyHandle() {
  DestroyLookupCursor();
  if (!FHandle) return;
  // Ownership moves to a local first, so FHandle is already null while the cursor closes, and the
  // cursor is freed even if Close throws. The two filter pointers refer to objects that the cursor
  // owns and must not outlive it.
  std::unique_ptr<TDataCursor> H = std::move(FHandle);
  FExprFilter = FCallbackFilter = nullptr;
  if (H->IsOpen()) H->Close();
}

void TVDBDataSet::DestroyLookupCursor() {
  if (!FLookupCursor) return;
  std::unique_ptr<TDataCursor> L = std::move(FLookupCursor);
  try {
    if (L->IsOpen()) L->Close();
  } catch (...) {
  }
}

TDataCursor* TVDBDataSet::GetLookupCursor(const std::string&, bool) { return nullptr; }

// Turns a nonzero engine code into an exception carrying the table and database names. The names
// stay empty when there is no cursor, so it can also be called before opening or after closing.
void TVDBDataSet::Check(int Result, const std::string& Info) const {
  if (Result == 0) return;
  std::string Table = FHandle ? FHandle->TableName() : std::string();
  std::string Db = FHandle ? FHandle->DatabaseName() : std::string();
  RaiseFromResult(Result, Table, Db, Info);
}

// --- buffers ---

int32_t TVDBDataSet::RecordNumberOf(TRecordBuffer Buffer) const {
  int32_t V;
  // A buffer holds the record, the calculated fields, a 4-byte record number, a flag byte, 3
  // unused bytes and the bookmark. With a 100-byte record and 20 calculated bytes, the number is
  // at 120, the flag at 124 and the bookmark at 128. The number can fall on an unaligned address,
  // hence memcpy and not a cast.
  std::memcpy(&V, Buffer + FRecordSize + CalcFieldsSize(), 4);
  return V;
}

void TVDBDataSet::SetRecordNumberOf(TRecordBuffer Buffer, int32_t Value) const {
  std::memcpy(Buffer + FRecordSize + CalcFieldsSize(), &Value, 4);
}

uint8_t& TVDBDataSet::FlagOf(TRecordBuffer Buffer) const { return Buffer[FRecordSize + CalcFieldsSize() + 4]; }

uint8_t* TVDBDataSet::BookmarkOf(TRecordBuffer Buffer) const { return Buffer + FRecordSize + CalcFieldsSize() + 8; }

TRecordBuffer TVDBDataSet::AllocRecordBuffer() {
  // The 8 covers the record number, the flag and the padding. With 100 record bytes, 20 calculated
  // bytes and a 12-byte bookmark, Size is 140 and rounds up to 18 words, or 144 bytes. The
  // trailing parentheses zero the memory.
  size_t Size = static_cast<size_t>(FRecordSize + CalcFieldsSize() + 8 + FBookmarkSize);
  return reinterpret_cast<TRecordBuffer>(new uint64_t[(Size + 7) / 8]());
}

void TVDBDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  // Must delete through the same uint64_t type that AllocRecordBuffer used with new[]; deleting as
  // bytes would be undefined behaviour. The caller's pointer is cleared as well.
  delete[] reinterpret_cast<uint64_t*>(Buffer);
  Buffer = nullptr;
}

void TVDBDataSet::GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) {
  Data.assign(BookmarkOf(Buffer), BookmarkOf(Buffer) + FBookmarkSize);
}

TBookmarkFlag TVDBDataSet::GetBookmarkFlag(TRecordBuffer Buffer) { return static_cast<TBookmarkFlag>(FlagOf(Buffer)); }

void TVDBDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { FlagOf(Buffer) = Value; }

void TVDBDataSet::SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) {
  // Copies no more than the buffer's bookmark area holds. A shorter bookmark replaces only the
  // leading bytes and leaves the rest as they were.
  std::memcpy(BookmarkOf(Buffer), Data.data(), std::min<size_t>(Data.size(), FBookmarkSize));
}

void TVDBDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  if (CalcFieldsSize() > 0) std::memset(Buffer + FRecordSize, 0, CalcFieldsSize());
}

// Decides which memory field access reads and writes. In dsSetKey it is the key buffer being
// edited, which is how ordinary field assignments fill a search key. In dsOldValue it is the image
// taken when the edit or insert began, or the active record when no such edit is under way.
TRecordBuffer TVDBDataSet::GetActiveRecBuf() {
  if (State() == dsSetKey) return FKeyBuffers.empty() ? nullptr : KeyBuffer(FKeyIndex).data();
  if (State() == dsOldValue) {
    if (IsEditState(SavedState()) && !FEditImage.empty()) return FEditImage.data();
    return IsEmpty() ? nullptr : ActiveBuffer();
  }
  return TDataSet::GetActiveRecBuf();
}

// --- open and close ---

void TVDBDataSet::OpenCursor(bool InfoQuery) {
  // The cursor must exist before the base class goes on opening, since InternalOpen and
  // InternalInitFieldDefs use FHandle without testing it.
  FHandle = CreateHandle();
  if (!FHandle) throw EDatabaseError(cmsg::kSHandleError);
  TDataSet::OpenCursor(InfoQuery);
}

// The base class closes first, while FHandle is still set. The engine cursor is then destroyed on
// both paths, so a failing close does not leave it open.
void TVDBDataSet::CloseCursor() {
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    DestroyHandle();
    throw;
  }
  DestroyHandle();
}

void TVDBDataSet::DoBeforeClose() {
  // Pending edits are dropped, not posted, when the dataset closes. A key edit is cancelled too,
  // which puts the previous key buffer back.
  if (State() == dsEdit || State() == dsInsert || State() == dsSetKey) Cancel();
  TDataSet::DoBeforeClose();
}

void TVDBDataSet::FieldDefsFromCursor(TDataCursor& Cursor) {
  FieldDefs().Clear();
  for (int N = 1; N <= Cursor.FieldCount(); ++N) {
    const TFieldDescriptor& D = Cursor.FieldDescriptor(N);
    TFieldType T;
    // Columns of unknown type are skipped, but N still counts them. SetFieldNo stores the engine's
    // column number, so later descriptor lookups stay right even when the definitions have gaps.
    if (!EngineToFieldType(D.DataType, D.SubType, T)) continue;
    int Size = 0;
    if (D.DataType == dtString || D.DataType == dtBytes || D.DataType == dtVarBytes) Size = D.DeclaredSize;
    // For BCD the size of a definition means its decimals, not its bytes.
    if (D.DataType == dtBCD) Size = D.DeclaredDecimals;
    std::string Name = D.FieldName;
    // Keeps trying suffixes until the name is free. Each try starts again from the original column
    // name, so the result is Total_2 and not Total_1_2.
    for (int K = 1; FieldDefs().FindDef(Name); ++K)
      Name = FormatMessage(cmsg::kSDuplicateFieldDefFormat, D.FieldName.c_str(), K);
    TFieldDef* Def = FieldDefs().Add(Name, T, Size, D.Required != 0);
    Def->SetFieldNo(N);
    if (T == ftBCD) Def->SetPrecision(32);
  }
  FieldDefs().SetUpdated(true);
}

void TVDBDataSet::InternalInitFieldDefs() { FieldDefsFromCursor(*FHandle); }

void TVDBDataSet::InternalOpen() {
  // The sizes come first because buffer offsets depend on them. The definitions must exist before
  // default fields are created from them, and the fields must be bound before labels and origins
  // are looked up by field number.
  FRecordSize = FHandle->RecordSize();
  FBookmarkSize = FHandle->BookmarkSize();
  TDataSet::FBookmarkSize = FBookmarkSize;
  FCanModify = !FHandle->ReadOnly();
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  ApplyDisplayLabels();
  SetFieldOrigins();
  FEditImage.clear();   // made by each insert or edit (EditImage)
  FKeyBuffers.clear();  // made by the first key edit (KeyBuffer)
  // Engine field numbers start at 1, so one extra element lets the number serve directly as the
  // index; element 0 stays unused.
  FModifiedBlobs.assign(FHandle->FieldCount() + 1, false);
  FHandle->SetReadAhead(FReadAhead);
  FHandle->First();
  // Called with the cursor positioned and the fields bound. It can change the bookmark size, so
  // code that relies on FBookmarkSize, such as the callback filter, belongs after the size is read
  // again.
  OpenCursorDone();
  FBookmarkSize = FHandle->BookmarkSize();  // the index chosen above decides it
  TDataSet::FBookmarkSize = FBookmarkSize;
  // Both filters are created even when Filtered is off, because FindRecord can switch them on for
  // a single search. They take effect for normal reading only through ActivateFilters.
  if (!Filter().empty()) FExprFilter = MakeExpressionFilter(Filter(), FilterOptions());
  if (OnFilterRecord()) FCallbackFilter = MakeCallbackFilter();
  if (Filtered()) ActivateFilters();
}

// Undoes InternalOpen but leaves the cursor itself to DestroyHandle. The fields are unbound before
// default fields are destroyed, and the sizes go back to 0.
void TVDBDataSet::InternalClose() {
  FExprFilter = FCallbackFilter = nullptr;  // freed with the cursor
  FFiltersActive = false;
  FKeyBuffers.clear();
  FEditImage.clear();
  FModifiedBlobs.clear();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FRecordSize = 0;
  FBookmarkSize = 0;
  TDataSet::FBookmarkSize = 0;
}

void TVDBDataSet::ApplyDisplayLabels() {
  if (!FAutoDisplayLabels) return;
  for (int I = 0; I < FieldCount(); ++I) {
    TField* F = Fields(I);
    // Calculated fields and those without an engine column have no descriptor to ask for.
    if (F->FieldNo() <= 0 || F->Calculated()) continue;
    const std::string& Desc = FHandle->FieldDescriptor(F->FieldNo()).FieldDescription;
    if (!Desc.empty()) F->SetDisplayLabel(Desc);
  }
}

// The origin is the table name and the engine's column name, as in Orders.Total. It uses the
// descriptor and not the field's own name, which may carry a suffix added to tell duplicates
// apart.
void TVDBDataSet::SetFieldOrigins() {
  for (int I = 0; I < FieldCount(); ++I) {
    TField* F = Fields(I);
    if (F->FieldNo() <= 0 || F->Calculated()) continue;
    F->SetOrigin(FHandle->TableName() + "." + FHandle->FieldDescriptor(F->FieldNo()).FieldName);
  }
}

// --- records ---

TGetResult TVDBDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  // The cursor may report a failure by return value or by exception; both end up in Code, so
  // reaching either end of the data is an ordinary result whichever way it is signalled. Other
  // errors give grError, or are raised when DoCheck is set.
  if (!FHandle) return grError;
  int Code = 0;
  std::exception_ptr Raised;
  try {
    switch (GetMode) {
      case gmCurrent: Code = EngineCodeOf(FHandle->GetCurrentRecord(Buffer, false)); break;
      case gmNext: Code = EngineCodeOf(FHandle->GetNextRecord(Buffer)); break;
      case gmPrior: Code = EngineCodeOf(FHandle->GetPriorRecord(Buffer)); break;
    }
  } catch (const std::exception& E) {
    Code = EngineErrorCode(E);
    Raised = std::current_exception();
  }
  switch (Code) {
    case 0:
      // The tail of the buffer is filled only after a successful read. The number and flag are in
      // place before GetCalcFields runs, and the bookmark ties the buffer to this record so that
      // InternalSetToRecord can return to it.
      SetRecordNumberOf(Buffer, FHandle->GetRecNo());
      FlagOf(Buffer) = bfCurrent;
      GetCalcFields(Buffer);
      FHandle->GetBookmark(BookmarkOf(Buffer));
      return grOK;
    case kErrBof: return grBOF;
    case kErrEof: return grEOF;
    default:
      if (DoCheck) {
        // Rethrowing the captured exception keeps its original type and details. Check is for
        // failures that came back only as a code.
        if (Raised) std::rethrow_exception(Raised);
        Check(Code);
      }
      return grError;
  }
}

bool TVDBDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  // Fails without touching the cursor when there is no record or when the active buffer is not
  // flagged as a current one, as with a newly inserted record.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return FHandle->GetCurrentRecord(Buffer, false) == TFetchResult::Ok;
}

namespace {

// Runs Read with the dataset's and the cursor's read-ahead set to Count, and
// puts the old value back on every path.
template <class TRead>
int WithReadAhead(int& DataSetReadAhead, TDataCursor& Cursor, int Count, TRead Read) {
  struct TRestore {
    int& DataSet;
    TDataCursor& Cursor;
    int Saved;
    ~TRestore() {
      DataSet = Saved;
      Cursor.SetReadAhead(Saved);
    }
  } Restore{DataSetReadAhead, Cursor, DataSetReadAhead};
  DataSetReadAhead = Count;
  Cursor.SetReadAhead(Count);
  return Read();
}

}  // namespace

int TVDBDataSet::GetNextRecords() {
  // A full set of display buffers is about to be read, so the cursor fetches that many records in
  // one run. With 20 buffers the read-ahead is 20 for this call and then returns to its earlier
  // value.
  return WithReadAhead(FReadAhead, *FHandle, BufferCount(), [this] { return TDataSet::GetNextRecords(); });
}

int TVDBDataSet::GetPriorRecords() {
  return WithReadAhead(FReadAhead, *FHandle, BufferCount(), [this] { return TDataSet::GetPriorRecords(); });
}

int TVDBDataSet::GetRecordCount() {
  CheckActive();
  return FHandle->GetRecordCount();
}

int TVDBDataSet::GetRecNo() {
  CheckActive();
  TRecordBuffer B = GetActiveRecBuf();
  // A record being inserted has no number yet, so it reports -1, as does a dataset with no active
  // buffer.
  if (!B || State() == dsInsert) return -1;
  return RecordNumberOf(B);
}

void TVDBDataSet::SetRecNo(int Value) {
  CheckBrowseMode();
  // Asking for the present record does nothing, so the scroll events do not fire. Otherwise the
  // cursor moves first, and Resync then reloads the buffers around the new position.
  if (Value == RecNo()) return;
  if (BeforeScroll) BeforeScroll(this);
  FHandle->SetRecNo(Value);
  CursorPosChanged();
  Resync();
  if (AfterScroll) AfterScroll(this);
}

void TVDBDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  // Until the record is posted it has no number and no bookmark; bfInserted keeps GetCurrentRecord
  // from treating it as a stored one.
  SetRecordNumberOf(Buffer, -1);
  FlagOf(Buffer) = bfInserted;
}

void TVDBDataSet::InternalInitRecord(TRecordBuffer Buffer) { std::memset(Buffer, 0, FRecordSize); }

void TVDBDataSet::InternalInsert() {
  // The flags describe one edit only. Left over from an earlier one, they would make a blob stream
  // believe its blob is already open.
  std::fill(FModifiedBlobs.begin(), FModifiedBlobs.end(), false);
  FHandle->InitRecordBuffer(ActiveBuffer());
}

void TVDBDataSet::DoOnNewRecord() {
  // Copying needs a record in the cursor's buffer and a table that is not empty, which is what
  // being at both ends at once would mean. The blob fields of the copy are then written as null.
  if (FCopyOnAppend && !FHandle->RecordBuffer().empty() && !(FHandle->AtBOF() && FHandle->AtEOF())) {
    std::memcpy(ActiveBuffer(), FHandle->RecordBuffer().data(), FRecordSize);
    // Two records must never share a blob chain: blobs start empty.
    for (int N = 1; N <= FHandle->FieldCount(); ++N)
      if (FHandle->FieldDescriptor(N).IsBlob())
        WriteFieldValue(FHandle->FieldDescriptor(N), ActiveBuffer(), false, false, nullptr, LocaleOf(*FHandle));
    // The starting values also become the old-value image, so a new record's old values are the
    // ones it began with, copied or default.
    std::memcpy(EditImage(), ActiveBuffer(), FRecordSize);
  } else {
    FHandle->InitRecordBuffer(EditImage());
  }
  TDataSet::DoOnNewRecord();
}

void TVDBDataSet::InternalEdit() {
  std::fill(FModifiedBlobs.begin(), FModifiedBlobs.end(), false);
  // The record is read again before editing, so the edit starts from the cursor's version and not
  // from a buffer filled earlier. A failure raises here, before the old-value image is replaced.
  Check(EngineCodeOf(FHandle->GetCurrentRecord(ActiveBuffer(), true)));
  std::memcpy(EditImage(), ActiveBuffer(), FRecordSize);
}

uint8_t* TVDBDataSet::EditImage() {
  // Sized on each call but not cleared, so the caller has to fill the image itself.
  FEditImage.resize(size_t(FRecordSize));
  return FEditImage.data();
}

void TVDBDataSet::DropEditImage() {
  // Only an insert or an edit reads it: a dataset at rest keeps none.
  if (!IsEditState(State())) std::vector<uint8_t>().swap(FEditImage);
}

void TVDBDataSet::InternalRefresh() { FHandle->Refresh(); }

void TVDBDataSet::InternalPost() {
  TDataSet::InternalPost();
  // States other than dsEdit append a new record. The blob flags are cleared only after the write:
  // if it throws, the edit goes on and its changed blobs must still count as open.
  if (State() == dsEdit)
    FHandle->ModifyRecord(ActiveBuffer(), TEditHold::Release, TViewUpdate::Resync);
  else
    FHandle->AppendRecord(ActiveBuffer(), TViewUpdate::Resync);
  std::fill(FModifiedBlobs.begin(), FModifiedBlobs.end(), false);
}

// Records are always appended, whatever the caller asked; the index decides the order.
void TVDBDataSet::InternalAddRecord(TRecordBuffer Buffer, bool) { FHandle->AppendRecord(Buffer, TViewUpdate::Resync); }

void TVDBDataSet::InternalDelete() { FHandle->DeleteRecord(ActiveBuffer(), TViewUpdate::Resync); }

void TVDBDataSet::InternalFirst() { FHandle->First(); }

void TVDBDataSet::InternalLast() { FHandle->Last(); }

void TVDBDataSet::InternalGotoBookmark(const TBookmark& Bookmark) { FHandle->GotoBookmark(Bookmark.data(), true); }

void TVDBDataSet::InternalSetToRecord(TRecordBuffer Buffer) { FHandle->GotoBookmark(BookmarkOf(Buffer), true); }

void TVDBDataSet::InternalHandleException() { HandleApplicationException(std::current_exception()); }

void TVDBDataSet::Post() {
  TDataSet::Post();
  // Ending a key edit through Post keeps the values entered, while Cancel restores the earlier
  // ones.
  if (State() == dsSetKey) SetState(dsBrowse);
  DropEditImage();
}

void TVDBDataSet::Cancel() {
  if (State() == dsSetKey) {
    // Puts back the copy that BeginKeyEdit saved. There is a single saved copy, so only the buffer
    // edited last can be undone.
    KeyBuffer(FKeyIndex) = KeyBuffer(kbSaved);
    SetState(dsBrowse);
    return;
  }
  // The engine's edit is cancelled before the base class runs, while State still tells that one is
  // under way. After that the blob flags and the old-value image have no further use.
  if (IsEditState(State()) && FHandle) FHandle->CancelEdit();
  std::fill(FModifiedBlobs.begin(), FModifiedBlobs.end(), false);
  TDataSet::Cancel();
  DropEditImage();
}

bool TVDBDataSet::GetCanModify() { return FCanModify; }

bool TVDBDataSet::GetIsIndexField(TField* Field) {
  // FIndexFields holds engine field numbers, not positions in the field list. Fields without an
  // engine column can never match.
  return Field->FieldNo() > 0 &&
         std::find(FIndexFields.begin(), FIndexFields.end(), Field->FieldNo()) != FIndexFields.end();
}

bool TVDBDataSet::IsSequenced() { return FHandle && (!FHandle->Restricted() || FHandle->InRecordNumberOrder()); }

void TVDBDataSet::BookmarkSizeChanged() {
  int Size = FHandle->BookmarkSize();
  // The bookmark is the last part of each record buffer, so a new size changes the allocation but
  // not the offsets before it. Nothing is reallocated when the size stays the same.
  if (Size == FBookmarkSize) return;
  FBookmarkSize = Size;
  TDataSet::FBookmarkSize = Size;
  ReallocateBuffers();
}

void TVDBDataSet::ReReadAfterMove() {
  CursorPosChanged();
  Resync();
}

// --- bookmarks ---

bool TVDBDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (!FHandle || Bookmark.size() < static_cast<size_t>(FBookmarkSize)) return false;
  // The test really moves the cursor to the bookmark. CursorPosChanged marks the position as no
  // longer matching the active record, so the framework sets it again before relying on it.
  bool Ok = FHandle->GotoBookmark(Bookmark.data(), false) == TFetchResult::Ok;
  CursorPosChanged();
  return Ok;
}

int TVDBDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  // Empty bookmarks are settled here and never reach the engine, which would read through the
  // pointer. Two empty ones are equal, and an empty one sorts after a filled one.
  if (A.empty() && B.empty()) return 0;
  if (A.empty()) return 1;
  if (B.empty()) return -1;
  if (!FHandle) return TDataSet::CompareBookmarks(A, B);
  return FHandle->CompareBookmarks(A.data(), B.data());
}

// --- block read ---

// The most record bytes one read-ahead run takes.
constexpr int64_t kMaxReadAheadBytes = 65536;

void TVDBDataSet::SetBlockReadSize(int Value) {
  // Runs of records are read ahead by the engine cursor; the framework shows
  // one record at a time, so the block size only widens the read-ahead.
  TDataSet::SetBlockReadSize(Value);
  int Records = Value;
  // Keeps one run within the byte limit. For 1000-byte records a block size of 100 would take
  // 100000 bytes, so it becomes 65. A record larger than the limit would give 0 and is raised to
  // 1. The product is computed in 64 bits so that it cannot overflow.
  if (Value > 0 && FRecordSize > 0 && static_cast<int64_t>(Value) * FRecordSize > kMaxReadAheadBytes)
    Records = std::max(1, int(kMaxReadAheadBytes / FRecordSize));
  FReadAhead = Records > 0 ? Records : 1;
  if (FHandle) FHandle->SetReadAhead(FReadAhead);
}

// --- field data ---

bool TVDBDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer B = GetActiveRecBuf();
  if (!B || !FHandle) return false;
  // Stored columns are decoded by the engine through their descriptor. The others live behind the
  // record, one byte telling whether a value is present and then the data. A null Buffer asks only
  // whether there is a value.
  if (Field->FieldNo() > 0 && !Field->Calculated()) {
    bool IsNull = true;
    ReadFieldValue(FHandle->FieldDescriptor(Field->FieldNo()), B, IsNull, Buffer);
    return !IsNull;
  }
  uint8_t* P = B + FRecordSize + Field->Offset();
  if (Buffer) std::memcpy(Buffer, P + 1, Field->DataSize());
  return P[0] != 0;
}

void TVDBDataSet::SetFieldData(TField* Field, const void* Buffer) {
  TDataSetState S = State();
  // The order of the checks matters: state first, then index membership, then read-only, then the
  // field's own validation, so nothing is written when a check fails. Key edits and filters may
  // set read-only fields, since they do not change a stored record.
  if (!(S == dsEdit || S == dsInsert || S == dsSetKey || S == dsCalcFields || S == dsFilter || S == dsNewValue))
    throw EDatabaseError(cmsg::kSNotEditing);
  if (S == dsSetKey && !GetIsIndexField(Field)) DatabaseErrorFmt(cmsg::kSNotIndexField, Field->DisplayLabel());
  if (Field->ReadOnly() && S != dsSetKey && S != dsFilter)
    DatabaseErrorFmt(cmsg::kSFieldReadOnly, Field->DisplayLabel());
  Field->Validate(Buffer);
  TRecordBuffer B = GetActiveRecBuf();
  if (Field->FieldNo() > 0 && !Field->Calculated()) {
    WriteFieldValue(FHandle->FieldDescriptor(Field->FieldNo()), B, false, false, Buffer, LocaleOf(*FHandle));
  } else {
    uint8_t* P = B + FRecordSize + Field->Offset();
    // The leading byte marks a value as present. The data is zeroed first, so setting null leaves
    // no trace of the old value.
    P[0] = Buffer ? 1 : 0;
    std::memset(P + 1, 0, Field->DataSize());
    if (Buffer) std::memcpy(P + 1, Buffer, Field->DataSize());
  }
  // No change notice is sent from calculated, filter and new-value states, where the assignment is
  // not a user's edit of the record.
  if (S != dsCalcFields && S != dsFilter && S != dsNewValue) FieldChanged(Field);
}

void TVDBDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  // Old values are the image taken when the edit began and cannot be assigned; other states are
  // left to the base class.
  if (State == dsOldValue) DatabaseErrorFmt(cmsg::kSFieldReadOnly, Field->DisplayLabel());
  TDataSet::SetStateFieldValue(State, Field, Value);
}

bool TVDBDataSet::Translate(const std::string& Src, std::string& Dest, bool) {
  Dest = Src;
  return true;
}

bool TVDBDataSet::FieldModified(int FieldNo) const {
  // The bounds test also covers a closed dataset, whose flag list is empty, and fields without an
  // engine column.
  return FieldNo > 0 && FieldNo < static_cast<int>(FModifiedBlobs.size()) && FModifiedBlobs[FieldNo];
}

// --- blobs ---

std::unique_ptr<TStream> TVDBDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return std::make_unique<TVDBBlobStream>(this, Field, Mode);
}

int TVDBDataSet::GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
  TField* F = FieldByNumber(FieldNo);
  if (!F) {
    Buffer.clear();
    return 0;
  }
  TVDBBlobStream S(this, F, bmRead);
  // Seeking to the end yields the size, and the second seek returns to the start for reading.
  int64_t Size = S.Seek(0, soEnd);
  S.Seek(0, soBeginning);
  // When the buffer has to grow it gets a quarter more than needed: 1000 bytes reserve 1250. A
  // caller reusing one buffer over many records then reallocates less often.
  if (static_cast<int64_t>(Buffer.capacity()) < Size) Buffer.reserve(static_cast<size_t>(Size + Size / 4));
  Buffer.resize(static_cast<size_t>(Size));
  int64_t N = Size > 0 ? S.Read(Buffer.data(), Size) : 0;
  // A short read trims the buffer, so its size and the returned count agree.
  Buffer.resize(static_cast<size_t>(N));
  return static_cast<int>(N);
}

void TVDBDataSet::CloseBlob(TField* Field) {
  if (FHandle && ActiveBuffer() && Field->FieldNo() > 0) FHandle->CloseBlob(Field->FieldNo(), ActiveBuffer());
}

// --- keys and ranges ---

std::vector<uint8_t>& TVDBDataSet::KeyBuffer(int Index) {
  // Most datasets never search by key: the buffers wait for the first use.
  if (FKeyBuffers.empty()) FKeyBuffers.assign(kbCount, std::vector<uint8_t>(size_t(FRecordSize), 0));
  // The buffers are created together and the outer list does not grow afterwards, so references to
  // two of them can be used in one statement. They stay valid until the dataset closes or is
  // reopened.
  return FKeyBuffers[size_t(Index)];
}

void TVDBDataSet::BeginKeyEdit(int Index, bool Clear) {
  // Any edit under way has to end before the state changes. The buffer is saved before it is
  // cleared, so Cancel can restore the values from before SetKey as well as from before EditKey.
  CheckBrowseMode();
  FKeyIndex = Index;
  KeyBuffer(kbSaved) = KeyBuffer(Index);
  if (Clear) std::fill(KeyBuffer(Index).begin(), KeyBuffer(Index).end(), 0);
  SetState(dsSetKey);
}

void TVDBDataSet::SetKey() { BeginKeyEdit(kbFind, true); }

void TVDBDataSet::EditKey() { BeginKeyEdit(kbFind, false); }

void TVDBDataSet::SetRangeStart() { BeginKeyEdit(kbRangeStart, true); }

void TVDBDataSet::SetRangeEnd() { BeginKeyEdit(kbRangeEnd, true); }

int TVDBDataSet::BuildSearchKey(int Index, bool High, std::vector<uint8_t>& Key) {
  // Returns how many leading key bytes carry values the caller supplied. In record-number order
  // there is no index key, so the result is 0 and Key is left as it was.
  if (FHandle->InRecordNumberOrder()) return 0;
  const TIndexKeyDef& Def = FHandle->KeyDef();
  const std::vector<uint8_t>& Rec = KeyBuffer(Index);
  Key.assign(kKeyBufferSize, 0);
  Def.BuildKey(Rec.data(), Key.data(), Rec.data());
  int Kept = 0;
  for (int I = 0; I < Def.IndexFieldCount; ++I) {
    const TKeyField& F = Def.Fields[I];
    // The key ends at the first null field, and values in later fields are ignored. With an index
    // on City and Name, setting only Name therefore gives 0.
    if (!F.IsAutoInc() && Rec[F.RecordOffset] == kFieldIsNull) break;
    if (F.IsAutoInc() && Index == kbFind &&
        std::all_of(Rec.begin() + 5, Rec.begin() + 9, [](uint8_t B) { return B == 0; }))
      break;
    // Each field takes its key size plus one byte. A first field of 4 bytes followed by a null
    // field gives 5.
    Kept += FieldKeySize(F) + 1;
  }
  // The bytes after the supplied part become the lowest or highest possible ones. As a lower or
  // upper bound, a partial key thus takes in the keys that begin with the supplied fields.
  if (High)
    Def.PadKeyHigh(Key.data(), Kept);
  else
    Def.PadKeyLow(Key.data(), Kept);
  return Kept;
}

bool TVDBDataSet::SeekKey(bool Exact) {
  // The state is set directly instead of calling Cancel, which would throw away the key values
  // just entered.
  if (State() == dsSetKey) SetState(dsBrowse);
  CheckBrowseMode();
  std::vector<uint8_t> Key;
  int Kept = BuildSearchKey(kbFind, false, Key);
  // With no key value there is nothing to match exactly, so the method returns before the cursor
  // moves and before any scroll event.
  if (Kept == 0 && Exact) return false;
  if (BeforeScroll) BeforeScroll(this);
  // The key is handed to the cursor as if it were a bookmark, and the cursor settles on a nearby
  // record when none matches. Being at both ends afterwards means there is no record to stand on.
  FHandle->GotoBookmark(Key.data(), true);
  bool Found = !(FHandle->AtBOF() && FHandle->AtEOF());
  if (Found && Exact) {
    const TIndexKeyDef& Def = FHandle->KeyDef();
    std::vector<uint8_t> Here(kKeyBufferSize, 0);
    Def.BuildKey(FHandle->RecordBuffer().data(), Here.data(), FHandle->RecordBuffer().data());
    // Only the supplied bytes are compared, so a key for the first field matches a record whatever
    // its later fields hold. A miss still leaves the dataset on the nearby record.
    Found = Def.CompareKeys(Here.data(), Key.data(), Kept) == 0;
  }
  CursorPosChanged();
  Resync();
  if (AfterScroll) AfterScroll(this);
  return Found;
}

bool TVDBDataSet::GotoKey() { return SeekKey(true); }

// The return value says whether the index could answer the question, and Found carries the answer.
// On false the caller must search another way, and Found is not set.
bool TVDBDataSet::LocateByIndex(const std::vector<TField*>& Fields, const VariantArray& Values, TLocateOptions Options,
                                bool& Found) {
  if (!FHandle || FHandle->InRecordNumberOrder() || (Options & loPartialKey)) return false;
  if (Fields.size() > FIndexFields.size()) return false;
  const TIndexKeyDef& Def = FHandle->KeyDef();
  bool HasString = false;
  for (size_t I = 0; I < Fields.size(); ++I) {
    // The fields must be the leading index fields in the same order. With an index on City and
    // Name, City alone or City with Name qualifies, but Name alone does not. A null value would
    // end the search key early, so it is refused.
    if (Fields[I]->FieldNo() != FIndexFields[I] || Values[I].IsNull()) return false;
    HasString = HasString || IsStringType(Fields[I]->DataType());
  }
  // An index whose case rule differs from the request would find too much or too little for
  // strings. Without string fields the rule has no effect.
  if (HasString && Def.CaseInsensitive != ((Options & loCaseInsensitive) != 0)) return false;
  // The find key belongs to the user of SetKey and EditKey, so it is borrowed here and put back on
  // each path out. The bookmark is needed because a failed SeekKey leaves the dataset on a nearby
  // record.
  std::vector<uint8_t> SavedKey = KeyBuffer(kbFind);
  TBookmark Here = GetBookmark();
  SetKey();
  try {
    for (size_t I = 0; I < Fields.size(); ++I) Fields[I]->SetAsVariant(Values[I]);
  } catch (...) {
    Cancel();
    KeyBuffer(kbFind) = SavedKey;
    throw;
  }
  Found = SeekKey(true);
  KeyBuffer(kbFind) = SavedKey;
  if (!Found && !Here.empty()) GotoBookmark(Here);
  return true;
}

void TVDBDataSet::GotoNearest() { SeekKey(false); }

void TVDBDataSet::SetKeyValues(const VariantArray& Values) {
  // Surplus values are ignored: three values on a two-field index use the first two. With fewer
  // values the remaining key fields keep what the buffer holds. The dataset must be in dsSetKey,
  // so that the assignments land in the key buffer.
  size_t N = std::min(Values.size(), FIndexFields.size());
  for (size_t I = 0; I < N; ++I) {
    TField* F = FieldByNumber(FIndexFields[I]);
    if (!F) DatabaseErrorFmt(cmsg::kSFieldNotFound, std::to_string(FIndexFields[I]));
    F->SetAsVariant(Values[I]);
  }
}

bool TVDBDataSet::FindKey(const VariantArray& KeyValues) {
  SetKey();
  try {
    SetKeyValues(KeyValues);
  } catch (...) {
    // A value that cannot be assigned ends the key edit and restores the previous key, so the
    // dataset is not left in dsSetKey.
    Cancel();
    throw;
  }
  return GotoKey();
}

void TVDBDataSet::FindNearest(const VariantArray& KeyValues) {
  SetKey();
  try {
    SetKeyValues(KeyValues);
  } catch (...) {
    Cancel();
    throw;
  }
  GotoNearest();
}

void TVDBDataSet::ApplyRange() {
  if (State() == dsSetKey) SetState(dsBrowse);
  CheckBrowseMode();
  if (FHandle->InRecordNumberOrder()) return;  // ranges need an index
  std::vector<uint8_t> Start, End;
  // The start is padded low and the end high, so both bounds are inclusive. A start and an end
  // that give only City = Rome cover the records for Rome whatever the second index field holds.
  BuildSearchKey(kbRangeStart, false, Start);
  BuildSearchKey(kbRangeEnd, true, End);
  FHandle->SetRange(Start.data(), End.data());
  First();
}

void TVDBDataSet::SetRange(const VariantArray& StartValues, const VariantArray& EndValues) {
  SetRangeStart();
  try {
    SetKeyValues(StartValues);
    // The start values are complete before the end buffer is opened. If an end value then fails,
    // Cancel restores the end buffer only, and the new start values remain.
    SetRangeEnd();
    SetKeyValues(EndValues);
  } catch (...) {
    Cancel();
    throw;
  }
  ApplyRange();
}

void TVDBDataSet::CancelRange() {
  CheckBrowseMode();
  // Without an active range the dataset keeps its position; otherwise it moves to the first record
  // of the wider view.
  if (!FHandle->Range().Active()) return;
  FHandle->CancelRange();
  First();
}

// --- filters ---

TFilter* TVDBDataSet::MakeExpressionFilter(const std::string& Text, TFilterOptions Options) {
  // An empty text means no filter, shown by a null pointer that the other filter methods test for.
  // A filter returned by AddFilter belongs to the cursor and is given up through RemoveFilter.
  if (Text.empty()) return nullptr;
  return FHandle->AddFilter(Text, {.NoPartialCompare = (Options & foNoPartialCompare) != 0,
                                   .CaseInsensitive = (Options & foCaseInsensitive) != 0});
}

TFilter* TVDBDataSet::MakeCallbackFilter() {
  // The handler is looked up on each call, so exchanging one handler for another needs no new
  // filter. The lambda keeps this, so the filter must not outlive the dataset's open cursor.
  return FHandle->AddCallbackFilter(this, [this](void*, TDataCursor&, const uint8_t* Record, int32_t) {
    if (!OnFilterRecord()) return true;
    // The tested image in a buffer of the dataset's layout.
    std::vector<uint8_t> Copy(FRecordSize + CalcFieldsSize() + 8 + FBookmarkSize, 0);
    std::memcpy(Copy.data(), Record, FRecordSize);
    // The test can run in the middle of other work, so the filter buffer and the state are saved
    // and both put back. Copy lives only for this call, and the filter buffer must not keep
    // pointing at it.
    TRecordBuffer SavedBuffer = FilterBuffer();
    SetFilterBuffer(Copy.data());
    TDataSetState Saved = SetTempState(dsFilter);
    bool Accept = true;
    try {
      OnFilterRecord()(this, Accept);
    } catch (...) {
      InternalHandleException();
      // A failing handler is reported and its record accepted, so the exception does not travel
      // through the engine's fetch and no record vanishes silently.
      Accept = true;
    }
    RestoreState(Saved);
    SetFilterBuffer(SavedBuffer);
    return Accept;
  });
}

void TVDBDataSet::ActivateFilters() {
  if (FExprFilter) FHandle->ActivateFilter(FExprFilter);
  if (FCallbackFilter) FHandle->ActivateFilter(FCallbackFilter);
  FFiltersActive = true;
}

void TVDBDataSet::DeactivateFilters() {
  if (FExprFilter) FHandle->DeactivateFilter(FExprFilter);
  if (FCallbackFilter) FHandle->DeactivateFilter(FCallbackFilter);
  FFiltersActive = false;
}

void TVDBDataSet::LeaveEditMode() {
  // A filter change may move the cursor, so a pending edit or key edit is brought to an end first.
  if (IsEditState(State()) || State() == dsSetKey) CheckBrowseMode();
}

void TVDBDataSet::SetFilterText(const std::string& Value) {
  if (!Active()) {
    TDataSet::SetFilterText(Value);
    return;
  }
  LeaveEditMode();
  if (Value != Filter()) {
    // The new filter is created before the old one is removed. If the text is rejected with an
    // exception, the old filter and the Filter property are still in place and agree with each
    // other.
    TFilter* New = MakeExpressionFilter(Value, FilterOptions());
    if (FExprFilter) FHandle->RemoveFilter(FExprFilter);
    FExprFilter = New;
    if (Filtered() && FExprFilter) FHandle->ActivateFilter(FExprFilter);
  }
  TDataSet::SetFilterText(Value);
  if (Filtered()) First();
}

void TVDBDataSet::SetFilterOptions(TFilterOptions Value) {
  if (!Active()) {
    TDataSet::SetFilterOptions(Value);
    return;
  }
  LeaveEditMode();
  if (Value != FilterOptions()) {
    // The options are fixed when a filter is created, so a change means building it again from the
    // same text.
    TFilter* New = MakeExpressionFilter(Filter(), Value);
    if (FExprFilter) FHandle->RemoveFilter(FExprFilter);
    FExprFilter = New;
    if (Filtered() && FExprFilter) FHandle->ActivateFilter(FExprFilter);
  }
  TDataSet::SetFilterOptions(Value);
  if (Filtered()) First();
}

void TVDBDataSet::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  LeaveEditMode();
  if (Value != Filtered()) {
    if (Value)
      ActivateFilters();
    else
      DeactivateFilters();
  }
  // The engine filters are switched before the property changes, so Filtered does not claim a
  // filter whose activation threw.
  TDataSet::SetFiltered(Value);
  First();
}

void TVDBDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  bool Had = static_cast<bool>(OnFilterRecord());
  TDataSet::SetOnFilterRecord(std::move(Value));
  if (!Active()) return;
  LeaveEditMode();
  bool Has = static_cast<bool>(OnFilterRecord());
  // Only going from no handler to a handler, or back, needs a change in the cursor; a replaced
  // handler is picked up by the existing filter.
  if (Had != Has) {
    if (FCallbackFilter) FHandle->RemoveFilter(FCallbackFilter);
    FCallbackFilter = Has ? MakeCallbackFilter() : nullptr;
    if (Filtered() && FCallbackFilter) FHandle->ActivateFilter(FCallbackFilter);
  }
  if (Filtered()) First();
}

bool TVDBDataSet::FindRecord(TFindRecordArgs Args) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(this);
  // The search honours the filters even when Filtered is off, by switching them on for its
  // duration. When Filtered is on they are active already and must stay so afterwards.
  bool Activated = !Filtered() && (FExprFilter || FCallbackFilter);
  bool Found = false;
  std::vector<uint8_t> Tmp(FRecordSize, 0);
  if (Activated) ActivateFilters();
  try {
    if (Args.Restart) {
      if (Args.GoForward)
        FHandle->First();
      else
        FHandle->Last();
    } else {
      // Without a restart the search goes on from the active record, so the cursor is first
      // brought back to it.
      UpdateCursorPos();
    }
    Found =
        (Args.GoForward ? FHandle->GetNextRecord(Tmp.data()) : FHandle->GetPriorRecord(Tmp.data())) == TFetchResult::Ok;
  } catch (...) {
    if (Activated) DeactivateFilters();
    CursorPosChanged();
    throw;
  }
  // The filters go off before Resync, so that the buffers are reloaded from the dataset's normal
  // view around the record found. On a miss the buffers stay as they are.
  if (Activated) DeactivateFilters();
  CursorPosChanged();
  if (Found) {
    Resync();
    if (AfterScroll) AfterScroll(this);
  }
  return Found;
}

// --- locate and lookup ---

std::string TVDBDataSet::LocateFilterText(const std::vector<TField*>& Fields, const VariantArray& Values,
                                          TLocateOptions Options) const {
  std::string Text;
  for (size_t I = 0; I < Fields.size(); ++I) {
    std::string C = ConstantText(Fields[I], Values[I]);
    // One value without a text form makes the whole expression unusable; leaving out only that
    // part would match too many records.
    if (C.empty()) return std::string();
    // Only the last field is matched by its beginning: 'Smi' becomes 'Smi*'. The length test
    // leaves out an empty string, whose text is just the two quotes, since a lone star would match
    // any value.
    if ((Options & loPartialKey) && I + 1 == Fields.size() && IsStringType(Fields[I]->DataType()) &&
        !Values[I].IsNull() && C.size() > 2)
      C = C.substr(0, C.size() - 1) + "*'";
    if (!Text.empty()) Text += " AND ";
    std::string Name = Fields[I]->FieldName(), Bracketed;
    for (char Ch : Name) {
      Bracketed += Ch;
      // A closing bracket in a name is doubled so that it does not end the bracketed name early:
      // a]b gives [a]]b].
      if (Ch == ']') Bracketed += ']';
    }
    Text += "[" + Bracketed + "] = " + C;
  }
  return Text;
}

bool TVDBDataSet::Locate(const std::string& KeyFields, const VariantArray& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  std::vector<TField*> Fields;
  for (const std::string& N : SplitFieldNames(KeyFields)) Fields.push_back(FieldByName(N));
  if (Fields.empty() || Fields.size() != KeyValues.size()) DatabaseErrorFmt(cmsg::kSFieldNotFound, KeyFields);
  bool Calculated = std::any_of(Fields.begin(), Fields.end(), [](TField* F) { return F->Calculated() || F->IsBlob(); });
  bool ByIndex = false;
  // Three ways are tried, fastest first: the current index, a temporary engine filter, and the
  // framework's own search. Calculated and blob fields go straight to the last.
  if (!Calculated && LocateByIndex(Fields, KeyValues, Options, ByIndex)) return ByIndex;
  std::string Text = Calculated ? std::string() : LocateFilterText(Fields, KeyValues, Options);
  if (Text.empty()) return TDataSet::Locate(KeyFields, KeyValues, Options);
  TFilter* Temp = FHandle->AddFilter(
      Text, {.NoPartialCompare = (Options & loPartialKey) == 0, .CaseInsensitive = (Options & loCaseInsensitive) != 0});
  bool Found = false;
  std::vector<uint8_t> Tmp(FRecordSize, 0);
  try {
    FHandle->ActivateFilter(Temp);
    FHandle->First();
    Found = FHandle->GetNextRecord(Tmp.data()) == TFetchResult::Ok;
    // The bookmark is taken while the filter is on and used once it is gone, so the cursor ends on
    // the found record in the normal view. Temp is cleared after removal so that the handler below
    // does not remove it twice.
    TBookmark Mark(FBookmarkSize);
    if (Found) FHandle->GetBookmark(Mark.data());
    FHandle->RemoveFilter(Temp);
    Temp = nullptr;
    if (Found) FHandle->GotoBookmark(Mark.data(), true);
  } catch (...) {
    if (Temp) FHandle->RemoveFilter(Temp);
    CursorPosChanged();
    Resync();
    throw;
  }
  CursorPosChanged();
  if (Found) {
    if (BeforeScroll) BeforeScroll(this);
    Resync();
    if (AfterScroll) AfterScroll(this);
  } else {
    // On a miss the cursor is put back on the active record, and no scroll event fires.
    UpdateCursorPos();
  }
  return Found;
}

VariantArray TVDBDataSet::Lookup(const std::string& KeyFields, const VariantArray& KeyValues,
                                 const std::string& ResultFields) {
  std::vector<std::string> Names = SplitFieldNames(ResultFields);
  VariantArray Result(Names.size());
  CheckBrowseMode();
  TBookmark Saved = GetBookmark();
  // Works by really moving to the record and back, so a hit fires scroll events. On a miss the
  // results keep their default values, one for each name requested.
  if (Locate(KeyFields, KeyValues, 0)) {
    for (size_t I = 0; I < Names.size(); ++I) Result[I] = FieldByName(Names[I])->AsVariant();
    if (!Saved.empty()) GotoBookmark(Saved);
  }
  return Result;
}

// --- TVDBBlobStream ---

TVDBBlobStream::TVDBBlobStream(TVDBDataSet* DataSet, TField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(DataSet), FFieldNo(Field->FieldNo()) {
  FBuffer = DataSet->GetActiveRecBuf();
  TDataCursor* C = DataSet->Handle();
  if (!C || !FBuffer || FFieldNo <= 0) return;  // nothing to read: an empty value
  bool Writing = Mode != bmRead;
  // A blob already written in this edit is still open in the engine, because the destructor leaves
  // it so. Opening it again is skipped, and the stream continues on the changed value.
  if (DataSet->FieldModified(FFieldNo)) {
    FOpened = true;
    if (Mode == bmWrite) Truncate();
    return;
  }
  if (Writing) {
    if (Field->ReadOnly()) DatabaseErrorFmt(cmsg::kSFieldReadOnly, Field->DisplayLabel());
    if (!IsEditState(DataSet->State())) throw EDatabaseError(cmsg::kSNotEditing);
  }
  uint32_t Size = 0;
  int Code = C->OpenBlob(FFieldNo, FBuffer, Writing ? kBlobOpenWrite : kBlobOpenRead, Size);
  // The record changed after it was read into the buffer. A reader refreshes and tries once more,
  // taking the active buffer again because the refresh may have replaced it. A writer gets the
  // error, since refreshing would disturb its edit.
  if (Code == kErrRecordChanged && !Writing) {
    DataSet->Refresh();
    FBuffer = DataSet->GetActiveRecBuf();
    Code = FBuffer ? C->OpenBlob(FFieldNo, FBuffer, kBlobOpenRead, Size) : kErrNoCurrentRecord;
  }
  if (Code != 0) RaiseBlobFromResult(Code, C->TableName(), C->DatabaseName(), Field->FieldName());
  FOpened = true;
  if (Mode == bmWrite) Truncate();
}

TVDBBlobStream::~TVDBBlobStream() {
  TDataCursor* C = FDataSet->Handle();
  // The field is marked before the test below, so a blob just written is not closed here. It stays
  // open for the rest of the edit, and the flag tells later streams so.
  if (FWritten && FFieldNo > 0 && FFieldNo < static_cast<int>(FDataSet->FModifiedBlobs.size()))
    FDataSet->FModifiedBlobs[FFieldNo] = true;
  TDataSetState S = FDataSet->State();
  // Blobs opened from a filter or old-value buffer are closed even when the field is marked,
  // because that mark concerns the blob in the record being edited.
  if (C && FOpened && (!FDataSet->FieldModified(FFieldNo) || S == dsFilter || S == dsOldValue))
    C->CloseBlob(FFieldNo, FBuffer);
  if (FWritten) {
    try {
      FDataSet->FieldChanged(FField);
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
  }
}

void TVDBBlobStream::Truncate() {
  TDataCursor* C = FDataSet->Handle();
  // Cuts at the stream's position. In the constructor that is 0, so bmWrite starts with an empty
  // blob.
  int Code = C->TruncateBlob(FFieldNo, FBuffer, static_cast<uint32_t>(FPosition));
  if (Code != 0) RaiseBlobFromResult(Code, C->TableName(), C->DatabaseName(), FField->FieldName());
  FWritten = true;
}

int64_t TVDBBlobStream::Read(void* Buffer, int64_t Count) {
  if (!FOpened || Count <= 0) return 0;
  TDataCursor* C = FDataSet->Handle();
  uint32_t Copied = 0;
  int Code = C->ReadBlob(FFieldNo, FBuffer, static_cast<uint32_t>(FPosition), static_cast<uint32_t>(Count),
                         static_cast<uint8_t*>(Buffer), Copied);
  // Reaching the end is not an error: asking for 100 bytes with 10 left returns 10 and moves the
  // position by 10. A position beyond the end gives 0.
  if (Code == 0 || Code == kErrEndOfBlob) {
    FPosition += Copied;
    return Copied;
  }
  if (Code == kErrInvalidBlobOffset) return 0;
  RaiseBlobFromResult(Code, C->TableName(), C->DatabaseName(), FField->FieldName());
  return 0;
}

int64_t TVDBBlobStream::Write(const void* Buffer, int64_t Count) {
  // A stream that opened nothing reads as empty but must not swallow data, so writing to it
  // raises. The position moves only after the engine has accepted the bytes.
  if (!FOpened) throw EDatabaseError(cmsg::kSNotEditing);
  if (Count <= 0) return 0;
  TDataCursor* C = FDataSet->Handle();
  int Code = C->WriteBlob(FFieldNo, FBuffer, static_cast<uint32_t>(FPosition), static_cast<uint32_t>(Count),
                          static_cast<const uint8_t*>(Buffer));
  if (Code != 0) RaiseBlobFromResult(Code, C->TableName(), C->DatabaseName(), FField->FieldName());
  FPosition += Count;
  FWritten = true;
  return Count;
}

int64_t TVDBBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: {
      uint32_t Size = 0;
      if (FOpened) {
        TDataCursor* C = FDataSet->Handle();
        int Code = C->GetBlobSize(FFieldNo, FBuffer, Size);
        if (Code != 0) RaiseBlobFromResult(Code, C->TableName(), C->DatabaseName(), FField->FieldName());
      }
      // The offset counts from the end, so -10 on a 100-byte blob gives 90. An unopened stream has
      // size 0.
      FPosition = static_cast<int64_t>(Size) + Offset;
      break;
    }
  }
  // A target before the start is moved to 0; there is no upper limit, so the position may lie past
  // the end.
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

// --- TVDBDBDataSet ---

TVDBDBDataSet::TVDBDBDataSet(TComponent* AOwner) : TVDBDataSet(AOwner) { AnnounceInsert(); }

// Closing here, while this class's overrides are still in force, releases the cursor and then the
// database. FDatabase is still set afterwards if another reason holds it; the dataset must then
// leave the database's list, which would otherwise keep a dangling pointer.
TVDBDBDataSet::~TVDBDBDataSet() {
  Destroying();
  try {
    Close();
  } catch (...) {
  }
  if (FDatabase) {
    auto& L = FDatabase->FDataSets;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
    try {
      if (FDatabase->Session()) FDatabase->Session()->CloseDatabase(FDatabase);
    } catch (...) {
    }
    FDatabase = nullptr;
  }
}

void TVDBDBDataSet::SetDatabaseName(const std::string& Value) {
  std::string Name = Value;
  // Slashes are unified before the comparison, so data/main and data\main count as the same name
  // and setting one over the other changes nothing.
  std::replace(Name.begin(), Name.end(), '/', '\\');
  if (Name == FDatabaseName) return;
  // The name cannot change while a database is held, even by an inactive dataset, since FDatabase
  // would no longer match it.
  if (Active() || FDatabase) throw EDatabaseError(cmsg::kSDatabaseOpen);
  FDatabaseName = Name;
}

void TVDBDBDataSet::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckInactive();
  FSessionName = Value;
}

TVDBSession* TVDBDBDataSet::GetSession() const { return Sessions().GetSession(FSessionName); }

void TVDBDBDataSet::OpenDatabase(TDatabaseReason Reason) {
  // FReasons holds one bit for each reason the database is needed; reason 2 is the value 4. Only
  // the first reason opens it and enters the dataset in its list. If opening throws, no bit is set
  // and a later call tries again.
  if (FReasons == 0) {
    TVDBSession* S = GetSession();
    TVDBDatabase* D = S->OpenDatabase(FDatabaseName, Owner());
    FDatabase = D;
    D->FDataSets.push_back(this);
  }
  FReasons |= 1u << Reason;
}

void TVDBDBDataSet::CloseDatabase(TDatabaseReason Reason) {
  // Closing for a reason that was never opened does nothing, so unpaired calls do no harm. The
  // database is released when the last bit is cleared.
  if (!(FReasons & (1u << Reason))) return;
  FReasons &= ~(1u << Reason);
  if (FReasons != 0 || !FDatabase) return;
  TVDBDatabase* D = FDatabase;
  // The dataset forgets the database and leaves its list before the session closes it, so the
  // close no longer finds this dataset attached.
  FDatabase = nullptr;
  auto& L = D->FDataSets;
  L.erase(std::remove(L.begin(), L.end(), this), L.end());
  D->Session()->CloseDatabase(D);
}

// For use when the database itself is going away: the dataset drops its remaining reasons at once
// and does not ask the session to close the database again.
void TVDBDBDataSet::CloseFromDatabase() {
  Close();
  if (FDatabase) {
    auto& L = FDatabase->FDataSets;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
    FDatabase = nullptr;
    FReasons = 0;
  }
}

void TVDBDBDataSet::OpenCursor(bool InfoQuery) {
  // The database must be open before the cursor is created. If that fails, only this reason is
  // released, so a database held for another reason stays open.
  OpenDatabase(drOpenCursor);
  try {
    TVDBDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    CloseDatabase(drOpenCursor);
    throw;
  }
}

void TVDBDBDataSet::CloseCursor() {
  try {
    TVDBDataSet::CloseCursor();
  } catch (...) {
    CloseDatabase(drOpenCursor);
    throw;
  }
  // The reverse order of opening: the cursor is gone before the database is released, and the
  // handler above keeps that order when closing fails.
  CloseDatabase(drOpenCursor);
}

}  // namespace vdb
