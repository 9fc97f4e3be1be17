// vdb tables, rename and drop: the tables of a directory as a whole.
#include <algorithm>
#include <filesystem>
#include <ostream>

#include "engine/base/engine_error.h"
#include "engine/table/data_directory.h"
#include "framework/str_utils.h"
#include "tools/vdb/commands/commands.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// The names of the tables in Dir: every file ending in .DAT (any case).
std::vector<std::string> TableNames(const std::string& Dir) {
  std::error_code Ec;
  if (!std::filesystem::is_directory(Dir, Ec)) throw TDataError("'" + Dir + "' is not a directory");
  std::vector<std::string> Names;
  // If the listing cannot be started, Ec is set and the iterator equals the end, so the loop body
  // does not run and the test after it reports the error.
  for (const auto& E : std::filesystem::directory_iterator(Dir, Ec)) {
    std::string Name = E.path().filename().string();
    // The length test turns away a file called just .DAT, which would give an empty table name. A
    // file books.dat is listed as books, and a directory with such an ending is passed over.
    if (Name.size() > 4 && SameText(Name.substr(Name.size() - 4), ".DAT") && E.is_regular_file())
      Names.push_back(Name.substr(0, Name.size() - 4));
  }
  if (Ec) throw TDataError("cannot list '" + Dir + "': " + Ec.message());
  // Directories are listed in no fixed order. The sort compares bytes, so upper case comes before
  // lower case.
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Opens each table in turn to ask for its record count. An exception is caught per table: its
// message goes to Err, the row shows "?" and the listing goes on. Rows are collected before
// printing because the column width depends on the longest name.
void TablesCommand(const std::string& Dir, std::ostream& Out, std::ostream& Err) {
  std::vector<std::pair<std::string, std::string>> Rows;
  for (const std::string& Name : TableNames(Dir)) {
    std::string Count;
    try {
      TToolTable Tt(Dir, Name);
      Tt.Open({.ReadOnly = true});
      Count = std::to_string(Tt.T.RecordCount());
    } catch (const TDataError& E) {
      Err << E.what() << "\n";
      Count = "?";
    } catch (const std::exception& E) {
      Err << UserMessage(E) << "\n";
      Count = "?";
    }
    Rows.push_back({Name, Count});
  }
  // The length of the heading "table". Starting from it keeps W - 5 from wrapping below zero when
  // all names are shorter. With a longest name of 9 characters, the heading gets 4 spaces of
  // padding.
  size_t W = 5;
  for (const auto& R : Rows) W = std::max(W, R.first.size());
  Out << "table" << std::string(W - 5, ' ') << "  records\n";
  for (const auto& R : Rows) Out << R.first << std::string(W - R.first.size(), ' ') << "  " << R.second << "\n";
}

void RenameCommand(const std::string& Dir, const std::string& Table, const std::string& NewName) {
  // A slash, backslash or colon could point to another directory or drive, while the rename stays
  // within Dir.
  if (NewName.empty() || NewName.find_first_of("/\\:") != std::string::npos)
    throw TUsageError("NEW_NAME must be a table name without a directory: '" + NewName + "'");
  TToolTable Tt(Dir, Table);
  // An exclusive open waits until no other process holds the table.
  Tt.Open({.Exclusive = true});
  Tt.T.Close();
  // The table is closed by now, but its database object still supplies the directory handle that
  // the rename goes through.
  TDataDirectory* D = Tt.Db.Handle();
  const std::string New = ToTable(NewName, "NEW_NAME");
  // Tested before the rename so that a name already taken ends in a message that gives both the
  // name and the directory.
  if (D->TableExists(New, false)) throw TDataError("the table '" + NewName + "' in " + Dir + " exists already");
  int32_t R = D->RenameTable(Tt.T.TableName(), false, New, false);
  // RenameTable reports failure as a negative code. It is raised together with the old table name,
  // so that the error can say which table it concerns.
  if (R < 0) {
    TEngineErrorNames Names;
    Names.Table = Tt.T.TableName();
    RaiseEngineError(R, Names);
  }
}

// Opens the table exclusively first, as the rename does, so an exception from the open ends the
// command before anything is deleted. The table is closed again before DeleteTable is called.
void DropCommand(const std::string& Dir, const std::string& Table) {
  TToolTable Tt(Dir, Table);
  Tt.Open({.Exclusive = true});
  Tt.T.Close();
  Tt.T.DeleteTable();
}

}  // namespace

TCommand AddTablesCommand(CLI::App& App, TToolIo& Io) {
  auto Dir = std::make_shared<std::string>();
  CLI::App* Cmd = App.add_subcommand("tables", "list the tables of a directory with their record counts");
  Cmd->add_option("DIR", *Dir, "directory of the tables")->required();
  return {Cmd, [Dir, &Io] {
            TablesCommand(*Dir, Io.Out, Io.Err);
            return 0;
          }};
}

TCommand AddRenameCommand(CLI::App& App, TToolIo&) {
  struct TArgs {
    std::string Dir, Table, NewName;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("rename", "give a table a new name");
  AddTableArguments(Cmd, A->Dir, A->Table);
  Cmd->add_option("NEW_NAME", A->NewName, "the new name")->required();
  // Success prints nothing, so the callback needs no TToolIo; a failure leaves as an exception.
  return {Cmd, [A] {
            RenameCommand(A->Dir, A->Table, A->NewName);
            return 0;
          }};
}

TCommand AddDropCommand(CLI::App& App, TToolIo&) {
  struct TArgs {
    std::string Dir, Table;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("drop", "delete a table and its files");
  AddTableArguments(Cmd, A->Dir, A->Table);
  return {Cmd, [A] {
            DropCommand(A->Dir, A->Table);
            return 0;
          }};
}

}  // namespace vdb::tool
