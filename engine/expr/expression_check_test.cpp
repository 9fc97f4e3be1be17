/*
 * Runs short expression texts through the type check and compares error texts, node types, sizes
 * and tree shapes with expected values. Each test builds its own TTestTable, whose columns
 * (pdfname, text, n, d and so on) the texts refer to. FilterError gives the message of a rejected
 * filter and an empty string for an accepted one, Filter gives the checked tree or throws, and
 * Expression serves texts that need not be boolean. The trees checked are those left after the
 * rewrite, so a lone TEXTSEARCH is found below an added comparison and not at the root.
 */
#include "engine/expr/expression_check.h"

#include <gtest/gtest.h>

#include "engine/expr/expression_test_table.h"

namespace vdb {
namespace {

using test::TTestTable;

// The complete message is compared, so any change of wording in the checker shows up here.
// Operands are described by kind: a column as column 'n', a literal as constant '5', and an
// operator node by its own text, as in expression '=' for "n = 1 AND n". Several rows sit just
// past a limit: CHAR(0) where 1 is the least length, ROUND to 33 where 32 is the most, DECIMAL
// scale 5 where 4 is the most. '2009-02-30' has the form of a date but is no calendar day, and "id
// + 1" has valid operands but fails because a filter must give a boolean.
TEST(ExpressionCheck, Messages) {
  TTestTable T;
  const std::pair<const char*, const char*> Cases[] = {
      {"pdfname = 5", "Type mismatch between column 'pdfname' and constant '5' in filter expression"},
      {"TEXTSEARCH(pdfname IN text)",
       "TEXTSEARCH search text function argument must be a string constant in filter "
       "expression"},
      {"TEXTSEARCH('reef' IN id)",
       "Type mismatch between TEXTSEARCH function and column function argument in filter "
       "expression"},
      {"TEXTSEARCH('reef' IN 'nosuch')",
       "TEXTSEARCH function column argument must be a valid column name in filter "
       "expression"},
      {"TEXTSEARCH(5 IN text)",
       "Type mismatch between TEXTSEARCH function and search text function argument in "
       "filter expression"},
      {"TEXTSEARCH('reef' || 'dive' IN text)",
       "TEXTSEARCH search text function argument must be a string constant "
       "in filter expression"},
      {"TEXTOCCURS('a' IN n) > 1",
       "Type mismatch between TEXTOCCURS function and column function argument in filter "
       "expression"},
      {"nosuch = 1", "Invalid column name 'nosuch' or table correlation name '' specified in filter expression"},
      {"x.nosuch = 1", "Invalid column name 'nosuch' or table correlation name 'x' specified in filter expression"},
      {"id + 1", "filter expression must be a boolean expression"},
      // Found by fuzzing: "t.*" used to pass the check unresolved and reach the evaluator.
      {"[my col].* = 1", "Invalid column name '*' or table correlation name 'my col' specified in filter expression"},
      {"NOT n", "Type mismatch between 'NOT' operator and 'n' in filter expression"},
      {"-pdfname = 'a'", "Type mismatch between '-' operator and 'pdfname' in filter expression"},
      {"-w = 1", "Type mismatch between '-' operator and 'w' in filter expression"},
      {"d = 'yesterday'",
       "Date, time, or timestamp expression expected, instead found 'yesterday' in filter "
       "expression"},
      {"d > t", "Type mismatch between column 'd' and column 't' in filter expression"},
      {"b < b", "Type mismatch between column 'b' and column 'b' in filter expression"},
      {"n = 1 AND n", "Type mismatch between expression '=' and column 'n' in filter expression"},
      {"pic = pic", "Type mismatch between column 'pic' and column 'pic' in filter expression"},
      {"n * d = 1", "Type mismatch between column 'n' and column 'd' in filter expression"},
      {"pdfname LIKE 5", "Type mismatch between LIKE operator and expression '5' in filter expression"},
      {"n NOT LIKE 'x'", "Type mismatch between NOT LIKE operator and expression 'n' in filter expression"},
      {"n IN (1, 'a')", "Type mismatch between IN operator and expression 'a' in filter expression"},
      {"n NOT BETWEEN 1 AND 'z'",
       "Type mismatch between NOT BETWEEN operator and expression 'z' in filter "
       "expression"},
      {"d IN ('2009-02-30')",
       "Date, time, or timestamp expression expected, instead found '2009-02-30' in filter "
       "expression"},
      {"UPPER(n) = 'A'", "Type mismatch between UPPER function and function argument in filter expression"},
      {"LOWER(n) = 'A'", "Type mismatch between LOWER function and function argument in filter expression"},
      {"LENGTH(n) = 1", "Type mismatch between LENGTH function and function argument in filter expression"},
      {"SUBSTRING(n FROM 1) = 'a'",
       "Expression argument of SUBSTRING function must be a string or memo in filter "
       "expression"},
      {"SUBSTRING(pdfname FROM 'a') = 'a'",
       "FROM argument of SUBSTRING function must be an integer value in filter "
       "expression"},
      {"SUBSTRING(pdfname FROM 1 FOR 1.5) = 'a'",
       "FOR argument of SUBSTRING function must be an integer value in "
       "filter expression"},
      {"REPLACE('a' WITH 'b' IN n) = 'a'",
       "IN argument of REPLACE function must be a string or memo in filter "
       "expression"},
      {"REPLACE(1 WITH 'b' IN pdfname) = 'a'",
       "Type mismatch between REPLACE function and search string argument in "
       "filter expression"},
      {"REPLACE('a' WITH 2 IN pdfname) = 'a'",
       "Type mismatch between REPLACE function and WITH argument in filter "
       "expression"},
      {"POS('a' IN n) = 1", "Type mismatch between POS function and IN argument in filter expression"},
      {"POS(1 IN pdfname) = 1", "Type mismatch between POS function and search string argument in filter expression"},
      {"OCCURS('a' IN n) = 1", "Type mismatch between OCCURS function and IN argument in filter expression"},
      {"TRIM(BOTH '-' FROM n) = 'a'", "FROM argument of TRIM function must be a string or memo in filter expression"},
      {"TRIM(BOTH '--' FROM pdfname) = 'a'",
       "Trim character argument of TRIM function must be a single character "
       "constant in filter expression"},
      {"EXTRACT(YEAR FROM n) = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp in filter "
       "expression"},
      {"ABS(pdfname) = 1",
       "Expression argument of ABS function must be an integer, floating-point, or BCD type in "
       "filter expression"},
      {"ROUND(n) = 1",
       "Expression argument of ROUND function must be a floating-point or BCD type in filter "
       "expression"},
      {"ROUND(f TO n) = 1",
       "Decimal places argument of ROUND function must be an integer constant in filter "
       "expression"},
      {"ROUND(f TO 33) = 1",
       "Decimal places argument of ROUND function must be an integer constant between 0 and 32 "
       "in filter expression"},
      {"IF(n THEN 1 ELSE 2) = 1",
       "First expression argument of IF function must be a boolean type in filter "
       "expression"},
      {"IF(b THEN NULL ELSE NULL) = 1",
       "At least one of the IF expression arguments in filter expression must be a "
       "non-NULL value"},
      {"COALESCE(n, 'a') = 1", "Type mismatch between COALESCE expression arguments in filter expression"},
      {"IFNULL(n, d, 1) = 1", "Type mismatch between IFNULL expression arguments in filter expression"},
      {"CAST(d AS INTEGER) = 1", "Type mismatch between column 'd' and AS argument in filter expression"},
      {"CAST(t AS DATE) = d", "Type mismatch between column 't' and AS argument in filter expression"},
      {"CAST(pdfname AS CHAR(0)) = 'a'",
       "Length argument must be an integer greater than 0 and less than or equal to "
       "250 in filter expression"},
      {"CAST(pdfname AS CHAR(n)) = 'a'", "Length argument must be an integer in filter expression"},
      {"CAST(n AS DECIMAL(10, 5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than "
       "or equal to 0 for the BCD data type filter expression"},
      {"CAST(n AS DECIMAL(10, 'a')) = 1", "Scale argument must be an integer in filter expression"},
      {"CAST(pdfname AS BLOB(1, 4)) = 'a'",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in "
       "filter expression"},
      {"LASTAUTOINC(5) = 1",
       "Type mismatch between LASTAUTOINC function and table name function argument in filter "
       "expression"},
      {"IDENT_CURRENT(pdfname) = 1",
       "IDENT_CURRENT table name function argument must be a string constant in filter "
       "expression"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which row
  // failed. All rows use the same table, so a rejected filter must not affect the next one.
  for (const auto& [Text, Message] : Cases) EXPECT_EQ(T.FilterError(Text), Message) << Text;
}

// The two texts fail at different stages, the first in the type check and the second in the
// parser, which misses the closing parenthesis. Both must arrive as the same exception type with
// the same code and prefix, because the parser's error context is set to the filter error before
// the text is parsed.
TEST(ExpressionCheck, FilterErrorsReachTheCallerAsEngineError10051) {
  TTestTable T;
  // The pairs hold std::string because Reason is later appended to a string literal with +, which
  // two plain character pointers would not allow.
  for (const auto& [Text, Reason] : std::vector<std::pair<std::string, std::string>>{
           {"pdfname = 5", "Type mismatch between column 'pdfname' and constant '5' in filter expression"},
           {"TEXTSEARCH('reef' IN text",
            "Right parentheses expected after TEXTSEARCH function argument, instead "
            "found '' in filter expression"}}) {
    try {
      T.Filter(Text);
      // Reached only when Filter returns without throwing. The failure is non-fatal, so the second
      // text is still tried.
      ADD_FAILURE() << Text;
    } catch (const EVDBEngineError& E) {
      EXPECT_EQ(E.Code, 10051);
      // The text is built from the code, the table name and the reason, so the table name handed
      // to the parser is covered as well as the message.
      EXPECT_EQ(std::string(E.what()), "VDB Engine Error # 10051 Filter error for the table 'book' - " + Reason);
    }
  }
}

// Many of these are the permitted neighbours of rows in Messages. "pic = NULL" and "raw = raw"
// pass where "pic = pic" fails, a date may be compared with a timestamp but not with a time, and
// one non-NULL branch is enough for IF. "b" and "CAST(n AS BOOLEAN)" meet the need for a boolean
// result without a written comparison.
TEST(ExpressionCheck, Accepted) {
  TTestTable T;
  // Comparing with the empty string makes an unexpected rejection print its message as the actual
  // value.
  for (const char* Text : {"pdfname = 'x.pdf'",
                           "\"pdfname\" = 'x.pdf'",
                           "TEXTSEARCH('reef' IN 'text')",
                           "TEXTSEARCH('' IN text)",
                           "d = '2009-03-07'",
                           "ts > '2009-03-07 14:00'",
                           "t < '12:30 PM'",
                           "d BETWEEN '2009-01-01' AND ts",
                           "n + 1.5 > bcd",
                           "d - 1 = d",
                           "n + d = d",
                           "ts - d > 0",
                           "pdfname || text = 'a'",
                           "text = pdfname",
                           "pic = NULL",
                           "raw = raw",
                           "s16 * w = n",
                           "IF(b, 'a', NULL) = 'a'",
                           "COALESCE(NULL, n, 2) = 1",
                           "CAST(pdfname AS DATE) = d",
                           "CAST(n AS BOOLEAN)",
                           "b",
                           "NOT b AND b OR b",
                           "LASTAUTOINC('book') = 0",
                           "pdfname IS NULL",
                           "d IN ('2009-01-01', '2009-01-02')"})
    EXPECT_EQ(T.FilterError(Text), "") << Text;
}

// A string constant becomes a column when the resolver knows its text, and otherwise stays a
// constant, as 'x.pdf' does. The conversion has to be reversible, since a value may happen to
// equal a column name.
TEST(ExpressionCheck, StringConstantsNamingColumns) {
  TTestTable T;
  // A quoted column name resolves.
  TTokenTree A = T.Filter("\"pdfname\" = 'x.pdf'");
  EXPECT_EQ(A->Left->Kind, ekColumn);
  // The flag tells this column from one written as a plain name, so the check can tell which side
  // may turn back into a constant.
  EXPECT_TRUE(A->Left->FromStringConstant);
  EXPECT_EQ(A->Right->Kind, ekConstant);
  // Two columns, one from a string: the right one turns back into its constant.
  TTokenTree B = T.Filter("pdfname = 'text'");
  EXPECT_EQ(B->Right->Kind, ekConstant);
  // The type has to be reset along with the kind: the column text is a memo (dtBlob), while the
  // restored constant is a string again and keeps its original characters.
  EXPECT_EQ(B->Right->DataType, dtString);
  EXPECT_EQ(B->Right->StringValue(), "text");
  TTokenTree C = T.Filter("'text' = pdfname");
  EXPECT_EQ(C->Left->Kind, ekConstant);
  // The search text of TEXTSEARCH never names a column.
  TTokenTree D = T.Filter("TEXTSEARCH('text' IN text)");
  // D->Left is the TEXTSEARCH call, as the rewrite has put a comparison with TRUE at the root. The
  // same word is a constant as argument 0 and a column as argument 1.
  EXPECT_EQ(D->Left->Argument(0)->Kind, ekConstant);
  EXPECT_EQ(D->Left->Argument(1)->Kind, ekColumn);
}

// String sizes count one more than the characters, so VARCHAR(20) gives 21. Concatenation counts
// that extra one once: pdfname (101) + text (8) gives 108. COALESCE takes the larger size, 101.
// Dividing two integers gives a float, and subtracting two timestamps gives a float while
// timestamp minus date gives an integer.
TEST(ExpressionCheck, TypesAndSizes) {
  TTestTable T;
  struct Case {
    const char* Text;
    std::uint8_t Type, SubType;
    std::int32_t Size;
  } Cases[] = {
      {"s16 + w", dtInteger, 0, 4},
      {"n + big", dtLargeInt, 0, 8},
      {"n + f", dtFloat, 0, 8},
      {"n + bcd", dtBCD, 0, 34},
      {"n / n", dtFloat, 0, 8},
      {"bcd / n", dtBCD, 0, 34},
      {"d + 1", dtDate, 0, 4},
      {"1 + d", dtDate, 0, 4},
      {"d - d", dtInteger, 0, 4},
      {"t - t", dtInteger, 0, 4},
      {"ts - ts", dtFloat, 0, 8},
      {"ts - d", dtInteger, 0, 4},
      {"ts + 1", dtTimeStamp, 0, 8},
      {"money * n", dtFloat, stCurrency, 8},
      {"n * money", dtFloat, stCurrency, 8},
      {"n - money", dtFloat, 0, 8},
      {"f + money", dtFloat, stCurrency, 8},
      {"pdfname + title", dtString, 0, 131},
      {"pdfname + text", dtBlob, stMemo, 108},
      {"UPPER(text)", dtBlob, stMemo, 8},
      {"UPPER(pdfname)", dtString, 0, 101},
      {"LENGTH(text)", dtInteger, 0, 4},
      {"TEXTOCCURS('a' IN text)", dtInteger, 0, 4},
      {"CAST(n AS VARCHAR(20))", dtString, 0, 21},
      {"COALESCE(title, pdfname)", dtString, 0, 101},
      {"IF(b, pdfname, text)", dtBlob, stMemo, 8},
      {"-bcd", dtBCD, 0, 34},
      {"ROUND(f TO 2)", dtFloat, 0, 8},
  };
  for (const Case& C : Cases) {
    // Expression is used here because Filter would reject these texts, most of which give no
    // boolean.
    TTokenTree E = T.Expression(C.Text);
    // The casts to int make a failure print numbers, since gtest shows std::uint8_t values as
    // characters.
    EXPECT_EQ(int(E->DataType), int(C.Type)) << C.Text;
    EXPECT_EQ(int(E->SubType), int(C.SubType)) << C.Text;
    EXPECT_EQ(E->ValueSize, C.Size) << C.Text;
  }
  // Scale is tested apart because Case has no field for it.
  EXPECT_EQ(T.Expression("bcd + bcd")->Scale, 2);
}

TEST(ExpressionCheck, DateStringsBecomeValues) {
  TTestTable T;
  TTokenTree A = T.Filter("d = '2009-3-7'");
  EXPECT_EQ(A->Right->DataType, dtDate);
  // Dates are day numbers with 1 January of year 1 as day 1, so 7 March 2009 is 733473. The month
  // and day need no leading zeros.
  EXPECT_EQ(A->Right->Get<std::int32_t>(), 733473);
  TTokenTree B = T.Filter("ts = '2009-03-07 14:00'");
  // Timestamps are milliseconds on the same day count: 733473 * 86400000 + 14 * 3600000 =
  // 63372117600000, too large for 32 bits and held as a double.
  EXPECT_EQ(B->Right->Get<double>(), 63372117600000.0);
  TTokenTree C = T.Filter("'12:30 AM' < t");
  EXPECT_EQ(C->Left->DataType, dtTime);
  // Times are milliseconds since midnight. 12:30 AM is half an hour into the day, hence 1800000,
  // and the constant is converted on the left side too.
  EXPECT_EQ(C->Left->Get<std::int32_t>(), 30 * 60000);
}

TEST(ExpressionCheck, BooleanRewrite) {
  TTestTable T;
  TTokenTree A = T.Filter("TEXTSEARCH('reef' IN text)");
  // Fatal on failure, because the lines below follow Left and Right, which a root that was not
  // rewritten might not have.
  ASSERT_EQ(A->Kind, ekBinary);
  EXPECT_EQ(A->Operator, opEqual);
  EXPECT_EQ(A->Text, "=");
  EXPECT_EQ(A->Left->Operator, fnTextSearch);
  // Putting a node above the call must repair the parent links: the call now points to the new
  // root, while its arguments still point to the call.
  EXPECT_EQ(A->Left->Parent, A.Get());
  EXPECT_EQ(A->Left->Argument(0)->Parent, A->Left);
  // The added constant is spelled "True", which tells it from a literal in the filter text, such
  // as the FALSE below that keeps its own spelling.
  EXPECT_EQ(A->Right->Text, "True");
  EXPECT_EQ(A->Right->Get<std::int16_t>(), 1);
  // Under NOT, AND and OR as well; not inside a comparison.
  TTokenTree B = T.Filter("NOT b AND (TEXTSEARCH('a' IN text) OR b = FALSE)");
  EXPECT_EQ(B->Left->Left->Operator, opEqual);  // NOT (b = TRUE)
  // The path runs from AND to OR, to the added "=", to the call.
  EXPECT_EQ(B->Right->Left->Left->Operator, fnTextSearch);
  EXPECT_EQ(B->Right->Right->Left->Kind, ekColumn);  // b = FALSE stays
  EXPECT_EQ(B->Right->Right->Right->Text, "FALSE");
}

}  // namespace
}  // namespace vdb
