// The table of the expression language's functions.
#include "engine/expr/expression_functions.h"

#include <array>
#include <iterator>

namespace vdb {

// The routines of the rows: checks in expression_check.cpp, evaluations in
// expression_eval.cpp.
#define VDB_FUNCTION_ROUTINES(Name)                               \
  void Check##Name(TExpressionChecker& Checker, TExpToken* Node); \
  TTokenTree Evaluate##Name(TExpressionEvaluator& Evaluator, const TExpToken* Node);
// Each use declares two functions, here CheckAggregate and EvaluateAggregate, and needs no
// semicolon because the macro text ends in one. They are declared in vdb itself, outside the
// unnamed namespace below, so that they link to definitions in other source files; a pair named in
// a row but defined nowhere fails at link time. One pair can serve several rows, such as Case for
// UPPER and LOWER, and has the node's Operator, which equals the row's Code, to tell them apart.
VDB_FUNCTION_ROUTINES(Aggregate)
VDB_FUNCTION_ROUTINES(Count)
VDB_FUNCTION_ROUTINES(Case)
VDB_FUNCTION_ROUTINES(Length)
VDB_FUNCTION_ROUTINES(Substring)
VDB_FUNCTION_ROUTINES(Replace)
VDB_FUNCTION_ROUTINES(Position)
VDB_FUNCTION_ROUTINES(Trim)
VDB_FUNCTION_ROUTINES(Abs)
VDB_FUNCTION_ROUTINES(Round)
VDB_FUNCTION_ROUTINES(If)
VDB_FUNCTION_ROUTINES(IfNull)
VDB_FUNCTION_ROUTINES(Coalesce)
VDB_FUNCTION_ROUTINES(Cast)
VDB_FUNCTION_ROUTINES(TextSearch)
VDB_FUNCTION_ROUTINES(Extract)
VDB_FUNCTION_ROUTINES(AutoInc)
#undef VDB_FUNCTION_ROUTINES

namespace {

using S = TFunctionSyntax;
using R = TFunctionResult;

// Fills the last two fields of a row, Check and then Evaluate. Row values are given by position,
// so this order must follow the fields of TFunctionRow. As both names come from one argument, a
// row cannot mix the check of one pair with the evaluation of another.
#define VDB_ROUTINES(Name) &Check##Name, &Evaluate##Name

// clang-format off
const TFunctionRow kFunctionRows[] = {
    // code           keyword          variant      syntax           result        lone bool  routines
    {fnSum,           "SUM",           nullptr,     S::Aggregate,    R::Later,     false, VDB_ROUTINES(Aggregate)},
    {fnRunSum,        "RUNSUM",        nullptr,     S::Aggregate,    R::Later,     false, VDB_ROUTINES(Aggregate)},
    {fnAvg,           "AVG",           nullptr,     S::Aggregate,    R::Later,     false, VDB_ROUTINES(Aggregate)},
    {fnMin,           "MIN",           nullptr,     S::Aggregate,    R::Later,     false, VDB_ROUTINES(Aggregate)},
    {fnMax,           "MAX",           nullptr,     S::Aggregate,    R::Later,     false, VDB_ROUTINES(Aggregate)},
    {fnCount,         "COUNT",         nullptr,     S::Aggregate,    R::Later,     false, VDB_ROUTINES(Count)},
    {fnUpper,         "UPPER",         nullptr,     S::One,          R::String,    false, VDB_ROUTINES(Case)},
    {fnLower,         "LOWER",         nullptr,     S::One,          R::String,    false, VDB_ROUTINES(Case)},
    {fnSubstring,     "SUBSTRING",     nullptr,     S::FromFor,      R::String,    false, VDB_ROUTINES(Substring)},
    {fnReplace,       "REPLACE",       nullptr,     S::WithIn,       R::String,    false, VDB_ROUTINES(Replace)},
    {fnPos,           "POS",           nullptr,     S::In,           R::Integer,   false, VDB_ROUTINES(Position)},
    {fnOccurs,        "OCCURS",        nullptr,     S::In,           R::Integer,   false, VDB_ROUTINES(Position)},
    {fnTrimLeading,   "TRIM",          "LEADING",   S::TrimMode,     R::String,    false, VDB_ROUTINES(Trim)},
    {fnTrimTrailing,  "TRIM",          "TRAILING",  S::TrimMode,     R::String,    false, VDB_ROUTINES(Trim)},
    {fnTrimBoth,      "TRIM",          "BOTH",      S::TrimMode,     R::String,    false, VDB_ROUTINES(Trim)},
    {fnLength,        "LENGTH",        nullptr,     S::One,          R::Integer,   false, VDB_ROUTINES(Length)},
    {fnCast,          "CAST",          nullptr,     S::AsType,       R::Later,     true,  VDB_ROUTINES(Cast)},
    {fnExtractYear,   "EXTRACT",       "YEAR",      S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractMonth,  "EXTRACT",       "MONTH",     S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractWeek,   "EXTRACT",       "WEEK",      S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractDay,    "EXTRACT",       "DAY",       S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractDayOfWeek, "EXTRACT",    "DAYOFWEEK", S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractDayOfYear, "EXTRACT",    "DAYOFYEAR", S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractHour,   "EXTRACT",       "HOUR",      S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractMinute, "EXTRACT",       "MINUTE",    S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnExtractSecond, "EXTRACT",       "SECOND",    S::ExtractPart,  R::Integer,   false, VDB_ROUTINES(Extract)},
    {fnIf,            "IF",            nullptr,     S::Condition,    R::Later,     true,  VDB_ROUTINES(If)},
    {fnCoalesce,      "COALESCE",      nullptr,     S::List,         R::Later,     true,  VDB_ROUTINES(Coalesce)},
    {fnIfNull,        "IFNULL",        nullptr,     S::NullThenElse, R::Later,     true,  VDB_ROUTINES(IfNull)},
    {fnAbs,           "ABS",           nullptr,     S::One,          R::Later,     false, VDB_ROUTINES(Abs)},
    {fnRound,         "ROUND",         nullptr,     S::RoundTo,      R::LikeFirst, false, VDB_ROUTINES(Round)},
    {fnTextSearch,    "TEXTSEARCH",    nullptr,     S::InPrimary,    R::Boolean,   true,  VDB_ROUTINES(TextSearch)},
    {fnTextOccurs,    "TEXTOCCURS",    nullptr,     S::InPrimary,    R::Word,      false, VDB_ROUTINES(TextSearch)},
    {fnLastAutoInc,   "LASTAUTOINC",   nullptr,     S::OnePrimary,   R::Integer,   false, VDB_ROUTINES(AutoInc)},
    {fnIdentCurrent,  "IDENT_CURRENT", nullptr,     S::OnePrimary,   R::Integer,   false, VDB_ROUTINES(AutoInc)},
};
// clang-format on

#undef VDB_ROUTINES

// The rows by code.
struct TFunctionIndex {
  // One slot for each value of a one-byte code, so no lookup can fall outside the array. The empty
  // braces set the slots to nullptr, which marks a code that has no row.
  std::array<const TFunctionRow*, 256> ByCode{};
  TFunctionIndex() {
    // A code must appear in one row only: a second row with the same code would replace the first
    // here, while both stayed in the range given by FunctionRowsBegin and FunctionRowsEnd. The
    // stored pointers remain valid because the table lives as long as the program.
    for (const TFunctionRow& Row : kFunctionRows) ByCode[Row.Code] = &Row;
  }
};
// Const once built, so lookups need no lock. The constructor is not constexpr and its order
// against static objects in other source files is not fixed, so their initializers should not call
// FindFunction.
const TFunctionIndex kFunctionIndex;

}  // namespace

// Test the result for nullptr before using Check or Evaluate. Rows that share a keyword still have
// their own codes: the three TRIM modes lead to three different rows.
const TFunctionRow* FindFunction(std::uint8_t Code) { return kFunctionIndex.ByCode[Code]; }
// Start of a half-open range for searching by keyword, which the index by code cannot do. A
// keyword may fit several rows: for EXTRACT the search has to go on through the neighbouring rows
// until Variant fits too, for example "WEEK".
const TFunctionRow* FunctionRowsBegin() { return std::begin(kFunctionRows); }
// One past the last row; compare against it, but do not read through it.
const TFunctionRow* FunctionRowsEnd() { return std::end(kFunctionRows); }

}  // namespace vdb
