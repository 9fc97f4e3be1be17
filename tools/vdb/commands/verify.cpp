// vdb verify: checks every index of a table against its records.
#include <ostream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/table_check.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Checks a table through VerifyTable and turns the answer into output and an exit code: an empty
// fault prints ok and gives 0, while a fault is printed to the same stream and gives 1. The
// callback returns that code, so scripts can test it.
int VerifyCommand(const std::string& Dir, const std::string& Table, std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open({.Exclusive = true, .ReadOnly = true});
  std::string Fault = VerifyTable(*Tt.T.Handle());
  if (Fault.empty()) {
    Out << "ok\n";
    return 0;
  }
  Out << Fault << "\n";
  return 1;
}

}  // namespace

TCommand AddVerifyCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("verify", "check every index against the records");
  AddTableArguments(Cmd, A->Dir, A->Table);
  return {Cmd, [A, &Io] { return VerifyCommand(A->Dir, A->Table, Io.Out); }};
}

}  // namespace vdb::tool
