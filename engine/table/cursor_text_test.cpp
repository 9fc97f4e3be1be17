// The word rule as cursors get it: shared between tables of equal text-index parameters, never between
// tables whose parameters differ, and read again from the index file after a change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/table/cursor_test_table.h"
#include "platform/process.h"

namespace vdb {
namespace {

using namespace testing_table;

class CursorSeamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
  }
  void TearDown() override { StopEngine(); }
};

// The ids a filter admits (record by record: these tables have no text index, as the book table).
std::vector<int32_t> Admitted(TTestTable& T, TDataCursor& C, const std::string& Text) {
  TFilter* F = C.AddFilter(Text);
  C.ActivateFilter(F);
  std::vector<int32_t> Ids = T.Ids(C);
  C.RemoveFilter(F);
  return Ids;
}

TEST_F(CursorSeamsTest, TablesShareTheirWordRuleOnlyWithEqualParameters) {
  const std::vector<std::string> Harbour = {"HARBOUR"}, None;
  TTableShape Default, OwnWords, NoWords;
  OwnWords.StopWords = &Harbour;
  NoWords.StopWords = &None;
  TTestTable A(Default, "a"), B(Default, "b"), C(OwnWords, "c"), D(NoWords, "d");
  for (TTestTable* T : {&A, &B, &C, &D}) {
    T->Append("x", 1, "the harbour");
    T->Append("y", 2, "a reef");
  }
  EXPECT_EQ(&A.Cursor->WordRule(), &B.Cursor->WordRule());
  EXPECT_NE(&A.Cursor->WordRule(), &C.Cursor->WordRule());
  EXPECT_NE(&A.Cursor->WordRule(), &D.Cursor->WordRule());
  EXPECT_NE(&C.Cursor->WordRule(), &D.Cursor->WordRule());
  // A search of stop words only admits every record.
  struct {
    TTestTable* T;
    std::vector<int32_t> Harbour, The;
  } Cases[] = {{&A, {1}, {1, 2}}, {&B, {1}, {1, 2}}, {&C, {1, 2}, {1}}, {&D, {1}, {1}}};
  for (auto& Case : Cases) {
    TDataCursor& Cur = *Case.T->Cursor;
    EXPECT_EQ(Admitted(*Case.T, Cur, "TEXTSEARCH('harbour' IN memo)"), Case.Harbour) << Cur.TableName();
    EXPECT_EQ(Admitted(*Case.T, Cur, "TEXTSEARCH('the' IN memo)"), Case.The) << Cur.TableName();
  }
}

// The parameter page leaves the cache once read; stop words changed by another session's restructure are
// what the first session's cursor uses when it opens the table again.
TEST_F(CursorSeamsTest, ChangedParametersAreReadAgainAfterThePageLeftTheCache) {
  std::string Template = platform::TempDirectory() + "vdbseamXXXXXX";
  ASSERT_NE(::mkdtemp(Template.data()), nullptr);
  {
    TTestTable T(TTableShape(), "t", Template + "\\");
    T.Append("x", 1, "the harbour");
    T.Append("y", 2, "a reef");
    TDataCursor& C = *T.Cursor;
    EXPECT_EQ(Admitted(T, C, "TEXTSEARCH('harbour' IN memo)"), std::vector<int32_t>({1}));
    EXPECT_EQ(C.Table()->IndexFile->CachedPageCount(kTextSlot), 0);
    C.Close();

    TDataSession Other;
    TDataDirectory* Dir = Other.OpenDatabase("other", Template + "\\");
    {
      TDataCursor R(Dir);
      R.SetTableName("t");
      R.SetExclusive(true);
      R.Open();
      std::vector<TIndexDefinition> Indexes(33);
      TIndexFile& F = *R.Table()->IndexFile;
      Indexes[0] = F.Slot(0);
      Indexes[32] = F.Slot(32);
      TDataCursor::TRestructureArgs Args;
      Args.Fields = R.Fields();
      Args.BlobBlockSize = R.Table()->DataFile->Header.EffectiveBlobBlockSize();
      Args.Indexes = Indexes.data();
      const std::vector<std::string> Words = {"harbour"};
      Args.StopWords = &Words;
      R.Close();
      R.RestructureTable(Args);
    }
    Other.CloseDatabase(Dir);

    C.Open();
    EXPECT_EQ(Admitted(T, C, "TEXTSEARCH('harbour' IN memo)"), std::vector<int32_t>({1, 2}));
    EXPECT_EQ(Admitted(T, C, "TEXTSEARCH('the' IN memo)"), std::vector<int32_t>({1}));
  }
  std::filesystem::remove_all(Template);
}

}  // namespace
}  // namespace vdb
