// The vdb shell tool: one command per call on the tables of a directory.
#include "tools/vdb/vdb_tool.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/text_codec.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

const char* kUsage =
    "usage: vdb COMMAND DIR TABLE [OPTIONS]\n"
    "commands: create, insert, select, update, delete, restructure, info, verify\n"
    "'vdb COMMAND --help' lists the options of a command\n";

}  // namespace

int RunVdb(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out,
           std::ostream& Err) {
  CLI::App App("vdb: make, fill, query and check the tables of a directory", "vdb");
  App.require_subcommand(1);
  TToolIo Io{In, Out, Err};
  const std::vector<TCommand> Commands = {
      AddCreateCommand(App, Io),      AddInsertCommand(App, Io), AddSelectCommand(App, Io),
      AddUpdateCommand(App, Io),      AddDeleteCommand(App, Io), AddRestructureCommand(App, Io),
      AddInfoCommand(App, Io),        AddVerifyCommand(App, Io),
  };

  try {
    std::vector<std::string> Reversed(Args.rbegin(), Args.rend());
    App.parse(Reversed);
    for (const TCommand& C : Commands)
      if (C.Sub->parsed()) return C.Run();
    return 0;
  } catch (const CLI::CallForHelp&) {
    for (CLI::App* Sub : App.get_subcommands())
      if (Sub->parsed()) {
        Out << Sub->help();
        return 0;
      }
    Out << App.help();
    return 0;
  } catch (const CLI::ParseError& E) {
    Err << "vdb: " << E.what() << "\n" << kUsage;
    return 2;
  } catch (const TUsageError& E) {
    Err << "vdb: " << E.what() << "\n" << kUsage;
    return 2;
  } catch (const TDataError& E) {
    Err << E.what() << "\n";
    return 1;
  } catch (const std::exception& E) {
    Err << Cp1252ToUtf8(E.what()) << "\n";
    return 1;
  }
}

}  // namespace vdb::tool
