/*
 * Pins down the filter language by feeding short texts to TExpressionParser and comparing tokens,
 * trees and messages with tables of expected values. Tree tests go through ParseFilter and flatten
 * the result with Shape, while failure tests go through FilterError, which turns a raised
 * EVDBEngineError into its message. The token test skips both helpers and pulls tokens from the
 * parser one at a time. The last tests leave parsing aside and check how tree nodes are pooled and
 * how their value buffers grow, shrink and keep their bytes. Tests share no state, since each
 * builds its own parsers, pool or nodes.
 */
#include "engine/expr/expression_parser.h"

#include <gtest/gtest.h>

#include "engine/base/engine_error.h"

namespace vdb {
namespace {

// Parses Text as a filter of the table "book" and returns the tree.
TTokenTree ParseFilter(std::string_view Text, unsigned Options = poAllowExtendedPredicates) {
  // The parser is destroyed on return, so the tree handed back has to stand without it.
  TExpressionParser P;
  // This context must be set before parsing: FilterError expects the code and the table back in
  // the exception, and the phrase ends the messages, as in "found in filter expression".
  P.SetErrorContext(10051, "book", "filter expression");
  return P.ParseText(Text, Options);
}

// The parser's message of a failing filter ("" when it parses).
std::string FilterError(std::string_view Text, unsigned Options = poAllowExtendedPredicates) {
  // Only engine errors are turned into text; another exception type leaves the helper and fails
  // the running test. An engine error with an empty Info would be taken for a successful parse.
  try {
    ParseFilter(Text, Options);
  } catch (const EVDBEngineError& E) {
    // Checking code and table here makes every failing text in the tables below test them too, not
    // just the message.
    EXPECT_EQ(E.Code, 10051);
    EXPECT_EQ(E.Table, "book");
    return E.Info;
  }
  return "";
}

// A compact picture of a tree: kind/operator and text, children in brackets.
std::string Shape(const TExpToken* N) {
  // Reached for a null root or a null entry of Arguments; a missing Left or Right is skipped below
  // and prints nothing.
  if (N == nullptr) return "_";
  std::string S;
  switch (N->Kind) {
    // Columns and constants return at once, without brackets, so children hung on them by mistake
    // would not show up in a picture.
    case ekColumn: return (N->TableName.empty() ? "" : N->TableName.str() + ".") + "col:" + N->ColumnName.str();
    // The number after "const" is the data type, so 1 and 1.5 differ as const6:1 and const7:1.5. A
    // null constant prints neither type nor text.
    case ekConstant: return N->IsNull ? "null" : "const" + std::to_string(N->DataType) + ":" + N->Text;
    // Kind and operator are printed as plain numbers, which ties the expected strings to the enum
    // values: renumbering an enum changes the pictures even when the trees are the same.
    default: S = std::to_string(N->Kind) + "/" + std::to_string(N->Operator) + "'" + N->Text + "'";
  }
  S += "(";
  if (N->Left) S += Shape(N->Left);
  // The comma belongs to Right, so an operand stored in Right without a Left would show as
  // "(,...". That is how the picture of a unary operator such as 1/15'-'(col:a) tells that its
  // operand is not in Right.
  if (N->Right) S.append(",").append(Shape(N->Right));
  // The first argument gets no comma before it. A node using both Left and Arguments would
  // therefore run the two together, and the commas in 12/41'BETWEEN'(col:x,const6:1,const6:2) show
  // that all three operands sit in Arguments.
  for (std::size_t I = 0; I < N->Arguments.size(); ++I) S.append(I ? "," : "").append(Shape(N->Arguments[I]));
  return S + ")";
}

// One source text and the tokens expected from it, in order, without the closing tkEnd. The kind
// is an int because it holds either a tk constant or, for a single symbol, the code of the
// character itself.
struct LexCase {
  const char* Text;
  std::vector<std::pair<int, std::string>> Tokens;
};

TEST(ExpressionLexer, Tokens) {
  // Doubled quotes collapse to one, even a doubled single quote inside brackets, but a bracketed
  // name ends at its first right bracket. A number that starts with a digit swallows later dots,
  // so 1..2 is one token, while one that starts with a dot stops at the next, so .5.6 is two. A
  // dollar sign may continue an identifier but not start one. Byte 0xff must give kind 255 and not
  // -1, so characters have to be read as unsigned. The two halves of <> stay separate tokens,
  // which the parser joins.
  const LexCase Cases[] = {
      {"'it''s'", {{tkSingleQuoted, "it's"}}},
      {"\"say \"\"hi\"\"\"", {{tkDoubleQuoted, "say \"hi\""}}},
      {"'a\"b' \"c'd\"", {{tkSingleQuoted, "a\"b"}, {tkDoubleQuoted, "c'd"}}},
      {"[my column]", {{tkBracketedName, "my column"}}},
      {"[a]b]", {{tkBracketedName, "a"}, {tkIdentifier, "b"}, {']', "]"}}},
      {"[a''b]", {{tkBracketedName, "a'b"}}},
      {"/* note */ pdfname = 'x'", {{tkIdentifier, "pdfname"}, {'=', "="}, {tkSingleQuoted, "x"}}},
      {"1E+5 1.5e-3 .5", {{tkFloat, "1E+5"}, {tkFloat, "1.5e-3"}, {tkFloat, ".5"}}},
      {"1-2", {{tkInteger, "1"}, {'-', "-"}, {tkInteger, "2"}}},
      {"1..2", {{tkFloat, "1..2"}}},
      {".5.6", {{tkFloat, ".5"}, {tkFloat, ".6"}}},
      {"Ab_c$1!", {{tkIdentifier, "Ab_c$1!"}}},
      {"$a", {{'$', "$"}, {tkIdentifier, "a"}}},
      {"#65 #", {{tkCharConstant, "#65"}, {tkCharConstant, "#"}}},
      {"caf\xe9 \xff", {{tkIdentifier, "caf\xe9"}, {255, "\xff"}}},
      {"a<>b", {{tkIdentifier, "a"}, {'<', "<"}, {'>', ">"}, {tkIdentifier, "b"}}},
  };
  for (const LexCase& C : Cases) {
    // A fresh parser per case keeps the position and token of one text from leaking into the next.
    TExpressionParser P;
    P.SetErrorContext(10051, "book", "filter expression");
    P.SetText(C.Text);
    std::vector<std::pair<int, std::string>> Got;
    while (P.NextToken() != tkEnd) Got.emplace_back(P.TokenKind(), P.TokenText());
    EXPECT_EQ(Got, C.Tokens) << C.Text;
    EXPECT_EQ(P.NextToken(), tkEnd);  // the end stays the end
  }
}

TEST(ExpressionLexer, Errors) {
  // The texts are std::string and not const char* because one of them holds a zero byte: the
  // explicit length 9 keeps the part behind it, including a closing quote the lexer must not
  // reach. The message for 'it''s shows the quotes still doubled, as in the source, although a
  // finished token would have them collapsed.
  const std::pair<std::string, std::string> Cases[] = {
      {"'abc", "Missing single quote after 'abc' in filter expression"},
      {"x = \"abc", "Missing double quote after 'abc' in filter expression"},
      {"[abc", "Missing right bracket after 'abc' in filter expression"},
      {"pdfname = 'x' /* open", "Missing ending comment slash and asterisk in filter expression"},
      {"'it''s", "Missing single quote after 'it''s' in filter expression"},
      // The text ends at a zero byte.
      {std::string("'abc\0def'", 9), "Missing single quote after 'abc' in filter expression"},
  };
  for (const auto& [Text, Message] : Cases) EXPECT_EQ(FilterError(Text), Message) << Text;
}

TEST(ExpressionParser, Shapes) {
  // Precedence shows in the nesting: unary minus binds tighter than *, a comparison tighter than
  // NOT, NOT tighter than AND, and AND tighter than OR; equal operators group to the left, so a -
  // b - c is (a - b) - c. Operator text keeps the case as written, yet <= always comes out as "<
  // =". Integers change type with size: 2147483647 is type 6, one more is 18, and twenty nines
  // fall back to the float type 7. Keywords such as LEADING or WEEK become part of the operator
  // number and leave no argument behind.
  const std::pair<const char*, const char*> Cases[] = {
      {"TEXTSEARCH('pilot reef' IN text)", "10/69'TEXTSEARCH'(const1:pilot reef,col:text)"},
      {"textsearch('reef' in TEXT)", "10/69'textsearch'(const1:reef,col:TEXT)"},
      {"a < > b", "2/4'< >'(col:a,col:b)"},
      {"a <= b", "2/8'< ='(col:a,col:b)"},
      {"a >= b", "2/7'> ='(col:a,col:b)"},
      {"a > b", "2/5'>'(col:a,col:b)"},
      {"a < b", "2/6'<'(col:a,col:b)"},
      {"NOT x = 1 AND y = 2", "2/10'AND'(1/9'NOT'(2/3'='(col:x,const6:1)),2/3'='(col:y,const6:2))"},
      {"-a * b", "2/19'*'(1/15'-'(col:a),col:b)"},
      {"a OR b AND c", "2/11'OR'(col:a,2/10'AND'(col:b,col:c))"},
      {"a - b - c", "2/18'-'(2/18'-'(col:a,col:b),col:c)"},
      {"a || b | | c", "2/17'||'(2/17'||'(col:a,col:b),col:c)"},
      {"NOT NOT", "1/9'NOT'(col:NOT)"},
      {"'abc'.pdfname", "abc.col:pdfname"},
      {"t.[my col] = [x]", "2/3'='(t.col:my col,col:x)"},
      {"pdfname = ''", "2/3'='(col:pdfname,null)"},
      {"x IS NULL", "2/3'IS NULL'(col:x,null)"},
      {"x is not null", "2/4'is not null'(col:x,null)"},
      {"x LIKE 'a%'", "12/32'LIKE'(col:x,const1:a%)"},
      {"x NOT LIKE 'a%'", "12/43'NOT LIKE'(col:x,const1:a%)"},
      {"x BETWEEN 1 AND 2", "12/41'BETWEEN'(col:x,const6:1,const6:2)"},
      {"x NOT BETWEEN 1 AND 2", "12/42'NOT BETWEEN'(col:x,const6:1,const6:2)"},
      {"x IN (1, 2, 3)", "12/33'IN'(col:x,const6:1,const6:2,const6:3)"},
      {"x NOT IN (1)", "12/44'NOT IN'(col:x,const6:1)"},
      {"1.5", "const7:1.5"},
      {"2147483648", "const18:2147483648"},
      {"2147483647", "const6:2147483647"},
      {"99999999999999999999", "const7:99999999999999999999"},
      {"#65", "const1:#65"},
      {"TRUE", "const4:TRUE"},
      {"CURRENT_DATE()", "const2:CURRENT_DATE"},
      {"current_timestamp", "const11:current_timestamp"},
      {"SUBSTRING(a FROM 1 FOR 2)", "10/46'SUBSTRING'(col:a,const6:1,const6:2)"},
      {"SUBSTRING(a FROM 1)", "10/46'SUBSTRING'(col:a,const6:1)"},
      {"REPLACE('a' WITH 'b' IN c)", "10/47'REPLACE'(const1:a,const1:b,col:c)"},
      {"POS('a' IN c)", "10/48'POS'(const1:a,col:c)"},
      {"TRIM(LEADING '-' FROM c)", "10/50'TRIM'(const1:-,col:c)"},
      {"TRIM(BOTH '-' FROM c)", "10/52'TRIM'(const1:-,col:c)"},
      {"EXTRACT(WEEK FROM d)", "10/57'EXTRACT'(col:d)"},
      {"ROUND(f TO 2)", "10/68'ROUND'(col:f,const6:2)"},
      {"IF(a LIKE 'x' THEN 1 ELSE 2)", "10/64'IF'(12/32'LIKE'(col:a,const1:x),const6:1,const6:2)"},
      {"IFNULL(a, 1, 2)", "10/66'IFNULL'(col:a,const6:1,const6:2)"},
      {"COALESCE(a, b, 'c')", "10/65'COALESCE'(col:a,col:b,const1:c)"},
      {"CAST(a AS VARCHAR(20))", "10/54'CAST'(col:a,const6:20)"},
      {"CAST(a AS DECIMAL(10, 2))", "10/54'CAST'(col:a,const6:10,const6:2)"},
      {"UPPER(a) = LOWER(b)", "2/3'='(10/36'UPPER'(col:a),10/37'LOWER'(col:b))"},
  };
  for (const auto& [Text, Expected] : Cases) {
    SCOPED_TRACE(Text);
    // Parsing first through FilterError puts the parser's message in the test output. If the text
    // fails, the second parse below throws out of the test, and the remaining cases do not run.
    EXPECT_EQ(FilterError(Text), "");
    TTokenTree T = ParseFilter(Text);
    EXPECT_EQ(Shape(T.Get()), Expected);
  }
}

TEST(ExpressionParser, Constants) {
  // Shape prints a constant's Text, which stays "#65", so the converted value needs its own check:
  // code 65 is "A", and leading zeros make no difference.
  TTokenTree T = ParseFilter("#65");
  EXPECT_EQ(T->StringValue(), "A");
  T = ParseFilter("#00065");
  EXPECT_EQ(T->StringValue(), "A");
  T = ParseFilter("'it''s'");
  EXPECT_EQ(T->StringValue(), "it's");
  // Four characters after the quotes collapse, plus the terminating zero that string values count
  // in their size.
  EXPECT_EQ(T->ValueSize, 5);
  // One past the largest 32-bit integer, so reading it back as 32 bits would lose the value.
  T = ParseFilter("2147483648");
  EXPECT_EQ(T->Get<std::int64_t>(), 2147483648LL);
  T = ParseFilter("FALSE");
  // Booleans are stored as two-byte integers, which is why both the value and the size are
  // checked.
  EXPECT_EQ(T->Get<std::int16_t>(), 0);
  EXPECT_EQ(T->ValueSize, 2);
  T = ParseFilter("1E+5");
  EXPECT_EQ(T->Get<double>(), 1e5);
  // The target type of a cast sits on the CAST node itself and does not appear in its Shape. MEMO
  // is expected to become a blob with the memo subtype, while the numbers in BLOB(1, 2) leave the
  // subtype 0.
  T = ParseFilter("CAST(a AS MEMO)");
  EXPECT_EQ(T->DataType, dtBlob);
  EXPECT_EQ(T->SubType, stMemo);
  T = ParseFilter("CAST(a AS BLOB(1, 2))");
  EXPECT_EQ(T->SubType, 0);
}

TEST(ExpressionParser, Errors) {
  // Messages are compared whole, so wording and spacing both count. A token that is missing
  // because the text ended is quoted as ''. Some failures come from values and not grammar: 1.2.3
  // is a single token that is no number, 1e400 exceeds the range of a double, and a # without
  // digits is refused like #256. Comparisons do not chain, so a = b = c stops at the second =, and
  // an aggregate name such as count is refused even without parentheses.
  const std::pair<std::string, std::string> Cases[] = {
      {"", "Unknown or unexpected symbol '' found in filter expression"},
      {"TEXTSEARCH 'reef' IN text",
       "Left parentheses expected after TEXTSEARCH keyword, instead found 'reef' in filter "
       "expression"},
      {"TEXTSEARCH('reef' text)",
       "IN keyword expected after first TEXTSEARCH function argument, instead found 'text' in "
       "filter expression"},
      {"TEXTSEARCH('reef' IN text",
       "Right parentheses expected after TEXTSEARCH function argument, instead found '' in filter "
       "expression"},
      {"SUBSTRING(a FROM 1 FOR 2",
       "Right parentheses expected after SUBSTRING function arguments, instead found '' in filter "
       "expression"},
      {"1.2.3", "Constant '1.2.3' is not a valid number  in filter expression"},
      {"1e400", "Constant '1e400' is not a valid number  in filter expression"},
      {"99999999999999999999e999", "Constant '99999999999999999999e999' is not a valid number  in filter expression"},
      {"#256", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#300", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"#99999999999", "Character constants (#) must be within the range of 0 to 255 in filter expression"},
      {"a | b",
       "Second concatenation symbol '|' expected after first concatentation symbol, instead found "
       "'b' in "
       "filter expression"},
      {"--5", "Unknown or unexpected symbol '-' found in filter expression"},
      // A token after the complete expression is refused, named as written.
      {"age > 30 ANDD age < 40", "Unknown or unexpected symbol 'ANDD' found in filter expression"},
      {"id = 1 garbage", "Unknown or unexpected symbol 'garbage' found in filter expression"},
      {"id = 1 ; age = 25", "Unknown or unexpected symbol ';' found in filter expression"},
      {"a = b = c", "Unknown or unexpected symbol '=' found in filter expression"},
      {"TEXTSEARCH('a' IN text) xyz", "Unknown or unexpected symbol 'xyz' found in filter expression"},
      {"(a = 1))", "Unknown or unexpected symbol ')' found in filter expression"},
      {"a = 'x' 'y'", "Unknown or unexpected symbol 'y' found in filter expression"},
      {"(a = 1", "Right parentheses expected, instead found '' in filter expression"},
      {"a NOT x", "Unknown or unexpected symbol 'x' in filter expression"},
      {"a IS 5", "Unknown or unexpected symbol '5' found in filter expression"},
      {"a IS NOT 5", "Unknown or unexpected symbol '5' found in filter expression"},
      {"foo(1)", "Unknown or unexpected function 'foo' found in filter expression"},
      {"SUM(a)", "Aggregate functions are not allowed in filter expression"},
      {"count = 1", "Aggregate functions are not allowed in filter expression"},
      {"*", "* (all columns) symbol is not allowed in filter expression"},
      {"a = ?", "Parameters are not allowed in filter expression"},
      {"a IN (SELECT x)", "Sub-select queries are not allowed in filter expression"},
      {"t.(",
       "Symbol or string expression expected after table correlation name separator '.', instead "
       "found '(' "
       "in filter expression"},
      {"a BETWEEN 1 OR 2", "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression"},
      {"a NOT BETWEEN 1 2", "Expected AND operator in NOT BETWEEN operator, instead found '2' in filter expression"},
      {"a IN 1", "Expected left parentheses for IN operator, instead found '1' in filter expression"},
      {"a NOT IN 1", "Expected left parentheses for NOT IN operator, instead found '1' in filter expression"},
      {"a IN (1, 2", "Expected right parentheses after IN operator, instead found '' in filter expression"},
      {"a NOT IN (1 2)", "Expected right parentheses after NOT IN operator, instead found '2' in filter expression"},
      {"CURRENT_DATE(1)",
       "Right parentheses expected after first CURRENT_DATE function parentheses, instead found "
       "'1' in filter expression"},
      {"COALESCE(a b)",
       "Expected right parentheses after COALESCE expression arguments, instead found 'b' in "
       "filter expression"},
      {"SUBSTRING(a 1)",
       "FROM keyword expected after first SUBSTRING function argument, instead found '1' in "
       "filter expression"},
      {"REPLACE(a b)",
       "WITH keyword expected after first REPLACE function argument, instead found 'b' in filter "
       "expression"},
      {"REPLACE(a WITH b c)",
       "IN keyword expected after second REPLACE function argument, instead found 'c' in "
       "filter expression"},
      {"POS(a b)",
       "IN keyword expected after first POS function argument, instead found 'b' in filter "
       "expression"},
      {"CAST(a b)",
       "AS keyword expected after first CAST function argument, instead found 'b' in filter "
       "expression"},
      {"CAST(a AS NOSUCH)", "SQL data type keyword expected, instead found 'NOSUCH' in filter expression"},
      {"CAST(a AS CHAR)", "Left parentheses expected after CHAR data type, instead found ')' in filter expression"},
      {"CAST(a AS CHAR(5)",
       "Right parentheses expected after CAST function arguments, instead found '' in filter "
       "expression"},
      {"CAST(a AS CHAR(5 6))",
       "Right parentheses expected after CHAR data type arguments, instead found '6' in "
       "filter expression"},
      {"CAST(a AS DECIMAL(5 6))",
       "Comma expected after first DECIMAL argument, instead found '6' in filter "
       "expression"},
      {"CAST(a AS FLOAT(5 6))", "Comma expected after first FLOAT argument, instead found '6' in filter expression"},
      {"CAST(a AS BLOB(5))", "Comma expected after first BLOB argument, instead found ')' in filter expression"},
      {"CAST(a AS BLOB(5, 1 2))",
       "Right parentheses expected after BLOB data type arguments, instead found '2' in "
       "filter expression"},
      {"TRIM(a)",
       "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'a' in "
       "filter "
       "expression"},
      {"TRIM(BOTH a b)",
       "FROM keyword expected after second TRIM function argument, instead found 'b' in filter "
       "expression"},
      {"EXTRACT(a)",
       "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected "
       "after EXTRACT keyword, instead found 'a' in filter expression"},
      {"EXTRACT(DAY a)",
       "FROM keyword expected after second EXTRACT function argument, instead found 'a' in "
       "filter expression"},
      {"IF(a 1)",
       "THEN keyword or comma expected after first IF function argument, instead found '1' in "
       "filter "
       "expression"},
      {"IF(a, 1 2)",
       "ELSE keyword or comma expected after second IF function argument, instead found '2' in "
       "filter expression"},
      {"IFNULL(a 1)",
       "THEN keyword or comma expected after first IFNULL function argument, instead found '1' in "
       "filter expression"},
      {"IFNULL(a, 1 2)",
       "ELSE keyword or comma expected after second IFNULL function argument, instead found '2' "
       "in filter expression"},
  };
  for (const auto& [Text, Message] : Cases) EXPECT_EQ(FilterError(Text), Message) << Text;
  // With no options set, the four predicate families are refused with one shared message, although
  // the same kinds of text parse under the default option.
  for (const char* Text : {"a LIKE 'x'", "a IS NULL", "a NOT IN (1)", "a BETWEEN 1 AND 2"})
    EXPECT_EQ(FilterError(Text, 0),
              "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter "
              "expression");
  // IF admits the extended predicates in its condition whatever the options.
  EXPECT_EQ(FilterError("IF(a LIKE 'x' THEN 1 ELSE 2) = 1", 0), "");
}

TEST(ExpressionParser, MessagesAreCutTo255) {
  // The source is 100001 bytes, a quote and 100000 letters, all of which would be quoted in the
  // message. The cut takes the end, so the closing "in filter expression" is lost and the start
  // survives.
  std::string Long(100000, 'x');
  std::string M = FilterError("'" + Long);
  EXPECT_EQ(M.size(), 255u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(M.rfind("Missing single quote after 'xxx", 0), 0u);
}

TEST(ExpressionParser, HostileInput) {
  // Deep nesting is an error, not a stack overflow.
  EXPECT_EQ(FilterError(std::string(100000, '(')), "Expression nested too deeply in filter expression");
  // Balanced parentheses must fail just like the unclosed ones above: the depth limit has to
  // strike on the way in, before any closing parenthesis is looked at.
  EXPECT_EQ(FilterError(std::string(100000, '(') + "1" + std::string(100000, ')')),
            "Expression nested too deeply in filter expression");
  // A chain without parentheses has to be limited too. Operators that group to the left add a tree
  // level per term, so 5001 comparisons would give a tree thousands of levels deep for any code
  // that walks it recursively.
  std::string Chain = "a = 1";
  for (int I = 0; I < 5000; ++I) Chain += " OR a = 1";
  EXPECT_EQ(FilterError(Chain), "Expression nested too deeply in filter expression");
  // Nested calls count towards the depth as well. The calls are never closed, so getting the
  // nesting message shows that the limit is hit before the missing parentheses are noticed.
  // Between this and the case below, 1000 calls must fail and 100 parentheses must pass.
  std::string Funcs;
  for (int I = 0; I < 1000; ++I) Funcs += "UPPER(";
  EXPECT_EQ(FilterError(Funcs + "a"), "Expression nested too deeply in filter expression");
  // Moderate nesting is fine.
  EXPECT_EQ(FilterError(std::string(100, '(') + "a = 1" + std::string(100, ')')), "");
  // A 1 MB string constant.
  std::string Big(1 << 20, 'q');
  TTokenTree T = ParseFilter("x = '" + Big + "'");
  // The root is the = node with its constant in Right. The full 1048576 bytes must arrive, since
  // the 255-byte cut applies to messages and not to values.
  EXPECT_EQ(T->Right->StringValue().size(), Big.size());
}

TEST(TokenPool, KeepsAtMost256Nodes) {
  TExpTokenStack Pool;
  std::vector<TExpToken*> Nodes;
  // All 300 nodes are taken before the first is given back, so the pool cannot hand the same one
  // out twice and really gets 300 releases: it keeps 256 and lets 44 go.
  for (int I = 0; I < 300; ++I) Nodes.push_back(Pool.GetToken());
  // The loop variable is a reference because ReleaseToken clears the caller's pointer, which keeps
  // a released node from being used by accident.
  for (TExpToken*& N : Nodes) {
    Pool.ReleaseToken(N);
    EXPECT_EQ(N, nullptr);
  }
  EXPECT_EQ(Pool.IdleCount(), 256u);
  // Taking a node must draw on the idle ones, 256 down to 255, and the reused node has to come
  // with the same 256-byte buffer as a new one.
  TExpToken* N = Pool.GetToken();
  EXPECT_EQ(Pool.IdleCount(), 255u);
  EXPECT_EQ(N->ValueCapacity, 256);
  // The pool hands out a plain pointer, so the test gives the node back itself.
  Pool.ReleaseToken(N);
}

TEST(TokenPool, ValueBufferSteps) {
  TExpToken N;
  EXPECT_EQ(N.ValueCapacity, 256);
  // One byte more than the buffer holds moves it to the next multiple of 256, and the added bytes
  // up to the last one, 511, must be zero.
  N.SetValueSize(257);
  EXPECT_EQ(N.ValueCapacity, 512);
  EXPECT_EQ(N.Data()[511], 0);
  N.SetValueSize(10);  // never shrinks
  EXPECT_EQ(N.ValueCapacity, 512);
  // Size 0 is the one size that gives the buffer up; a small size such as 10 keeps it. Reading the
  // string must still work without a buffer and yield "".
  N.SetValueSize(0);
  EXPECT_EQ(N.ValueCapacity, 0);
  EXPECT_EQ(N.StringValue(), "");
  N.Reset();  // a released buffer stays released
  EXPECT_EQ(N.ValueCapacity, 0);
  N.SetString("abc");
  EXPECT_EQ(N.ValueCapacity, 256);
  // Setting position 3 in an empty list has to create positions 0 to 2 as well, hence 4 entries.
  N.SetArgument(3, nullptr);
  EXPECT_EQ(N.Arguments.size(), 4u);
}

// A kept tree's constants keep exactly their value's bytes; its other nodes keep no buffer but their size.
// Either grows again in steps of 256, zeroed, when a value is set later.
TEST(TokenPool, FittedValueBuffers) {
  // Sizes on both sides of a 16-byte step: "reef" needs 5 bytes with its zero and the integer 4,
  // so both fit in 16, while 40 letters and their zero need 41 and get 48.
  TExpToken S, I, Long, Op;
  S.SetString("reef");
  I.Set(std::int32_t(-7));
  Long.SetString(std::string(40, 'x'));
  for (TExpToken* N : {&S, &I, &Long}) N->FitValueBuffer(true);
  EXPECT_EQ(S.ValueCapacity, 16);
  EXPECT_EQ(S.StringValue(), "reef");
  EXPECT_EQ(S.Data()[15], 0);
  EXPECT_EQ(I.ValueCapacity, 16);
  EXPECT_EQ(I.Get<std::int32_t>(), -7);
  EXPECT_EQ(Long.ValueCapacity, 48);
  EXPECT_EQ(Long.StringValue(), std::string(40, 'x'));
  Long.SetValueSize(49);  // grows in the usual steps, the old bytes kept and the new ones zero
  EXPECT_EQ(Long.ValueCapacity, 256);
  EXPECT_EQ(Long.StringValue(), std::string(40, 'x'));
  EXPECT_EQ(Long.Data()[255], 0);
  // The size is set directly, without storing a value, like a node that knows its result type but
  // has no result yet. Fitting drops the buffer but must keep this size, and reads then have to
  // give 0 and "" without touching a buffer.
  Op.ValueSize = 2;
  Op.FitValueBuffer(false);
  EXPECT_EQ(Op.ValueCapacity, 0);
  EXPECT_EQ(Op.ValueSize, 2);
  EXPECT_EQ(Op.Get<std::int16_t>(), 0);
  EXPECT_EQ(Op.StringValue(), "");
  // A later result has to find room again: storing two bytes brings back the usual 256-byte
  // buffer.
  Op.Set(std::int16_t(1));
  EXPECT_EQ(Op.ValueCapacity, 256);
  EXPECT_EQ(Op.Get<std::int16_t>(), 1);
}

}  // namespace
}  // namespace vdb
