// The commands of the vdb tool, one file each. An Add function declares its
// command and options on the tool's parser; Run carries the command out once
// the line is parsed and returns the exit code.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>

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

TCommand AddCreateCommand(CLI::App& App, TToolIo& Io);
TCommand AddInsertCommand(CLI::App& App, TToolIo& Io);
TCommand AddSelectCommand(CLI::App& App, TToolIo& Io);
TCommand AddUpdateCommand(CLI::App& App, TToolIo& Io);
TCommand AddDeleteCommand(CLI::App& App, TToolIo& Io);
TCommand AddRestructureCommand(CLI::App& App, TToolIo& Io);
TCommand AddInfoCommand(CLI::App& App, TToolIo& Io);
TCommand AddVerifyCommand(CLI::App& App, TToolIo& Io);

}  // namespace vdb::tool
