// The dataset framework: states, buffers, navigation, editing and events.
#include "framework/data_set.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <utility>

#include "framework/framework_messages.h"
#include "framework/str_utils.h"

namespace vdb {

// --- application exception handler ---

namespace {
std::mutex HandlerLock;  // guards Handler
TExceptionHandler Handler;
}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler NewHandler) {
  std::lock_guard<std::mutex> G(HandlerLock);
  Handler = std::move(NewHandler);
}

// The handler is copied under the lock and called outside it, so it may itself install another
// handler without deadlocking. With no handler set, EAbort stays silent, other standard exceptions
// print their text to the error stream, and unknown types are swallowed.
void HandleApplicationException(std::exception_ptr E) {
  TExceptionHandler H;
  {
    std::lock_guard<std::mutex> G(HandlerLock);
    H = Handler;
  }
  if (H) {
    H(E);
    return;
  }
  try {
    std::rethrow_exception(E);
  } catch (const EAbort&) {
  } catch (const std::exception& X) {
    std::cerr << X.what() << std::endl;
  } catch (...) {
  }
}

// --- TDataLink ---

TDataLink::~TDataLink() { SetDataSet(nullptr); }

// Leaves the old dataset's list before joining the new one, so a link is listed by one dataset at
// a time. ActiveChanged runs last, when FDataSet already has its new value, which may be null.
void TDataLink::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  if (FDataSet) {
    auto& L = FDataSet->FDataLinks;
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
  FDataSet = Value;
  if (FDataSet) FDataSet->FDataLinks.push_back(this);
  ActiveChanged();
}

// --- TDataSet ---

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), FFieldDefs(this) {}

// The links are detached directly, without an ActiveChanged call. A link destroyed later then
// finds its dataset already null and does not reach into this object's list.
TDataSet::~TDataSet() {
  std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* L : Links) L->FDataSet = nullptr;
  FDataLinks.clear();
}

// The base call must come first: it clears the loading flag, and while that is set SetActive would
// only store the value again.
void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    FStreamedActive = false;
    SetActive(true);
  }
}

// While loading, the wish is only stored for Loaded to apply. Opening runs BeforeOpen, the cursor,
// the browse state, AfterOpen and then the links; AfterScroll follows only when there is a record.
void TDataSet::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    Fire(BeforeOpen);
    try {
      OpenCursor(false);
    } catch (...) {
      SetState(dsInactive);
      // Cleans up a half-opened cursor. An error raised by the cleanup is dropped so that the
      // caller gets the one that made the opening fail.
      try {
        CloseCursor();
      } catch (...) {
      }
      throw;
    }
    SetState(dsBrowse);
    Fire(AfterOpen);
    NotifyActiveChanged();
    if (!IsEmpty()) Fire(AfterScroll);
  } else {
    DoBeforeClose();
    // The state is inactive before the cursor closes, so code called from CloseCursor already sees
    // a closed dataset.
    SetState(dsInactive);
    CloseCursor();
    Fire(AfterClose);
    NotifyActiveChanged();
  }
}

void TDataSet::DoBeforeClose() { Fire(BeforeClose); }

void TDataSet::OpenCursor(bool InfoQuery) {
  // An info query only fills the field definitions; it allocates no buffers and leaves the state
  // alone.
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  SetState(dsOpening);
  // Noted before InternalOpen runs, while the list still shows whether the fields were set up
  // beforehand.
  FDefaultFields = FFields.empty();
  InternalOpen();
  AllocateBuffers();
  ClearBuffers();
  InternalFirst();
  GetNextRecords();
  FBOF = true;
  FEOF = FRecordCount == 0;
}

void TDataSet::CloseCursor() {
  FBlockReadSize = 0;
  FreeBuffers();
  InternalClose();
  FCalcFieldsSize = 0;
  FBOF = FEOF = true;
}

// One buffer holds the record shown, the other receives the next fetch. They swap only after a
// successful fetch, so a failed one leaves the shown record intact.
void TDataSet::AllocateBuffers() {
  FreeBuffers();
  FActiveBuffer = AllocRecordBuffer();
  FSpareBuffer = AllocRecordBuffer();
}

void TDataSet::ReallocateBuffers() {
  AllocateBuffers();
  ClearBuffers();
}

void TDataSet::FreeBuffers() {
  if (FActiveBuffer) FreeRecordBuffer(FActiveBuffer);
  if (FSpareBuffer) FreeRecordBuffer(FSpareBuffer);
  FActiveBuffer = FSpareBuffer = nullptr;
  FRecordCount = 0;
  FCursorOnActive = false;
}

// Both end flags set together with a record count of 0 describe an empty dataset; callers that
// then find a record correct the flags.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FCursorOnActive = false;
  FBOF = FEOF = true;
}

void TDataSet::CheckActive() const {
  if (FState == dsInactive) DatabaseError(msg::kSDataSetClosed);
}

void TDataSet::CheckInactive() const {
  if (FState != dsInactive) DatabaseError(msg::kSDataSetOpen);
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(msg::kSDataSetReadOnly);
}

// A real change of state also clears FModified. SetTempState and RestoreState bypass this on
// purpose of their callers: a calculation in the middle of an edit keeps the mark that there is
// something to post.
void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  FModified = false;
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  TDataSetState Saved = FState;
  FSavedState = Saved;
  FState = Value;
  return Saved;
}

void TDataSet::RestoreState(TDataSetState Saved) { FState = Saved; }

// --- fields ---

TField* TDataSet::FindField(const std::string& Name) const {
  for (const auto& F : FFields)
    if (SameText(F->FieldName(), Name)) return F.get();
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& Name) const {
  TField* F = FindField(Name);
  if (!F) DatabaseErrorFmt(msg::kSFieldNotFound, Name);
  return F;
}

// Calculated fields are skipped, so a number they happen to carry cannot hide the data field that
// is wanted.
TField* TDataSet::FieldByNumber(int FieldNo) const {
  for (const auto& F : FFields)
    if (F->FieldNo() == FieldNo && !F->Calculated()) return F.get();
  return nullptr;
}

namespace {
std::unique_ptr<TField> MakeField(TDataSet* DS, const std::string& Name, TFieldType T, int Size, TFieldKind Kind) {
  if (IsBlobType(T)) return std::make_unique<TBlobField>(DS, Name, T, Size, Kind);
  return std::make_unique<TField>(DS, Name, T, Size, Kind);
}
}  // namespace

TField* TDataSet::AddField(const std::string& Name, TFieldType DataType, int Size, TFieldKind Kind) {
  CheckInactive();
  if (Name.empty() || FindField(Name)) DatabaseErrorFmt(msg::kSDuplicateFieldName, Name);
  FFields.push_back(MakeField(this, Name, DataType, Size, Kind));
  return FFields.back().get();
}

void TDataSet::CreateFields() {
  for (int I = 0; I < FFieldDefs.Count(); ++I) {
    TFieldDef* D = FFieldDefs[I];
    // A field that already exists under the definition's name is kept, so fields added before
    // opening are not doubled.
    if (FindField(D->Name())) continue;
    FFields.push_back(MakeField(this, D->Name(), D->DataType(), D->Size(), fkData));
    TField* F = FFields.back().get();
    F->SetFieldNo(D->FieldNo());
    F->SetRequired(D->Required());
  }
}

void TDataSet::DestroyFields() { FFields.clear(); }

// Calculated fields are laid out one after another, each taking its data size plus one byte. With
// sizes 4 and 8 the offsets are 0 and 5 and FCalcFieldsSize ends at 14. Data fields instead take
// their number from the definition of the same name, and a missing definition raises.
void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  for (const auto& F : FFields) {
    if (F->Calculated()) {
      if (Binding) {
        F->SetOffset(FCalcFieldsSize);
        FCalcFieldsSize += F->DataSize() + 1;
      }
      continue;
    }
    if (!Binding) continue;
    TFieldDef* D = FFieldDefs.FindDef(F->FieldName());
    if (!D) DatabaseErrorFmt(msg::kSFieldNotFound, F->FieldName());
    // Two different string types may stand for each other; any other difference in type raises.
    if (D->DataType() != F->DataType() && !(IsStringType(D->DataType()) && IsStringType(F->DataType())))
      DatabaseErrorFmt(msg::kSFieldTypeMismatch, F->FieldName());
    F->SetFieldNo(D->FieldNo());
  }
}

void TDataSet::InitFieldDefsFromFields() {
  FFieldDefs.Clear();
  for (const auto& F : FFields)
    if (F->FieldKind() == fkData) FFieldDefs.Add(F->FieldName(), F->DataType(), F->Size(), F->Required());
}

void TDataSet::UpdateFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    FFieldDefs.SetUpdated(true);
  }
}

// Runs OnCalcFields with FCalcBuffer pointing at the given buffer and the state at dsCalcFields,
// which makes GetActiveRecBuf hand out that buffer. The previous buffer and state are restored on
// both ways out, so a nested call returns to the outer calculation.
void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (FCalcFieldsSize == 0) return;
  TDataSetState Saved = SetTempState(dsCalcFields);
  TRecordBuffer SavedBuf = FCalcBuffer;
  FCalcBuffer = Buffer;
  try {
    ClearCalcFields(Buffer);
    Fire(OnCalcFields);
  } catch (...) {
    FCalcBuffer = SavedBuf;
    RestoreState(Saved);
    throw;
  }
  FCalcBuffer = SavedBuf;
  RestoreState(Saved);
}

void TDataSet::CheckRequiredFields() {
  // Auto-increment fields are exempt, so they may still be null when the record is posted.
  // Read-only and non-data fields are not checked either.
  for (const auto& F : FFields)
    if (F->Required() && !F->ReadOnly() && F->FieldKind() == fkData && F->IsNull() && F->DataType() != ftAutoInc)
      DatabaseErrorFmt(msg::kSFieldRequired, F->FieldName());
}

// The state selects the record that field access works on. Null means there is none, as when
// browsing an empty dataset or in a state not listed here.
TRecordBuffer TDataSet::GetActiveRecBuf() {
  switch (FState) {
    case dsBrowse:
    case dsBlockRead: return IsEmpty() ? nullptr : FActiveBuffer;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
    case dsOldValue:
    case dsSetKey: return FActiveBuffer;
    case dsCalcFields:
    case dsInternalCalc: return FCalcBuffer;
    case dsFilter: return FFilterBuffer;
    default: return nullptr;
  }
}

bool TDataSet::GetFieldData(TField*, void*) { return false; }

void TDataSet::SetFieldData(TField*, const void*) {}

bool TDataSet::GetIsIndexField(TField*) { return false; }

void TDataSet::FieldChanged(TField* Field) {
  // Marked before the handlers run, so they already see the record as modified.
  FModified = true;
  Field->Change();
  NotifyRecordChanged(Field);
}

// Switches the state for one assignment, so that the field works on the buffer belonging to that
// state. The old state returns even when the assignment raises.
void TDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) {
  TDataSetState Saved = SetTempState(State);
  try {
    Field->SetAsVariant(Value);
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
}

Variant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field) {
  TDataSetState Saved = SetTempState(State);
  Variant V;
  try {
    V = Field->AsVariant();
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
  return V;
}

bool TDataSet::Translate(const std::string& Src, std::string& Dest, bool) {
  Dest = Src;
  return true;
}

bool TDataSet::IsSequenced() { return true; }

// Call this only from within a catch block; it passes on the exception being handled at that
// moment.
void TDataSet::InternalHandleException() { HandleApplicationException(std::current_exception()); }

void TDataSet::InternalPost() { CheckRequiredFields(); }

// --- navigation ---

bool TDataSet::GetNextRecord() {
  TGetResult R;
  try {
    // Fetches into the spare buffer, so the record shown survives both an exception and a result
    // other than grOK. In those cases FCursorOnActive is cleared, because the cursor may no longer
    // stand on that record.
    R = GetRecord(FSpareBuffer, gmNext, true);
  } catch (...) {
    FCursorOnActive = false;
    throw;
  }
  if (R != grOK) {
    FCursorOnActive = false;
    return false;
  }
  std::swap(FActiveBuffer, FSpareBuffer);
  FRecordCount = 1;
  FCursorOnActive = true;
  return true;
}

bool TDataSet::GetPriorRecord() {
  TGetResult R;
  try {
    R = GetRecord(FSpareBuffer, gmPrior, true);
  } catch (...) {
    FCursorOnActive = false;
    throw;
  }
  if (R != grOK) {
    FCursorOnActive = false;
    return false;
  }
  std::swap(FActiveBuffer, FSpareBuffer);
  FRecordCount = 1;
  FCursorOnActive = true;
  return true;
}

int TDataSet::GetNextRecords() { return GetNextRecord() ? 1 : 0; }

int TDataSet::GetPriorRecords() { return GetPriorRecord() ? 1 : 0; }

// Puts the underlying cursor back on the record shown, for example after a fetch ran past the end.
// A record whose flag is not bfCurrent, such as one being inserted, has no place to return to and
// is left alone.
void TDataSet::UpdateCursorPos() {
  if (FCursorOnActive || FRecordCount == 0) return;
  if (GetBookmarkFlag(FActiveBuffer) != bfCurrent) return;
  InternalSetToRecord(FActiveBuffer);
  FCursorOnActive = true;
}

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    throw;
  }
  // ClearBuffers set both flags; after a successful fetch only the start flag may stay, while an
  // empty dataset keeps both.
  FBOF = true;
  FEOF = FRecordCount == 0;
  NotifyRecordChanged(nullptr);
  Fire(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    throw;
  }
  FEOF = true;
  FBOF = FRecordCount == 0;
  NotifyRecordChanged(nullptr);
  Fire(AfterScroll);
}

// Returns the signed number of records actually moved. With two records left, MoveBy(5) fetches
// both, fails on the third try, sets FEOF and returns 2, with the last record still shown. Moving
// back works the same way: MoveBy(-3) with one record before returns -1 and sets FBOF.
int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int Result = 0;
  if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
    Fire(BeforeScroll);
    FBOF = false;
    FEOF = false;
    // An earlier fetch that failed may have left the cursor off the shown record; counting must
    // start from that record.
    UpdateCursorPos();
    while (Distance > 0) {
      if (!GetNextRecord()) {
        FEOF = true;
        break;
      }
      --Distance;
      ++Result;
    }
    while (Distance < 0) {
      if (!GetPriorRecord()) {
        FBOF = true;
        break;
      }
      ++Distance;
      --Result;
    }
    if (Result != 0) NotifyRecordChanged(nullptr);
    Fire(AfterScroll);
  }
  return Result;
}

// Reads the current record again. If that gives none, the following record is tried and then the
// one before, so the dataset appears empty only when all three fail. Links are told in each case,
// but no scroll event is fired here.
void TDataSet::Resync() {
  TGetResult R = GetRecord(FSpareBuffer, gmCurrent, false);
  if (R == grOK) {
    std::swap(FActiveBuffer, FSpareBuffer);
    FRecordCount = 1;
    FCursorOnActive = true;
    FBOF = FEOF = false;
  } else {
    ClearBuffers();
    if (GetNextRecord()) {
      FBOF = FEOF = false;
    } else if (GetPriorRecord()) {
      FBOF = false;
      FEOF = false;
    } else {
      ClearBuffers();
    }
  }
  NotifyRecordChanged(nullptr);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh);
  UpdateCursorPos();
  InternalRefresh();
  Resync();
  Fire(AfterRefresh);
}

bool TDataSet::FindRecord(TFindRecordArgs) { return false; }

bool TDataSet::FindFirst() { return FFound = FindRecord({.Restart = true}); }
bool TDataSet::FindLast() { return FFound = FindRecord({.Restart = true, .GoForward = false}); }
bool TDataSet::FindNext() { return FFound = FindRecord({}); }
bool TDataSet::FindPrior() { return FFound = FindRecord({.GoForward = false}); }

void TDataSet::SetBlockReadSize(int Value) {
  if (Value > 0) {
    CheckActive();
    SetState(dsBlockRead);
  } else if (FState == dsBlockRead) {
    SetState(dsBrowse);
  }
  // Zero and negative sizes both end block reading and are stored as 0.
  FBlockReadSize = Value > 0 ? Value : 0;
}

// --- editing ---

void TDataSet::CheckBrowseMode() {
  CheckActive();
  switch (FState) {
    case dsEdit:
    case dsInsert:
      // Comes before the test of FModified, because a value brought in at this point can still
      // decide between posting and cancelling.
      UpdateRecord();
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey: Post(); break;
    default: break;
  }
}

// Repeats the operation until it succeeds or the error event ends it. The action starts as daFail,
// so without a handler the error goes straight to the caller; daAbort turns it into EAbort, and
// any other action tries again. The cursor is put back before each attempt. Exceptions not derived
// from EDatabaseError pass through without the event.
void TDataSet::CheckOperation(void (TDataSet::*Operation)(), TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*Operation)();
      return;
    } catch (EDatabaseError& E) {
      TDataAction Action = daFail;
      if (ErrorEvent) ErrorEvent(this, E, Action);
      if (Action == daFail) throw;
      if (Action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, bfInserted);
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  // With no record to edit, editing starts a new one instead.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  CheckOperation(&TDataSet::InternalEdit, OnEditError);
  GetCalcFields(FActiveBuffer);
  SetState(dsEdit);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
}

void TDataSet::DoInsertAppend() {
  BeginInsertAppend();
  // The cursor stays on the record shown before, so that Cancel returns to it.
  UpdateCursorPos();
  // The new record takes over the active buffer, and its bfInserted flag keeps UpdateCursorPos
  // from trying to seek to it.
  InitRecord(FActiveBuffer);
  FRecordCount = 1;
  FCursorOnActive = false;
  FBOF = FEOF = false;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // When OnNewRecord raises, the insert is given up and Resync replaces the unfinished record
    // with one from the cursor.
    SetState(dsBrowse);
    Resync();
    throw;
  }
  // Default values set by OnNewRecord do not count as changes, so leaving an otherwise untouched
  // new record cancels it instead of posting it.
  FModified = false;
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::Insert() { DoInsertAppend(); }

void TDataSet::Append() { DoInsertAppend(); }

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Post() {
  UpdateRecord();
  if (FState == dsEdit || FState == dsInsert) {
    Fire(BeforePost);
    // If this raises, the state stays dsEdit or dsInsert and the entered values remain, so the
    // caller can correct them or cancel.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync();
    Fire(AfterPost);
  }
}

void TDataSet::Cancel() {
  if (FState == dsEdit || FState == dsInsert) {
    Fire(BeforeCancel);
    InternalCancel();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync();
    Fire(AfterCancel);
  }
}

void TDataSet::Delete() {
  CheckActive();
  // A record still being inserted is not stored yet, so deleting it amounts to cancelling; no
  // delete events fire.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(msg::kSDataSetEmpty);
  CheckCanModify();
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync();
  Fire(AfterDelete);
  Fire(AfterScroll);
}

void TDataSet::SetFieldValues(const VariantArray& Values) {
  // Surplus values are ignored, and fields beyond the given values keep what they have.
  int N = std::min<int>(static_cast<int>(Values.size()), FieldCount());
  for (int I = 0; I < N; ++I) {
    TField* F = FFields[I].get();
    if (F->ReadOnly() || F->DataType() == ftAutoInc) {
      // Null acts as a placeholder here: in {null, "Smith"} for an auto-increment field followed
      // by a name, the first is passed over. A value other than null is still assigned.
      if (!Values[I].IsNull()) F->SetAsVariant(Values[I]);
      continue;
    }
    F->SetAsVariant(Values[I]);
  }
}

void TDataSet::AppendRecord(const VariantArray& Values) {
  Append();
  try {
    SetFieldValues(Values);
    Post();
  } catch (...) {
    // Cancels only while the insert is still open. If the error came from AfterPost, the record
    // has been posted and the state is already dsBrowse.
    if (FState == dsInsert) Cancel();
    throw;
  }
}

void TDataSet::InsertRecord(const VariantArray& Values) {
  Insert();
  try {
    SetFieldValues(Values);
    Post();
  } catch (...) {
    if (FState == dsInsert) Cancel();
    throw;
  }
}

// --- bookmarks ---

bool TDataSet::BookmarkAvailable() {
  return (FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
         GetBookmarkFlag(FActiveBuffer) == bfCurrent;
}

// The result stays empty when there is no stored record to mark, and GotoBookmark ignores an empty
// bookmark, so the pair can be used without a check.
TBookmark TDataSet::GetBookmark() {
  TBookmark B;
  if (BookmarkAvailable()) GetBookmarkData(FActiveBuffer, B);
  return B;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  Fire(BeforeScroll);
  InternalGotoBookmark(Bookmark);
  Resync();
  Fire(AfterScroll);
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  if (A == B) return 0;
  return A < B ? -1 : 1;
}

// --- search ---

namespace {

// Null matches only null. Text is compared when either side is text; otherwise the kind of the key
// picks the comparison. With loPartialKey the key need only be a prefix, so "Sm" finds "Smith",
// while a field shorter than the key does not match.
bool ValueMatches(TField* F, const Variant& Key, TLocateOptions Options) {
  if (Key.IsNull()) return F->IsNull();
  if (F->IsNull()) return false;
  if (IsStringType(F->DataType()) || F->DataType() == ftMemo || Key.GetKind() == Variant::vkString) {
    std::string Have = F->AsString(), Want = Key.AsString();
    if (Options & loCaseInsensitive) {
      Have = UpperCase(Have);
      Want = UpperCase(Want);
    }
    if (Options & loPartialKey) return Have.compare(0, Want.size(), Want) == 0;
    return Have == Want;
  }
  switch (Key.GetKind()) {
    case Variant::vkBoolean: return F->AsBoolean() == Key.AsBoolean();
    case Variant::vkInteger: return F->AsLargeInt() == Key.AsInteger();
    default: return F->AsFloat() == Key.AsFloat();
  }
}

}  // namespace

// Scans from the first record with ordinary navigation, so scroll events fire along the way and
// pending edits are settled first. A match leaves the dataset on the record found; otherwise it
// goes back to the saved bookmark.
bool TDataSet::Locate(const std::string& KeyFields, const VariantArray& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  std::vector<TField*> Fields;
  for (const std::string& N : SplitFieldNames(KeyFields)) Fields.push_back(FieldByName(N));
  if (Fields.size() != KeyValues.size()) DatabaseErrorFmt(msg::kSFieldNotFound, KeyFields);
  TBookmark Saved = GetBookmark();
  First();
  while (!Eof()) {
    bool Match = true;
    for (size_t I = 0; I < Fields.size() && Match; ++I) Match = ValueMatches(Fields[I], KeyValues[I], Options);
    if (Match) return true;
    Next();
  }
  if (!Saved.empty()) GotoBookmark(Saved);
  return false;
}

VariantArray TDataSet::Lookup(const std::string& KeyFields, const VariantArray& KeyValues,
                              const std::string& ResultFields) {
  std::vector<std::string> Names = SplitFieldNames(ResultFields);
  VariantArray Result(Names.size());
  TBookmark Saved = GetBookmark();
  bool Found = Locate(KeyFields, KeyValues, 0);
  if (Found)
    for (size_t I = 0; I < Names.size(); ++I) Result[I] = FieldByName(Names[I])->AsVariant();
  // Only needed after a hit, since Locate goes back by itself when nothing matches. In that case
  // the results keep their default values.
  if (Found && !Saved.empty()) GotoBookmark(Saved);
  return Result;
}

// --- blobs ---

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode) {
  DatabaseErrorFmt(msg::kSNotABlobField, Field->FieldName());
}

int TDataSet::GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) {
  TField* F = FieldByNumber(FieldNo);
  Buffer.clear();
  // An unknown number gives an empty buffer and 0, the same answer as an empty blob.
  if (!F) return 0;
  std::unique_ptr<TStream> S = CreateBlobStream(F, bmRead);
  std::string All = S->ReadAll();
  Buffer.assign(All.begin(), All.end());
  return static_cast<int>(Buffer.size());
}

void TDataSet::FreeFieldBuffers() {
  for (const auto& F : FFields)
    if (F->IsBlob() && F->FieldKind() == fkData) CloseBlob(F.get());
}

// --- links ---

void TDataSet::NotifyActiveChanged() {
  // Works on a copy, because a link may attach or detach itself while it is being told, which
  // changes FDataLinks.
  std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* L : Links) L->ActiveChanged();
}

void TDataSet::NotifyRecordChanged(TField* Field) {
  std::vector<TDataLink*> Links = FDataLinks;
  for (TDataLink* L : Links) L->RecordChanged(Field);
}

}  // namespace vdb
