// The expression lexer and recursive-descent parser.
#include "engine/expr/expression_parser.h"

#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "engine/base/engine_error.h"
#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_messages.h"
#include "engine/storage/field_types.h"
#include "engine/storage/field_value.h"

namespace vdb {

namespace {

// ASCII ranges are tested by hand, so the result does not depend on the C locale. Bytes 128 to 254
// count as identifier starts, which admits names in 8-bit or multi-byte encodings; byte 255 does
// not.
bool IsLetter(unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }
bool IsIdentStart(unsigned char C) { return IsLetter(C) || C == '_' || (C >= 128 && C <= 254); }
// Digits, '!', '$' and '@' continue an identifier but cannot start one.
bool IsIdentChar(unsigned char C) { return IsIdentStart(C) || IsDigit(C) || C == '!' || C == '$' || C == '@'; }

// Folds ASCII letters only; bytes from 128 up must match exactly.
bool EqualsIgnoreCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    unsigned char X = (unsigned char)A[I], Y = (unsigned char)B[I];
    if (X >= 'a' && X <= 'z') X -= 32;
    if (Y >= 'a' && Y <= 'z') Y -= 32;
    if (X != Y) return false;
  }
  return true;
}

// Undoes doubled delimiters: every run of n equal characters of Quotes becomes
// ceil(n / 2) of them (pairs are taken from the end of the run).
std::string UndoPairs(std::string_view S, std::string_view Quotes) {
  std::string Out;
  Out.reserve(S.size());
  for (std::size_t I = 0; I < S.size();) {
    char C = S[I];
    if (Quotes.find(C) != std::string_view::npos) {
      std::size_t J = I;
      while (J < S.size() && S[J] == C) ++J;
      // A run of 2 gives (2 + 1) / 2 = 1 and a run of 3 gives 2. A run of 1 stays 1, so a lone
      // quote inside a bracketed name survives.
      Out.append((J - I + 1) / 2, C);
      I = J;
    } else {
      Out += C;
      ++I;
    }
  }
  return Out;
}

// Sizes tells ParseDataType what may follow the name: None reads no parentheses, Required demands
// one argument, Optional takes none, one or two, and Blob takes none or exactly two.
struct TTypeName {
  const char* Name;
  std::uint8_t Type;
  std::uint8_t SubType;
  enum { None, Optional, Required, Blob } Sizes;
};
// Names are compared whole, so INT and INTEGER do not shadow each other. Several names may map to
// one type; the subtype is what separates AUTOINC from INTEGER or MONEY from FLOAT.
const TTypeName kTypeNames[] = {
    {"SMALLINT", dtSmallInt, 0, TTypeName::None},
    {"WORD", dtWord, 0, TTypeName::None},
    {"INTEGER", dtInteger, 0, TTypeName::None},
    {"INT", dtInteger, 0, TTypeName::None},
    {"LARGEINT", dtLargeInt, 0, TTypeName::None},
    {"AUTOINC", dtInteger, stAutoInc, TTypeName::None},
    {"DECIMAL", dtBCD, 0, TTypeName::Optional},
    {"NUMERIC", dtBCD, 0, TTypeName::Optional},
    {"FLOAT", dtFloat, 0, TTypeName::Optional},
    {"MONEY", dtFloat, stCurrency, TTypeName::None},
    {"CHARACTER", dtString, 0, TTypeName::Required},
    {"CHAR", dtString, 0, TTypeName::Required},
    {"VARCHAR", dtString, 0, TTypeName::Required},
    {"BYTES", dtBytes, 0, TTypeName::Required},
    {"VARBYTES", dtBytes, 0, TTypeName::Required},
    {"BINARY", dtBytes, 0, TTypeName::Required},
    {"VARBINARY", dtBytes, 0, TTypeName::Required},
    {"DATE", dtDate, 0, TTypeName::None},
    {"TIME", dtTime, 0, TTypeName::None},
    {"TIMESTAMP", dtTimeStamp, 0, TTypeName::None},
    {"BOOLEAN", dtBoolean, 0, TTypeName::None},
    {"BOOL", dtBoolean, 0, TTypeName::None},
    {"BIT", dtBoolean, 0, TTypeName::None},
    {"BLOB", dtBlob, stBinary, TTypeName::Blob},
    {"LONGVARBINARY", dtBlob, stBinary, TTypeName::None},
    {"LONGVARCHAR", dtBlob, stMemo, TTypeName::None},
    {"MEMO", dtBlob, stMemo, TTypeName::None},
    {"GRAPHIC", dtBlob, stGraphic, TTypeName::None},
};

// Size in bytes of a fixed-width value, for constants and parser-set types.
std::int32_t FixedSize(std::uint8_t Type) {
  switch (Type) {
    case dtBoolean:
    case dtSmallInt:
    case dtWord: return 2;
    case dtDate:
    case dtInteger:
    case dtTime: return 4;
    case dtFloat:
    case dtTimeStamp:
    case dtLargeInt:
    case dtBlob: return 8;
    case dtBCD: return 34;
    // Strings and byte arrays land here: their length comes from the size argument of the type,
    // not from the type itself.
    default: return 0;
  }
}

// Local date and time now: day number and milliseconds since midnight.
void LocalNow(std::int32_t& Day, std::int32_t& Ms) {
  // Day and Ms come from one clock reading, so a call around midnight cannot pair the old date
  // with the new time.
  timespec Now{};
  clock_gettime(CLOCK_REALTIME, &Now);
  std::time_t Secs = Now.tv_sec;
  std::tm Local{};
  localtime_r(&Secs, &Local);
  Day = EncodeDayNumber(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday);
  // 01:02:03.5 gives 1 * 60 + 2 = 62 minutes, 62 * 60 + 3 = 3723 seconds and 3723000 + 500 =
  // 3723500 ms.
  Ms = ((Local.tm_hour * 60 + Local.tm_min) * 60 + Local.tm_sec) * 1000 + int(Now.tv_nsec / 1000000);
}

}  // namespace

// ---------------------------------------------------------------------------
// Error context and messages

void TExpressionParser::SetErrorContext(int ErrorCode, std::string TableName, std::string ExpressionName) {
  // The context stays in force until the next call; SetText does not reset it. Set it before
  // parsing, since every failure reads it.
  ErrorCode_ = ErrorCode;
  TableName_ = std::move(TableName);
  ExpressionName_ = std::move(ExpressionName);
}

// Declared noreturn, and the callers depend on it: ParsePrimary returns nothing after its last
// FailF, and ParseDataType dereferences Type right after a FailT. RaiseEngineError must therefore
// not come back.
void TExpressionParser::Fail(std::string Message) const {
  if (Message.size() > 255) Message.resize(255);
  TEngineErrorNames Names;
  Names.Table = TableName_;
  Names.Info = std::move(Message);
  RaiseEngineError(ErrorCode_, Names);
}

// Quotes the current token, so it has to be called before NextToken moves past the offending one.
// Only the closing quote is added here; at the end of the text the token part is empty.
void TExpressionParser::FailT(std::string_view Fixed) const {
  Fail(std::string(Fixed) + TokenText() + "'" + " in " + ExpressionName_);
}

void TExpressionParser::FailF(std::string_view Fixed) const {
  Fail(std::string(Fixed) + TokenText() + "'" + " found in " + ExpressionName_);
}

void TExpressionParser::FailN(std::string_view Fixed) const { Fail(std::string(Fixed) + ExpressionName_); }

// The check comes before the advance, so a mismatch leaves the wrong token current for the
// message.
void TExpressionParser::Expect(int Code, std::string_view Fixed) {
  if (!TokenIs(Code)) FailT(Fixed);
  NextToken();
}

// Matches in any letter case, but a quoted or bracketed word is never taken for the keyword.
void TExpressionParser::ExpectKeyword(std::string_view Word, std::string_view Fixed) {
  if (!TokenIsKeyword(Word)) FailT(Fixed);
  NextToken();
}

// ---------------------------------------------------------------------------
// Lexer

void TExpressionParser::SetText(std::string_view Text) {
  // With the text cut at its first zero, a zero byte seen by NextToken can only mean the end.
  const void* Zero = std::memchr(Text.data(), 0, Text.size());
  if (Zero) Text = Text.substr(0, std::size_t(static_cast<const char*>(Zero) - Text.data()));
  Text_.assign(Text.data(), Text.size());  // std::string keeps the terminating zero
  // No token is read here. Until NextToken runs the parser sees tkEnd, so calling ParseOr directly
  // after SetText fails as if the text were empty.
  Pos_ = TokenStart_ = TokenEnd_ = 0;
  TokenKind_ = tkEnd;
}

// The terminating zero of c_str serves as a sentinel: the character scans stop at it, and looking
// one character ahead of a nonzero one stays inside the buffer. At the end of the text, repeated
// calls keep returning tkEnd.
int TExpressionParser::NextToken() {
  const char* S = Text_.c_str();
  auto At = [&](std::size_t I) { return (unsigned char)S[I]; };
  for (;;) {
    while (At(Pos_) >= 1 && At(Pos_) <= 32) ++Pos_;
    // The loop starts over after each comment because blanks and further comments may follow it.
    if (At(Pos_) == '/' && At(Pos_ + 1) == '*') {
      std::size_t End = Text_.find("*/", Pos_ + 2);
      if (End == std::string::npos) {
        Pos_ = Text_.size();
        FailN(expmsg::kMissingCommentEnd);
      }
      Pos_ = End + 2;
      continue;
    }
    break;
  }
  TokenStart_ = Pos_;
  const unsigned char C = At(Pos_);
  // Does not return, since Fail raises; the quote loop below relies on that to stop at the
  // terminating zero. The message quotes everything after the opening delimiter.
  auto Unterminated = [&](const char* Fixed) {
    std::string Rest = Text_.substr(TokenStart_ + 1);
    Pos_ = Text_.size();
    Fail(std::string(Fixed) + Rest + "'" + " in " + ExpressionName_);
  };
  if (IsIdentStart(C)) {
    while (IsIdentChar(At(Pos_))) ++Pos_;
    // Keywords get no kind of their own. The parser asks TokenIsKeyword where a keyword may stand,
    // so a word can be a keyword in one place and a name in another.
    TokenKind_ = tkIdentifier;
  } else if (C == '#') {
    // A '#' without digits is still a token of this kind; ParsePrimary rejects it by its length.
    ++Pos_;
    while (IsDigit(At(Pos_))) ++Pos_;
    TokenKind_ = tkCharConstant;
  } else if (C == '\'' || C == '"') {
    ++Pos_;
    for (;;) {
      if (At(Pos_) == 0) Unterminated(C == '\'' ? expmsg::kMissingSingleQuote : expmsg::kMissingDoubleQuote);
      if (At(Pos_) == C) {
        // A doubled quote belongs to the value. 'it''s' is scanned as one token with both inner
        // quotes, and TokenText later reduces them to one.
        if (At(Pos_ + 1) == C) {
          Pos_ += 2;
          continue;
        }
        ++Pos_;
        break;
      }
      ++Pos_;
    }
    TokenKind_ = C == '\'' ? tkSingleQuoted : tkDoubleQuoted;
  } else if (C == '[') {
    // The first ']' ends the name; there is no way to escape one inside it.
    std::size_t Close = Text_.find(']', Pos_ + 1);
    if (Close == std::string::npos) Unterminated(expmsg::kMissingRightBracket);
    Pos_ = Close + 1;
    TokenKind_ = tkBracketedName;
  } else if (IsDigit(C)) {
    while (IsDigit(At(Pos_))) ++Pos_;
    TokenKind_ = tkInteger;
    // The scan is deliberately loose and leaves the verdict to ParseNumber: "1.2.3" becomes a
    // single tkFloat token that fails the conversion there.
    for (;;) {
      unsigned char N = At(Pos_);
      // A sign belongs to the number only directly after the exponent letter: "1E+5" is one token,
      // "1+5" is three. At least one digit has been consumed, so Pos_ - 1 is valid.
      bool Sign = (N == '+' || N == '-') && (At(Pos_ - 1) == 'E' || At(Pos_ - 1) == 'e');
      if (IsDigit(N) || N == '.' || N == 'E' || N == 'e' || Sign) {
        ++Pos_;
        TokenKind_ = tkFloat;
      } else {
        break;
      }
    }
  } else if (C == '.' && IsDigit(At(Pos_ + 1))) {
    // A dot opens a number only when a digit follows; otherwise it is the symbol that
    // ParseColumnReference looks for between table and column.
    ++Pos_;
    for (;;) {
      unsigned char N = At(Pos_);
      bool Sign = (N == '+' || N == '-') && (At(Pos_ - 1) == 'E' || At(Pos_ - 1) == 'e');
      if (IsDigit(N) || N == 'E' || N == 'e' || Sign)
        ++Pos_;
      else
        break;
    }
    TokenKind_ = tkFloat;
  } else if (C == 0) {
    TokenKind_ = tkEnd;
  } else {
    ++Pos_;
    // The kind is the character itself. It cannot collide with the token kinds 1 to 7, because
    // bytes 1 to 32 were skipped as blanks.
    TokenKind_ = C;
  }
  TokenEnd_ = Pos_;
  return TokenKind_;
}

// Reads the range of the current token, so callers fetch the text before calling NextToken. The
// delimiters can be stripped without a length check, because NextToken only finishes a quoted or
// bracketed token once it has found the closing one.
std::string TExpressionParser::TokenText() const {
  std::string_view Raw(Text_.data() + TokenStart_, TokenEnd_ - TokenStart_);
  switch (TokenKind_) {
    case tkSingleQuoted: return UndoPairs(Raw.substr(1, Raw.size() - 2), "'");
    case tkDoubleQuoted: return UndoPairs(Raw.substr(1, Raw.size() - 2), "\"");
    case tkBracketedName: return UndoPairs(Raw.substr(1, Raw.size() - 2), "'\"");
    // Everything else keeps its source spelling, including the '#' of a character constant.
    default: return std::string(Raw);
  }
}

bool TExpressionParser::TokenIsKeyword(std::string_view Word) const {
  // Restricting this to tkIdentifier is what makes [OR] or "OR" usable as a name.
  return TokenKind_ == tkIdentifier &&
         EqualsIgnoreCase(std::string_view(Text_.data() + TokenStart_, TokenEnd_ - TokenStart_), Word);
}

bool TExpressionParser::TokenIsNameOrString() const {
  return TokenKind_ == tkIdentifier || TokenKind_ == tkBracketedName || TokenKind_ == tkSingleQuoted ||
         TokenKind_ == tkDoubleQuoted;
}

// ---------------------------------------------------------------------------
// Parser

TTokenTree TExpressionParser::MakeNode(std::uint8_t Kind, std::uint8_t Operator, std::string Text) {
  // The node comes from the token pool and is held by a TTokenTree until Release hands the raw
  // pointer to a parent. Types and sizes are left for the caller to fill in.
  TTokenTree N(TokenPool().GetToken());
  N->Kind = Kind;
  N->Operator = Operator;
  N->Text = std::move(Text);
  return N;
}

// A caller that uses ParseOr on its own gets neither the check for leftover tokens nor the depth
// check, and can go on reading from the token where the expression ended.
TTokenTree TExpressionParser::ParseText(std::string_view Text, unsigned Options) {
  SetText(Text);
  NextToken();
  TTokenTree Root = ParseOr(Options);
  // A complete expression must end the text: a token left over (a misspelt
  // operator, a second predicate without AND) would otherwise be dropped
  // silently and the expression would mean less than it says.
  if (!TokenIs(tkEnd)) FailF(expmsg::kUnknownSymbol);
  // Kept apart from the nesting limit because operator chains are built in loops: they deepen the
  // tree without deepening the recursion.
  CheckTreeDepth(Root.Get());
  return Root;
}

void TExpressionParser::CheckTreeDepth(const TExpToken* Root) const {
  if (Root == nullptr) return;
  // An explicit stack replaces recursion, so measuring a tree that is too deep cannot itself
  // exhaust the call stack. The root is level 1.
  std::vector<std::pair<const TExpToken*, int>> Work{{Root, 1}};
  while (!Work.empty()) {
    auto [N, D] = Work.back();
    Work.pop_back();
    // A chain of 1000 single-node operands joined by AND has depth 1000 and passes; one more
    // operand raises the error.
    if (D > kMaxTreeDepth) FailN(expmsg::kNestedTooDeeply);
    if (N->Left) Work.emplace_back(N->Left, D + 1);
    if (N->Right) Work.emplace_back(N->Right, D + 1);
    for (const TExpToken* A : N->Arguments)
      if (A) Work.emplace_back(A, D + 1);
  }
}

// Entry point and lowest precedence. Each level parses its operands with the next tighter one, so
// A OR B AND C becomes OR(A, AND(B, C)), and the loop makes chains left-associative: A OR B OR C
// is OR(OR(A, B), C).
TTokenTree TExpressionParser::ParseOr(unsigned Options) {
  TTokenTree L = ParseAnd(Options);
  while (TokenIsKeyword("OR")) {
    // Built before NextToken, while the token still holds the operator's spelling.
    TTokenTree N = MakeNode(ekBinary, opOr, TokenText());
    N->DataType = dtBoolean;
    N->ValueSize = 2;
    NextToken();
    TTokenTree R = ParseAnd(Options);
    // The tree so far becomes the left child of the new node, which then takes its place in L.
    N->Left = L.Release();
    N->Right = R.Release();
    L = std::move(N);
  }
  return L;
}

// The AND of a BETWEEN never reaches this loop, since ParsePredicate consumes it first: in X
// BETWEEN 1 AND 5 AND Y only the second AND joins predicates.
TTokenTree TExpressionParser::ParseAnd(unsigned Options) {
  TTokenTree L = ParseNot(Options);
  while (TokenIsKeyword("AND")) {
    TTokenTree N = MakeNode(ekBinary, opAnd, TokenText());
    N->DataType = dtBoolean;
    N->ValueSize = 2;
    NextToken();
    TTokenTree R = ParseNot(Options);
    N->Left = L.Release();
    N->Right = R.Release();
    L = std::move(N);
  }
  return L;
}

TTokenTree TExpressionParser::ParseNot(unsigned Options) {
  if (!TokenIsKeyword("NOT")) return ParsePredicate(Options);
  TTokenTree N = MakeNode(ekUnary, opNot, TokenText());
  N->DataType = dtBoolean;
  N->ValueSize = 2;
  NextToken();
  // The operand is a whole predicate, so NOT A = B means NOT (A = B). A second NOT needs
  // parentheses around it.
  N->Left = ParsePredicate(Options).Release();
  return N;
}

// Takes at most one predicate. In A = B = C the second '=' is left unread, and ParseText then
// reports it. Without any predicate operator the operand is returned unchanged.
TTokenTree TExpressionParser::ParsePredicate(unsigned Options) {
  TTokenTree L = ParseAdditive(Options);
  // Runs after the operator has been consumed: parses the right side and moves L under the new
  // node.
  auto Compare = [&](std::uint8_t Op, std::string Text) {
    TTokenTree N = MakeNode(ekBinary, Op, std::move(Text));
    N->DataType = dtBoolean;
    N->ValueSize = 2;
    TTokenTree R = ParseAdditive(Options);
    N->Left = L.Release();
    N->Right = R.Release();
    return N;
  };
  if (TokenIs('=')) {
    NextToken();
    return Compare(opEqual, "=");
  }
  if (TokenIs('<')) {
    NextToken();
    // The lexer delivers '<' and '>' separately, so blanks between them are accepted; the node's
    // text is the same spaced form either way.
    if (TokenIs('>')) {
      NextToken();
      return Compare(opNotEqual, "< >");
    }
    if (TokenIs('=')) {
      NextToken();
      return Compare(opLessEqual, "< =");
    }
    return Compare(opLess, "<");
  }
  if (TokenIs('>')) {
    NextToken();
    if (TokenIs('=')) {
      NextToken();
      return Compare(opGreaterEqual, "> =");
    }
    return Compare(opGreater, ">");
  }
  const bool Not = TokenIsKeyword("NOT");
  if (!Not && !TokenIsKeyword("LIKE") && !TokenIsKeyword("BETWEEN") && !TokenIsKeyword("IN") && !TokenIsKeyword("IS"))
    return L;
  // Plain comparisons need no option; only the word predicates do.
  if (!(Options & poAllowExtendedPredicates)) FailN(expmsg::kExtendedNotAllowed);

  std::string Words;
  if (Not) {
    Words = TokenText();
    Words += ' ';
    NextToken();
    // IS is missing here on purpose of the grammar: its NOT follows the word, so X NOT IS NULL is
    // an error.
    if (!TokenIsKeyword("LIKE") && !TokenIsKeyword("BETWEEN") && !TokenIsKeyword("IN")) FailT(expmsg::kUnknownSymbol);
  }
  // The operator stays 0 until the branch below knows the predicate. The text keeps the words as
  // written, such as NOT LIKE.
  TTokenTree N = MakeNode(ekExtendedPredicate, 0, Words + TokenText());
  N->DataType = dtBoolean;
  N->ValueSize = 2;
  if (TokenIsKeyword("IS")) {
    NextToken();
    bool IsNot = false;
    std::string Text = N->Text;
    if (TokenIsKeyword("NOT")) {
      IsNot = true;
      Text.append(" ").append(TokenText());
      NextToken();
    }
    if (!TokenIsKeyword("NULL")) FailF(expmsg::kUnknownSymbol);
    Text.append(" ").append(TokenText());
    NextToken();
    // IS NULL is turned into an ordinary comparison with a null constant: opEqual, or opNotEqual
    // for IS NOT NULL. Being ekBinary, it uses Left and Right instead of the argument list.
    N->Kind = ekBinary;
    N->Operator = IsNot ? opNotEqual : opEqual;
    N->Text = std::move(Text);
    TTokenTree Null = MakeNode(ekConstant, 0, "NULL");
    Null->IsNull = true;
    N->Left = L.Release();
    N->Right = Null.Release();
    return N;
  }
  // Argument 0 is the tested value; the pattern, the bounds or the list items follow from 1.
  N->SetArgument(0, L.Release());
  if (TokenIsKeyword("LIKE")) {
    N->Operator = Not ? opNotLike : opLike;
    NextToken();
    N->SetArgument(1, ParseAdditive(Options).Release());
  } else if (TokenIsKeyword("BETWEEN")) {
    N->Operator = Not ? opNotBetween : opBetween;
    NextToken();
    // ParseAdditive stops at AND, which leaves the word for ExpectKeyword.
    N->SetArgument(1, ParseAdditive(Options).Release());
    ExpectKeyword("AND", Not ? expmsg::kNotBetweenAnd : expmsg::kBetweenAnd);
    N->SetArgument(2, ParseAdditive(Options).Release());
  } else {  // IN
    NextToken();
    Expect('(', Not ? expmsg::kNotInLeftParen : expmsg::kInLeftParen);
    if (TokenIsKeyword("SELECT")) {
      if (!(Options & poAllowSubSelects)) FailN(expmsg::kSubSelectsNotAllowed);
      N->Operator = Not ? opNotInSelect : opInSelect;
      // SELECT is still the current token here, and ParseSubSelect has to stop on the closing
      // parenthesis.
      N->SetArgument(1, ParseSubSelect(Options).Release());
      Expect(')', Not ? expmsg::kNotInSelectRightParen : expmsg::kInSelectRightParen);
    } else {
      N->Operator = Not ? opNotIn : opIn;
      // X IN (1, 2, 3) fills arguments 0 to 3. The list needs at least one item, because
      // ParsePrimary rejects a ')' where an operand should start.
      std::size_t I = 1;
      N->SetArgument(I++, ParseAdditive(Options).Release());
      while (TokenIs(',')) {
        NextToken();
        N->SetArgument(I++, ParseAdditive(Options).Release());
      }
      Expect(')', Not ? expmsg::kNotInListRightParen : expmsg::kInListRightParen);
    }
  }
  return N;
}

// An owner that parses statements overrides this. In the base class IN (SELECT ...) fails even
// with poAllowSubSelects set.
TTokenTree TExpressionParser::ParseSubSelect(unsigned /*Options*/) { FailN(expmsg::kSubSelectsNotAllowed); }

// Left-associative, so 10 - 4 - 3 is (10 - 4) - 3.
TTokenTree TExpressionParser::ParseAdditive(unsigned Options) {
  TTokenTree L = ParseMultiplicative(Options);
  for (;;) {
    std::string Text;
    if (TokenIs('+') || TokenIs('-')) {
      Text = TokenText();
      NextToken();
    } else if (TokenIs('|')) {
      // Concatenation arrives as two '|' tokens, and a single one is an error.
      NextToken();
      if (!TokenIs('|')) FailT(expmsg::kSecondConcatSymbol);
      NextToken();
      Text = "||";
    } else {
      return L;
    }
    // Concatenation shares opAdd with addition; only the node's text tells "||" from "+".
    TTokenTree N = MakeNode(ekBinary, Text == "-" ? opSubtract : opAdd, Text);
    TTokenTree R = ParseMultiplicative(Options);
    // A provisional type taken from the left operand. It must be copied before Release gives that
    // operand away.
    N->DataType = L->DataType;
    N->SubType = L->SubType;
    N->Left = L.Release();
    N->Right = R.Release();
    L = std::move(N);
  }
}

// Binds tighter than ParseAdditive: 2 + 3 * 4 is 2 + (3 * 4).
TTokenTree TExpressionParser::ParseMultiplicative(unsigned Options) {
  TTokenTree L = ParseUnary(Options);
  while (TokenIs('*') || TokenIs('/')) {
    TTokenTree N = MakeNode(ekBinary, TokenIs('*') ? opMultiply : opDivide, TokenText());
    NextToken();
    TTokenTree R = ParseUnary(Options);
    N->DataType = L->DataType;
    N->SubType = L->SubType;
    N->Left = L.Release();
    N->Right = R.Release();
    L = std::move(N);
  }
  return L;
}

// Takes one sign directly before a primary, so -A * B is (-A) * B and a doubled sign is an error.
// The sign is not folded into the number: -2147483648 is opNegate over 2147483648, which is a
// dtLargeInt constant.
TTokenTree TExpressionParser::ParseUnary(unsigned Options) {
  if (!TokenIs('+') && !TokenIs('-')) return ParsePrimary(Options);
  TTokenTree N = MakeNode(ekUnary, TokenIs('-') ? opNegate : opPlusSign, TokenText());
  NextToken();
  TTokenTree Operand = ParsePrimary(Options);
  N->DataType = Operand->DataType;
  N->SubType = Operand->SubType;
  N->Left = Operand.Release();
  return N;
}

TTokenTree TExpressionParser::ParseColumnReference(std::string Name) {
  // The current token follows the name.
  if (!TokenIs('.')) {
    // An unqualified name sets only ColumnName; TableName stays as the new node had it.
    TTokenTree N = MakeNode(ekColumn, 0, Name);
    N->ColumnName = std::move(Name);
    return N;
  }
  NextToken();
  if (!TokenIsNameOrString() && !TokenIs('*')) FailT(expmsg::kNameAfterDot);
  std::string Column = TokenText();
  NextToken();
  TTokenTree N = MakeNode(ekColumn, 0, Name + "." + Column);
  // The name fields are cut to 255 bytes each, while the node's text keeps the full spelling.
  N->ColumnName = Column.substr(0, 255);
  N->TableName = Name.substr(0, 255);
  return N;
}

TTokenTree TExpressionParser::ParseNumber() {
  const std::string Text = TokenText();
  const char* B = Text.data();
  const char* E = B + Text.size();
  TTokenTree N = MakeNode(ekConstant, 0, Text);
  // The narrowest type wins: 2147483647 is dtInteger, 2147483648 is dtLargeInt, and digits beyond
  // 9223372036854775807 fall through to dtFloat. No sign is ever part of the text; ParseUnary
  // handles it.
  if (TokenIs(tkInteger)) {
    std::int32_t I32;
    if (auto R = std::from_chars(B, E, I32); R.ec == std::errc() && R.ptr == E) {
      N->DataType = dtInteger;
      N->Set(I32);
      NextToken();
      return N;
    }
    std::int64_t I64;
    if (auto R = std::from_chars(B, E, I64); R.ec == std::errc() && R.ptr == E) {
      N->DataType = dtLargeInt;
      N->Set(I64);
      NextToken();
      return N;
    }
  }
  double D;
  auto R = std::from_chars(B, E, D);
  // Comparing the end pointer catches text that is only partly a number: "1E" converts as 1 and
  // stops at the E. A value outside the range of double fails through the error code.
  if (R.ec != std::errc() || R.ptr != E)
    Fail(std::string(expmsg::kConstantPrefix) + Text + "'" + expmsg::kConstantNotNumber + " in " + ExpressionName_);
  N->DataType = dtFloat;
  N->Set(D);
  NextToken();
  return N;
}

TTokenTree TExpressionParser::ParsePrimary(unsigned Options) {
  // Parentheses and function arguments all recurse through here, so counting in this one place
  // bounds the descent. The destructor restores the count when an error unwinds as well, which
  // keeps the parser usable for the next text.
  struct TNestingGuard {
    int& Depth;
    explicit TNestingGuard(int& D) : Depth(D) { ++Depth; }
    ~TNestingGuard() { --Depth; }
  } Guard(Nesting_);
  if (Nesting_ > kMaxNesting) FailN(expmsg::kNestedTooDeeply);

  switch (TokenKind_) {
    case tkIdentifier: {
      // Functions are tried before anything else, so a column named like one has to be written in
      // brackets. The first row of a keyword is the one passed on, which ParseFunction needs when
      // several rows share it.
      for (const TFunctionRow* F = FunctionRowsBegin(); F != FunctionRowsEnd(); ++F) {
        if (!TokenIsKeyword(F->Keyword)) continue;
        if (F->Syntax == TFunctionSyntax::Aggregate && !(Options & poAllowAggregates))
          FailN(expmsg::kAggregatesNotAllowed);
        return ParseFunction(Options, *F);
      }
      if (TokenIsKeyword("TRUE") || TokenIsKeyword("FALSE")) {
        TTokenTree N = MakeNode(ekConstant, 0, TokenText());
        N->DataType = dtBoolean;
        N->Set(std::int16_t(TokenIsKeyword("TRUE") ? 1 : 0));
        NextToken();
        return N;
      }
      if (TokenIsKeyword("NULL")) {
        TTokenTree N = MakeNode(ekConstant, 0, TokenText());
        // A bare NULL gets no data type here.
        N->IsNull = true;
        NextToken();
        return N;
      }
      const char* Current = TokenIsKeyword("CURRENT_DATE")        ? "CURRENT_DATE"
                            : TokenIsKeyword("CURRENT_TIME")      ? "CURRENT_TIME"
                            : TokenIsKeyword("CURRENT_TIMESTAMP") ? "CURRENT_TIMESTAMP"
                                                                  : nullptr;
      if (Current) {
        TTokenTree N = MakeNode(ekConstant, 0, TokenText());
        std::int32_t Day, Ms;
        // The clock is read while parsing, so the tree holds a fixed value that does not move on
        // between evaluations.
        LocalNow(Day, Ms);
        if (std::strcmp(Current, "CURRENT_DATE") == 0) {
          N->DataType = dtDate;
          N->Set(Day);
        } else if (std::strcmp(Current, "CURRENT_TIME") == 0) {
          N->DataType = dtTime;
          N->Set(Ms);
        } else {
          N->DataType = dtTimeStamp;
          N->Set(double(Day) * double(kMsPerDay) + Ms);
        }
        NextToken();
        // An empty pair of parentheses after the word is optional.
        if (TokenIs('(')) {
          NextToken();
          Expect(')', std::string(expmsg::kCurrentParenPrefix) + Current + expmsg::kCurrentParenSuffix);
        }
        return N;
      }
      std::string Name = TokenText();
      NextToken();
      if (TokenIs('(')) {
        // Known functions were handled above, so a name before '(' is unknown. The saved Name is
        // quoted because the current token is already the parenthesis.
        Fail(std::string(expmsg::kUnknownFunction) + Name + "'" + " found in " + ExpressionName_);
      }
      return ParseColumnReference(std::move(Name));
    }
    case tkBracketedName: {
      // Brackets bypass every keyword test: [TRUE] is a column.
      std::string Name = TokenText();
      NextToken();
      return ParseColumnReference(std::move(Name));
    }
    case tkSingleQuoted:
    case tkDoubleQuoted: {
      std::string Value = TokenText();
      NextToken();
      // A quoted string before a dot is a table name; otherwise it is a string constant, whichever
      // quote was used.
      if (TokenIs('.')) return ParseColumnReference(std::move(Value));
      TTokenTree N = MakeNode(ekConstant, 0, Value);
      N->DataType = dtString;
      N->SetString(Value);
      // The empty string counts as null.
      N->IsNull = Value.empty();
      return N;
    }
    case tkCharConstant: {
      const std::string Text = TokenText();
      unsigned Code = 0;
      bool Ok = Text.size() > 1;
      if (Ok) {
        auto R = std::from_chars(Text.data() + 1, Text.data() + Text.size(), Code);
        // #65 gives the one-character string "A". The end pointer needs no check, since the lexer
        // lets only digits follow the '#'.
        Ok = R.ec == std::errc() && Code <= 255;
      }
      if (!Ok) Fail(std::string(expmsg::kCharConstantRange) + "0" + " to " + "255" + " in " + ExpressionName_);
      TTokenTree N = MakeNode(ekConstant, 0, Text);
      N->DataType = dtString;
      // Built by count, so #0 keeps its one zero byte.
      N->SetString(std::string(1, char(Code)));
      NextToken();
      return N;
    }
    case tkInteger:
    case tkFloat: return ParseNumber();
    case '(': {
      NextToken();
      // Parentheses restart at the lowest precedence and add no node of their own; the tree shape
      // alone carries the grouping.
      TTokenTree N = ParseOr(Options);
      Expect(')', expmsg::kRightParenExpected);
      return N;
    }
    case '*': {
      // A '*' after an operand was already taken as multiplication by ParseMultiplicative, so here
      // it can only mean all columns.
      if (!(Options & poAllowAllColumns)) FailN(expmsg::kAllColumnsNotAllowed);
      NextToken();
      TTokenTree N = MakeNode(ekColumn, 0, "*");
      N->ColumnName = "*";
      return N;
    }
    case '?': {
      if (!(Options & poAllowParameters)) FailN(expmsg::kParametersNotAllowed);
      TTokenTree N = MakeNode(ekConstant, 0, TokenText());
      // A placeholder: an untyped constant that stays null until a value is supplied.
      N->IsParameter = true;
      N->IsNull = true;
      NextToken();
      return N;
    }
    default: FailF(expmsg::kUnknownSymbol);
  }
}

// Row.Syntax selects the argument grammar and Row.Result the type known so far. Arguments are
// stored in the order they are read, with words such as FROM or THEN dropped.
TTokenTree TExpressionParser::ParseFunction(unsigned Options, const TFunctionRow& Row) {
  using S = TFunctionSyntax;
  const char* Keyword = Row.Keyword;
  TTokenTree N = MakeNode(ekFunction, Row.Code, TokenText());
  NextToken();
  Expect('(', std::string(expmsg::kLeftParenAfter) + Keyword + expmsg::kKeywordInsteadFound);
  auto Arg = [&](std::size_t I, TTokenTree T) { N->SetArgument(I, T.Release()); };
  // TRIM's mode and EXTRACT's part: the row of that keyword naming the word read.
  auto Variant = [&](std::string_view Message) {
    // The scan ends at the first row with another keyword, so rows sharing a keyword must be
    // adjacent and Row must be the first of them. The match replaces the operator set from
    // Row.Code.
    for (const TFunctionRow* F = &Row; F != FunctionRowsEnd() && std::strcmp(F->Keyword, Keyword) == 0; ++F)
      if (TokenIsKeyword(F->Variant)) {
        N->Operator = F->Code;
        NextToken();
        return;
      }
    FailT(Message);
  };
  switch (Row.Syntax) {
    case S::Aggregate:
      Arg(0, ParseAdditive(Options));
      Expect(')', std::string(expmsg::kRightParenAfter) + Keyword + " " + expmsg::kFunctionArgument +
                      expmsg::kCommaInsteadFound);
      // Returns before the result switch, so Row.Result has no effect on aggregates; the same
      // holds for List.
      return N;
    case S::One: Arg(0, ParseAdditive(Options)); break;
    // A primary only, so a sum as the argument needs its own parentheses.
    case S::OnePrimary: Arg(0, ParsePrimary(Options)); break;
    case S::FromFor:
      Arg(0, ParseAdditive(Options));
      ExpectKeyword("FROM", expmsg::kSubstringFrom);
      Arg(1, ParseAdditive(Options));
      // Without FOR argument 2 is not set, which is how a later reader can tell the two forms
      // apart.
      if (TokenIsKeyword("FOR")) {
        NextToken();
        Arg(2, ParseAdditive(Options));
      }
      break;
    case S::WithIn:
      Arg(0, ParseAdditive(Options));
      ExpectKeyword("WITH", expmsg::kReplaceWith);
      Arg(1, ParseAdditive(Options));
      ExpectKeyword("IN", expmsg::kReplaceIn);
      Arg(2, ParseAdditive(Options));
      break;
    case S::In:
    case S::InPrimary:
      Arg(0, ParseAdditive(Options));
      ExpectKeyword("IN", std::string(expmsg::kInKeywordAfterFirst) + Keyword + expmsg::kFunctionArgumentInsteadFound);
      Arg(1, Row.Syntax == S::In ? ParseAdditive(Options) : ParsePrimary(Options));
      break;
    case S::AsType:
      Arg(0, ParseAdditive(Options));
      ExpectKeyword("AS", expmsg::kCastAs);
      // Writes the target type into the function node itself, with its sizes in arguments 1 and 2
      // behind the value in 0. The result switch runs afterwards, so any result other than Later
      // could overwrite that type.
      ParseDataType(*N, Options, false);
      break;
    case S::TrimMode:
      Variant(expmsg::kTrimMode);
      Arg(0, ParsePrimary(Options));
      ExpectKeyword("FROM", expmsg::kTrimFrom);
      Arg(1, ParseAdditive(Options));
      break;
    case S::ExtractPart:
      Variant(expmsg::kExtractPart);
      // The part read by Variant lives in the operator only; the value after FROM is argument 0.
      ExpectKeyword("FROM", expmsg::kExtractFrom);
      Arg(0, ParseAdditive(Options));
      break;
    case S::RoundTo:
      Arg(0, ParseAdditive(Options));
      if (TokenIsKeyword("TO")) {
        NextToken();
        Arg(1, ParsePrimary(Options));
      }
      break;
    case S::Condition:
    case S::NullThenElse: {
      const bool If = Row.Syntax == S::Condition;
      // A Condition admits extended predicates even where Options forbids them, but only in its
      // first argument; the two branches are parsed with the caller's options.
      Arg(0, ParseOr(If ? Options | poAllowExtendedPredicates : Options));
      // THEN and ELSE can each be replaced by a comma, and the two styles may be mixed.
      if (!TokenIsKeyword("THEN") && !TokenIs(',')) FailT(If ? expmsg::kIfThen : expmsg::kIfNullThen);
      NextToken();
      Arg(1, ParseAdditive(Options));
      if (!TokenIsKeyword("ELSE") && !TokenIs(',')) FailT(If ? expmsg::kIfElse : expmsg::kIfNullElse);
      NextToken();
      Arg(2, ParseAdditive(Options));
      break;
    }
    case S::List: {
      std::size_t I = 0;
      Arg(I++, ParseAdditive(Options));
      while (TokenIs(',')) {
        NextToken();
        Arg(I++, ParseAdditive(Options));
      }
      Expect(')', expmsg::kCoalesceRightParen);
      return N;
    }
  }
  // Affects only the wording of the error message.
  const bool Plural = Row.Syntax != S::One && Row.Syntax != S::OnePrimary && Row.Syntax != S::InPrimary;
  Expect(')', std::string(expmsg::kRightParenAfter) + Keyword + " " +
                  (Plural ? expmsg::kFunctionArguments : expmsg::kFunctionArgument) + expmsg::kCommaInsteadFound);

  // Result types the parser knows; the type check completes the rest.
  switch (Row.Result) {
    case TFunctionResult::Later: break;
    case TFunctionResult::String: N->DataType = dtString; break;
    case TFunctionResult::Integer:
      N->DataType = dtInteger;
      N->ValueSize = 4;
      break;
    case TFunctionResult::Boolean:
      N->DataType = dtBoolean;
      N->ValueSize = 2;
      break;
    case TFunctionResult::Word:
      N->DataType = dtWord;
      N->ValueSize = 2;
      break;
    // Copies what the parser has recorded for argument 0 so far. Every syntax that gets here has
    // filled that argument.
    case TFunctionResult::LikeFirst:
      N->DataType = N->Argument(0)->DataType;
      N->SubType = N->Argument(0)->SubType;
      N->ValueSize = N->Argument(0)->ValueSize;
      N->Scale = N->Argument(0)->Scale;
      break;
  }
  return N;
}

void TExpressionParser::ParseDataType(TExpToken& Node, unsigned Options, bool Optional) {
  const TTypeName* Type = nullptr;
  for (const TTypeName& T : kTypeNames)
    if (TokenIsKeyword(T.Name)) {
      Type = &T;
      break;
    }
  if (Type == nullptr) {
    // Returns before NextToken, so the caller can interpret the word itself.
    if (Optional) return;
    FailT(expmsg::kDataTypeExpected);
  }
  Node.DataType = Type->Type;
  Node.SubType = Type->SubType;
  // This is 0 for string and byte types; their length is still an unevaluated argument.
  Node.ValueSize = FixedSize(Type->Type);
  NextToken();
  const std::string Name = Type->Name;
  switch (Type->Sizes) {
    case TTypeName::None: break;
    case TTypeName::Required:
      Expect('(', std::string(expmsg::kLeftParenAfter) + Name + expmsg::kDataTypeInsteadFound);
      // CHAR(20) stores the constant 20 as argument 1. Argument 0 is left alone, as it belongs to
      // the value being cast.
      Node.SetArgument(1, ParsePrimary(Options).Release());
      Expect(')', std::string(expmsg::kRightParenAfter) + Name + expmsg::kDataTypeArgumentsInsteadFound);
      break;
    case TTypeName::Optional:
      // DECIMAL, DECIMAL(10) and DECIMAL(10, 2) are all accepted; the last stores 10 and 2 as
      // arguments 1 and 2.
      if (!TokenIs('(')) break;
      NextToken();
      Node.SetArgument(1, ParsePrimary(Options).Release());
      if (TokenIs(',')) {
        NextToken();
        Node.SetArgument(2, ParsePrimary(Options).Release());
      } else if (!TokenIs(')')) {
        FailT(std::string(expmsg::kCommaAfterFirst) + Name + expmsg::kArgumentInsteadFound);
      }
      Expect(')', std::string(expmsg::kRightParenAfter) + Name + expmsg::kDataTypeArgumentsInsteadFound);
      break;
    case TTypeName::Blob:
      if (!TokenIs('(')) break;
      // A plain BLOB keeps the stBinary of the table. With parentheses that subtype is dropped,
      // and both arguments are then mandatory.
      Node.SubType = stNone;
      NextToken();
      Node.SetArgument(1, ParsePrimary(Options).Release());
      Expect(',', std::string(expmsg::kCommaAfterFirst) + Name + expmsg::kArgumentInsteadFound);
      Node.SetArgument(2, ParsePrimary(Options).Release());
      Expect(')', std::string(expmsg::kRightParenAfter) + Name + expmsg::kDataTypeArgumentsInsteadFound);
      break;
  }
}

}  // namespace vdb
