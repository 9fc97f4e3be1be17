// TExpressionParser: the lexer and the recursive-descent parser of the
// engine's expression language (filters, and the statement layer's
// expressions). One parser serves every expression of its owner; the caller
// sets the error context and the text, reads the first token and calls
// ParseOr. Every syntax error raises the engine error of the error context
// with the message cut to 255 characters; no tree is returned then.
//
// Nesting is bounded: kMaxNesting levels of parentheses and function calls,
// and kMaxTreeDepth levels in the finished tree (a long chain of AND or OR is
// a deep left-leaning tree), so that neither the descent nor any later walk
// of the tree can run out of stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace vdb {

struct TFunctionRow;  // engine/expr/expression_functions.h

// Parse options.
enum : unsigned {
  poAllowAggregates = 1,
  poAllowAllColumns = 2,
  poAllowExtendedPredicates = 4,
  poAllowParameters = 8,
  poAllowSubSelects = 16,
};

// Token kinds of the lexer; any other kind is the code of a one-character symbol.
enum : int {
  tkEnd = 0,
  tkIdentifier = 1,
  tkBracketedName = 2,
  tkSingleQuoted = 3,
  tkDoubleQuoted = 4,
  tkCharConstant = 5,
  tkInteger = 6,
  tkFloat = 7,
};

class TExpressionParser {
 public:
  static constexpr int kMaxNesting = 200;
  static constexpr int kMaxTreeDepth = 1000;

  explicit TExpressionParser(void* Owner = nullptr) : Owner_(Owner) {}
  virtual ~TExpressionParser() = default;

  // Error context: the engine error raised for every failure, the table that
  // owns the expression, and the words that end every message.
  void SetErrorContext(int ErrorCode, std::string TableName, std::string ExpressionName);
  int ErrorCode() const { return ErrorCode_; }
  const std::string& TableName() const { return TableName_; }
  const std::string& ExpressionName() const { return ExpressionName_; }

  // Lexer. The text counts up to its first zero byte.
  void SetText(std::string_view Text);
  int NextToken();
  std::string TokenText() const;
  bool TokenIsKeyword(std::string_view Word) const;
  bool TokenIs(int Code) const { return TokenKind_ == Code; }
  bool TokenIsNameOrString() const;
  int TokenKind() const { return TokenKind_; }

  // Parser. The caller owns the returned tree.
  TTokenTree ParseOr(unsigned Options);
  // SetText, first token, ParseOr, then the bound on the tree's depth.
  TTokenTree ParseText(std::string_view Text, unsigned Options);
  // Reads a type name (the current token) into Node: DataType, SubType and
  // the size arguments as Node's arguments 1 and 2. With Optional an unknown
  // name leaves Node untyped and the token unread.
  void ParseDataType(TExpToken& Node, unsigned Options, bool Optional);

  // Raises the context's engine error with Message (cut to 255 characters).
  [[noreturn]] void Fail(std::string Message) const;

 protected:
  // The sub-select of IN (SELECT ...), for owners that parse statements. The
  // current token is SELECT; the result is a kind-6 node.
  virtual TTokenTree ParseSubSelect(unsigned Options);

 private:
  TTokenTree ParseAnd(unsigned Options);
  TTokenTree ParseNot(unsigned Options);
  TTokenTree ParsePredicate(unsigned Options);
  TTokenTree ParseAdditive(unsigned Options);
  TTokenTree ParseMultiplicative(unsigned Options);
  TTokenTree ParseUnary(unsigned Options);
  TTokenTree ParsePrimary(unsigned Options);
  TTokenTree ParseFunction(unsigned Options, const TFunctionRow& Row);
  TTokenTree ParseColumnReference(std::string Name);
  TTokenTree ParseNumber();
  TTokenTree MakeNode(std::uint8_t Kind, std::uint8_t Operator, std::string Text);

  // Message forms: T (token, "'", " in ", name), F (token, "'", " found in ",
  // name), N (name).
  [[noreturn]] void FailT(std::string_view Fixed) const;
  [[noreturn]] void FailF(std::string_view Fixed) const;
  [[noreturn]] void FailN(std::string_view Fixed) const;
  void Expect(int Code, std::string_view Fixed);  // consumes the token or FailT
  void ExpectKeyword(std::string_view Word, std::string_view Fixed);
  void CheckTreeDepth(const TExpToken* Root) const;

  void* Owner_;
  int ErrorCode_ = 0;
  std::string TableName_;
  std::string ExpressionName_;
  int Nesting_ = 0;

  // Lexer state: the zero-terminated copy of the text, the position of the
  // next character, and the current token.
  std::string Text_;
  std::size_t Pos_ = 0;
  std::size_t TokenStart_ = 0;
  std::size_t TokenEnd_ = 0;
  int TokenKind_ = tkEnd;
};

}  // namespace vdb
