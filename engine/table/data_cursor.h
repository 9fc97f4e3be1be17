// TDataCursor: the engine's cursor on one table, a facade over its parts.
//
// The cursor holds its parts as members and sequences them: each public call
// forwards to one part or runs a few in order (a filter change: the view,
// then the position's Resync). The parts, bottom floor first; a part calls
// only the parts on the floors below it, and none includes this header:
// clang-format off
//
//   floor     part              files                   holds (private state)
//   facade    TDataCursor       data_cursor.h,          the parts; open, create, close, the
//                               cursor_open.cpp,        record-slot index rebuild (open);
//                               cursor_navigation.cpp,  the order and the range; what follows a
//                               cursor_update.cpp,      write (update); restructure
//                               cursor_restructure.cpp
//   position  TCursorPosition   cursor_position.h/.cpp  where the cursor stands, the moves, counts,
//                                                       bookmarks, the current image (RecordBuffer)
//   view      TCursorView       cursor_view.h/.cpp      the filters, the range, the view, range and
//                                                       existing bitmaps, view builds, the stamp
//   writer    TCursorWriter     cursor_writer.h/.cpp    insert, post, delete, the edit hold, record
//                                                       locks, the write policy after a change
//   services  TCursorIndex      cursor_index.h/.cpp     the selected slot, key layouts, B-tree
//                                                       operations, key-range scans
//             TCursorText       cursor_text.h/.cpp      text index lookups and upkeep, its
//                                                       parameters and word rule
//             TCursorEval       cursor_eval.h/.cpp      filter texts parsed, trees evaluated
//                                                       against records
//             (functions)       cursor_values.h/.cpp    field values from their text forms
//   context   TCursorContext    cursor_context.h/.cpp   the open table, its fields and geometry,
//                                                       raising
//             TCursorSync       cursor_sync.h/.cpp      read and write brackets, change counters
//             TCursorBlobs      cursor_blobs.h/.cpp     the open blob buffers
//             TCursorRange      cursor_range.h          the range's keys (the view holds it)
//             TVisibleKeyList   visible_key_list.h      a sparse view's sorted keys (the position)
//             TFetchResult      fetch_result.h          the answer of the moves and reads
//
//   TDataCursor ─┬─> TCursorPosition ─> TCursorView ─┬─> TCursorIndex ──┬─> TCursorContext
//                ├─> TCursorView ────────────────────┤   TCursorText     │   TCursorSync
//                └─> TCursorWriter ──────────────────┘   TCursorEval ────┘   TCursorBlobs
//   (a part may also use any floor further down: the position the index and the sync part)
//
// clang-format on
// The view and the writer share a floor and do not know each other. Calls up
// go through what the caller was given, never through an include: the writer
// tells the cursor what a write changed through the interface TWriteFollower
// it declares (the cursor implements it), and the sync part calls the
// reposition routine the cursor set at construction (OnTableChanged). The
// test "cursor_calls" (scripts/check_cursor_calls.sh) fails when the includes
// between these files form a circle or a file includes one on its own floor or
// above (it lists the floors).
//
// Ownership: a cursor belongs to the component that created it (a dataset, a
// restructure); it holds a non-owning link to its directory and, while open, to
// the shared TDataTable (owned by the directory).
//
// Threads: a cursor is used by one thread at a time (its session's thread).

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/event_slot.h"
#include "engine/index/index_page.h"
#include "engine/index/word_rule.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/table_header.h"
#include "engine/table/cursor_blobs.h"
#include "engine/table/cursor_context.h"
#include "engine/table/cursor_eval.h"
#include "engine/table/cursor_index.h"
#include "engine/table/cursor_position.h"
#include "engine/table/cursor_range.h"
#include "engine/table/cursor_sync.h"
#include "engine/table/cursor_text.h"
#include "engine/table/cursor_view.h"
#include "engine/table/cursor_writer.h"
#include "engine/table/data_table.h"

namespace vdb {

class TDataDirectory;
class TDataSession;
class TExpToken;
class TRecordsBitmap;
class TFilter;
class TRecord;
class TIndexKeyDef;
class TWordRule;
struct TIndexDefinition;  // engine/index/index_file.h

// Arguments of CreateTable, in the order the callers have them.
struct TCreateTableArgs {
  uint16_t LocaleLanguage = 0;
  uint16_t LocaleSort = 0;
  uint16_t TableVersionMajor = 1;
  uint16_t TableVersionMinor = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  uint32_t BlobBlockSize = kDefaultBlobBlockSize;
  std::vector<TFieldDescriptor> Fields;  // FieldCount = Fields.size()
  // Index definitions: element 0 the primary, 1..SecondaryCount the
  // secondaries; TextIndex the full-text definition. Not owned; null = none.
  const TIndexDefinition* Indexes = nullptr;
  int SecondaryCount = 0;
  const TIndexDefinition* TextIndex = nullptr;
  bool AllowNoPrimary = false;
  const std::vector<std::string>* StopWords = nullptr;  // null: the locale's default words
  TCharSet SpaceChars{};                                // all zero: the default set
  TCharSet IncludeChars{};                              // all zero: the default set
  bool Overwrite = false;
};

class TDataCursor final : public TCursorLink, private TWriteFollower {
 public:
  // ---- open, create, close (cursor_open.cpp)
  explicit TDataCursor(TDataDirectory* Directory);
  ~TDataCursor();
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // Setters refused with 10031 while the cursor is open. The table name drops
  // its directory part and a trailing ".DAT".
  void SetTableName(const std::string& Name);
  void SetExclusive(bool Value);
  void SetReadOnly(bool Value);
  void SetInMemory(bool Value);
  void SetTemporary(bool Value);

  // Validates the structure and creates the table; the cursor is closed after.
  void CreateTable(const TCreateTableArgs& Args);
  void Open();
  void Close();
  void DeleteTable();
  // The cursor's copy of field n (1-based); 9985 for an unknown number.
  const TFieldDescriptor& FieldDescriptor(int FieldNumber) const { return Context_.FieldDescriptor(FieldNumber); }
  // The number of the field named Name (case-insensitive), 0 when absent.
  int FieldNumberByName(const std::string& Name) const { return Context_.FieldNumberByName(Name); }
  // "table.field" of field n (1-based), at most 100 characters.
  std::string QualifiedFieldName(int FieldNumber) const;
  const std::string& DatabaseName() const { return Context_.DatabaseName(); }
  TDataSession& Session() const { return Context_.Session(); }
  [[noreturn]] void Raise(int Code) const { Context_.Raise(Code); }  // names the table and the database
  [[noreturn]] void RaiseField(int Code, const std::string& Field) const { Context_.RaiseField(Code, Field); }
  // Raises Code naming the table and the index.
  [[noreturn]] void RaiseIndex(int Code, const std::string& IndexName) const { Context_.RaiseIndex(Code, IndexName); }

  // The open table and what the cursor knows of it (the part TCursorContext).
  const TCursorContext& Context() const { return Context_; }
  TDataDirectory* Directory() const { return Context_.Directory(); }
  TDataTable* Table() const { return Context_.Table(); }  // not owned; set while open
  const std::string& TableName() const { return Context_.TableName(); }
  bool Exclusive() const { return Context_.Exclusive(); }
  bool ReadOnly() const { return Context_.ReadOnly(); }
  bool InMemory() const { return Context_.InMemory(); }
  bool Temporary() const { return Context_.Temporary(); }
  bool IsOpen() const { return Context_.IsOpen(); }
  // The restructure's own work cursor skips the structure check at open.
  void SetRestructureCursor(bool Value) { Context_.SetRestructureCursor(Value); }
  uint16_t LocaleLanguage() const { return Context_.LocaleLanguage(); }
  uint16_t LocaleSort() const { return Context_.LocaleSort(); }
  int FieldCount() const { return Context_.FieldCount(); }
  int BlobFieldCount() const { return Context_.BlobFieldCount(); }
  int RecordSize() const { return Context_.RecordSize(); }
  // As the data file had them when loaded; Fields()[0] is field 1.
  const TSharedFieldList& Fields() const { return Context_.Fields(); }
  // Replaces the cursor's copies of the descriptors (not the table's).
  void SetFieldDescriptors(TSharedFieldList List) { Context_.SetFields(std::move(List)); }
  bool HasAutoInc() const { return Context_.HasAutoInc(); }
  // The create rules applied to a new structure (also by restructure). Cuts
  // names to 30 characters and computes the geometry.
  // Raises the create-time codes (10000, 10006, 10038, 9492, 9498, 9477).
  void ValidateFieldDefinitions(std::vector<TFieldDescriptor>& Fields) const;

  // ---- locks, brackets, transactions (the brackets and change detection are
  // the part TCursorSync, cursor_sync.h; locks and the write policy the part
  // TCursorWriter)
  // Brackets around every operation that reads or writes the table. Each
  // returns true when the cursor had to resynchronise (another session changed
  // the table): it took the new change counters and repositioned.
  bool BeginReadBracket() { return Sync_.BeginRead(Table()); }
  void EndReadBracket() { Sync_.EndRead(Table()); }
  bool BeginWriteBracket() { return Sync_.BeginWrite(Table()); }
  void EndWriteBracket() { Sync_.EndWrite(Table()); }
  // The general check: counters only, or a read bracket when strict.
  bool CheckForChanges() { return Sync_.CheckForChanges(Table()); }
  // Refresh (dataset refresh, after 8708): read bracket, forced resync, end.
  void Refresh() { Sync_.Refresh(Table()); }
  // Write policy after a change: flush (shared cursor) or only mark the headers
  // changed (exclusive cursor; an in-memory one writes its changed records
  // too, outside transactions); then take the new counters.
  void FlushAfterChange(const TChangedHeaders& Headers) { Writer_.FlushAfterChange(Headers); }
  void TakeChangeCounts() { Sync_.TakeChangeCounts(Table()); }
  // Record locks of this cursor's table; a no-op for tables that skip locks.
  void LockRecord(int32_t RecordNumber) { Writer_.LockRecord(RecordNumber); }
  void UnlockRecord(int32_t RecordNumber) { Writer_.UnlockRecord(RecordNumber); }
  // TCursorLink: asked before a record/block/page is read from file.
  bool ChangedBeforeFileRead() override { return Sync_.ChangedBeforeFileRead(Table()); }
  // The data file's change counter the cursor last synchronised with.
  int32_t DataChangeCount() const { return Sync_.DataChangeCount(); }
  // Called by the change check after another session changed the table. The
  // cursor sets OnTableChanged when it is built (the view, the selected
  // layout and the word rule are taken again, the current record re-read);
  // tests may replace it.
  void SetRepositionAfterChange(std::function<void()> Reposition) { Sync_.SetReposition(std::move(Reposition)); }

  // ---- blobs: the part TCursorBlobs (cursor_blobs.h)
  // Each returns 0 or an engine error code (8711 is a normal short read).
  int OpenBlob(int FieldNumber, uint8_t* Record, TBlobOpenMode Mode, uint32_t& Size) {
    return Blobs_.Open(Table(), FieldNumber, Record, Mode, Size);
  }
  int ReadBlob(int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length, uint8_t* Destination,
               uint32_t& Copied) {
    return Blobs_.Read(Table(), FieldNumber, Record, Offset, Length, Destination, Copied);
  }
  int WriteBlob(int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length, const uint8_t* Source) {
    return Blobs_.Write(Table(), FieldNumber, Record, Offset, Length, Source);
  }
  int TruncateBlob(int FieldNumber, uint8_t* Record, uint32_t NewSize) {
    return Blobs_.Truncate(Table(), FieldNumber, Record, NewSize);
  }
  int GetBlobSize(int FieldNumber, uint8_t* Record, uint32_t& Size) {
    return Blobs_.GetSize(Table(), FieldNumber, Record, Size);
  }
  int CloseBlob(int FieldNumber, uint8_t* Record) { return Blobs_.Close(Table(), FieldNumber, Record); }
  // Post path (raise): new stamps for every modified buffer, chains written,
  // then every open buffer's FirstBlock stored into Image.
  void WriteChangedBlobs(uint8_t* Image) {
    if (int Code = Blobs_.WriteChanged(Table(), Image)) Raise(Code);
  }
  void FreeBlobBuffers(TBlobFree Which) { Blobs_.FreeBuffers(Which); }
  void FreeBlockChain(int32_t FirstBlock, int32_t Stamp, bool AdoptStamp) {
    if (int Code = Blobs_.FreeBlockChain(Table(), FirstBlock, Stamp, AdoptStamp)) Raise(Code);
  }
  const std::vector<std::unique_ptr<TBlobBuffer>>& BlobBuffers() const { return Blobs_.Buffers(); }
  // Opens field n of Record for writing, released at the end of the current
  // operation (the delete path empties every blob field this way).
  int OpenBlobForOperation(int FieldNumber, uint8_t* Record, uint32_t& Size) {
    return Blobs_.OpenForOperation(Table(), FieldNumber, Record, Size);
  }
  bool HasModifiedBlobs() const { return Blobs_.HasModified(); }

  // ---- index selection, keys, B-tree driving: the part TCursorIndex (cursor_index.h)
  // Rebuilds the record-slot index and the active record count from the
  // records, for a table whose index file was missing and has been made anew
  // (inside the write bracket). The table goes on without primary index.
  void RebuildSlotIndex() { Writer_.RebuildSlotIndex(); }
  // Keys of the selected slot (SelectIndex), built and compared by its layout.
  void BuildKey(const uint8_t* Record, uint8_t* Key, const uint8_t* RowIdSource) {
    Index_.BuildKey(Record, Key, RowIdSource);
  }
  int CompareKeys(const uint8_t* A, const uint8_t* B, int32_t Length) { return Index_.CompareKeys(A, B, Length); }
  void FillLowKey(uint8_t* Key) { Index_.FillLowKey(Key); }
  void FillHighKey(uint8_t* Key) { Index_.FillHighKey(Key); }
  void PadKeyLow(uint8_t* Key, int32_t Kept) { Index_.PadKeyLow(Key, Kept); }
  void PadKeyHigh(uint8_t* Key, int32_t Kept) { Index_.PadKeyHigh(Key, Kept); }
  // The B-tree operations on the selected slot.
  bool FindKey(const uint8_t* Key) { return Index_.FindKey(Key); }  // fills IndexPath
  bool KeyExists(const uint8_t* Key) { return Index_.KeyExists(Key); }
  void InsertKey(const uint8_t* Key, int32_t RecordNumber) { Index_.InsertKey(Key, RecordNumber); }
  void DeleteKey(const uint8_t* Key) { Index_.DeleteKey(Key); }
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber) {
    Index_.ReplaceKey(OldKey, NewKey, RecordNumber);
  }
  int64_t CountKeys(const uint8_t* Low, const uint8_t* High) { return Index_.CountKeys(Low, High); }
  void ScanRange(const uint8_t* Low, const uint8_t* High, TRecordsBitmap& Bitmap) {
    Index_.ScanRange(Low, High, Bitmap);
  }
  // The path of the last operation above, root first.
  const TCursorIndexPath& IndexPath() const { return Index_.Path(); }
  // The selected slot's key layout, and any slot's (0 to 32) without selecting it.
  const TIndexKeyDef& KeyDef() { return Index_.KeyDef(); }
  const TIndexKeyDef& SlotKeyDef(int Slot) { return Index_.SlotKeyDef(Slot); }
  // Makes Slot the current order without the checks and the repositioning of
  // SelectIndex; a restricted view is rebuilt before its next use.
  void SelectSlot(int Slot) {
    Index_.Select(Slot);
    View_.MarkForRebuild();
  }
  // The table's text-index parameters (loaded on first use), and the word
  // rule made from them.
  TTextIndexParams TextIndexParams() const { return Text_.Params(); }
  const TWordRule& WordRule() { return Text_.WordRule(); }
  // After slot descriptors changed (restructure): the selected slot's layout read again.
  void RefreshSelectedSlot() { Index_.RefreshSelected(); }
  // The text index of the table, for restructure's copies of records.
  TCursorText& TextIndex() { return Text_; }

  // ---- record insert, post, delete: the part TCursorWriter (cursor_writer.h;
  // the cursor's side in cursor_update.cpp)
  // Buffer is a record image of RecordSize bytes owned by the caller (the
  // dataset's buffer). Append, modify and delete raise 11013 on a read-only
  // cursor, the constraint codes 9730-9732, 9729 for a duplicate key, 8708 when
  // another session changed the record, 10258 when it is held elsewhere.
  void InitRecordBuffer(uint8_t* Buffer) const { Writer_.InitRecordBuffer(Buffer); }
  void ValidateRecord(const uint8_t* Buffer) const { Writer_.ValidateRecord(Buffer); }
  // An append stands on its new record; a modify or delete works on the
  // current record.
  void AppendRecord(uint8_t* Buffer, TViewUpdate Update) { Writer_.Append(Buffer, Update); }
  void ModifyRecord(uint8_t* Buffer, TEditHold Hold, TViewUpdate Update) {
    Writer_.Modify(Buffer, WrittenRecord(), RecordBuffer(), Hold, Update);
  }
  void DeleteRecord(uint8_t* Buffer, TViewUpdate Update) {
    Writer_.Delete(Buffer, WrittenRecord(), RecordBuffer(), Update);
  }
  void CancelEdit() { Writer_.CancelEdit(); }
  // Pessimistic edit start: the current record locked and held for editing
  // (GetCurrentRecord with Lock calls it).
  void BeginEditLock() { Writer_.BeginEditLock(CurrentRecord()); }
  void EndEditLock() { Writer_.EndEditLock(); }                    // releases this cursor's edit hold, if any
  int32_t EditedRecord() const { return Writer_.EditedRecord(); }  // 0: none
  // A post was refused with 8708 (optimistic); cleared by CancelEdit.
  bool ChangeRefused() const { return Writer_.ChangeRefused(); }
  // Take the buffer's RowId as given (the restructure's copy).
  bool KeepAutoIncValues() const { return Writer_.KeepAutoIncValues(); }
  void SetKeepAutoIncValues(bool Value) { Writer_.SetKeepAutoIncValues(Value); }

  // ---- filters and the view: the part TCursorView (cursor_view.h)
  // At most 64 filters (9482); an unknown handle raises 10050; parse and type
  // errors raise 10051. A new filter is inactive.
  TFilter* AddFilter(const std::string& Text, const TFilterArgs& Args = {}) { return View_.AddFilter(Text, Args); }
  // Parses and type-checks a filter text (10051); the caller owns the tree.
  TExpToken* ParseFilterExpression(const std::string& Text) const { return Eval_.Parse(Text); }
  // A ready tree (already type-checked) is used as given.
  TFilter* AddFilter(TExpToken* Tree, const TFilterArgs& Args = {}) { return View_.AddFilter(Tree, Args); }
  // Decides on one record for a callback filter (the dataset's record-filter
  // event): the dataset it was registered with, this cursor, the record image
  // and its number.
  using TFilterCallback = vdb::TFilterCallback;
  TFilter* AddCallbackFilter(void* DataSet, TFilterCallback Callback) {
    return View_.AddCallbackFilter(DataSet, std::move(Callback));
  }
  // Null: every filter. Each call repositions the cursor in the new view.
  void ActivateFilter(TFilter* Filter) {
    View_.Activate(Filter);
    Resync();
  }
  void DeactivateFilter(TFilter* Filter) {
    View_.Deactivate(Filter);
    if (IsOpen()) Resync();
  }
  void RemoveFilter(TFilter* Filter) {
    View_.Remove(Filter);
    if (IsOpen()) Resync();
  }
  void ReplaceFilterExpression(TFilter* Filter, TExpToken* Tree) {
    if (View_.ReplaceExpression(Filter, Tree)) Resync();
  }
  void RebuildFilters() { View_.Rebuild(); }
  void CombineFilters() { View_.Combine(); }
  void RecordChanged(int32_t RecordNumber, const uint8_t* RecordBuffer) {
    View_.RecordChanged(RecordNumber, RecordBuffer);
  }
  void RecordDeleted(int32_t RecordNumber) { View_.RecordDeleted(RecordNumber); }
  size_t FilterCount() const { return View_.FilterCount(); }
  // The analysis result of Filter's whole expression (olNone, olPartial, olComplete).
  uint8_t FilterOptimizeLevel(const TFilter* Filter) const { return View_.OptimizeLevel(Filter); }
  // An active filter, or record-number order: the view's bitmaps are kept.
  bool Restricted() const { return View_.Restricted(); }
  int32_t VisibleCount() const { return View_.VisibleCount(); }
  // Set by SetRange, cleared by CancelRange and SelectIndex.
  const TCursorRange& Range() const { return View_.Range(); }
  int32_t TableRecordCount() const { return View_.TableRecordCount(); }  // records that are not deleted

  // ---- navigation: the part TCursorPosition (cursor_position.h), and the
  // order and the range (cursor_navigation.cpp)
  // The fetches answer a TFetchResult instead of raising at the ends of the
  // view: Ok, BeforeFirst, PastLast, NoRecord (nothing visible) or NotFound.
  void First() { Position_.First(); }
  void Last() { Position_.Last(); }
  void MoveBy(int32_t Count) { Position_.MoveBy(Count); }
  [[nodiscard]] TFetchResult GetNextRecord(uint8_t* Buffer) { return Position_.GetNextRecord(Buffer); }
  [[nodiscard]] TFetchResult GetPriorRecord(uint8_t* Buffer) { return Position_.GetPriorRecord(Buffer); }
  // With Lock (before an edit): unless the session locks optimistically, the
  // record is locked and held for editing and read again; 8708 when it then
  // differs from Buffer.
  [[nodiscard]] TFetchResult GetCurrentRecord(uint8_t* Buffer, bool Lock);
  // Up to Count following records into consecutive buffers; Read counts them.
  [[nodiscard]] TFetchResult ReadBlock(int32_t Count, uint8_t* Buffer, int32_t& Read) {
    return Position_.ReadBlock(Count, Buffer, Read);
  }
  int32_t GetRecordCount() { return Position_.GetRecordCount(); }
  int32_t GetRecNo() { return Position_.GetRecNo(); }
  // Ok when the cursor reached record number RecNo; BeforeFirst or PastLast
  // when RecNo lies outside the view (the cursor stands on its first or last
  // record), NotFound when it stands on a neighbour, NoRecord when the view
  // is empty.
  TFetchResult SetRecNo(int32_t RecNo) { return Position_.SetRecNo(RecNo); }
  // The current index's KeyLength, or 4 in record-number order.
  int BookmarkSize() const { return Position_.BookmarkSize(); }
  void GetBookmark(uint8_t* Bookmark) const { Position_.GetBookmark(Bookmark); }
  // Ok when the cursor stands on the bookmark's record (always, with NoCheck,
  // unless the view is empty: NoRecord); NotFound when it stands on a
  // neighbour.
  TFetchResult GotoBookmark(const uint8_t* Bookmark, bool NoCheck) { return Position_.GotoBookmark(Bookmark, NoCheck); }
  int CompareBookmarks(const uint8_t* A, const uint8_t* B) const { return Position_.CompareBookmarks(A, B); }
  void Resync() { Position_.Resync(); }
  // Ok or NotFound.
  [[nodiscard]] TFetchResult GotoCursorRecord(const TDataCursor& Other) {
    return Position_.GotoCursorRecord(Other.Position_);
  }
  bool AtBOF() const { return Position_.AtBOF(); }
  bool AtEOF() const { return Position_.AtEOF(); }
  // Record-number order: the current record; index order: the current key's.
  int32_t CurrentRecord() const { return Position_.CurrentRecord(); }
  // The current record, RecordSize bytes.
  const std::vector<uint8_t>& RecordBuffer() const { return Position_.RecordBuffer(); }
  // Records the dataset may read at once.
  int32_t ReadAhead() const { return Position_.ReadAhead(); }
  void SetReadAhead(int32_t Count) { Position_.SetReadAhead(Count); }
  bool WalksVisibleKeys() const { return Position_.WalksVisibleKeys(); }
  // A range over the current index: keys from StartKey to EndKey (KeyLength
  // bytes each, ends included).
  void SetRange(const uint8_t* StartKey, const uint8_t* EndKey);
  void CancelRange();
  bool InRecordNumberOrder() const { return Index_.InRecordNumberOrder(); }
  // Makes Slot (0 to SecondaryIndexCount, or kNoIndexSlot) the current order and keeps
  // the current record.
  void SelectIndex(int Slot);
  // The slot whose name equals Name ignoring case (empty: the primary index);
  // 10022 naming Name when there is none.
  void SelectIndexByName(const std::string& Name);
  // The selected slot: a table opened without a selection walks its primary
  // index (record-number order without one).
  int CurrentIndex() { return Index_.Slot(); }
  void OnTableChanged();  // another session changed the table: view and record again
  // ---- restructure (cursor_restructure.cpp)
  enum TDataLossCause : uint8_t {
    dlUnknown = 0,
    dlKeyViolation = 1,
    dlValidityCheckFail = 2,
    dlFieldDeletion = 3,
    dlFieldConversion = 4,
  };
  // Arguments of RestructureTable, in the order the table component has them.
  struct TRestructureArgs {
    uint16_t LocaleLanguage = 0;
    uint16_t LocaleSort = 0;
    uint16_t TableVersionMajor = 1;
    uint16_t TableVersionMinor = 0;
    bool Encrypted = false;
    std::string Password;
    std::string Description;
    uint32_t BlobBlockSize = kDefaultBlobBlockSize;
    // Each FieldNumber names the old field whose values the new field gets (a
    // number no old field has makes a new, empty field).
    std::vector<TFieldDescriptor> Fields;
    int MaxFieldNumber = 1023;
    // Element 0 the primary, 1..SecondaryCount the secondaries, 32 the text
    // index. Not owned; must hold 33 definitions.
    const TIndexDefinition* Indexes = nullptr;
    int SecondaryCount = 0;
    int TextSlot = kTextSlot;
    bool AllowNoPrimary = true;
    int32_t LastAutoIncValue = -1;                        // -1 keeps the table's counter
    const std::vector<std::string>* StopWords = nullptr;  // null keeps the table's list
    TCharSet SpaceChars{};                                // all zero keeps the table's set
    TCharSet IncludeChars{};
    bool SuppressBackups = false;
    bool Rebuild = false;  // copy every record into new files even when nothing changes
    bool HasProgressHandler = false;
    bool HasDataLostHandler = false;
  };
  // On a closed cursor set exclusive and writable. A stopped or failed
  // restructure leaves the table as it was.
  void RestructureTable(const TRestructureArgs& Args);
  // What a restructure reports: its progress in percent, and each record or
  // value it cannot carry over (the handler says whether it goes on, and may
  // stop being asked).
  using TProgressHandler = TEventSlot<void(int Percent)>;
  using TDataLostHandler = TEventSlot<void(TDataLossCause Cause, const std::string& ContextInfo,
                                           bool& ContinueRestructure, bool& StopAsking)>;
  void SetRestructureProgress(TProgressHandler Handler) { OnRestructureProgress_ = std::move(Handler); }
  void SetDataLost(TDataLostHandler Handler) { OnDataLost_ = std::move(Handler); }
  const TProgressHandler& RestructureProgress() const { return OnRestructureProgress_; }
  const TDataLostHandler& DataLost() const { return OnDataLost_; }

 private:
  // ---- open, create, close
  void CheckClosed() const;  // 10031 while open

  // The parts, bottom floor first (each is built on the ones before it).
  TCursorContext Context_;
  TCursorSync Sync_;
  TCursorBlobs Blobs_{Context_.Fields(), *this};
  // Mutable: its selection is chosen lazily for each open table.
  mutable TCursorIndex Index_{Context_};
  TCursorText Text_{Context_, Index_, Blobs_};
  TCursorEval Eval_{Context_, Blobs_, Text_};
  TCursorView View_{Context_, Sync_, Index_, Text_, Eval_};
  TCursorWriter Writer_{Context_, Sync_, Index_, Text_, Blobs_, *this};
  TCursorPosition Position_{Context_, Sync_, Index_, View_};
  TProgressHandler OnRestructureProgress_;
  TDataLostHandler OnDataLost_;

  // ---- the writer's follower (cursor_update.cpp): the position and the view
  // follow a write
  // The record a modify or delete works on: the current one, 0 when the cursor
  // stands on none.
  int32_t WrittenRecord() const { return Position_.IsEmpty() ? 0 : Position_.CurrentRecord(); }
  void Appended(int32_t RecordNumber, const uint8_t* Image) override;
  void Modified(const uint8_t* Image) override;
  void Written(int32_t RecordNumber, const uint8_t* Image) override;
};

}  // namespace vdb
