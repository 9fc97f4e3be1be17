// CheckExpression: the type check of a parsed expression tree. Resolves the
// column references against the table, gives every node its data type,
// sub-type, size and scale, converts date and time strings, and rejects
// operands that do not fit. After it the evaluator may rely on every node's
// type. With RewriteBooleans, boolean columns, CASTs, TEXTSEARCH calls and
// IF / IFNULL / COALESCE calls that stand alone under NOT, AND, OR or at the
// root become comparisons with TRUE, so that the filter analysis sees
// comparisons only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace vdb {

class TExpressionParser;

// Given a node whose ColumnName is set: when the table has that column, sets
// FieldNumber, DataType, SubType, ValueSize and Scale from the field and
// answers true.
using TColumnResolver = std::function<bool(TExpToken& Node)>;

// What the check may change in the tree (both on for filters).
struct TCheckOptions {
  bool ColumnsFromStrings = false;  // a string constant may name a column
  bool RewriteBooleans = false;     // boolean operands become comparisons with TRUE
};

// Checks Tree in place or raises the engine error ErrorCode naming TableName,
// with the message (ending in ExpressionName) as its information text.
void CheckExpression(int ErrorCode, const std::string& TableName, const std::string& ExpressionName,
                     TCheckOptions Options, const TColumnResolver& Resolver, TExpToken* Tree);

// A filter of a table: Parser's error context becomes kErrFilter, TableName and
// "filter expression"; the text is parsed with the extended predicates
// admitted, checked with string constants naming columns and the boolean
// rewrite, and must give a boolean. Returns the checked tree.
TTokenTree ParseFilterText(TExpressionParser& Parser, std::string_view Text, const std::string& TableName,
                           const TColumnResolver& Resolver);

inline constexpr const char* kFilterExpressionName = "filter expression";
inline constexpr TCheckOptions kFilterCheck{.ColumnsFromStrings = true, .RewriteBooleans = true};

}  // namespace vdb
