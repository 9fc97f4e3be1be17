// vdb info: prints the structure of a table as JSON.
#include <ostream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/table_check.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Opens the table read-only and prints what TableInfo builds from the cursor behind it; Open has
// to come first because Handle() is dereferenced at once.
void InfoCommand(const std::string& Dir, const std::string& Table, std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open({.ReadOnly = true});
  // dump() without an indent writes the whole structure on one line.
  Out << TableInfo(*Tt.T.Handle()).dump() << "\n";
}

}  // namespace

TCommand AddInfoCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("info", "print the table's structure as JSON");
  AddTableArguments(Cmd, A->Dir, A->Table);
  return {Cmd, [A, &Io] {
            InfoCommand(A->Dir, A->Table, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
