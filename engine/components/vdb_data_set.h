// clang-format off
// Dataset components: the dataset framework bound to one engine cursor.
//
// TVDBDataSet answers every hook of TDataSet with an operation of its engine
// cursor (TDataCursor). TVDBDBDataSet adds the binding to a session and a
// database by name. TVDBBlobStream moves blob and memo values.
//
// Record buffer (one per framework buffer):
//   offset                          size              content
//   0                               RecordSize        the engine's record image
//   RecordSize                      CalcFieldsSize    null byte + value per calculated field
//   RecordSize + CalcFieldsSize     8                 record number (int32), bookmark flag
//                                                     (1 byte), 3 zero bytes
//   RecordSize + CalcFieldsSize + 8 BookmarkSize      the engine bookmark of the record
// A fresh insert buffer has record number -1 and bookmark flag 3 (inserted).
//
// Ownership: the dataset owns its engine cursor (and the lookup cursor); the
// filters belong to the cursor and are reached through non-owning pointers.
// A dataset is used by one thread at a time.
// clang-format on
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/component.h"
#include "framework/data_set.h"
#include "framework/field.h"
#include "framework/field_types.h"
#include "framework/stream.h"
#include "framework/variant.h"

namespace vdb {

class TDataCursor;
class TFilter;
class TVDBDatabase;
class TVDBSession;
class TVDBDataSet;

// Framework field type -> engine type and subtype (creating and restructuring).
void FieldTypeToEngine(TFieldType Type, uint8_t& DataType, uint8_t& SubType);
// Engine type and subtype -> framework type; false when the engine field gives
// no field definition.
bool EngineToFieldType(uint8_t DataType, uint8_t SubType, TFieldType& Type);

// The blob value of one field of the dataset's current-state record.
class TVDBBlobStream : public TStream {
 public:
  // Raises "Field %s cannot be modified." or "Table is not in edit or insert
  // mode." for writes the dataset cannot take, engine errors naming the field.
  TVDBBlobStream(TVDBDataSet* DataSet, TField* Field, TBlobStreamMode Mode);
  ~TVDBBlobStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void Truncate();

 private:
  TField* FField;
  TVDBDataSet* FDataSet;
  int FFieldNo;
  TRecordBuffer FBuffer;
  int64_t FPosition = 0;
  bool FOpened = false;
  bool FWritten = false;
};

class TVDBDataSet : public TDataSet {
 public:
  explicit TVDBDataSet(TComponent* AOwner);
  ~TVDBDataSet() override;

  // The engine cursor while open, else nullptr.
  TDataCursor* Handle() const { return FHandle.get(); }
  bool AutoDisplayLabels() const { return FAutoDisplayLabels; }
  void SetAutoDisplayLabels(bool Value) { FAutoDisplayLabels = Value; }
  bool CopyOnAppend() const { return FCopyOnAppend; }
  void SetCopyOnAppend(bool Value) { FCopyOnAppend = Value; }
  int RecordSize() const { return FRecordSize; }
  int BookmarkSize() const { return FBookmarkSize; }
  int ReadAhead() const { return FReadAhead; }

  // --- framework hooks answered by the engine cursor ---
  bool GetFieldData(TField* Field, void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  bool GetIsIndexField(TField* Field) override;
  void SetStateFieldValue(TDataSetState State, TField* Field, const Variant& Value) override;
  bool Translate(const std::string& Src, std::string& Dest, bool ToOem) override;
  bool IsSequenced() override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& A, const TBookmark& B) override;
  using TDataSet::Locate;
  bool Locate(const std::string& KeyFields, const VariantArray& KeyValues, TLocateOptions Options) override;
  VariantArray Lookup(const std::string& KeyFields, const VariantArray& KeyValues,
                      const std::string& ResultFields) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  int GetBlobFieldData(int FieldNo, std::vector<uint8_t>& Buffer) override;
  TRecordBuffer GetActiveRecBuf() override;
  void SetFiltered(bool Value) override;
  void SetFilterOptions(TFilterOptions Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;
  void SetRecNo(int Value) override;
  void SetBlockReadSize(int Value) override;
  void Post() override;
  void Cancel() override;

  // --- keys and ranges over the current index ---
  // SetKey / EditKey enter the key-edit state, in which the index fields are
  // written into a key buffer; GotoKey and GotoNearest then search the index
  // for the key made of the leading index fields that have a value.
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const VariantArray& KeyValues);
  void FindNearest(const VariantArray& KeyValues);
  // The range start and end keys are edited like SetKey; ApplyRange limits the
  // view to the keys between them (both included).
  void SetRangeStart();
  void SetRangeEnd();
  void ApplyRange();
  void SetRange(const VariantArray& StartValues, const VariantArray& EndValues);
  void CancelRange();

 protected:
  friend class TVDBBlobStream;
  // --- own virtual operations ---
  // Creates the engine cursor (none in the base class).
  virtual std::unique_ptr<TDataCursor> CreateHandle();
  virtual void DestroyHandle();
  virtual void DestroyLookupCursor();
  // A cursor on the same table whose current index covers KeyFields, or
  // nullptr (the dataset then filters instead).
  virtual TDataCursor* GetLookupCursor(const std::string& KeyFields, bool CaseInsensitive);
  // Run after the cursor is open and on its first record (a table re-activates
  // its index here).
  virtual void OpenCursorDone() {}
  virtual void ApplyDisplayLabels();
  virtual void SetFieldOrigins();

  // --- framework hooks ---
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override;
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  int GetRecordSize() override { return FRecordSize; }
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void InternalLast() override;
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  bool IsCursorOpen() override { return FHandle != nullptr; }
  void ClearCalcFields(TRecordBuffer Buffer) override;
  void CloseBlob(TField* Field) override;
  void CloseCursor() override;
  void OpenCursor(bool InfoQuery) override;
  void DoBeforeClose() override;
  void DoOnNewRecord() override;
  bool FindRecord(TFindRecordArgs Args) override;
  bool GetCanModify() override;
  int GetNextRecords() override;
  int GetPriorRecords() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void InitRecord(TRecordBuffer Buffer) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalRefresh() override;
  void SetFilterText(const std::string& Value) override;
  bool GetCurrentRecord(TRecordBuffer Buffer) override;

  // Fills FieldDefs from the descriptors of an open cursor (names made unique
  // with "_1", "_2"...).
  void FieldDefsFromCursor(TDataCursor& Cursor);
  // The engine field numbers of the current index (set by TVDBTable).
  void SetIndexFieldNumbers(std::vector<int> Numbers) { FIndexFields = std::move(Numbers); }
  // Raises a non-zero engine result naming this dataset's table.
  void Check(int Result, const std::string& Info = std::string()) const;
  // Re-reads the current record into the buffers after the cursor moved.
  void ReReadAfterMove();
  // Takes the cursor's bookmark size again (after an index change) and lays
  // out the record buffers anew when it changed.
  void BookmarkSizeChanged();

  std::unique_ptr<TDataCursor> FHandle;
  std::unique_ptr<TDataCursor> FLookupCursor;
  bool FCanModify = false;

 private:
  int32_t RecordNumberOf(TRecordBuffer Buffer) const;
  void SetRecordNumberOf(TRecordBuffer Buffer, int32_t Value) const;
  uint8_t& FlagOf(TRecordBuffer Buffer) const;
  uint8_t* BookmarkOf(TRecordBuffer Buffer) const;
  void ActivateFilters();
  void DeactivateFilters();
  TFilter* MakeExpressionFilter(const std::string& Text, TFilterOptions Options);
  TFilter* MakeCallbackFilter();
  void LeaveEditMode();
  bool FieldModified(int FieldNo) const;
  std::string LocateFilterText(const std::vector<TField*>& Fields, const VariantArray& Values,
                               TLocateOptions Options) const;

  TFilter* FExprFilter = nullptr;      // owned by the cursor
  TFilter* FCallbackFilter = nullptr;  // owned by the cursor
  int FRecordSize = 0;
  int FBookmarkSize = 0;
  int FReadAhead = 1;
  bool FFiltersActive = false;
  bool FAutoDisplayLabels = false;
  bool FCopyOnAppend = false;
  std::vector<uint8_t> FEditImage;  // the record as the insert or edit began
  uint8_t* EditImage();             // sized to the record
  void DropEditImage();             // unless an insert or edit goes on
  // Six key buffers (record images): the search key, the range start and end,
  // and the saved copy that cancelling a key edit restores; two are spare.
  // Made by the first key edit of an open dataset (KeyBuffer).
  enum { kbFind = 0, kbRangeStart = 1, kbRangeEnd = 2, kbSaved = 3, kbCount = 6 };
  std::vector<std::vector<uint8_t>> FKeyBuffers;
  std::vector<uint8_t>& KeyBuffer(int Index);
  int FKeyIndex = kbFind;
  void BeginKeyEdit(int Index, bool Clear);
  // The key of key buffer Index, padded low (or high) after its leading set
  // fields; returns the bytes those fields cover (0 when no index is current).
  int BuildSearchKey(int Index, bool High, std::vector<uint8_t>& Key);
  bool SeekKey(bool Exact);
  // Locate through the current index when its leading fields are the key
  // fields; false when the index cannot answer (Found is then unset).
  bool LocateByIndex(const std::vector<TField*>& Fields, const VariantArray& Values, TLocateOptions Options,
                     bool& Found);
  void SetKeyValues(const VariantArray& Values);
  std::vector<int> FIndexFields;     // engine field numbers of the current index
  std::vector<bool> FModifiedBlobs;  // per field number: blob written in this edit
};

// A dataset that names its session and database.
class TVDBDBDataSet : public TVDBDataSet {
 public:
  // Reasons for holding the database reference, one bit each.
  enum TDatabaseReason { drOpenCursor = 0, drTableExists = 3, drFieldDefs = 4, drIndexDefs = 5 };

  explicit TVDBDBDataSet(TComponent* AOwner);
  ~TVDBDBDataSet() override;

  const std::string& DatabaseName() const { return FDatabaseName; }
  virtual void SetDatabaseName(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  // The database component while a reference is held, else nullptr.
  TVDBDatabase* Database() const { return FDatabase; }
  // The session named by SessionName; raises "Session name %s is not valid.".
  TVDBSession* GetSession() const;

  void OpenDatabase(TDatabaseReason Reason);
  void CloseDatabase(TDatabaseReason Reason);
  // Called by the database when it closes under the dataset.
  virtual void CloseFromDatabase();

 protected:
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;

  std::string FDatabaseName;
  std::string FSessionName;

 private:
  TVDBDatabase* FDatabase = nullptr;
  unsigned FReasons = 0;
};

}  // namespace vdb
