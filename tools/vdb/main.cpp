// The vdb command-line tool.
#include <iostream>
#include <string>
#include <vector>

#include "tools/vdb/vdb_tool.h"

// The program name in argv[0] is dropped, so RunVdb starts at the command.
int main(int argc, char** argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  return vdb::tool::RunVdb(Args, std::cin, std::cout, std::cerr);
}
