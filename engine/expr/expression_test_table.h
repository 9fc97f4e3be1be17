// A small table for the expression tests: typed columns, one current row, and
// the context the checker and the evaluator read them through.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/expr/expression_check.h"
#include "engine/expr/expression_eval.h"
#include "engine/expr/expression_parser.h"
#include "engine/index/word_rule.h"
#include "engine/storage/field_value.h"
#include "engine/storage/table_header.h"

namespace vdb::test {

// The fixed facts of a column, which TTestTable::Resolve copies into a column node. The current
// value is kept apart, in TTestTable::Row at the same position.
struct TTestColumn {
  std::string Name;
  std::uint8_t Type;
  std::uint8_t SubType;
  std::int32_t Size;  // value bytes of the expression node (string: declared size + 1)
  std::uint8_t Scale;
};

// Serves both halves of an expression's life: its resolver types the column nodes while a tree is
// checked, and its context methods supply values while the tree is evaluated. A test fills the row
// with the Set methods, then calls Test or Value, which parse, check and evaluate in one go.
class TTestTable : public TExpressionContext {
 public:
  TTestTable() {
    TableName = "book";
    // The position in this list is the column's identity: position + 1 is its field number and the
    // position itself indexes Row. Inserting a column in the middle renumbers those after it.
    Columns = {
        {"id", dtInteger, stAutoInc, 4, 0},
        {"pdfname", dtString, 0, 101, 0},
        {"text", dtBlob, stMemo, 8, 0},
        {"n", dtInteger, 0, 4, 0},
        {"f", dtFloat, 0, 8, 0},
        {"d", dtDate, 0, 4, 0},
        {"t", dtTime, 0, 4, 0},
        {"ts", dtTimeStamp, 0, 8, 0},
        {"b", dtBoolean, 0, 2, 0},
        {"bcd", dtBCD, 0, 34, 2},
        {"s16", dtSmallInt, 0, 2, 0},
        {"big", dtLargeInt, 0, 8, 0},
        {"pic", dtBlob, stGraphic, 8, 0},
        {"raw", dtBytes, 0, 4, 0},
        {"money", dtFloat, stCurrency, 8, 0},
        {"w", dtWord, 0, 2, 0},
        {"title", dtString, 0, 31, 0},
    };
    // Default values are null, so a column that a test never sets reads as null.
    Row.assign(Columns.size(), TValue{});
  }

  bool Resolve(TExpToken& N) const {
    for (std::size_t I = 0; I < Columns.size(); ++I) {
      const TTestColumn& C = Columns[I];
      // Names match without regard to case. The lengths are compared first because strncasecmp
      // looks at no more than the column's own length; without that, a column named "n" would
      // accept "name".
      if (C.Name.size() != N.ColumnName.size() || strncasecmp(C.Name.c_str(), N.ColumnName.c_str(), C.Name.size()))
        continue;
      // Numbers start at 1: "bcd", at position 9, becomes field 10.
      N.FieldNumber = std::uint16_t(I + 1);
      N.DataType = C.Type;
      N.SubType = C.SubType;
      N.ValueSize = C.Size;
      N.Scale = C.Scale;
      return true;
    }
    return false;
  }
  TColumnResolver Resolver() const {
    // The function keeps a pointer to this table, so it must not outlive it.
    return [this](TExpToken& N) { return Resolve(N); };
  }

  std::uint32_t LocaleId() const override { return Locale; }
  const TWordRule& WordRule() override { return Rule; }
  // The record pointer is ignored and the value comes from Row, which is why Test and Value can
  // pass nullptr.
  void FetchColumn(TExpToken& N, const std::uint8_t*) override {
    ++Fetches;
    // A node with field number 0 makes at() throw instead of reading outside the row.
    const TValue& V = Row.at(N.FieldNumber - 1);
    N.IsNull = V.Null;
    // The node takes the size of the stored value, not the declared column size: "reef" in pdfname
    // gives 5, not 101.
    N.SetValueSize(std::int32_t(V.Bytes.size()));
    if (!V.Bytes.empty()) std::memcpy(N.Data(), V.Bytes.data(), V.Bytes.size());
  }

  // Unlike Resolve, this compares names exactly, so Set("ID", ...) throws although a filter may
  // write ID.
  int Field(const std::string& Name) const {
    for (std::size_t I = 0; I < Columns.size(); ++I)
      if (Columns[I].Name == Name) return int(I);
    throw std::runtime_error("no column " + Name);
  }
  void SetNull(const std::string& Name) { Row[Field(Name)] = TValue{}; }
  void SetText(const std::string& Name, const std::string& Text) {
    TValue V;
    // An empty text is stored as null, matching the parser, which reads '' as a null constant.
    V.Null = Text.empty();
    V.Bytes = Text;
    V.Bytes.push_back('\0');
    Row[Field(Name)] = V;
  }
  // Copies the raw bytes of Value, so its C++ type must have the column's width. A plain int suits
  // "n", but "big" needs a 64-bit integer; nothing here checks it.
  template <class T>
  void Set(const std::string& Name, T Value) {
    TValue V;
    V.Null = false;
    V.Bytes.assign(reinterpret_cast<const char*>(&Value), sizeof Value);
    Row[Field(Name)] = V;
  }
  void SetBCD(const std::string& Name, std::int64_t Currency) {
    TValue V;
    V.Null = false;
    V.Bytes.assign(kBCDSize, '\0');
    CurrencyToBCD(Currency, Columns[Field(Name)].Scale, reinterpret_cast<std::uint8_t*>(V.Bytes.data()));
    Row[Field(Name)] = V;
  }

  // Parses and checks a filter of this table.
  TTokenTree Filter(std::string_view Text) {
    TExpressionParser P;
    return ParseFilterText(P, Text, "book", Resolver());
  }
  // Parses and checks any expression (no boolean result needed).
  TTokenTree Expression(std::string_view Text) {
    TExpressionParser P;
    P.SetErrorContext(kErrFilter, "book", "filter expression");
    TTokenTree T = P.ParseText(Text, poAllowExtendedPredicates);
    // Checking fills the field numbers and types into the tree through the resolver, so it has to
    // come before evaluation, where FetchColumn looks values up by field number.
    CheckExpression(kErrFilter, "book", "filter expression", kFilterCheck, Resolver(), T.Get());
    return T;
  }
  // The message of a failing filter, "" when it passes.
  std::string FilterError(std::string_view Text) {
    try {
      Filter(Text);
    } catch (const EVDBEngineError& E) {
      return E.Info;
    }
    return "";
  }
  bool Test(std::string_view Text) {
    TTokenTree T = Filter(Text);
    return EvaluateCondition(T.Get(), nullptr, *this);
  }
  TTokenTree Value(std::string_view Text) {
    TTokenTree T = Expression(Text);
    // The parsed tree is destroyed on return; the caller gets the tree that Evaluate hands back.
    return Evaluate(T.Get(), nullptr, *this);
  }

  struct TValue {
    bool Null = true;
    std::string Bytes;
  };
  std::vector<TTestColumn> Columns;
  std::vector<TValue> Row;
  TWordRule Rule;
  std::uint32_t Locale = 0;
  // Counts column reads since the table was built and is not reset here, so a test can tell
  // whether evaluation skipped a column.
  int Fetches = 0;
};

}  // namespace vdb::test
