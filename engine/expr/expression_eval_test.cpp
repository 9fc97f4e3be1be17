/*
 * Evaluates expression texts against a table object whose column values each test sets, and
 * compares the results with expected ones. Simple cases hand a text straight to the table's Test
 * or Value. Tests that must reach into the tree call Filter first, change or inspect its nodes,
 * and then pass it to EvaluateCondition with the table as the source of column values. The table
 * also carries settings that an evaluation depends on, the locale and the word rule, and a count
 * of column fetches.
 */
#include "engine/expr/expression_eval.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/expr/exp_values.h"
#include "engine/expr/expression_test_table.h"

namespace vdb {
namespace {

using test::TTestTable;

// A row with every column set.
TTestTable Filled() {
  // The column pic stays unset, and the case IFNULL(pic, 1, 2) = 1 depends on that NULL.
  TTestTable T;
  T.Set("id", std::int32_t(7));
  T.SetText("pdfname", "Reef.pdf");
  T.SetText("text", "A Pilot found the REEFS near the sea-bed.");
  T.Set("n", std::int32_t(10));
  T.Set("f", 2.5);
  T.Set("d", EncodeDayNumber(2010, 1, 1));
  // Times count milliseconds from midnight: 785 minutes * 60000 + 7005 = 47107005, which is
  // 13:05:07 and 5 ms. The case '1:05:07.5 PM' equals it, so the digits after the point are read
  // as a count of milliseconds and not as a decimal fraction.
  T.Set("t", std::int32_t((13 * 60 + 5) * 60000 + 7005));
  // Timestamps count milliseconds too, but in a double: the day number times 86400000, plus 14
  // hours.
  T.Set("ts", double(EncodeDayNumber(2009, 3, 7)) * 86400000.0 + 14 * 3600000.0);
  T.Set("b", std::int16_t(1));
  T.SetBCD("bcd", 12345);  // 1.2345 stored at 2 places
  T.Set("s16", std::int16_t(-3));
  // 2 to the 40th is 1099511627776, beyond 32 bits, so adding 1 to it must be done in 64 bits.
  T.Set("big", std::int64_t(1) << 40);
  // The highest unsigned 16-bit value: w + 1 must give 65536 and not wrap to 0.
  T.Set("w", std::uint16_t(65535));
  return T;
}

// In the text searches 'reef' misses REEFS because a word must match whole, while 'reef*' matches
// by its beginning; letter case plays no part. 'the' stands in the text yet is counted 0 times,
// because the word rule leaves it out, and a search with no words left is true. A lone '*' is
// different and finds nothing.
TEST(ExpressionEval, Conditions) {
  TTestTable T = Filled();
  // d is a Friday, so DAYOFWEEK = 5 counts from Monday as 1, and the day still falls in week 53 of
  // 2009. For ts, 31 + 28 + 7 gives day 66. SUBSTRING counts characters from 1 and takes a start
  // of 0 as 1, so FROM 0 FOR 2 gives 'Re'. A SUBSTRING or TRIM result with no characters is NULL,
  // as with FROM 99 or trimming '---'.
  const std::pair<const char*, bool> Cases[] = {
      {"TEXTSEARCH('reef pilot' IN text)", false},
      {"TEXTSEARCH('reef* pilot' IN text)", true},
      {"TEXTSEARCH('seabed' IN text)", false},
      {"TEXTSEARCH('sea-bed' IN text)", true},
      {"TEXTSEARCH('the' IN text)", true},
      {"TEXTSEARCH('' IN text)", true},
      {"TEXTSEARCH('*' IN text)", false},
      {"NOT TEXTSEARCH('whale' IN text)", true},
      {"TEXTOCCURS('the' IN text) = 0", true},
      {"TEXTOCCURS('reef*' IN text) = 1", true},
      {"pdfname = 'Reef.pdf'", true},
      {"pdfname = 'reef.pdf'", false},
      {"UPPER(pdfname) = 'REEF.PDF'", true},
      {"LOWER(pdfname) = 'reef.pdf'", true},
      {"pdfname < 'Reef.pdfa'", true},
      {"pdfname > 'Reef'", true},
      {"pdfname <> NULL", true},
      {"pdfname = NULL", false},
      {"pdfname LIKE 'R%f'", true},
      {"pdfname LIKE 'R%'", true},
      {"pdfname LIKE '%.p_f'", true},
      {"pdfname LIKE 'r%'", false},
      {"pdfname LIKE '%e%e%'", true},
      {"pdfname NOT LIKE 'x%'", true},
      {"n = 10", true},
      {"n = 10.0", true},
      {"n > 9.5", true},
      {"n BETWEEN 10 AND 11", true},
      {"n NOT BETWEEN 1 AND 9", true},
      {"n IN (1, 10)", true},
      {"n NOT IN (1, 2)", true},
      {"n + 1 = 11", true},
      {"n * 2 - 1 = 19", true},
      {"n / 4 = 2.5", true},
      {"-n = -10", true},
      {"s16 * 2 = -6", true},
      {"w + 1 = 65536", true},
      {"big + 1 > 1099511627776", true},
      {"f * 2 = 5", true},
      {"bcd = 1.23", true},
      {"bcd * 2 = 2.46", true},
      {"d = '2010-01-01'", true},
      {"d + 1 = '2010-01-02'", true},
      {"d - '2009-12-31' = 1", true},
      {"d < ts", false},
      {"ts = '2009-03-07 14:00'", true},
      {"ts > '2009-03-07'", true},
      {"t = '1:05:07.5 PM'", true},
      {"b", true},
      {"NOT b", false},
      {"b AND n = 10", true},
      {"b = TRUE", true},
      {"b = FALSE OR n = 10", true},
      {"EXTRACT(WEEK FROM d) = 53", true},
      {"EXTRACT(DAYOFWEEK FROM d) = 5", true},
      {"EXTRACT(YEAR FROM d) = 2010", true},
      {"EXTRACT(DAYOFYEAR FROM ts) = 66", true},
      {"EXTRACT(HOUR FROM t) = 13", true},
      {"EXTRACT(MINUTE FROM t) = 5", true},
      {"EXTRACT(SECOND FROM t) = 7", true},
      {"EXTRACT(YEAR FROM t) = 1899", true},
      {"EXTRACT(MONTH FROM ts) = 3", true},
      {"EXTRACT(DAY FROM ts) = 7", true},
      {"LENGTH(pdfname) = 8", true},
      {"POS('.' IN pdfname) = 5", true},
      {"POS('x' IN pdfname) = 0", true},
      {"OCCURS('e' IN pdfname) = 2", true},
      {"SUBSTRING(pdfname FROM 0 FOR 2) = 'Re'", true},
      {"SUBSTRING(pdfname FROM 6) = 'pdf'", true},
      {"SUBSTRING(pdfname FROM 6 FOR 100) = 'pdf'", true},
      {"SUBSTRING(pdfname FROM 2 FOR -1) IS NULL", true},
      {"SUBSTRING(pdfname FROM 99) IS NULL", true},
      {"REPLACE('e' WITH 'EE' IN pdfname) = 'REEEEf.pdf'", true},
      {"REPLACE('f' WITH 'f' IN pdfname) = 'Reef.pdf'", true},
      {"TRIM(BOTH '-' FROM '--a--') = 'a'", true},
      {"TRIM(LEADING '-' FROM '--a--') = 'a--'", true},
      {"TRIM(TRAILING '-' FROM '--a--') = '--a'", true},
      {"TRIM(BOTH '-' FROM '---') IS NULL", true},
      {"ABS(s16) = 3", true},
      {"ABS(-f) = 2.5", true},
      {"ROUND(f) = 3", true},
      {"ROUND(1.2345 TO 2) = 1.23", true},
      {"IF(n > 5 THEN 'large' ELSE 'small') = 'large'", true},
      {"IFNULL(pic, 1, 2) = 1", true},
      {"COALESCE(NULL, n, 2) = 10", true},
      {"CAST(n AS VARCHAR(5)) = '10'", true},
      {"CAST('42' AS INTEGER) = 42", true},
      {"CAST(d AS CHAR(20)) = '2010-01-01'", true},
      {"CAST(pdfname AS CHAR(4)) = 'Reef'", true},
      {"pdfname || '!' = 'Reef.pdf!'", true},
      {"pdfname + text > 'Reef'", true},
      {"LASTAUTOINC('book') = 0", true},
  };
  for (const auto& [Text, Expected] : Cases) {
    SCOPED_TRACE(Text);
    // Caught inside the loop, so an expression that raises an engine error fails its own row and
    // the remaining rows still run.
    try {
      EXPECT_EQ(T.Test(Text), Expected);
    } catch (const EVDBEngineError& E) {
      ADD_FAILURE() << E.what();
    }
  }
}

TEST(ExpressionEval, NullRules) {
  TTestTable T;  // every column NULL
  // Conditions come out true or false with no third state, so the NOT forms flip the result: a
  // NULL text NOT LIKE 'a%' is true. Two NULLs are equal, so n = n and n <= n hold, and a NULL
  // text equals ''. Arithmetic and LENGTH pass a NULL on, while || takes it as empty text and POS
  // returns 0.
  const std::pair<const char*, bool> Cases[] = {
      {"pdfname = NULL", true},
      {"pdfname IS NULL", true},
      {"pdfname <> NULL", false},
      {"pdfname IS NOT NULL", false},
      {"pdfname = ''", true},
      {"pdfname LIKE 'a%'", false},
      {"pdfname NOT LIKE 'a%'", true},
      {"pdfname < 'a'", true},  // a NULL text orders as empty
      {"n < 1", false},         // one NULL number: false
      {"n = n", true},
      {"n <= n", true},
      {"n + 1 IS NULL", true},
      {"-n IS NULL", true},
      {"LENGTH(pdfname) IS NULL", true},
      {"POS('a' IN pdfname) = 0", true},
      {"pdfname || 'x' = 'x'", true},
      {"TEXTSEARCH('reef' IN text)", false},
      {"TEXTSEARCH('the a' IN text)", true},
      {"TEXTSEARCH('' IN text)", true},
      {"EXTRACT(YEAR FROM d) IS NULL", true},
      {"IFNULL(n, 1, 2) = 1", true},
      {"COALESCE(n, big, 5) = 5", true},
      {"b", false},
      {"NOT b", true},
      {"n IN (1, NULL)", true},  // NULL = NULL under the rules of "="
      {"n NOT IN (1)", true},
  };
  for (const auto& [Text, Expected] : Cases) {
    SCOPED_TRACE(Text);
    try {
      EXPECT_EQ(T.Test(Text), Expected);
    } catch (const EVDBEngineError& E) {
      ADD_FAILURE() << E.what();
    }
  }
}

TEST(ExpressionEval, AndOrEvaluateTheRightSideFirst) {
  TTestTable T = Filled();
  // The right side is false: the left (a column) is never fetched.
  TTokenTree A = T.Filter("pdfname = 'x' AND 1 = 2");
  // Cleared after the filter is built, so that the count covers the evaluation alone.
  T.Fetches = 0;
  EXPECT_FALSE(EvaluateCondition(A.Get(), nullptr, T));
  EXPECT_EQ(T.Fetches, 0);
  // For OR it is a true right side that settles the result. The count is not cleared again, so the
  // last check covers both filters.
  TTokenTree B = T.Filter("pdfname = 'x' OR 1 = 1");
  EXPECT_TRUE(EvaluateCondition(B.Get(), nullptr, T));
  EXPECT_EQ(T.Fetches, 0);
}

TEST(ExpressionEval, PartialComparisons) {
  // Filter preparation turns "pdfname = 'ab*'" into a kind-3 node comparing
  // the first PartialLength characters.
  TTestTable T;
  struct Case {
    const char* Value;  // "" is NULL
    const char* Constant;
    // Characters to compare; 0 compares the whole value, so "abcd" does not equal "abc".
    std::int32_t Length;
    bool CaseInsensitive;
    // The result for "="; "<>" must give exactly the opposite, even for the NULL row.
    bool Equal;
  } Cases[] = {
      {"abc.pdf", "ab", 2, false, true}, {"ABC.pdf", "ab", 2, false, false}, {"ABC.pdf", "ab", 2, true, true},
      {"a", "ab", 2, false, false},      {"abc", "abc", 0, false, true},     {"abcd", "abc", 0, false, false},
      {"", "ab", 2, false, false},
  };
  for (const Case& C : Cases) {
    T.SetText("pdfname", C.Value);
    // Built as a plain comparison, then its root node is changed by hand, so the evaluator's
    // partial comparison runs without the preparation step.
    TTokenTree F = T.Filter(std::string("pdfname = '") + C.Constant + "'");
    F->Kind = ekPartialCompare;
    F->PartialLength = C.Length;
    F->CaseInsensitive = C.CaseInsensitive;
    EXPECT_EQ(EvaluateCondition(F.Get(), nullptr, T), C.Equal) << C.Value << " " << C.Constant;
    F->Operator = opNotEqual;
    EXPECT_EQ(EvaluateCondition(F.Get(), nullptr, T), !C.Equal) << C.Value << " " << C.Constant;
  }
}

TEST(ExpressionEval, LocaleComparisons) {
  TTestTable T = Filled();
  T.Locale = 1033;  // US English through the platform's collation
  T.SetText("pdfname", "caf\xe9");
  EXPECT_TRUE(T.Test("pdfname = 'cafe'"));  // non-spacing marks are ignored
  // The accented e sorts with plain e, ahead of z. By byte value 0xE9 would come after z, which is
  // 0x7A, and the condition would be false.
  EXPECT_TRUE(T.Test("pdfname < 'cafz'"));
  EXPECT_FALSE(T.Test("pdfname = 'CAF\xc9'"));  // case is respected
  EXPECT_TRUE(T.Test("UPPER(pdfname) = 'CAF\xc9'"));
  // The _ takes the a, f matches itself, and % takes the accented last byte.
  EXPECT_TRUE(T.Test("pdfname LIKE 'c_f%'"));
}

TEST(ExpressionEval, Values) {
  TTestTable T = Filled();
  EXPECT_EQ(T.Value("UPPER('caf\xe9')")->StringValue(), "CAF\xc9");
  EXPECT_EQ(T.Value("n / 4")->Get<double>(), 2.5);
  // Two dates subtract to whole days: December 25 to January 1 is 7.
  EXPECT_EQ(T.Value("d - '2009-12-25'")->Get<std::int32_t>(), 7);
  EXPECT_EQ(T.Value("2147483647 + 1")->Get<std::int32_t>(), INT32_MIN);  // wraps, no fault
  // CurrencyOf counts in ten-thousandths. Each bcd is kept as 1.23, so the sum 2.46 reads 24600;
  // with all four places kept it would be 24690.
  EXPECT_EQ(CurrencyOf(*T.Value("bcd + bcd")), 24600);
  EXPECT_TRUE(T.Value("bcd / 0")->IsNull);  // no fault on a zero divisor
  // Integers are divided as doubles, so a zero divisor gives infinity here, where the BCD division
  // gives NULL.
  EXPECT_TRUE(std::isinf(T.Value("n / 0")->Get<double>()));
  EXPECT_EQ(T.Value("ts - ts")->Get<double>(), 0.0);
  // Found by fuzzing: a date plus the lowest 64-bit integer overflowed.
  EXPECT_EQ(T.Value("d - 800000000 + (-9223372036854775807 - 1)")->DataType, dtDate);
  EXPECT_EQ(T.Value("-big")->Get<std::int64_t>(), -(std::int64_t(1) << 40));
}

TEST(ExpressionEval, TextOccursFromRecord) {
  TTestTable T;
  T.SetText("text", "reef reefs reef");
  EXPECT_EQ(T.Value("TEXTOCCURS('reef*' IN text)")->Get<std::int32_t>(), 3);
  EXPECT_EQ(T.Value("TEXTOCCURS('reef' IN text)")->Get<std::int32_t>(), 2);
}

TEST(ExpressionEval, SearchTextIsSplitOncePerFilter) {
  TTestTable T;
  TTokenTree F = T.Filter("TEXTSEARCH('reef' IN text)");
  T.SetText("text", "a reef");
  EXPECT_TRUE(EvaluateCondition(F.Get(), nullptr, T));
  // A TEXTSEARCH standing alone becomes "= TRUE", so the root is the comparison, and the function
  // node that holds the cache is its Left. The cache is remembered here to show that the next row
  // reuses the same split.
  auto Cache = F->Left->SearchCache;
  ASSERT_TRUE(Cache);
  T.SetText("text", "no match");
  EXPECT_FALSE(EvaluateCondition(F.Get(), nullptr, T));
  EXPECT_EQ(F->Left->SearchCache, Cache);
  // Another word rule (another table's parameters) gets its own split.
  T.Rule = TWordRule(0, DefaultSpaceChars(), DefaultIncludeChars(), {"reef"});
  // The row still holds "no match". The new rule lists reef as a word to leave out, so no search
  // word remains and the result is true; the old split would give false.
  EXPECT_TRUE(EvaluateCondition(F.Get(), nullptr, T));
}

TEST(ExpressionEval, Like) {
  struct Case {
    const char* Value;
    const char* Pattern;
    bool Match;
  } Cases[] = {
      {"abc", "abc", true},  {"abc", "a%", true},      {"abc", "%c", true},     {"abc", "%b%", true},
      {"abc", "a_c", true},  {"abc", "a__", true},     {"abc", "a_", false},    {"abc", "%", true},
      {"", "%", true},       {"", "", true},           {"", "_", false},        {"abc", "ABC", false},
      {"aaab", "%ab", true}, {"abab", "%ab%ab", true}, {"ab", "%ab%ab", false}, {"mississippi", "%iss%pi", true},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(LikeMatch(0, false, C.Value, C.Pattern), C.Match) << C.Value << " " << C.Pattern;
  EXPECT_TRUE(LikeMatch(0, true, "abc", "A%C"));
  // A hostile pattern on a long value finishes (no exponential backtracking).
  std::string Long(20000, 'a');
  // The value has no b, so every placement of the six % fails, and a matcher that tried them all
  // would need steps in powers of 20000.
  EXPECT_FALSE(LikeMatch(0, false, Long, "%a%a%a%a%a%b"));
}

TEST(ExpressionEval, HugeResultsFailCleanly) {
  TTestTable T;
  T.SetText("pdfname", "x");
  std::string Big(1 << 20, 'a');
  T.SetText("text", Big);
  // 1 MB of 'a', each replaced by 100 bytes: past the bound, an error.
  std::string Hundred(100, 'b');
  try {
    // The result would be 1048576 * 100 = 104857600 bytes.
    T.Value("REPLACE('a' WITH '" + Hundred + "' IN text)");
    // Reached only when no error is thrown; without it the test would pass even if the bound were
    // gone.
    FAIL() << "expected an error";
  } catch (const EVDBEngineError& E) {
    EXPECT_EQ(E.Code, 10051);
    // This is kValueTooLarge with the expression's name appended.
    EXPECT_EQ(E.Info, "String value too large in filter expression");
  }
  // A large but bounded concatenation works.
  EXPECT_EQ(TextOf(*T.Value("text + text")).size(), Big.size() * 2);
  // From position 1048570 to 1048576 there are 7 characters. Start plus length goes past the
  // 32-bit range, so the length has to be cut to what is left without such a sum.
  EXPECT_EQ(TextOf(*T.Value("SUBSTRING(text FROM 1048570 FOR 2147483647)")).size(), 7u);
}

}  // namespace
}  // namespace vdb
