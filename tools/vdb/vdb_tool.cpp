// The vdb shell tool: one command per call on the tables of a directory.
#include "tools/vdb/vdb_tool.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "engine/components/vdb_session.h"
#include "engine/storage/table_header.h"
#include "tools/vdb/commands/commands.h"
#include "tools/vdb/tool_table.h"

namespace vdb::tool {

namespace {

const char* kUsage =
    "usage: vdb [--timeout SECONDS] COMMAND DIR [TABLE] [OPTIONS]\n"
    "commands: tables, create, insert, import, select, count, export, update, delete,\n"
    "          restructure, rename, drop, info, verify, repair, shell, help\n"
    "'vdb COMMAND --help' lists the options of a command; 'vdb help' the guides\n";

using TAddCommand = TCommand (*)(CLI::App&, TToolIo&);

const std::pair<const char*, TAddCommand> kCommands[] = {
    {"tables", AddTablesCommand}, {"create", AddCreateCommand},
    {"insert", AddInsertCommand}, {"import", AddImportCommand},
    {"select", AddSelectCommand}, {"count", AddCountCommand},
    {"export", AddExportCommand}, {"update", AddUpdateCommand},
    {"delete", AddDeleteCommand}, {"restructure", AddRestructureCommand},
    {"rename", AddRenameCommand}, {"drop", AddDropCommand},
    {"info", AddInfoCommand},     {"verify", AddVerifyCommand},
    {"repair", AddRepairCommand}, {"shell", AddShellCommand},
    {"help", AddHelpCommand},
};

// The command a line names: its first word that is not a tool option (nor
// the --timeout value); empty when there is none.
std::string CommandWord(const std::vector<std::string>& Args) {
  for (size_t I = 0; I < Args.size(); ++I) {
    if (Args[I] == "--timeout") {
      ++I;
      continue;
    }
    if (!Args[I].empty() && Args[I][0] == '-') continue;
    return Args[I];
  }
  return {};
}

// Declaring a command's options costs more than a small command's work, so
// a line that names a command declares that one alone; help, the shell, and
// lines that name none or an unknown one declare them all.
std::vector<TCommand> DeclareCommands(CLI::App& App, TToolIo& Io, const std::vector<std::string>& Args) {
  const std::string Word = CommandWord(Args);
  bool Alone = Word != "help" && Word != "shell";
  bool Known = false;
  for (const auto& [Name, Add] : kCommands) Known = Known || Word == Name;
  std::vector<TCommand> Commands;
  for (const auto& [Name, Add] : kCommands)
    if (!Alone || !Known || Word == Name) Commands.push_back(Add(App, Io));
  return Commands;
}

}  // namespace

int RunVdb(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out, std::ostream& Err) {
  CLI::App App("vdb: make, fill, query and check the tables of a directory", "vdb");
  App.require_subcommand(0, 1);
  App.fallthrough();
  double Timeout = 5;
  bool Version = false;
  App.add_option("--timeout", Timeout, "SECONDS to wait for a table another process holds (default 5)")
      ->check(CLI::Range(0.0, 86400.0))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  App.add_flag("--version", Version, "print the tool's version");
  bool Durable = false;
  App.add_flag("--durable", Durable,
               "sync the table's journal and files to the disk at each commit (outlasts a power loss)");
  TToolIo Io{In, Out, Err};
  const std::vector<TCommand> Commands = DeclareCommands(App, Io, Args);

  try {
    std::vector<std::string> Reversed(Args.rbegin(), Args.rend());
    App.parse(Reversed);
    Settings().TimeoutSeconds = Timeout;
    if (Version) {
      Out << "vdb " << kToolVersion << " (table format " << int(kTableFormatVersion) << ")\n";
      return 0;
    }
    DefaultSession()->SetDurableCommits(Durable);
    for (const TCommand& C : Commands)
      if (C.Sub->parsed()) return C.Run();
    Err << kUsage;
    return 2;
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
    Err << UserMessage(E) << "\n";
    return 1;
  }
}

}  // namespace vdb::tool
