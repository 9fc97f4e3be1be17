// vdb update: changes the records a filter admits.
#include <ostream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/field_values.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Stores the same values in every record a filter admits and prints how many were changed. All
// --set arguments are parsed and prepared before the transaction starts, so a bad one throws while
// the records are still untouched. The number is printed after the transaction, so an exception
// inside it prints none.
void UpdateCommand(const std::string& Dir, const std::string& Table, const std::string& Filter,
                   const std::vector<std::string>& Sets, std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open({.Exclusive = true});
  std::vector<TValue> Values;
  for (const std::string& S : Sets) {
    // Splits at the first equals sign, so memo="a=b" sets memo to a=b. An empty field name is
    // refused.
    size_t Eq = S.find('=');
    if (Eq == std::string::npos || Eq == 0) throw TUsageError("--set takes F=JSON, not '" + S + "'");
    TField* F = Tt.Field(S.substr(0, Eq));
    // With exceptions turned off, bad JSON comes back as a discarded value, which lets the message
    // add a hint: name=Ann suggests name="Ann".
    TJson J = TJson::parse(S.substr(Eq + 1), nullptr, false);
    if (J.is_discarded()) {
      std::string Name = S.substr(0, Eq), Text = S.substr(Eq + 1);
      std::string Hint = " (a value is JSON: a string needs double quotes, as in --set '" + Name + "=\"" + Text +
                         "\"'; numbers, true, false and null go bare)";
      throw TDataError("--set " + Name + ": " + Text + " is not a JSON value" + Hint);
    }
    Values.push_back(PrepareValue(F, J, "--set: "));
  }
  size_t Changed = 0;
  InTransaction(Tt, [&] {
    // The matches are gathered before the first edit, because an edit can change what the filter
    // admits: with the filter n < 5 and n=9 set, each posted record stops matching.
    std::vector<TBookmark> Marks = MatchingRecords(Tt, Filter);
    for (const TBookmark& B : Marks) {
      Tt.T.GotoBookmark(B);
      Tt.T.Edit();
      for (const TValue& V : Values) StoreValue(V);
      Tt.T.Post();
      ++Changed;
    }
  });
  Out << Changed << "\n";
}

}  // namespace

TCommand AddUpdateCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table, Filter;
    std::vector<std::string> Sets;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("update", "change the records a filter admits");
  AddTableArguments(Cmd, A->Dir, A->Table);
  Cmd->add_option("--filter", A->Filter, "filter expression")->required();
  Cmd->add_option("--set", A->Sets, "F=JSON")->required();
  return {Cmd, [A, &Io] {
            UpdateCommand(A->Dir, A->Table, A->Filter, A->Sets, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
