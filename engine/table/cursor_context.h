// TCursorContext: what every part of a cursor needs to know of the table it
// has open: the directory and the shared TDataTable, the table's name and open
// modes, the field list and the record geometry, and how to raise an engine
// error that names them.
//
// The cursor (TDataCursor) owns one and changes it only in its open, close and
// setter calls; its parts read it. Link() is the cursor as the data, blob and
// index files see it (the change check before a file read); Owner() is the
// cursor itself, handed on as an opaque identity only (to filter callbacks
// and expression nodes), never called through.
//
// Invariants:
//   1. Table() is not null exactly while IsOpen().
//   2. While open, Fields(), FieldCount(), BlobFieldCount(), RecordSize() and
//      the Has... flags describe the data file as it was when the table was
//      opened (or created); closed, they keep the last open table's values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/storage/cursor_link.h"
#include "engine/storage/sparse_text.h"
#include "engine/storage/table_header.h"

namespace vdb {

class TDataCursor;
class TDataDirectory;
class TDataSession;
class TDataTable;

class TCursorContext {
 public:
  TCursorContext(TDataDirectory* Directory, TCursorLink& Link, TDataCursor* Owner)
      : Directory_(Directory), Link_(&Link), Owner_(Owner) {}
  TCursorContext(const TCursorContext&) = delete;
  TCursorContext& operator=(const TCursorContext&) = delete;

  TDataTable* Table() const { return Table_; }  // null while closed
  TCursorLink* Link() const { return Link_; }
  TDataCursor* Owner() const { return Owner_; }
  TDataDirectory* Directory() const { return Directory_; }
  TDataSession& Session() const;
  const std::string& TableName() const { return TableName_; }
  // The directory's display name (the table's, while open).
  const std::string& DatabaseName() const;

  bool IsOpen() const { return IsOpen_; }
  bool Exclusive() const { return Exclusive_; }
  bool ReadOnly() const { return ReadOnly_; }
  bool InMemory() const { return InMemory_; }
  bool Temporary() const { return Temporary_; }
  bool IsRestructureCursor() const { return IsRestructureCursor_; }  // skips the structure check at open

  uint16_t LocaleLanguage() const { return LocaleLanguage_; }
  uint16_t LocaleSort() const { return LocaleSort_; }
  uint32_t LocaleId() const;
  int FieldCount() const { return FieldCount_; }
  int BlobFieldCount() const { return BlobFieldCount_; }
  int RecordSize() const { return RecordSize_; }
  const TSharedFieldList& Fields() const { return Fields_; }  // Fields()[0] is field 1
  // Field n (1-based); 9985 for an unknown number.
  const TFieldDescriptor& FieldDescriptor(int FieldNumber) const;
  // The number of the field named Name (case-insensitive), 0 when absent.
  int FieldNumberByName(const std::string& Name) const;
  bool HasAutoInc() const { return HasAutoInc_; }
  bool HasConstraints() const { return HasConstraints_; }  // required, minimum or maximum
  bool HasDefaults() const { return HasDefaults_; }

  [[noreturn]] void Raise(int Code) const;  // names the table and the database
  [[noreturn]] void RaiseField(int Code, const std::string& Field) const;
  [[noreturn]] void RaiseIndex(int Code, const std::string& IndexName) const;

  // ---- changed by the cursor only
  void SetTableName(const std::string& Name) { TableName_ = Name; }
  void SetExclusive(bool Value) { Exclusive_ = Value; }
  void SetReadOnly(bool Value) { ReadOnly_ = Value; }
  void SetInMemory(bool Value) { InMemory_ = Value; }
  void SetTemporary(bool Value) { Temporary_ = Value; }
  void SetRestructureCursor(bool Value) { IsRestructureCursor_ = Value; }
  // Takes Table as the open table and its data file's field list and geometry.
  void Attach(TDataTable* Table);
  // Replaces the cursor's copies of the descriptors (not the table's).
  void SetFields(TSharedFieldList Fields) { Fields_ = std::move(Fields); }
  // Lets go of the table (invariant 1); the field list stays.
  void Detach() {
    Table_ = nullptr;
    IsOpen_ = false;
  }

 private:
  TDataDirectory* Directory_;  // not owned
  TCursorLink* Link_;
  TDataCursor* Owner_;
  TDataTable* Table_ = nullptr;  // not owned (the directory's)
  std::string TableName_;
  bool Exclusive_ = false;
  bool ReadOnly_ = false;
  bool InMemory_ = false;
  bool Temporary_ = false;
  bool IsOpen_ = false;
  bool IsRestructureCursor_ = false;
  uint16_t LocaleLanguage_ = 0;
  uint16_t LocaleSort_ = 0;
  int FieldCount_ = 0;
  int BlobFieldCount_ = 0;
  int RecordSize_ = 0;
  TSharedFieldList Fields_;  // as the data file had them when loaded
  bool HasAutoInc_ = false;
  bool HasConstraints_ = false;
  bool HasDefaults_ = false;
  mutable TSparseText DisplayNameCache_;  // DatabaseName of a closed cursor
};

// The session's lock protocol is optimistic (edits lock only while posting).
bool OptimisticLocking(const TCursorContext& Context);

}  // namespace vdb
