// The tool's hold on one table.
#include "tools/vdb/tool_table.h"

#include <filesystem>

#include "framework/string_list.h"
#include "tools/vdb/text_codec.h"

namespace vdb::tool {

std::string ToTable(const std::string& Utf8, const std::string& What) {
  std::string Out;
  if (!Utf8ToCp1252(Utf8, Out))
    throw TDataError(What + " is not UTF-8 text that Windows-1252 can hold");
  return Out;
}

std::string Quoted(const std::string& Name1252) { return "'" + Cp1252ToUtf8(Name1252) + "'"; }

void AddTableArguments(CLI::App* Cmd, std::string& Dir, std::string& Table) {
  Cmd->add_option("DIR", Dir, "directory of the table")->required();
  Cmd->add_option("TABLE", Table, "table name")->required();
}

TToolTable::TToolTable(const std::string& Dir, const std::string& Table) : Db(nullptr), T(nullptr) {
  if (Table.empty() || Table.find_first_of("/\\:") != std::string::npos)
    throw TUsageError("TABLE must be a table name without a directory: '" + Table + "'");
  std::error_code Ec;
  if (!std::filesystem::is_directory(Dir, Ec))
    throw TDataError("'" + Dir + "' is not a directory");
  Db.SetDatabaseName(kDatabaseName);
  Db.SetDirectory(Dir);
  T.SetDatabaseName(kDatabaseName);
  T.SetTableName(ToTable(Table, "TABLE"));
}

TToolTable::~TToolTable() {
  try {
    T.Close();
  } catch (...) {
  }
  try {
    Db.Close();
  } catch (...) {
  }
}

void TToolTable::Open(bool Exclusive, bool ReadOnly) {
  T.SetExclusive(Exclusive);
  T.SetReadOnly(ReadOnly);
  T.Open();
}

TField* TToolTable::Field(const std::string& Utf8Name) {
  TField* F = T.FindField(ToTable(Utf8Name, "field name"));
  if (!F) throw TDataError("unknown field '" + Utf8Name + "'");
  return F;
}

void ApplyFilter(TToolTable& Tt, const std::string& Filter, bool CaseInsensitive, bool NoPartial) {
  TFilterOptions O = 0;
  if (CaseInsensitive) O |= foCaseInsensitive;
  if (NoPartial) O |= foNoPartialCompare;
  Tt.T.SetFilterOptions(O);
  Tt.T.SetFilter(ToTable(Filter, "--filter"));
  Tt.T.SetFiltered(!Filter.empty());
}

// The bookmarks of the records the filter admits, in the view's order.
std::vector<TBookmark> MatchingRecords(TToolTable& Tt, const std::string& Filter) {
  ApplyFilter(Tt, Filter, false, false);
  std::vector<TBookmark> Marks;
  for (Tt.T.First(); !Tt.T.Eof(); Tt.T.Next()) Marks.push_back(Tt.T.GetBookmark());
  Tt.T.SetFiltered(false);
  return Marks;
}

}  // namespace vdb::tool
