// vdb repair: rebuilds a damaged table from its records.
#include <ostream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/table_repair.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Leaves the work to RepairTable and prints its report: what was found, what could not be kept,
// then one summary line with the counts. It opens no table itself, but passes on directory and
// name. A dry run takes the same path and differs in the flag passed and the closing words.
int RepairCommand(const std::string& Dir, const std::string& Table, bool DryRun, std::ostream& Out) {
  const TRepairReport R = RepairTable(Dir, Table, DryRun);
  for (const std::string& F : R.Findings) Out << "found: " << F << "\n";
  for (const std::string& L : R.Lost) Out << "not kept: " << L << "\n";
  const std::string Counts =
      std::to_string(R.RecordsKept) + " records kept, " + std::to_string(R.MemosLost) + " memos lost";
  if (DryRun)
    Out << "dry run: " << Counts << "; nothing written\n";
  else
    Out << "repaired: " << Counts << "; the old files are kept as backups (" << Table << ".DBK, .IBK, .BBK)\n";
  // Findings and losses do not change the exit code; a repair that cannot be done has to leave by
  // an exception.
  return 0;
}

}  // namespace

TCommand AddRepairCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table;
    bool DryRun = false;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand(
      "repair", "rebuild indexes, counts and free chains from the records; broken memos become empty");
  AddTableArguments(Cmd, A->Dir, A->Table);
  Cmd->add_flag("--dry-run", A->DryRun, "report what a repair would not keep, change nothing");
  return {Cmd, [A, &Io] { return RepairCommand(A->Dir, A->Table, A->DryRun, Io.Out); }};
}

}  // namespace vdb::tool
