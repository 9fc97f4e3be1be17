// The functions of the expression language: one row per function code with
// its keyword, the syntax of its arguments, the result type the parser gives
// it, and its type-check and evaluation routines.
//
// The parser finds a function by its keyword and parses the arguments its
// syntax names; the type check and the evaluator find the row by the node's
// function code and call its routines. Adding a function is one row here and
// two routines: a check routine in expression_check.cpp and an evaluation
// routine in expression_eval.cpp.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace vdb {

class TExpressionChecker;    // expression_check.cpp
class TExpressionEvaluator;  // expression_eval.cpp

// What follows "keyword (" up to the closing ")"; a, b, c are additive
// expressions, p a primary.
enum class TFunctionSyntax : std::uint8_t {
  Aggregate,     // SUM(a), only where aggregates are allowed
  One,           // UPPER(a)
  OnePrimary,    // LASTAUTOINC(p)
  FromFor,       // SUBSTRING(a FROM b [FOR c])
  WithIn,        // REPLACE(a WITH b IN c)
  In,            // POS(a IN b)
  InPrimary,     // TEXTSEARCH(a IN p)
  AsType,        // CAST(a AS type)
  TrimMode,      // TRIM(LEADING|TRAILING|BOTH p FROM a): the mode picks the row
  ExtractPart,   // EXTRACT(YEAR|MONTH|... FROM a): the part picks the row
  RoundTo,       // ROUND(a [TO p])
  Condition,     // IF(condition THEN a ELSE b), "," for THEN and ELSE
  NullThenElse,  // IFNULL(a THEN b ELSE c), "," for THEN and ELSE
  List,          // COALESCE(a, b, ...)
};

// The result type the parser sets; the type check completes it.
enum class TFunctionResult : std::uint8_t {
  Later,      // left to the type check
  String,     // dtString
  Integer,    // dtInteger, 4 bytes
  Boolean,    // dtBoolean, 2 bytes
  Word,       // dtWord, 2 bytes
  LikeFirst,  // type, sub-type, size and scale of the first argument
};

struct TFunctionRow {
  std::uint8_t Code;    // the node's Operator
  const char* Keyword;  // the name written before "("
  const char* Variant;  // TRIM's mode or EXTRACT's part; nullptr for the others
  TFunctionSyntax Syntax;
  TFunctionResult Result;
  bool LoneBooleanCompared;  // a boolean result standing alone becomes "= TRUE"
  void (*Check)(TExpressionChecker& Checker, TExpToken* Node);
  TTokenTree (*Evaluate)(TExpressionEvaluator& Evaluator, const TExpToken* Node);
};

// The row of a function code, nullptr for a code that is no function.
const TFunctionRow* FindFunction(std::uint8_t Code);

// The rows in keyword order of the language (aggregates first); rows that
// share a keyword (TRIM, EXTRACT) follow each other.
const TFunctionRow* FunctionRowsBegin();
const TFunctionRow* FunctionRowsEnd();

}  // namespace vdb
