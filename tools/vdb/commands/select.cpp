// vdb select, count and export: print the records a filter admits.
#include <fstream>
#include <ostream>

#include "framework/str_utils.h"
#include "tools/vdb/commands/commands.h"
#include "tools/vdb/field_values.h"
#include "tools/vdb/row_format.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Walks one table opened read-only and prints the records a filter admits, or only their number.
// Each Add function registers a subcommand whose options are written into a shared TSelectArgs,
// which the returned callback reads once parsing is done. The three callbacks all end in
// SelectCommand: count sets the Count flag first, while export forces the csv format and may put a
// file in place of the tool's output. SelectCommand picks the index, then applies the filter, then
// either counts or moves the cursor from one end to the other.
struct TSelectArgs {
  std::string Dir, Table, Filter, Index, IndexFields, FieldList, Format = "jsonl", File;
  bool Ci = false, NoPartial = false, Count = false, Descending = false;
  // Negative means no limit. The --limit option accepts only 0 and up, so -1 can only come from
  // leaving it out.
  long long Limit = -1;
};

void SelectCommand(const TSelectArgs& A, std::ostream& Out) {
  TRowFormat Format = ParseRowFormat(A.Format);
  TToolTable Tt(A.Dir, A.Table);
  Tt.Open({.ReadOnly = true});
  // An empty name makes no call, whether --order-by was left out or given as "", so the table
  // keeps the order it opened with.
  if (!A.Index.empty()) Tt.T.SetIndexName(ToTable(A.Index, "--order-by"));
  if (!A.IndexFields.empty()) Tt.T.SetIndexFieldNames(ToTable(A.IndexFields, "--index-fields"));
  TFilterOptions Options = 0;
  if (A.Ci) Options |= foCaseInsensitive;
  if (A.NoPartial) Options |= foNoPartialCompare;
  ApplyFilter(Tt, A.Filter, Options);
  // Returns before the field list, the limit and the direction are read, so none of them changes
  // the number.
  if (A.Count) {
    Out << Tt.T.RecordCount() << "\n";
    return;
  }
  std::vector<TField*> Fields;
  if (A.FieldList.empty())
    for (int I = 0; I < Tt.T.FieldCount(); ++I) Fields.push_back(Tt.T.Fields(I));
  else
    for (const std::string& N : SplitString(A.FieldList, ',')) Fields.push_back(Tt.Field(Trim(N)));
  // Names[K] belongs to Fields[K]. The names are converted once here and serve both the writer and
  // the keys of each row.
  std::vector<std::string> Names;
  for (TField* F : Fields) Names.push_back(Cp1252ToUtf8(F->FieldName()));
  TRowWriter Writer(Format, Out, Names);
  long long Shown = 0;
  if (A.Descending)
    Tt.T.Last();
  else
    Tt.T.First();
  // Going backwards, the walk ends at Bof instead of Eof. With a limit of 2 the test passes at
  // Shown 0 and 1 and stops at 2; a limit of 0 prints no record.
  while (!(A.Descending ? Tt.T.Bof() : Tt.T.Eof()) && (A.Limit < 0 || Shown < A.Limit)) {
    TJson Row = TJson::object();
    for (size_t K = 0; K < Fields.size(); ++K) Row[Names[K]] = FieldToJson(Fields[K]);
    Writer.Write(Row);
    ++Shown;
    if (A.Descending)
      Tt.T.Prior();
    else
      Tt.T.Next();
  }
  Writer.Finish();
}

// The options select, count and export share.
void AddQueryOptions(CLI::App* Cmd, TSelectArgs& A) {
  AddTableArguments(Cmd, A.Dir, A.Table);
  Cmd->add_option("--filter", A.Filter, "filter expression ('vdb help filters')");
  Cmd->add_flag("--ci", A.Ci, "compare strings without regard to case");
  Cmd->add_flag("--no-partial", A.NoPartial, "a trailing * is an asterisk, not a wildcard");
}

void AddOrderOptions(CLI::App* Cmd, TSelectArgs& A) {
  CLI::Option* Order =
      Cmd->add_option("--order-by,--index", A.Index, "walk in the order of this index (\"\" for the primary index)");
  // The two order options exclude each other, so SelectCommand sets the order by name or by
  // fields, not both.
  Cmd->add_option("--index-fields", A.IndexFields, "walk in the order of the index on F;G")->excludes(Order);
  Cmd->add_flag("--desc", A.Descending, "walk the order backwards, last record first");
  Cmd->add_option("--fields", A.FieldList, "F,G: the fields to print, in this order");
}

}  // namespace

TCommand AddSelectCommand(CLI::App& App, TToolIo& Io) {
  auto A = std::make_shared<TSelectArgs>();
  CLI::App* Cmd = App.add_subcommand("select", "print records");
  AddQueryOptions(Cmd, *A);
  AddOrderOptions(Cmd, *A);
  Cmd->add_option("--format", A->Format, "jsonl (default), csv (with a header line) or table")
      ->check(CLI::IsMember({"jsonl", "csv", "table"}));
  Cmd->add_option("--limit", A->Limit, "print at most N records")->check(CLI::Range(0LL, 1LL << 40));
  Cmd->add_flag("--count", A->Count, "print only the number of records");
  // Holding the pointer by value keeps the struct the options are bound to alive after this
  // function returns. Io is held by reference and must outlive the command.
  return {Cmd, [A, &Io] {
            SelectCommand(*A, Io.Out);
            return 0;
          }};
}

TCommand AddCountCommand(CLI::App& App, TToolIo& Io) {
  auto A = std::make_shared<TSelectArgs>();
  CLI::App* Cmd = App.add_subcommand("count", "print the number of records a filter admits");
  AddQueryOptions(Cmd, *A);
  return {Cmd, [A, &Io] {
            A->Count = true;
            SelectCommand(*A, Io.Out);
            return 0;
          }};
}

TCommand AddExportCommand(CLI::App& App, TToolIo& Io) {
  auto A = std::make_shared<TSelectArgs>();
  CLI::App* Cmd = App.add_subcommand("export", "write records as CSV with a header line");
  AddQueryOptions(Cmd, *A);
  AddOrderOptions(Cmd, *A);
  // Accepts --csv with no FILE after it; the name is then empty and the output goes to Io.Out.
  Cmd->add_option("--csv", A->File, "FILE to write (standard output when left out or -)")->expected(0, 1);
  return {Cmd, [A, &Io] {
            A->Format = "csv";
            if (A->File.empty() || A->File == "-") {
              SelectCommand(*A, Io.Out);
              return 0;
            }
            std::ofstream File(A->File, std::ios::binary | std::ios::trunc);
            if (!File) throw TDataError("cannot write '" + A->File + "'");
            SelectCommand(*A, File);
            // Buffered data may reach the disk only at the close, so a full disk can show up as
            // late as this. That is why the stream is tested again afterwards.
            File.close();
            if (!File) throw TDataError("cannot write '" + A->File + "'");
            return 0;
          }};
}

}  // namespace vdb::tool
