// TDataCursor: the engine's cursor on one table. One class; its operations live
// in files by role, and this header has one section per role. Add members only
// in your role's section; each section names its .cpp file and its owner.
//
// Ownership: a cursor belongs to the component that created it (a dataset, a
// restructure); it holds a non-owning link to its directory and, while open, to
// the shared TDataTable (owned by the directory).
//
// Threads: a cursor is used by one thread at a time (its session's thread).
//
// Members of types declared in other headers: the destructor lives in
// cursor_open.cpp, so a std::unique_ptr member of an incomplete type needs a
// deleter whose operator() is defined in that role's own .cpp file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/cursor_link.h"
#include "engine/storage/table_header.h"
#include "engine/table/data_table.h"

namespace vdb {

class TDataDirectory;
class TDataSession;
class TBlobBuffer;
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
  uint32_t BlobBlockSize = DefaultBlobBlockSize;
  std::vector<TFieldDescriptor> Fields;  // FieldCount = Fields.size()
  // Index definitions: element 0 the primary, 1..SecondaryCount the
  // secondaries; TextIndex the full-text definition. Not owned; null = none.
  const TIndexDefinition* Indexes = nullptr;
  int SecondaryCount = 0;
  const TIndexDefinition* TextIndex = nullptr;
  bool AllowNoPrimary = false;
  const std::vector<std::string>* StopWords = nullptr;  // null: the locale's default words
  TCharSet SpaceChars{};                                  // all zero: the default set
  TCharSet IncludeChars{};                                // all zero: the default set
  bool Overwrite = false;
};

class TDataCursor : public TCursorLink {
 public:
  // ---- open, create, close (cursor_open.cpp) — storage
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
  const TFieldDescriptor& FieldDescriptor(int FieldNumber) const;
  // The number of the field named Name (case-insensitive), 0 when absent.
  int FieldNumberByName(const std::string& Name) const;
  const std::string& DatabaseName() const;
  TDataSession& Session() const;
  [[noreturn]] void Raise(int Code) const;  // names the table and the database
  [[noreturn]] void RaiseField(int Code, const std::string& Field) const;

  TDataDirectory* Directory;     // not owned
  TDataTable* Table = nullptr;   // not owned; set while open
  std::string TableName;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool InMemory = false;
  bool Temporary = false;
  bool IsOpen = false;
  bool IsRestructureCursor = false;  // the restructure's own work cursor skips verification
  uint16_t LocaleLanguage = 0;
  uint16_t LocaleSort = 0;
  int FieldCount = 0;
  int BlobFieldCount = 0;
  int RecordSize = 0;
  std::vector<TFieldDescriptor> Fields;  // the cursor's copies, Fields[0] is field 1
  bool HasAutoInc = false;
  bool HasConstraints = false;  // required, minimum or maximum
  bool HasDefaults = false;
  std::vector<uint8_t> RecordBuffer;  // the current record, RecordSize bytes
  // The open-time check of the structure against the create rules (also used
  // by restructure). Cuts names to 30 characters and computes the geometry.
  // Raises the create-time codes (10000, 10006, 10038, 9492, 9498, 9477).
  void ValidateFieldDefinitions(std::vector<TFieldDescriptor>& Fields) const;

  // ---- locks, brackets, transactions (cursor_locks.cpp) — storage
  // Brackets around every operation that reads or writes the table. Each
  // returns true when the cursor had to resynchronise (another session changed
  // the table): it took the new change counters and repositioned.
  bool BeginReadBracket();
  void EndReadBracket();
  bool BeginWriteBracket();
  void EndWriteBracket();
  bool CheckForChanges();  // the general check: counters only, or a read bracket when strict
  // Refresh (dataset refresh, after 8708): read bracket, forced resync, end.
  void Refresh();
  // Write policy after a change: flush (shared cursor) or only mark the headers
  // changed (exclusive cursor); then take the new counters.
  void FlushAfterChange(bool DataHeader, bool IndexHeader, bool BlobHeader, bool Force = false);
  void TakeChangeCounts();
  // Record locks of this cursor's table; a no-op for tables that skip locks.
  void LockRecord(int32_t RecordNumber);
  void UnlockRecord(int32_t RecordNumber);
  bool ChangedBeforeFileRead() override;  // TCursorLink: asked before a record/block/page is read from file
  int32_t DataChangeCount = 0;   // counters taken when the cursor last synchronised
  int32_t IndexChangeCount = 0;
  int32_t BlobChangeCount = 0;
  int ReadBracketDepth = 0;
  int WriteBracketDepth = 0;

  // ---- blobs (cursor_blobs.cpp) — storage
  // Each returns 0 or an engine error code (8711 is a normal short read).
  int OpenBlob(int FieldNumber, uint8_t* Record, int Mode, uint32_t& Size);  // Mode 1 read, 2 write
  int ReadBlob(int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length, uint8_t* Destination,
               uint32_t& Copied);
  int WriteBlob(int FieldNumber, uint8_t* Record, uint32_t Offset, uint32_t Length, const uint8_t* Source);
  int TruncateBlob(int FieldNumber, uint8_t* Record, uint32_t NewSize);
  int GetBlobSize(int FieldNumber, uint8_t* Record, uint32_t& Size);
  int CloseBlob(int FieldNumber, uint8_t* Record);
  // Post path (raise): new stamps for every modified buffer, chains written,
  // then every open buffer's FirstBlock stored into Image.
  void WriteChangedBlobs(uint8_t* Image);
  void FreeBlobBuffers(bool OnlyReleasedAfterOperation);
  void FreeBlockChain(int32_t FirstBlock, int32_t Stamp, bool AdoptStamp);
  // The open buffer of field n for the record in Record, or null.
  TBlobBuffer* FindBlobBuffer(int FieldNumber, const uint8_t* Record) const;
  const std::vector<std::unique_ptr<TBlobBuffer>>& BlobBuffers() const { return OpenBlobs; }
  bool HasModifiedBlobs() const;

  // ---- index selection, keys, B-tree driving (cursor_index.cpp) — index
  // Selected slot (255: record-number order), its key layout, the descent path,
  // and the text-index parameters loaded for the word rule.

  // ---- record insert, post, delete (cursor_update.cpp) — filters

  // ---- filter parsing (cursor_parse.cpp) — expr

  // ---- filters (cursor_filters.cpp) — filters

  // ---- navigation (cursor_navigation.cpp) — filters
  // Called by the change check after another session changed the table: reset
  // the navigation state and reposition on the remembered record. Set by the
  // navigation code; empty means nothing to reposition.
  std::function<void()> RepositionAfterChange;

  // ---- restructure (cursor_restructure.cpp) — filters

 private:
  // ---- open, create, close — storage
  void CheckClosed() const;  // 10031 while open
  void LoadDescriptors();
  // ---- blobs — storage
  std::vector<std::unique_ptr<TBlobBuffer>> OpenBlobs;
  int ReadBlobValue(TBlobBuffer& Buffer);
  void WriteBlobChain(TBlobBuffer& Buffer);
  int BlobFieldCheck(int FieldNumber) const;
};

}  // namespace vdb
