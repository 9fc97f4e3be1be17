// vdb delete: deletes the records a filter admits.
#include <ostream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

// Deletes in two steps inside one transaction: MatchingRecords gathers the bookmarks of all
// admitted records, then each is visited and deleted, so no record is removed while the filter is
// still scanning. The count is printed only after the transaction has returned; an exception
// leaves no output.
void DeleteCommand(const std::string& Dir, const std::string& Table, const std::string& Filter, std::ostream& Out) {
  TToolTable Tt(Dir, Table);
  Tt.Open({.Exclusive = true});
  size_t Deleted = 0;
  InTransaction(Tt, [&] {
    std::vector<TBookmark> Marks = MatchingRecords(Tt, Filter);
    for (const TBookmark& B : Marks) {
      Tt.T.GotoBookmark(B);
      Tt.T.Delete();
      ++Deleted;
    }
  });
  Out << Deleted << "\n";
}

}  // namespace

TCommand AddDeleteCommand(CLI::App& App, TToolIo& Io) {
  struct TArgs {
    std::string Dir, Table, Filter;
    bool All = false;
  };
  auto A = std::make_shared<TArgs>();
  CLI::App* Cmd = App.add_subcommand("delete", "delete the records a filter admits");
  AddTableArguments(Cmd, A->Dir, A->Table);
  CLI::Option* Filter = Cmd->add_option("--filter", A->Filter, "filter expression");
  Cmd->add_flag("--all", A->All, "delete every record")->excludes(Filter);
  return {Cmd, [A, &Io] {
            // A filter of blanks counts as none, so --filter "" cannot delete the whole table by
            // accident; that takes --all, which excludes --filter.
            if (!A->All && A->Filter.find_first_not_of(" \t") == std::string::npos)
              throw TUsageError("delete needs --filter EXPR, or --all to delete every record");
            DeleteCommand(A->Dir, A->Table, A->Filter, Io.Out);
            return 0;
          }};
}

}  // namespace vdb::tool
