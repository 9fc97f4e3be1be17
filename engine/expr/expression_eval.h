// Evaluate: computes the value of a type-checked expression tree against one
// record buffer, and the text search functions TEXTSEARCH and TEXTOCCURS.
//
// The evaluator reads columns only through TExpressionContext, which the
// cursor implements over its field descriptors and record image; it keeps no
// state of its own beyond the search cache of TEXTSEARCH / TEXTOCCURS nodes
// (the search text split once per filter, and a text buffer reused from
// record to record), so testing a record allocates nothing on that path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/engine_error.h"
#include "engine/expr/exp_token.h"

namespace vdb {

class TWordRule;

// A string value of an evaluation may hold at most this many bytes; a larger
// SUBSTRING, REPLACE or concatenation fails instead of exhausting memory.
inline constexpr std::int64_t kMaxEvaluatedTextSize = std::int64_t(64) << 20;

// What the evaluator needs from the cursor that owns the expression.
class TExpressionContext {
 public:
  virtual ~TExpressionContext() = default;

  // The table's locale (sort * 65536 + language; 0 for the default ordering).
  virtual std::uint32_t LocaleId() const = 0;
  // The value fetcher: sets Node's SourceCursor when it has none and reads
  // the column's value and NULL state from RecordBuffer into Node (a string's
  // size is its length plus one; a memo is read whole, with a zero byte).
  virtual void FetchColumn(TExpToken& Node, const std::uint8_t* RecordBuffer) = 0;
  // The text of a string or memo column (up to its first zero byte is what
  // counts); false for NULL. Text stays valid until the next call. The
  // default goes through FetchColumn.
  virtual bool FetchText(const TExpToken& Column, const std::uint8_t* RecordBuffer, std::string_view& Text);
  // The table's word rule (text-index parameters).
  virtual const TWordRule& WordRule() = 0;

  // Error context of failures during evaluation.
  int ErrorCode = kErrFilter;
  std::string TableName;
  std::string ExpressionName = "filter expression";

 private:
  std::string TextScratch_;  // the default FetchText's storage
};

// Returns a constant node from the pool holding the value of Tree; the caller
// gives it back (a TTokenTree does). Tree is not changed, bar its caches.
TTokenTree Evaluate(const TExpToken* Tree, const std::uint8_t* RecordBuffer, TExpressionContext& Context);
// A boolean Tree as a bool (the value is non-zero).
bool EvaluateCondition(const TExpToken* Tree, const std::uint8_t* RecordBuffer, TExpressionContext& Context);

// LIKE of one value against one pattern ("%" any run, "_" one character),
// characters compared by the locale, case respected unless IgnoreCase.
bool LikeMatch(std::uint32_t LocaleId, bool IgnoreCase, std::string_view Value, std::string_view Pattern);

}  // namespace vdb
