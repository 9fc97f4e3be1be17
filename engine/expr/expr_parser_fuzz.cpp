// Fuzz target: the parser with every option set the first byte selects. A
// tree that parses is given back to the pool; the only failure allowed is the
// parser's engine error with a message of at most 255 characters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/base/engine_error.h"
#include "engine/expr/expression_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const unsigned Options = Data[0] & 31;
  vdb::TExpressionParser P;
  P.SetErrorContext(vdb::kErrFilter, "book", "filter expression");
  try {
    vdb::TTokenTree T = P.ParseText(std::string_view(reinterpret_cast<const char*>(Data + 1), Size - 1), Options);
    (void)T;
  } catch (const vdb::EVDBEngineError& E) {
    if (E.Code != vdb::kErrFilter || E.Info.size() > 255) __builtin_trap();
  }
  return 0;
}
