// The commands of the vdb tool, one file each. An Add function declares its
// command and options on the tool's parser; Run carries the command out once
// the line is parsed and returns the exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace vdb::tool {

// The streams of one run.
struct TToolIo {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
};

struct TCommand {
  CLI::App* Sub;
  std::function<int()> Run;
};

inline constexpr const char* kToolVersion = "1.1";

TCommand AddTablesCommand(CLI::App& App, TToolIo& Io);
TCommand AddCreateCommand(CLI::App& App, TToolIo& Io);
TCommand AddInsertCommand(CLI::App& App, TToolIo& Io);
TCommand AddSelectCommand(CLI::App& App, TToolIo& Io);
TCommand AddUpdateCommand(CLI::App& App, TToolIo& Io);
TCommand AddDeleteCommand(CLI::App& App, TToolIo& Io);
TCommand AddRestructureCommand(CLI::App& App, TToolIo& Io);
TCommand AddInfoCommand(CLI::App& App, TToolIo& Io);
TCommand AddVerifyCommand(CLI::App& App, TToolIo& Io);
TCommand AddImportCommand(CLI::App& App, TToolIo& Io);
TCommand AddCountCommand(CLI::App& App, TToolIo& Io);
TCommand AddExportCommand(CLI::App& App, TToolIo& Io);
TCommand AddRenameCommand(CLI::App& App, TToolIo& Io);
TCommand AddDropCommand(CLI::App& App, TToolIo& Io);
TCommand AddShellCommand(CLI::App& App, TToolIo& Io);
TCommand AddHelpCommand(CLI::App& App, TToolIo& Io);
TCommand AddRepairCommand(CLI::App& App, TToolIo& Io);

// The guides `vdb help` prints.
extern const char* const kHelpFilters;
extern const char* const kHelpTypes;
extern const char* const kHelpLocking;

// Splits a shell line into words: blanks separate, single or double quotes
// keep blanks in a word, a backslash keeps the next character. False with
// Error set on an unclosed quote.
bool SplitShellWords(const std::string& Line, std::vector<std::string>& Words, std::string& Error);

}  // namespace vdb::tool
