// vdb import: appends the records of a CSV file with a header line, all or none.
#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>

#include "framework/str_utils.h"
#include "tools/vdb/commands/commands.h"
#include "tools/vdb/field_values.h"
#include "tools/vdb/row_format.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// A CSV cell as the JSON value the field takes: an unquoted empty cell is
// NULL; numbers and booleans are read from their text; bytes are base64.
TJson CellValue(TField* F, const std::string& Text, bool WasQuoted, const std::string& Where) {
  // In the row a,,"" the second cell is NULL, while the third is an empty text. For an integer
  // field that quoted cell goes on to the parser and fails as not an integer.
  if (Text.empty() && !WasQuoted) return nullptr;
  auto Fail = [&](const std::string& Expected) {
    return TDataError(Where + "field " + Quoted(F->FieldName()) + ": '" + Text + "' is not " + Expected);
  };
  switch (F->DataType()) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint: {
      // The last argument turns exceptions off: bad text gives a discarded value, which is
      // reported with line and field instead. JSON's number rules apply, so 12 passes, while 007,
      // +5 and 12.0 are refused.
      TJson J = TJson::parse(Text, nullptr, false);
      if (J.is_discarded() || !J.is_number_integer()) throw Fail("an integer");
      return J;
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      // Whole numbers, decimals and exponents such as 1e3 pass; .5 and 1,5 are not JSON numbers.
      TJson J = TJson::parse(Text, nullptr, false);
      if (J.is_discarded() || !J.is_number()) throw Fail("a number");
      return J;
    }
    case ftBoolean:
      if (SameText(Text, "true") || Text == "1") return true;
      if (SameText(Text, "false") || Text == "0") return false;
      throw Fail("true or false");
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    // The double braces build an object with one member; single braces would build an array of two
    // strings.
    case ftTypedBinary: return TJson{{"base64", Text}};
    // Texts and dates go on unchecked here; PrepareValue is the next to see them.
    default: return Text;
  }
}

// Works in three stages: read the whole CSV, turn every cell into a prepared value, then store all
// records in one transaction. The file is parsed before the table is opened, so a bad file never
// takes the exclusive lock.
void ImportCommand(const std::string& Dir, const std::string& Table, const std::string& File, std::istream& In,
                   std::ostream& Out) {
  std::ifstream FileIn;
  std::istream* Src = &In;
  if (File != "-") {
    FileIn.open(File, std::ios::binary);
    if (!FileIn) throw TDataError("cannot read '" + File + "'");
    Src = &FileIn;
  }
  std::vector<TCsvRecord> Csv;
  std::string Error;
  if (!ParseCsv(*Src, Csv, Error)) throw TDataError(File + ": " + Error);
  if (Csv.empty()) throw TDataError(File + ": no header line (the first line names the fields)");
  TToolTable Tt(Dir, Table);
  Tt.Open({.Exclusive = true});
  std::vector<TField*> Columns;
  for (const std::string& Name : Csv[0].Fields) {
    try {
      Columns.push_back(Tt.Field(Trim(Name)));
    } catch (const TDataError& E) {
      throw TDataError(File + ": header line: " + E.what());
    }
  }
  // Every record is read and checked before anything is stored.
  std::vector<std::pair<int, std::vector<TValue>>> Records;
  for (size_t R = 1; R < Csv.size(); ++R) {
    const TCsvRecord& C = Csv[R];
    std::string Where = "line " + std::to_string(C.Line) + ": ";
    // A short or long row is refused, since cells are matched to fields by position alone.
    if (C.Fields.size() != Columns.size())
      throw TDataError(Where + std::to_string(C.Fields.size()) + " fields where the header has " +
                       std::to_string(Columns.size()));
    std::vector<TValue> Values;
    for (size_t K = 0; K < Columns.size(); ++K) {
      // An AutoInc field numbers the records itself; an exported column of it is skipped.
      if (Columns[K]->DataType() == ftAutoInc) continue;
      Values.push_back(PrepareValue(Columns[K], CellValue(Columns[K], C.Fields[K], C.Quoted[K], Where), Where));
    }
    // Values may be shorter than Columns after a skipped AutoInc field, so StoreValue works from
    // the value alone, without a column number. The line number is kept for errors while storing.
    Records.push_back({C.Line, std::move(Values)});
  }
  // Declared outside the lambda so that the handler below can name the record that was being
  // stored.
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

TCommand AddImportCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table, File;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("import", "append records from a CSV file with a header line");
  AddTableArguments(Cmd, A->Dir, A->Table);
  Cmd->add_option("--csv", A->File, "FILE to read (- for standard input)")->required();
  return {Cmd, [A, &Io] {
            ImportCommand(A->Dir, A->Table, A->File, Io.In, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
