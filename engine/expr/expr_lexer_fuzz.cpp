// Fuzz target: the lexer over any text. Every token is read and its text
// taken; the only failure allowed is the lexer's own engine error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/base/engine_error.h"
#include "engine/expr/expression_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  vdb::TExpressionParser P;
  P.SetErrorContext(vdb::kErrFilter, "book", "filter expression");
  P.SetText(std::string_view(reinterpret_cast<const char*>(Data), Size));
  try {
    for (int I = 0; I < 1 << 20 && P.NextToken() != vdb::tkEnd; ++I) (void)P.TokenText();
  } catch (const vdb::EVDBEngineError& E) {
    if (E.Code != vdb::kErrFilter || E.Info.size() > 255) __builtin_trap();
  }
  return 0;
}
