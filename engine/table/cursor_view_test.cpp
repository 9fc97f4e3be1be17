// Filters: index answers agree with record tests (including the constants a
// column cannot hold, case-insensitive equality and NULL keys), full-text
// answers, the filter list's limits, views that follow posts and deletes, and
// a filter given a new expression or rebuilt.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "engine/table/cursor_test_table.h"

namespace vdb {
namespace {

using namespace testing_table;

// Each test gets a newly started engine; stopping first means SetUp does not depend on what ran
// before it.
class CursorFiltersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
  }
  void TearDown() override { StopEngine(); }
};

struct TRow {
  std::string Name;  // empty: NULL
  int32_t N;
  bool NullN;
  std::string Memo;
};

// Append takes the memo before the NULL flag, the reverse of the fields' order in TRow. Ids follow
// the append order from 1, and the expected lists below count on that.
void Fill(TTestTable& T, const std::vector<TRow>& Rows) {
  for (const TRow& R : Rows) T.Append(R.Name, R.N, R.Memo, R.NullN);
}

// Takes its argument by value and sorts the copy. With the walk's order gone, two results compare
// as sets of ids.
std::vector<int32_t> Sorted(std::vector<int32_t> V) {
  std::sort(V.begin(), V.end());
  return V;
}

// The ids a filter admits on a table.
// Without cost estimates every condition an index can answer is answered by
// it; with them, cheap record tests may be chosen instead.
std::vector<int32_t> Admitted(TTestTable& T, const std::string& Text, bool CaseInsensitive = false,
                              bool NoPartial = false, bool EstimateCosts = false) {
  // The filter is the only one active on the cursor here, since callers pass a cursor without
  // active filters; another active one would narrow the answer.
  TDataCursor& C = *T.Cursor;
  TFilter* F = C.AddFilter(
      Text, {.NoPartialCompare = NoPartial, .CaseInsensitive = CaseInsensitive, .EstimateCosts = EstimateCosts});
  C.ActivateFilter(F);
  std::vector<int32_t> Ids = Sorted(T.Ids());
  // Must run while the filter is still active: it checks that the counted view and the walked view
  // have the same size.
  EXPECT_EQ(C.GetRecordCount(), int32_t(Ids.size())) << Text;
  // Without the removal the list would fill up: the random test makes 300 calls on the same
  // cursor, and the 65th AddFilter would raise 9482.
  C.RemoveFilter(F);
  return Ids;
}

// Indexed and Plain tables are given the same rows, so a difference in their answers comes from
// how a condition is evaluated, not from the data.
TTableShape Indexed() {
  TTableShape S;
  S.Secondaries = true;
  S.TextIndex = true;
  return S;
}
TTableShape Plain() {
  TTableShape S;
  S.Primary = false;
  return S;
}

// Rows picked to sit on edges. Record 2 holds the smallest 32-bit integer, so an index must keep
// it apart from the NULL key of record 4: n < 3 admits 2 but not 4. Record 4's name ends in a real
// asterisk, which tells a prefix search (1, 2, 4) from a literal comparison (4 alone).
const std::vector<TRow> Names = {
    {"ab.pdf", 2, false, "reef pilot"},          // 1
    {"ab.pdf.bak", -2147483647 - 1, false, ""},  // 2
    {"AB.PDF", 3, false, "the reefs"},           // 3
    {"ab*", 0, true, "pilot"},                   // 4: n NULL
    {"", 5, false, "coral reef and a pilot"},    // 5: name NULL
    {"b", -1, false, "Reefing"},                 // 6
};

TEST_F(CursorFiltersTest, IndexAnswersAgreeWithRecordTests) {
  TTestTable A(Indexed(), "a"), B(Plain(), "b");
  Fill(A, Names);
  Fill(B, Names);
  // Ids are written out by hand. Negated conditions admit NULL, unlike SQL's three-valued logic:
  // record 4 is in the answers of n <> 2.5, NOT (n = 2), NOT IN and NOT BETWEEN. For constants
  // outside the column's type, 2.5 cut to 2 would wrongly find record 1, and 2147483648 wrapped to
  // -2147483648 would wrongly find record 2.
  struct TCase {
    const char* Text;
    bool Ci, NoPartial;
    std::vector<int32_t> Ids;
  } Cases[] = {
      // A constant the integer column cannot hold admits by value, not by its
      // truncated or wrapped form.
      {"n = 2.5", false, false, {}},
      {"n = 2147483648", false, false, {}},
      {"n < 2.5", false, false, {1, 2, 6}},
      {"n >= 2.5", false, false, {3, 5}},
      {"n <> 2.5", false, false, {1, 2, 3, 4, 5, 6}},
      // Case-insensitive equality compares whole values; asterisks make prefixes.
      {"name = 'AB.PDF'", true, false, {1, 3}},
      {"name <> 'AB.PDF'", true, false, {2, 4, 5, 6}},
      {"name = 'AB.PDF'", false, false, {3}},
      {"name = 'ab*'", false, false, {1, 2, 4}},
      {"name = 'ab*'", false, true, {4}},
      {"name = 'AB*'", true, false, {1, 2, 3, 4}},
      {"name LIKE 'ab%'", false, false, {1, 2, 4}},
      {"UPPER(name) = UPPER('ab.pdf')", false, false, {1, 3}},
      // NULL keys sort first; ordering comparisons of numbers never admit them.
      {"n < 3", false, false, {1, 2, 6}},
      {"n <= 3", false, false, {1, 2, 3, 6}},
      {"n > -1", false, false, {1, 3, 5}},
      {"n IS NULL", false, false, {4}},
      {"n IS NOT NULL", false, false, {1, 2, 3, 5, 6}},
      {"n BETWEEN -1 AND 3", false, false, {1, 3, 6}},
      {"n NOT BETWEEN -1 AND 3", false, false, {2, 4, 5}},
      {"n IN (2, 5, 7)", false, false, {1, 5}},
      {"n NOT IN (2, 5, 7)", false, false, {2, 3, 4, 6}},
      // A NULL text compares as the empty text.
      {"name < 'ab.pdf'", false, false, {3, 4, 5}},
      {"name > 'ab.pdf'", false, false, {2, 6}},
      {"n > 0 AND name = 'ab*'", false, false, {1}},
      {"n < 0 OR name = 'AB.PDF'", false, false, {2, 3, 6}},
      {"NOT (n = 2)", false, false, {2, 3, 4, 5, 6}},
      {"TEXTSEARCH('reef pilot' IN memo)", false, false, {1, 5}},
      {"TEXTSEARCH('reef*' IN memo)", false, false, {1, 3, 5, 6}},
      {"NOT TEXTSEARCH('reef' IN memo)", false, false, {2, 3, 4, 6}},
      {"TEXTSEARCH('reef' IN memo) OR name = 'b'", false, false, {1, 5, 6}},
      {"TEXTSEARCH('pilot' IN memo) AND n >= 2", false, false, {1, 5}},
  };
  for (const TCase& K : Cases) {
    // Both tables are held against the written list rather than against each other, so an error
    // common to the index path and the record path still fails.
    EXPECT_EQ(Admitted(A, K.Text, K.Ci, K.NoPartial), K.Ids) << "indexed: " << K.Text << (K.Ci ? " (ci)" : "");
    EXPECT_EQ(Admitted(B, K.Text, K.Ci, K.NoPartial), K.Ids) << "plain: " << K.Text << (K.Ci ? " (ci)" : "");
  }
}

TEST_F(CursorFiltersTest, SearchesWithoutWordsAdmitEveryRecordWithOrWithoutTheTextIndex) {
  TTestTable A(Indexed(), "a"), B(Plain(), "b");
  Fill(A, Names);
  Fill(B, Names);
  const std::vector<int32_t> All = {1, 2, 3, 4, 5, 6};
  for (const char* Text : {"TEXTSEARCH('the' IN memo)", "TEXTSEARCH('' IN memo)", "TEXTSEARCH('the a' IN memo)"}) {
    EXPECT_EQ(Admitted(A, Text), All) << "indexed: " << Text;
    EXPECT_EQ(Admitted(B, Text), All) << "plain: " << Text;
  }
  // NOT is the plain complement, so a search that admits all six records leaves none.
  EXPECT_EQ(Admitted(A, "NOT TEXTSEARCH('the' IN memo)"), std::vector<int32_t>());
  // The search admits everything, so n >= 2 alone decides; it holds for records 1, 3 and 5.
  EXPECT_EQ(Admitted(A, "TEXTSEARCH('the' IN memo) AND n >= 2"), Admitted(B, "TEXTSEARCH('the' IN memo) AND n >= 2"));
}

TEST_F(CursorFiltersTest, FilterListLimitsAndErrors) {
  TTestTable T;
  TDataCursor& C = *T.Cursor;
  // An unknown column fails to resolve; the next text is well formed but yields a number instead
  // of a condition. Both end in 10051.
  EXPECT_EQ(CodeOf([&] { C.AddFilter("nosuch = 1"); }), 10051);
  EXPECT_EQ(CodeOf([&] { C.AddFilter("n + 1"); }), 10051);
  // All 64 additions must succeed after the two failures above, which shows that a rejected
  // expression takes no place in the list.
  for (int i = 0; i < 64; ++i) C.AddFilter("n = " + std::to_string(i));
  EXPECT_EQ(CodeOf([&] { C.AddFilter("n = 99"); }), 9482);
  // Callback filters count towards the same limit as expression filters.
  EXPECT_EQ(CodeOf([&] { C.AddCallbackFilter(nullptr, nullptr); }), 9482);
  // Another cursor's filter is no handle of this one.
  TTestTable Other(TTableShape(), "other");
  // A live filter, but in another cursor's list: a handle is looked up in the cursor's own list,
  // so it counts as unknown here.
  TFilter* Stranger = Other.Cursor->AddFilter("n = 1");
  EXPECT_EQ(CodeOf([&] { C.ActivateFilter(Stranger); }), 10050);
  EXPECT_EQ(CodeOf([&] { C.RemoveFilter(Stranger); }), 10050);
  // Null removes all 64 filters at once.
  C.RemoveFilter(nullptr);
  EXPECT_EQ(C.FilterCount(), 0u);
}

TEST_F(CursorFiltersTest, ViewFollowsPostsAndDeletes) {
  TTableShape S = Indexed();
  TTestTable T(S);
  TDataCursor& C = *T.Cursor;
  TFilter* F = C.AddFilter("n >= 10");
  C.ActivateFilter(F);
  EXPECT_EQ(C.GetRecordCount(), 0);  // empty table, empty view
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  C.First();
  EXPECT_EQ(C.GetNextRecord(B.data()), TFetchResult::PastLast);
  // These get ids 1, 2 and 3 with the filter already active, so the view has to take in 2 and 3 as
  // they are posted and leave out 1, whose n is 5.
  T.Append("a", 5);
  T.Append("b", 15);
  T.Append("c", 25);
  EXPECT_EQ(C.VisibleCount(), 2);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({2, 3}));
  // A change that leaves the filter takes the record out of the view.
  ASSERT_TRUE(T.Seek(3));
  int32_t One = 1;
  // The edit is made in a copy of the cursor's record. Field numbers such as kN start at 1 and
  // Fields() at 0, hence the subtraction.
  std::vector<uint8_t> E = C.RecordBuffer();
  WriteFieldValue(C.Fields()[kN - 1], E.data(), false, true, &One, 0);
  // Record 3 goes from n = 25 to n = 1 and leaves the view; only record 2 remains.
  C.ModifyRecord(E.data(), TEditHold::Release, TViewUpdate::Resync);
  EXPECT_EQ(C.VisibleCount(), 1);
  ASSERT_TRUE(T.Seek(2));
  // Removes the last visible record. Records 1 and 3 still exist but are hidden, so the view is
  // empty while the table is not.
  TTestTable::DeleteCurrent(C);
  EXPECT_EQ(C.VisibleCount(), 0);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>());
  // The id moves on to 4 although the record number is used again, so a view that had dropped this
  // number on the delete must admit it anew.
  T.Append("d", 30);  // reuses the deleted slot
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({4}));
  // A callback filter after the expression filter.
  TFilter* Odd = C.AddCallbackFilter(
      nullptr, [](void*, TDataCursor&, const uint8_t* R, int32_t) { return layout::GetI32(R + 5) % 2 == 1; });
  // The callback reads the id at byte 5 of the record image and admits odd ones. Record 4 (n = 30)
  // therefore drops out, while 1 and 3 are odd but fail n >= 10.
  C.ActivateFilter(Odd);
  T.Append("e", 40);  // id 5
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({5}));
  // Null deactivates both filters. What shows up is every existing record: 1, 3, 4 and 5, since 2
  // was deleted.
  C.DeactivateFilter(nullptr);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1, 3, 4, 5}));
}

TEST_F(CursorFiltersTest, ReplacedExpressionsAndRebuildsBringTheViewUpToDate) {
  TTestTable T(Indexed());
  TDataCursor& C = *T.Cursor;
  for (int32_t I = 1; I <= 6; ++I) T.Append("r" + std::to_string(I), I * 10);
  TFilter* F = C.AddFilter("n >= 40");
  // n is ten times the id, so n >= 40 shows 4, 5 and 6. The cursor is then put on 5, which the
  // replacement expression hides.
  C.ActivateFilter(F);
  ASSERT_EQ(T.Ids(), std::vector<int32_t>({4, 5, 6}));
  ASSERT_TRUE(T.Seek(5));
  // A new expression for the active filter: the view is its answer, and the
  // cursor, whose record left the view, stands on a visible one.
  C.ReplaceFilterExpression(F, C.ParseFilterExpression("n < 30"));
  EXPECT_EQ(C.VisibleCount(), 2);
  EXPECT_EQ(C.GetRecordCount(), 2);
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  EXPECT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::Ok);
  // The id must be 1 or 2; which of them the cursor lands on is left open.
  EXPECT_LT(layout::GetI32(B.data() + 5), 3);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1, 2}));
  // Records that reach the table without the view's notice (a bulk copy) are
  // in it after a rebuild.
  for (int32_t N : {5, 15, 50}) {
    std::vector<uint8_t> R = T.Buffer(C, "bulk", &N, std::string());
    // TViewUpdate::None leaves the view untouched, so the count just below is still 2 although
    // records 7 (n = 5) and 8 (n = 15) satisfy the filter.
    C.AppendRecord(R.data(), TViewUpdate::None);
  }
  EXPECT_EQ(C.VisibleCount(), 2);
  // Tests the stored records again: 7 and 8 join the view, while 9 with n = 50 stays out.
  C.RebuildFilters();
  EXPECT_EQ(C.VisibleCount(), 4);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1, 2, 7, 8}));
  C.DeactivateFilter(F);
  EXPECT_EQ(C.GetRecordCount(), 9);
}

// ---------------------------------------------------------------------------
// Randomized: the same filters on a table with every index and on one without
// any must admit the same records.

class TFilterGenerator {
 public:
  // Keeps a reference, so the caller's own draws and the generator's come from one sequence and
  // one seed fixes both rows and filters. The engine must outlive the generator.
  explicit TFilterGenerator(std::mt19937& R) : R_(R) {}
  std::string Condition(int Depth) {
    // Depth bounds the recursion: at 0 only the leaf cases 0 to 5 can be drawn, above it also the
    // nesting cases 6 to 8, which pass on Depth - 1. Condition(2) thus has at most four leaves.
    int K = Pick(Depth > 0 ? 9 : 6);
    switch (K) {
      case 0:
      case 1: return NumberComparison();
      case 2: return NameComparison();
      // The bounds are drawn independently and may be reversed, as in BETWEEN 5 AND -6; both
      // tables must agree on those too.
      case 3: return Pick(2) ? "n BETWEEN " + Int() + " AND " + Int() : "n NOT BETWEEN " + Int() + " AND " + Int();
      // The last member comes from Number(), so a list can mix values the column can hold with
      // ones it cannot.
      case 4: return std::string(Pick(2) ? "n IN (" : "n NOT IN (") + Int() + ", " + Int() + ", " + Number() + ")";
      case 5: return TextSearch();
      case 6: return "(" + Condition(Depth - 1) + ") AND (" + Condition(Depth - 1) + ")";
      case 7: return "(" + Condition(Depth - 1) + ") OR (" + Condition(Depth - 1) + ")";
      default: return "NOT (" + Condition(Depth - 1) + ")";
    }
  }
  // The random rows build their memos from the same words, so searches do find records. All have
  // at least four letters, which the three-letter prefixes in TextSearch need to be real prefixes;
  // "ree*" covers both reef and reefs.
  static const std::vector<std::string>& Words() {
    static const std::vector<std::string> W = {"reef", "pilot", "coral", "harbour", "reefs", "tide", "chart", "buoy"};
    return W;
  }
  static const std::vector<std::string>& NameValues() {
    static const std::vector<std::string> V = {"", "ab", "AB", "abc", "b", "ba", "Zed", "a.pdf", "ab*"};
    return V;
  }

 private:
  // Uniform over 0 to N - 1. N must be at least 1, because the distribution requires its lower
  // bound not to exceed the upper.
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(R_); }
  // Gives -6 to 6 while the rows hold -5 to 5, so constants also fall just outside the data at
  // both ends.
  std::string Int() { return std::to_string(Pick(13) - 6); }
  // Half the draws are plain integers, a quarter end in .5 and a quarter lie one past either end
  // of the 32-bit range.
  std::string Number() {
    switch (Pick(4)) {
      case 0: return std::to_string(Pick(13) - 6) + ".5";
      case 1: return Pick(2) ? "2147483648" : "-2147483649";
      default: return Int();
    }
  }
  std::string NumberComparison() {
    static const char* Ops[] = {"=", "<>", "<", "<=", ">", ">="};
    if (Pick(8) == 0) return Pick(2) ? "n IS NULL" : "n IS NOT NULL";
    return std::string("n ") + Ops[Pick(6)] + " " + Number();
  }
  std::string NameComparison() {
    static const char* Ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::vector<std::string>& V = NameValues();
    // Skips the first of the nine values: Pick(8) gives 0 to 7, plus 1 gives entries 1 to 8.
    std::string S = V[size_t(1 + Pick(int(V.size()) - 1))];
    switch (Pick(6)) {
      // One letter keeps the prefix broad: "abc" becomes 'a*', which takes in several of the
      // stored names.
      case 0: return "name = '" + S.substr(0, 1) + "*'";
      case 1: return "name LIKE '" + S.substr(0, 1) + "%'";
      case 2: return "UPPER(name) = UPPER('" + S + "')";
      case 3: return Pick(2) ? "name IS NULL" : "name IS NOT NULL";
      default: return std::string("name ") + Ops[Pick(6)] + " '" + S + "'";
    }
  }
  std::string TextSearch() {
    const std::vector<std::string>& W = Words();
    std::string S = W[size_t(Pick(int(W.size())))];
    if (Pick(3) == 0) S = S.substr(0, 3) + "*";
    // A second word narrows the search, since a record must contain both: 'reef pilot' above does
    // not admit the memo that has only pilot.
    if (Pick(2)) S += " " + W[size_t(Pick(int(W.size())))];
    return "TEXTSEARCH('" + S + "' IN memo)";
  }
  std::mt19937& R_;
};

TEST_F(CursorFiltersTest, RandomFiltersAgreeWithAndWithoutIndexes) {
  const uint32_t Seed = 20261222;
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 R(Seed);
  TTestTable A(Indexed(), "a"), B(Plain(), "b");
  // Draws from the same engine as the generator, so adding or removing a draw anywhere changes all
  // the rows and filters that follow it.
  auto Pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(R); };
  const auto& Words = TFilterGenerator::Words();
  const auto& NameValues = TFilterGenerator::NameValues();
  for (int i = 0; i < 300; ++i) {
    TRow Row;
    Row.Name = NameValues[size_t(Pick(int(NameValues.size())))];
    Row.NullN = Pick(8) == 0;
    Row.N = Pick(11) - 5;
    int Count = Pick(6);
    for (int w = 0; w < Count; ++w) Row.Memo += (w ? " " : "") + Words[size_t(Pick(int(Words.size())))];
    // Same rows in the same order on both tables, so equal ids mean equal records and the answers
    // can be compared by id.
    A.Append(Row.Name, Row.N, Row.Memo, Row.NullN);
    B.Append(Row.Name, Row.N, Row.Memo, Row.NullN);
  }
  // Some deleted records, so that the existing records are a real subset.
  for (int32_t Id : {3, 50, 51, 52, 200}) {
    ASSERT_TRUE(A.Seek(Id));
    TTestTable::DeleteCurrent(*A.Cursor);
    ASSERT_TRUE(B.Seek(Id));
    TTestTable::DeleteCurrent(*B.Cursor);
  }
  TFilterGenerator G(R);
  for (int i = 0; i < 300; ++i) {
    const std::string Text = G.Condition(2);
    const bool Ci = Pick(4) == 0;
    const bool NoPartial = Pick(4) == 0;
    // Even rounds answer from the indexes wherever possible; odd rounds let the analysis weigh
    // costs, which also covers answers put together from index scans and record tests.
    std::vector<int32_t> FromIndexes = Admitted(A, Text, Ci, NoPartial, i % 2 == 1);
    std::vector<int32_t> FromRecords = Admitted(B, Text, Ci, NoPartial);
    ASSERT_EQ(FromIndexes, FromRecords) << "filter " << i << ": " << Text << (Ci ? " (case-insensitive)" : "")
                                        << (NoPartial ? " (no partial)" : "");
  }
}

// Posts and deletes through a filtered cursor keep its view equal to the same
// filter built afresh on a table that saw the same changes.
TEST_F(CursorFiltersTest, RandomChangesKeepTheViewInStep) {
  const uint32_t Seed = 7031;
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 R(Seed);
  auto Pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(R); };
  const auto& Words = TFilterGenerator::Words();
  const auto& NameValues = TFilterGenerator::NameValues();
  auto RandomRow = [&] {
    TRow Row;
    Row.Name = NameValues[size_t(Pick(int(NameValues.size())))];
    Row.NullN = Pick(8) == 0;
    Row.N = Pick(11) - 5;
    for (int w = Pick(4); w > 0; --w) Row.Memo += Words[size_t(Pick(int(Words.size())))] + " ";
    return Row;
  };
  TFilterGenerator G(R);
  for (int Round = 0; Round < 8; ++Round) {
    // The tables of the previous round are already destroyed here, as they live inside the loop
    // body; the names a and b are then used again on a new engine.
    StopEngine();
    StartEngine();
    TTestTable A(Indexed(), "a"), B(Plain(), "b");
    for (int i = 0; i < 40; ++i) {
      TRow Row = RandomRow();
      A.Append(Row.Name, Row.N, Row.Memo, Row.NullN);
      B.Append(Row.Name, Row.N, Row.Memo, Row.NullN);
    }
    const std::string Text = G.Condition(1);
    SCOPED_TRACE(Text);
    TDataCursor& C = *A.Cursor;
    // Stays active on A for the whole round, so its view is carried through all 40 steps. B keeps
    // no filter between steps.
    C.ActivateFilter(C.AddFilter(Text));
    for (int Step = 0; Step < 40; ++Step) {
      std::vector<int32_t> Visible = A.Ids();
      // With nothing visible there is no record to change or delete, so the step must append; this
      // also keeps Pick from being called with 0.
      const int Op = Visible.empty() ? 0 : Pick(3);
      if (Op == 0) {
        TRow Row = RandomRow();
        A.Append(Row.Name, Row.N, Row.Memo, Row.NullN);
        B.Append(Row.Name, Row.N, Row.Memo, Row.NullN);
      } else {
        const int32_t Id = Visible[size_t(Pick(int(Visible.size())))];
        // The id comes from A's visible records, so the seek succeeds through the filter. B is
        // unfiltered at this point and finds the same id.
        ASSERT_TRUE(A.Seek(Id));
        ASSERT_TRUE(B.Seek(Id));
        if (Op == 1) {
          TRow Row = RandomRow();
          for (TTestTable* T : {&A, &B}) {
            TDataCursor& X = *T->Cursor;
            // Starts from the cursor's own current record, and only n and name are overwritten.
            // The memo stays, so Row.Memo is unused in this branch.
            std::vector<uint8_t> Buf = X.RecordBuffer();
            WriteFieldValue(X.Fields()[kN - 1], Buf.data(), false, true, Row.NullN ? nullptr : &Row.N, 0);
            WriteFieldValue(X.Fields()[kName - 1], Buf.data(), false, true,
                            Row.Name.empty() ? nullptr : Row.Name.c_str(), 0);
            X.ModifyRecord(Buf.data(), TEditHold::Release, TViewUpdate::Resync);
          }
        } else {
          TTestTable::DeleteCurrent(*A.Cursor);
          TTestTable::DeleteCurrent(*B.Cursor);
        }
      }
      std::vector<int32_t> Kept = Sorted(A.Ids());
      // Admitted builds the filter anew on B and removes it again, giving an answer that owes
      // nothing to earlier steps. A mistake in A's upkeep is caught at the step that made it.
      ASSERT_EQ(Kept, Admitted(B, Text)) << "round " << Round << " step " << Step << " op " << Op;
      // The count is kept apart from the bitmap, so it can drift even when the walk still returns
      // the right records.
      ASSERT_EQ(C.VisibleCount(), int32_t(Kept.size()));
    }
  }
}

}  // namespace
}  // namespace vdb
