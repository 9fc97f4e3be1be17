// Fuzz target: a filter of the test table parsed, type-checked and evaluated
// against one row. The first byte says: bit 0 every column set (else every
// column NULL), bit 1 a whole filter (else any expression), bit 2 the US
// English locale (else language 0). The only failure allowed is engine error
// 10051.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/expr/expression_test_table.h"

namespace {

vdb::test::TTestTable& Table(bool Filled) {
  static vdb::test::TTestTable Empty;
  static vdb::test::TTestTable Full = [] {
    vdb::test::TTestTable T;
    T.Set("id", std::int32_t(7));
    T.SetText("pdfname", "Reef.pdf");
    T.SetText("text", "A Pilot found the REEFS near the sea-bed.");
    T.Set("n", std::int32_t(-2147483647 - 1));
    T.Set("f", 2.5);
    T.Set("d", std::int32_t(733473));
    T.Set("t", std::int32_t(47107005));
    T.Set("ts", 63372117600000.0);
    T.Set("b", std::int16_t(1));
    T.SetBCD("bcd", -12345);
    T.Set("s16", std::int16_t(-32768));
    T.Set("big", std::int64_t(INT64_MIN));
    T.Set("w", std::uint16_t(65535));
    T.SetText("raw", "abc");
    T.SetText("pic", "\x01\x02");
    return T;
  }();
  return Filled ? Full : Empty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  vdb::test::TTestTable& T = Table(Data[0] & 1);
  T.Locale = (Data[0] & 4) ? 1033 : 0;
  const std::string_view Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  try {
    vdb::TTokenTree Tree = (Data[0] & 2) ? T.Filter(Text) : T.Expression(Text);
    vdb::TTokenTree Value = vdb::Evaluate(Tree.Get(), nullptr, T);
    (void)Value;
  } catch (const vdb::EVDBEngineError& E) {
    if (E.Code != vdb::kErrFilter || E.Info.size() > 255) __builtin_trap();
  }
  return 0;
}
