// The dataset framework: TDataSet with its states, record buffers, fields,
// navigation, editing, filters, bookmarks and events. A dataset
// implementation (the table components) overrides the virtual hooks below;
// the framework decides when each is called.
//
// Record buffers. The dataset keeps one active buffer (the current record)
// and one spare buffer into which moves read, so that a failed move leaves
// the current record intact. Buffers are allocated by AllocRecordBuffer and
// laid out by the implementation; the framework only uses them through the
// hooks. Further buffers: the calculation buffer (dsCalcFields) and the
// filter buffer (dsFilter), set for the duration of a calculation or of a
// filter callback.
//
// Position invariant. FCursorOnActive is true when the implementation's
// cursor stands on the record of the active buffer. A move that fails (end
// reached) leaves the cursor elsewhere; every relative move first puts it back
// with InternalSetToRecord (UpdateCursorPos).
//
// States: dsInactive (closed) -> dsOpening -> dsBrowse; dsBrowse -> dsEdit
// (Edit) or dsInsert (Insert, Append) -> dsBrowse (Post, Cancel). The
// temporary states (dsCalcFields, dsFilter, dsNewValue, dsOldValue,
// dsCurValue, dsBlockRead) are entered with SetTempState and left with
// RestoreState. Not thread-safe: a dataset is used by one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/db_error.h"
#include "common/event_slot.h"
#include "framework/component.h"
#include "framework/field.h"
#include "framework/field_defs.h"
#include "framework/field_types.h"
#include "framework/index_defs.h"
#include "framework/stream.h"
#include "framework/variant.h"

namespace vdb {

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TDataAction { daFail, daAbort, daRetry };
enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

enum TFilterOption : unsigned { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = unsigned;
enum TLocateOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = unsigned;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;

class TDataSet;
using TDataSetNotifyEvent = TEventSlot<void(TDataSet* DataSet)>;
using TFilterRecordEvent = TEventSlot<void(TDataSet* DataSet, bool& Accept)>;
using TDataSetErrorEvent = TEventSlot<void(TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;

// The handler of errors that a dataset catches in a callback (filter
// callbacks, field-change events): by default the message goes to standard
// error. Process-wide.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler Handler);
void HandleApplicationException(std::exception_ptr E);

// A link through which a data source or a detail dataset follows a dataset.
class TDataLink {
 public:
  virtual ~TDataLink();
  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* Value);
  // The dataset opened, closed, moved or changed its current record.
  virtual void ActiveChanged() {}
  virtual void RecordChanged(TField*) {}

 private:
  friend class TDataSet;
  TDataSet* FDataSet = nullptr;
};

// An implementation must close the dataset in its own destructor: the hooks
// that closing calls are gone once TDataSet's destructor runs.
// Where a find starts (Restart: at the first or last record, else at the current one) and which way it
// goes: FindFirst, FindLast, FindNext and FindPrior.
struct TFindRecordArgs {
  bool Restart = false;
  bool GoForward = true;
};

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  // --- state ---
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool CanModify() { return GetCanModify(); }
  bool IsEmpty() const { return FRecordCount == 0 && FState != dsInsert; }

  // --- fields ---
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField* Fields(int Index) const { return FFields.at(Index).get(); }
  TField* FindField(const std::string& Name) const;
  // Raises "Field '%s' not found".
  TField* FieldByName(const std::string& Name) const;
  TField* FieldByNumber(int FieldNo) const;
  // Adds a persistent field before the dataset is opened (raises while open).
  TField* AddField(const std::string& Name, TFieldType DataType, int Size = 0, TFieldKind Kind = fkData);
  bool DefaultFields() const { return FDefaultFields; }
  int CalcFieldsSize() const { return FCalcFieldsSize; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool Value) { FAutoCalcFields = Value; }

  // --- navigation ---
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to Distance records; returns how far it moved (negative backward).
  int MoveBy(int Distance);
  bool Eof() const { return FEOF; }
  bool Bof() const { return FBOF; }
  int RecNo() { return GetRecNo(); }
  virtual void SetRecNo(int) {}
  int RecordCount() { return GetRecordCount(); }
  void Refresh();
  void Resync();

  bool FindFirst();
  bool FindLast();
  bool FindNext();
  bool FindPrior();
  bool Found() const { return FFound; }

  // --- editing ---
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Appends (or inserts) a record with the given values, in field order.
  void AppendRecord(const VariantArray& Values);
  void InsertRecord(const VariantArray& Values);
  void CheckBrowseMode();
  void UpdateRecord() {}

  // --- filters ---
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& Value) { SetFilterText(Value); }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool Value) { FFiltered = Value; }
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions Value) { FFilterOptions = Value; }
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value) { FOnFilterRecord = std::move(Value); }

  // --- bookmarks ---
  bool BookmarkAvailable();
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark& Bookmark);
  virtual int CompareBookmarks(const TBookmark& A, const TBookmark& B);

  // --- search ---
  virtual bool Locate(const std::string& KeyFields, const VariantArray& KeyValues, TLocateOptions Options);
  bool Locate(const std::string& KeyFields, const Variant& KeyValue, TLocateOptions Options) {
    return Locate(KeyFields, VariantArray{KeyValue}, Options);
  }
  // The values of ResultFields of the first record whose KeyFields equal
  // KeyValues (null values when none); one entry per result field.
  virtual VariantArray Lookup(const std::string& KeyFields, const VariantArray& KeyValues,
                              const std::string& ResultFields);

  // --- blobs ---
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  virtual int GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer);

  // --- block read ---
  int BlockReadSize() const { return FBlockReadSize; }
  virtual void SetBlockReadSize(int Value);

  // --- field data (called by the fields) ---
  virtual bool GetFieldData(TField* Field, void* Buffer);
  virtual void SetFieldData(TField* Field, const void* Buffer);
  virtual bool GetIsIndexField(TField* Field);
  // A field's value changed: marks the record modified and calls OnChange.
  void FieldChanged(TField* Field);
  // Writes a field's value in a state other than the current one.
  virtual void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value);
  Variant GetStateFieldValue(TDataSetState State, TField* Field);
  virtual bool Translate(const std::string& Src, std::string& Dest, bool ToOem);
  virtual bool IsSequenced();
  // The record buffer that fields of the current state read and write; nullptr
  // when there is none (an empty dataset in browse state).
  virtual TRecordBuffer GetActiveRecBuf();
  TRecordBuffer ActiveBuffer() const { return FActiveBuffer; }

  // Called by TFieldDefs::Update and TIndexDefs::Update.
  virtual void UpdateFieldDefs();
  virtual void UpdateIndexDefs() {}

  // --- events ---
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnDeleteError, OnEditError, OnPostError;

 protected:
  // --- hooks an implementation overrides ---
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void SetBookmarkData(TRecordBuffer, const TBookmark&) {}
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int GetRecordSize() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;
  virtual void InternalHandleException();
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalLast() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalPost();
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual bool IsCursorOpen() = 0;

  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual void CloseBlob(TField*) {}
  virtual void CloseCursor();
  virtual void OpenCursor(bool InfoQuery);
  virtual void DoBeforeClose();
  virtual void DoOnNewRecord();
  virtual bool FindRecord(TFindRecordArgs Args);
  virtual bool GetCanModify() { return true; }
  virtual int GetNextRecords();
  virtual int GetPriorRecords();
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  virtual void InitRecord(TRecordBuffer Buffer);
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void SetFilterText(const std::string& Value) { FFilterText = Value; }
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }

  // --- services for implementations ---
  void CheckActive() const;
  void CheckInactive() const;
  void CheckCanModify();
  void SetState(TDataSetState Value);
  TDataSetState SetTempState(TDataSetState Value);
  // The state that the last SetTempState replaced.
  TDataSetState SavedState() const { return FSavedState; }
  void RestoreState(TDataSetState Saved);
  // Builds the fields from FieldDefs when none are persistent.
  void CreateFields();
  void DestroyFields();
  // Resolves field numbers of persistent fields and the calculated-field
  // layout (Binding true), or forgets them (false).
  void BindFields(bool Binding);
  void InitFieldDefsFromFields();
  // Runs OnCalcFields on the buffer in the calculation state.
  void GetCalcFields(TRecordBuffer Buffer);
  // Raises "Field '%s' must have a value" for an empty required field.
  void CheckRequiredFields();
  void ClearBuffers();
  // Frees and allocates the record buffers again (after the buffer layout
  // changed, e.g. a new bookmark size); the dataset shows no record until the
  // next move.
  void ReallocateBuffers();
  // Record buffers the framework shows at once (one current record).
  int BufferCount() const { return 1; }
  // The cursor is no longer on the active record.
  void CursorPosChanged() { FCursorOnActive = false; }
  void UpdateCursorPos();
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  void SetCalcBuffer(TRecordBuffer Buffer) { FCalcBuffer = Buffer; }
  TRecordBuffer FilterBuffer() const { return FFilterBuffer; }
  void SetFilterBuffer(TRecordBuffer Buffer) { FFilterBuffer = Buffer; }

  int FBookmarkSize = 0;

 private:
  friend class TDataLink;
  bool GetNextRecord();
  bool GetPriorRecord();
  void BeginInsertAppend();
  void EndInsertAppend();
  void DoInsertAppend();
  void CheckOperation(void (TDataSet::*Operation)(), TDataSetErrorEvent& ErrorEvent);
  void AllocateBuffers();
  void FreeBuffers();
  void Fire(const TDataSetNotifyEvent& E) {
    if (E) E(this);
  }
  // Lets the implementation free what blob fields hold for the active record.
  void FreeFieldBuffers();
  void NotifyActiveChanged();
  void NotifyRecordChanged(TField* Field);
  void SetFieldValues(const VariantArray& Values);

  TDataSetState FState = dsInactive;
  TDataSetState FSavedState = dsInactive;
  TFieldDefs FFieldDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  bool FDefaultFields = true;
  bool FStreamedActive = false;
  bool FAutoCalcFields = true;
  int FCalcFieldsSize = 0;
  TRecordBuffer FActiveBuffer = nullptr;
  TRecordBuffer FSpareBuffer = nullptr;
  TRecordBuffer FCalcBuffer = nullptr;
  TRecordBuffer FFilterBuffer = nullptr;
  int FRecordCount = 0;  // 0 or 1: whether the active buffer holds a record
  bool FCursorOnActive = false;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FFiltered = false;
  std::string FFilterText;
  TFilterOptions FFilterOptions = 0;
  TFilterRecordEvent FOnFilterRecord;
  int FBlockReadSize = 0;
  std::vector<TDataLink*> FDataLinks;

 protected:
  void Loaded() override;
};

}  // namespace vdb
