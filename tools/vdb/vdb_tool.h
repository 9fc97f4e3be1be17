// The vdb shell tool: one command per call on the tables of a directory.
//
//   vdb create DIR TABLE --field NAME:TYPE[:SIZE]... [structure options]
//   vdb insert DIR TABLE [FILE]          JSON Lines, one object per record
//   vdb select DIR TABLE [--filter EXPR] [--ci] [--no-partial]
//                        [--index NAME | --index-fields F;G] [--fields F,G] [--count]
//   vdb update DIR TABLE --filter EXPR --set F=JSON...
//   vdb delete DIR TABLE --filter EXPR
//   vdb restructure DIR TABLE [structure options]
//   vdb info DIR TABLE
//   vdb verify DIR TABLE
//
// Texts on the command line and in JSON are UTF-8; tables hold Windows-1252.
// Exit codes: 0 done, 1 an engine or data error (message on standard error),
// 2 a usage error (a short usage text on standard error).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace vdb::tool {

// Runs one command; Args are the arguments after the program name.
int RunVdb(const std::vector<std::string>& Args, std::istream& In, std::ostream& Out, std::ostream& Err);

}  // namespace vdb::tool
