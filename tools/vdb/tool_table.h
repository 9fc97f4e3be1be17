// The tool's hold on one table: a database component for the directory, a
// table component on it, the tool's two error kinds and the text conversions
// every command shares.
#pragma once

#include <CLI/CLI.hpp>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/components/vdb_database.h"
#include "engine/components/vdb_table.h"
#include "framework/data_set.h"

namespace vdb::tool {

inline constexpr const char* kDatabaseName = "VdbTool";

// Settings of one run of the tool (or of one shell), read by every command.
struct TToolSettings {
  // How long a table held by another process is waited for, in seconds.
  double TimeoutSeconds = 5;
  // The directory and table of the command that runs, for messages.
  std::string Dir, Table;
  std::string Filter;  // the filter as typed, for hints
};
TToolSettings& Settings();

// "the table 'orders' in /srv/shop": a table as the user named it.
std::string UserTableName();

// A command line that cannot be carried out as written (exit code 2).
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Data that does not fit the table (exit code 1).
class TDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An error of the engine or the framework in the user's terms: the table as
// the user named it, with a hint where a common slip caused it.
std::string UserMessage(const std::exception& E);

// Runs Work again while it fails because another process holds the table,
// until Settings().TimeoutSeconds have passed; then a TDataError saying so.
// Work must change nothing when it fails (an open, or a whole transaction).
void RetryWhileLocked(const std::function<void()>& Work);

// UTF-8 from the command line as Windows-1252; What names the text in the error.
std::string ToTable(const std::string& Utf8, const std::string& What);
// A Windows-1252 name as UTF-8 in single quotes.
std::string Quoted(const std::string& Name1252);

// Declares the DIR and TABLE arguments every command takes.
void AddTableArguments(CLI::App* Cmd, std::string& Dir, std::string& Table);

// A database component for the directory and a table component on it.
class TToolTable {
 public:
  TToolTable(const std::string& Dir, const std::string& Table);
  ~TToolTable();
  TToolTable(const TToolTable&) = delete;
  TToolTable& operator=(const TToolTable&) = delete;

  // Opens the table, waiting while another process holds it.
  void Open(TTableAccess Access);
  // The field of that name; a TDataError when the table has none.
  TField* Field(const std::string& Utf8Name);

  TVDBDatabase Db;
  TVDBTable T;
};

// Runs Work inside a transaction of the table's database: either every change
// stays or none does.
template <typename Fn>
void InTransaction(TToolTable& Tt, Fn Work) {
  Tt.Db.StartTransaction();
  try {
    Work();
  } catch (...) {
    try {
      if (Tt.T.State() == dsEdit || Tt.T.State() == dsInsert) Tt.T.Cancel();
      Tt.Db.Rollback();
    } catch (...) {
    }
    throw;
  }
  Tt.Db.Commit();
}

// Sets the table's filter; an empty Filter shows every record.
void ApplyFilter(TToolTable& Tt, const std::string& Filter, TFilterOptions Options = 0);

// The bookmarks of the records the filter admits, in the view's order.
std::vector<TBookmark> MatchingRecords(TToolTable& Tt, const std::string& Filter);

}  // namespace vdb::tool
