// vdb select: prints the records a filter admits.
#include "tools/vdb/commands/commands.h"

#include <ostream>

#include "framework/string_list.h"
#include "tools/vdb/field_values.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

void SelectCommand(const std::string& Dir, const std::string& Table, const std::string& Filter,
                   bool Ci, bool NoPartial, const std::string& Index,
                   const std::string& IndexFields, const std::string& FieldList, bool Count,
                   std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open(false, true);
  if (!Index.empty()) Tt.T.SetIndexName(ToTable(Index, "--index"));
  if (!IndexFields.empty()) Tt.T.SetIndexFieldNames(ToTable(IndexFields, "--index-fields"));
  ApplyFilter(Tt, Filter, Ci, NoPartial);
  if (Count) {
    Out << Tt.T.RecordCount() << "\n";
    return;
  }
  std::vector<TField*> Fields;
  if (FieldList.empty())
    for (int I = 0; I < Tt.T.FieldCount(); ++I) Fields.push_back(Tt.T.Fields(I));
  else
    for (const std::string& N : SplitString(FieldList, ',')) Fields.push_back(Tt.Field(Trim(N)));
  for (Tt.T.First(); !Tt.T.Eof(); Tt.T.Next()) {
    TJson Row = TJson::object();
    for (TField* F : Fields) Row[Cp1252ToUtf8(F->FieldName())] = FieldToJson(F);
    Out << Row.dump() << "\n";
  }
}

}  // namespace

TCommand AddSelectCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table, Filter, Index, IndexFields, FieldList;
    bool Ci = false, NoPartial = false, Count = false;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("select", "print records as JSON Lines");
  AddTableArguments(Cmd, A->Dir, A->Table);
  Cmd->add_option("--filter", A->Filter, "filter expression");
  Cmd->add_flag("--ci", A->Ci, "compare strings without regard to case");
  Cmd->add_flag("--no-partial", A->NoPartial, "a trailing * is an asterisk, not a wildcard");
  CLI::Option* IndexOpt = Cmd->add_option("--index", A->Index, "walk in the order of this index");
  Cmd->add_option("--index-fields", A->IndexFields, "walk in the order of the index on F;G")
      ->excludes(IndexOpt);
  Cmd->add_option("--fields", A->FieldList, "F,G: the fields to print, in this order");
  Cmd->add_flag("--count", A->Count, "print only the number of records");
  return {Cmd, [A, &Io] {
            SelectCommand(A->Dir, A->Table, A->Filter, A->Ci, A->NoPartial, A->Index,
                          A->IndexFields, A->FieldList, A->Count, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
