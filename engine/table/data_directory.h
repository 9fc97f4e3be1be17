// TDataDirectory: one open database of a session, and the tables opened through it.
//
// A database is a folder path ("" for the in-memory database without a
// folder); its tables are the files Path + Name + ".DAT", ".IDX" and ".BLB".
// The directory owns one TDataTable per table name and kind opened through it,
// shared by every cursor of its session on that table.
//
// Results: 0 or minus an engine error code. Table names compare blank-trimmed
// and without regard to case, together with the in-memory flag.
//
// Threads: used by its session's thread only; nothing here locks. Other
// sessions are excluded by the file layer (an exclusive open of a file another
// session holds fails with 11013).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdb {

class TDataSession;
class TDataTable;
struct TTableStructure;

class TDataDirectory {
 public:
  explicit TDataDirectory(TDataSession* Session);
  // Rolls back transactions, closes the tables no cursor holds and frees every
  // table object (in-memory files stay in FileList).
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  // ---- table objects (data_directory_tables.cpp)
  // Creates the table's files and leaves the table open once.
  int32_t CreateTable(const std::string& Name, bool InMemory, bool Temporary, const TTableStructure& Structure,
                      TDataTable*& Table);
  int32_t OpenTable(const std::string& Name, bool InMemory, bool Temporary, bool Exclusive, TDataTable*& Table);
  // -11010 when the table is not listed.
  int32_t CloseTable(TDataTable* Table);
  void StartTransaction();
  void Commit();
  void Rollback();

  // ---- files of tables (data_directory.cpp)
  int32_t RenameTable(const std::string& Name, bool InMemory, const std::string& NewName, bool ToBackup);
  int32_t DeleteTable(const std::string& Name, bool InMemory);
  bool TableExists(const std::string& Name, bool InMemory);
  // A table name (with ".DAT") whose table does not exist yet.
  std::string MakeTemporaryTableName(bool InMemory);
  // A file name in Directory that no file of that kind has yet.
  static std::string MakeTemporaryFileName(const std::string& Directory, const std::string& Extension, bool InMemory);

  // Path + Name with the extension appended, or replacing a ".DAT" ending.
  std::string TableFileName(const std::string& Name, const std::string& Extension) const;
  // The listed table of that name and kind, or nullptr.
  TDataTable* FindTable(const std::string& Name, bool InMemory) const;
  // The name used in error messages: DatabaseName for remote or server-side
  // sessions, Path otherwise.
  std::string DisplayName() const;

  TDataSession* Session;  // the owning session, not owned
  std::string DatabaseName;
  std::string Path;                 // with a trailing backslash, or empty
  std::vector<TDataTable*> Tables;  // owned; freed by FreeTable
  int16_t RefCount = 0;
  bool InTransaction = false;

 private:
  // Frees a listed table object and removes it from Tables (data_directory_tables.cpp).
  void FreeTable(TDataTable* Table);
  // Closes every table that no cursor holds, then frees every table object.
  void FreeAllTables();
  // The listed-table parts of RenameTable and DeleteTable.
  int32_t DeleteListedTable(TDataTable* Table);
  int32_t RenameListedTable(TDataTable* Table, const std::string& NewName, bool ToBackup);
};

// The name a cursor keeps: directory part dropped, a trailing ".DAT" removed.
std::string BareTableName(const std::string& Name);

}  // namespace vdb
