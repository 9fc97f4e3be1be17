// vdb insert: appends records from JSON Lines, all or none.
#include "tools/vdb/commands/commands.h"

#include <fstream>
#include <istream>
#include <ostream>

#include "tools/vdb/field_values.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

void InsertCommand(const std::string& Dir, const std::string& Table, const std::string& File,
                   std::istream& In, std::ostream& Out) {
  std::ifstream FileIn;
  std::istream* Src = &In;
  if (!File.empty() && File != "-") {
    FileIn.open(File, std::ios::binary);
    if (!FileIn) throw TDataError("cannot read '" + File + "'");
    Src = &FileIn;
  }
  TToolTable Tt(Dir, Table);
  Tt.Open(true, false);
  // Every line is read and checked before anything is stored.
  std::vector<std::pair<int, std::vector<TValue>>> Records;
  std::string Line;
  for (int No = 1; std::getline(*Src, Line); ++No) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.find_first_not_of(" \t") == std::string::npos) continue;
    std::string Where = "line " + std::to_string(No) + ": ";
    TJson J = TJson::parse(Line, nullptr, false);
    if (J.is_discarded()) throw TDataError(Where + "not valid JSON");
    if (!J.is_object()) throw TDataError(Where + "a JSON object is expected");
    std::vector<TValue> Values;
    for (auto It = J.begin(); It != J.end(); ++It) {
      TField* F;
      try {
        F = Tt.Field(It.key());
      } catch (const TDataError& E) {
        throw TDataError(Where + E.what());
      }
      Values.push_back(PrepareValue(F, It.value(), Where));
    }
    Records.push_back({No, std::move(Values)});
  }
  int LineNo = 0;
  try {
    InTransaction(Tt, [&] {
      for (const auto& R : Records) {
        LineNo = R.first;
        Tt.T.Append();
        for (const TValue& V : R.second) StoreValue(V);
        Tt.T.Post();
      }
    });
  } catch (const std::exception& E) {
    throw TDataError("line " + std::to_string(LineNo) + ": " + UserMessage(E));
  }
  Out << Records.size() << "\n";
}

}  // namespace

TCommand AddInsertCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table, File;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("insert", "append records from JSON Lines");
  AddTableArguments(Cmd, A->Dir, A->Table);
  Cmd->add_option("FILE", A->File, "JSON Lines file (standard input when left out)");
  return {Cmd, [A, &Io] {
            InsertCommand(A->Dir, A->Table, A->File, Io.In, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
