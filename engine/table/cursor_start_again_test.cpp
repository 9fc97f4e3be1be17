// A cursor that meets a change made by another cursor or session while it reads pages or records from the
// file: the operation begins again and answers as if it had begun after the change; nothing stays pinned
// and nothing but engine errors leaves the cursor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/table/cursor_test_table.h"
#include "platform/process.h"

namespace vdb {
namespace {

using namespace testing_table;

class CursorStartAgainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
    Folder = platform::TempDirectory() + "vdbagainXXXXXX";
    ASSERT_NE(::mkdtemp(Folder.data()), nullptr);
  }
  void TearDown() override {
    StopEngine();
    std::filesystem::remove_all(Folder);
  }
  std::string Folder;
};

constexpr int32_t kRecords = 3000;  // more than the record and page caches hold

// Another cursor of the session appends a record while the view is built (from inside a callback filter):
// the build meets the change at its next read from the file and begins again, so the view holds the new
// record and the callback sees the table from its first record once more.
TEST_F(CursorStartAgainTest, AViewBuildThatMeetsAChangeBeginsAgain) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape, "t", Folder + "\\");
  for (int32_t i = 1; i <= kRecords; ++i) T.Append("r", i % 10);
  TDataCursor& A = *T.Cursor;
  std::unique_ptr<TDataCursor> Other = T.NewCursor();
  Other->Open();
  std::vector<int32_t> Seen;
  TFilter* F = A.AddCallbackFilter(nullptr, [&](void*, TDataCursor&, const uint8_t*, int32_t Record) {
    Seen.push_back(Record);
    if (Seen.size() == 10) T.AppendTo(*Other, "late", 7, "");
    return true;
  });
  A.ActivateFilter(F);
  const size_t Again = size_t(std::find(Seen.begin() + 1, Seen.end(), 1) - Seen.begin());
  ASSERT_LT(Again, Seen.size()) << "the build never began again";
  EXPECT_LT(Again, size_t(kRecords)) << "the first pass ran to its end";
  EXPECT_EQ(Seen.size() - Again, size_t(kRecords) + 1);  // the second pass: every record, the new one too
  EXPECT_EQ(A.GetRecordCount(), kRecords + 1);
  EXPECT_EQ(A.Table()->IndexFile->PinnedPageCount(), 0);
}

// Another session appends between two steps of the cursor; the cursor's next operations read pages it has
// not cached yet and meet the change there: a filter's cost estimate, the filter's build and a walk in index
// order all answer for the table as it is now.
TEST_F(CursorStartAgainTest, OperationsAfterAnotherSessionsChangeAnswerForTheChangedTable) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape, "t", Folder + "\\");
  for (int32_t i = 1; i <= kRecords; ++i) T.Append("r", i % 10);
  TDataCursor& A = *T.Cursor;
  A.Close();  // nothing cached: the pages of "by_n" are read from the file when first needed
  A.Open();
  A.First();
  std::vector<uint8_t> B(size_t(A.RecordSize()));
  ASSERT_EQ(A.GetNextRecord(B.data()), TFetchResult::Ok);
  {
    TDataSession Session;
    TDataDirectory* Dir = Session.OpenDatabase("other", Folder + "\\");
    {
      TDataCursor Other(Dir);
      Other.SetTableName("t");
      Other.Open();
      for (int32_t i = 0; i < 500; ++i) T.AppendTo(Other, "s", 7, "");
    }
    Session.CloseDatabase(Dir);
  }
  TFilter* F = A.AddFilter("n = 7");  // its key count reads the pages of "by_n"
  A.ActivateFilter(F);
  EXPECT_EQ(A.GetRecordCount(), kRecords / 10 + 500);
  A.SelectIndexByName("by_n");
  EXPECT_EQ(T.Ids(A).size(), size_t(kRecords / 10 + 500));
  EXPECT_EQ(A.Table()->IndexFile->PinnedPageCount(), 0);
}

}  // namespace
}  // namespace vdb
