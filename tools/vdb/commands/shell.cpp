// vdb shell: the tool's commands typed one per line against one directory,
// with line editing and a history kept in ~/.vdb_history.
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <istream>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/tool_table.h"
#include "tools/vdb/vdb_tool.h"

namespace vdb::tool {

// Runs vdb commands line by line: a line is split into words, the shell's directory is put in
// where the command takes one, and the result goes to RunVdb as an argument list. Lines come from
// readline at a terminal and from Io.In otherwise. Two things carry over between lines: the
// timeout read at the start, which is put back before each command, and the last exit code, which
// becomes the result of a run without a terminal.
bool SplitShellWords(const std::string& Line, std::vector<std::string>& Words, std::string& Error) {
  Words.clear();
  std::string W;
  bool InWord = false;
  for (size_t I = 0; I < Line.size(); ++I) {
    char C = Line[I];
    if (C == '\'' || C == '"') {
      // Text in quotes is taken as it stands up to the same quote character, backslashes included,
      // so the other kind may appear inside: "name = 'Ann'" is one word with its single quotes
      // kept.
      size_t End = Line.find(C, I + 1);
      if (End == std::string::npos) {
        Error = std::string("a ") + (C == '"' ? "double" : "single") + " quote is not closed";
        return false;
      }
      W += Line.substr(I + 1, End - I - 1);
      I = End;
      // Set even when nothing stood between the quotes, so "" gives an empty word. Pieces without
      // a blank between them join: a"b c"d gives ab cd.
      InWord = true;
    } else if (C == '\\' && I + 1 < Line.size()) {
      W += Line[++I];
      InWord = true;
    } else if (C == ' ' || C == '\t') {
      if (InWord) Words.push_back(W);
      W.clear();
      InWord = false;
    } else {
      W += C;
      InWord = true;
    }
  }
  if (InWord) Words.push_back(W);
  return true;
}

namespace {

// Commands that take the directory as their first argument.
bool TakesDir(const std::string& Command) {
  for (const char* C : {"tables", "create", "insert", "import", "select", "count", "export", "update", "delete",
                        "restructure", "rename", "drop", "info", "verify", "repair"})
    if (Command == C) return true;
  return false;
}

const char* kShellHelp =
    "Type a vdb command without 'vdb' and without the directory, for example\n"
    "  tables\n"
    "  select books --filter \"name = 'Ann'\" --format table\n"
    "  insert books data.jsonl\n"
    "'help filters', 'help types', 'COMMAND --help'; 'quit' or Ctrl-D leaves.\n";

int ShellCommand(const std::string& Dir, TToolIo& Io) {
  std::error_code Ec;
  if (!std::filesystem::is_directory(Dir, Ec)) throw TDataError("'" + Dir + "' is not a directory");
  // readline reads the process's own standard input, so it is used only when that is a terminal
  // and Io.In is std::cin; a caller with another stream gets plain getline.
  const bool Interactive = ::isatty(0) && &Io.In == &std::cin;
  std::string HistoryFile;
  if (Interactive) {
    if (const char* Home = std::getenv("HOME")) HistoryFile = std::string(Home) + "/.vdb_history";
    using_history();
    if (!HistoryFile.empty()) read_history(HistoryFile.c_str());
    Io.Out << "vdb shell on " << Dir << ": 'help' for help, 'quit' to leave\n";
  }
  const double Timeout = Settings().TimeoutSeconds;
  int Last = 0;
  for (;;) {
    std::string Line;
    if (Interactive) {
      char* Raw = readline("vdb> ");
      if (!Raw) break;
      Line = Raw;
      // readline hands over a malloc'd buffer, released once Line has its copy. A null pointer,
      // tested above, means end of input.
      std::free(Raw);
      if (Line.find_first_not_of(" \t") != std::string::npos) {
        add_history(Line.c_str());
        // Written after each line rather than on leaving, so the history survives a shell that is
        // killed.
        if (!HistoryFile.empty()) write_history(HistoryFile.c_str());
      }
    } else if (!std::getline(Io.In, Line)) {
      break;
    }
    std::vector<std::string> Words;
    std::string Error;
    if (!SplitShellWords(Line, Words, Error)) {
      Io.Err << "vdb: " << Error << "\n";
      Last = 2;
      continue;
    }
    // The first word may be empty, from a line of just ""; index 0 then reads the string's
    // terminating zero, which is allowed.
    if (Words.empty() || Words[0][0] == '#') continue;
    if (Words[0] == "quit" || Words[0] == "exit" || Words[0] == ".quit") break;
    if (Words[0] == "help" && Words.size() == 1) {
      Io.Out << kShellHelp;
      continue;
    }
    if (Words[0] == "shell") {
      Io.Err << "vdb: the shell is running already\n";
      Last = 2;
      continue;
    }
    // Turns "select books" into "select DIR books". With --help directly after the command the
    // words stay as typed; "help filters" is not in the list and passes unchanged too.
    if (TakesDir(Words[0]) && !(Words.size() > 1 && (Words[1] == "--help" || Words[1] == "-h")))
      Words.insert(Words.begin() + 1, Dir);
    // Each line starts from the shell's settings; --timeout on a line is for that line.
    Settings().TimeoutSeconds = Timeout;
    std::vector<std::string> Args = {"--timeout", std::to_string(Timeout)};
    Args.insert(Args.end(), Words.begin(), Words.end());
    Last = RunVdb(Args, Io.In, Io.Out, Io.Err);
    Io.Out.flush();
  }
  // A script sees the code of its last command, or 2 if its last counted line could not be split
  // or was "shell"; blank lines, comments, help and quit leave the code alone.
  return Interactive ? 0 : Last;
}

}  // namespace

TCommand AddShellCommand(CLI::App& App, TToolIo& Io) {
  auto Dir = std::make_shared<std::string>();
  CLI::App* Cmd = App.add_subcommand("shell", "type commands one per line against one directory");
  Cmd->add_option("DIR", *Dir, "directory of the tables")->required();
  return {Cmd, [Dir, &Io] { return ShellCommand(*Dir, Io); }};
}

}  // namespace vdb::tool
