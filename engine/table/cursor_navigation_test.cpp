// Navigation: index order and record-number order through filtered views,
// record counts and numbers, the ends, bookmarks, ranges and long walks over
// many index pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "engine/index/index_key.h"
#include "engine/table/cursor_test_table.h"
#include "platform/process.h"

namespace vdb {
namespace {

using namespace testing_table;

// Restarts the engine around each test. The test tables are locals of the test bodies, so they are
// gone before TearDown stops the engine.
class CursorNavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
  }
  void TearDown() override { StopEngine(); }
};

// The id's value starts at byte 5 of a record buffer, so B must hold a record that was read
// successfully.
int32_t IdOf(const std::vector<uint8_t>& B) { return layout::GetI32(B.data() + 5); }

// In an empty view the cursor is at both ends at once. Each direction then answers with its own
// end, and reading the current record answers NoRecord instead of either.
TEST_F(CursorNavigationTest, FilterThatAdmitsNothing) {
  TTestTable T;
  for (int i = 1; i <= 3; ++i) T.Append("r", i);
  TDataCursor& C = *T.Cursor;
  C.ActivateFilter(C.AddFilter("n > 100"));
  C.First();
  EXPECT_TRUE(C.AtBOF() && C.AtEOF());
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  EXPECT_EQ(C.GetNextRecord(B.data()), TFetchResult::PastLast);
  EXPECT_EQ(C.GetPriorRecord(B.data()), TFetchResult::BeforeFirst);
  EXPECT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::NoRecord);
  EXPECT_EQ(C.GetRecordCount(), 0);
}

// Filters n = 2 OR n = 4 over ids 1 to 5. The record count follows the filter, while the record
// number counts every key of the index, hidden ones too.
TEST_F(CursorNavigationTest, IndexOrderCountsInvisibleKeysInRecNo) {
  TTestTable T;
  for (int i = 1; i <= 5; ++i) T.Append("r", i);
  TDataCursor& C = *T.Cursor;
  C.ActivateFilter(C.AddFilter("n = 2 OR n = 4"));
  EXPECT_EQ(C.GetRecordCount(), 2);
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  C.First();
  ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), 2);
  ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), 4);
  EXPECT_EQ(C.GetRecNo(), 4);  // its place in the index, not among the visible records
  EXPECT_EQ(C.GetNextRecord(B.data()), TFetchResult::PastLast);
  // Back from the end: the last record itself, then the one before; the first
  // visible record refuses a step back.
  ASSERT_EQ(C.GetPriorRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), 4);
  ASSERT_EQ(C.GetPriorRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), 2);
  EXPECT_EQ(C.GetPriorRecord(B.data()), TFetchResult::BeforeFirst);
  // The refused step back has moved the cursor off record 2 to the place before it. The next step
  // forward therefore gives 2 again and not 4.
  ASSERT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::BeforeFirst);
  ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), 2);
}

// A block read fills consecutive record buffers and stops at the end of the
// view, saying how many it read; the buffer after the last record is cleared.
TEST_F(CursorNavigationTest, ReadBlockFillsConsecutiveBuffersUpToTheEnd) {
  TTestTable T;
  for (int i = 1; i <= 5; ++i) T.Append("r", i);
  TDataCursor& C = *T.Cursor;
  // The hidden id 3 lies inside the first block, so a block has to pass over it without leaving a
  // gap in the buffers.
  C.ActivateFilter(C.AddFilter("n <> 3"));  // ids 1, 2, 4, 5
  const size_t Size = size_t(C.RecordSize());
  struct TCase {
    int32_t Count;
    TFetchResult Result;
    std::vector<int32_t> Ids;  // of the records read
  };
  // Three counts around the four visible records: 3 stops in the middle, 4 takes exactly all and
  // is still Ok, and 6 runs out after 4 and answers PastLast.
  for (const TCase& K : std::vector<TCase>{{3, TFetchResult::Ok, {1, 2, 4}},
                                           {4, TFetchResult::Ok, {1, 2, 4, 5}},
                                           {6, TFetchResult::PastLast, {1, 2, 4, 5}}}) {
    SCOPED_TRACE(K.Count);
    C.First();
    // One record more than asked for gives room to look behind the last one read. The fill 0xAA
    // differs from zero, so an untouched buffer can be told from a cleared one.
    std::vector<uint8_t> Block(Size * size_t(K.Count + 1), 0xAA);
    // Starts at a value no read can give, so ReadBlock has to set it.
    int32_t Read = -1;
    EXPECT_EQ(C.ReadBlock(K.Count, Block.data(), Read), K.Result);
    ASSERT_EQ(Read, int32_t(K.Ids.size()));
    for (size_t i = 0; i < K.Ids.size(); ++i) EXPECT_EQ(layout::GetI32(Block.data() + i * Size + 5), K.Ids[i]);
    const uint8_t* After = Block.data() + K.Ids.size() * Size;
    const uint8_t Expected = K.Result == TFetchResult::Ok ? 0xAA : 0;  // untouched, or cleared at the end
    EXPECT_TRUE(std::all_of(After, After + Size, [&](uint8_t Byte) { return Byte == Expected; }));
  }
  // Past the end, a block read answers at once.
  int32_t Read = -1;
  // The case with count 6 left the cursor past the last record, and this read starts from there.
  std::vector<uint8_t> One(Size);
  EXPECT_EQ(C.ReadBlock(1, One.data(), Read), TFetchResult::PastLast);
  EXPECT_EQ(Read, 0);
}

TEST_F(CursorNavigationTest, RecordNumberOrderSkipsDeletedRecords) {
  TTableShape Shape;
  Shape.Primary = false;  // no primary index: record-number order, no slot reuse
  TTestTable T(Shape);
  for (int i = 1; i <= 4; ++i) T.Append("r", i);
  // Deleting ids 2 and 3 leaves a hole of two in the middle; the live records keep their numbers 1
  // and 4.
  for (int32_t Id : {2, 3}) {
    ASSERT_TRUE(T.Seek(Id));
    TTestTable::DeleteCurrent(*T.Cursor);
  }
  TDataCursor& C = *T.Cursor;
  EXPECT_TRUE(C.InRecordNumberOrder());
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  C.First();
  ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(C.GetRecNo(), 1);
  ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), 4);
  EXPECT_EQ(C.CurrentRecord(), 4);
  // In this order GetRecNo counts live records only: record number 4 is the second live one.
  // SetRecNo takes the same count, so 2 leads to record 4 and 3 is already past the last.
  EXPECT_EQ(C.GetRecNo(), 2);
  EXPECT_EQ(C.GetRecordCount(), 2);
  EXPECT_EQ(C.SetRecNo(2), TFetchResult::Ok);
  EXPECT_EQ(C.CurrentRecord(), 4);
  EXPECT_EQ(C.SetRecNo(3), TFetchResult::PastLast);
  EXPECT_TRUE(C.AtEOF());
}

TEST_F(CursorNavigationTest, LongWalksBothWaysAcrossIndexPages) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  const int Count = 2000;  // several leaves in every slot
  // 7919 and 2000 have no common factor, so n takes each value from 0 to 1999 once, in scattered
  // order: 1919 for i = 1, 1838 for i = 2. The names repeat after 97 records, which gives by_name
  // long runs of equal values.
  for (int i = 1; i <= Count; ++i) T.Append("name" + std::to_string(i % 97), (i * 7919) % Count);
  TDataCursor& C = *T.Cursor;
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  for (const char* Index : {"", "by_n", "by_name"}) {
    SCOPED_TRACE(Index);
    C.SelectIndexByName(Index);
    std::vector<int32_t> Forward, Backward;
    // First stands before the first record, so the first GetNextRecord reads that record itself.
    // Last does the same for the walk back.
    C.First();
    while (C.GetNextRecord(B.data()) == TFetchResult::Ok) Forward.push_back(IdOf(B));
    C.Last();
    while (C.GetPriorRecord(B.data()) == TFetchResult::Ok) Backward.push_back(IdOf(B));
    // Fatal on purpose: the checks below use Forward as the model and index it up to Count - 1.
    ASSERT_EQ(Forward.size(), size_t(Count));
    std::reverse(Backward.begin(), Backward.end());
    // Equality also covers the runs of equal names: both directions must break those ties in the
    // same order.
    EXPECT_EQ(Forward, Backward);
    EXPECT_EQ(C.GetRecordCount(), Count);
    // SetRecNo lands where a walk would.
    for (int32_t RecNo : {1, 500, 1234, Count}) {
      ASSERT_EQ(C.SetRecNo(RecNo), TFetchResult::Ok);
      ASSERT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::Ok);
      // Record numbers start at 1 and the vector at 0, so record number 500 is Forward[499].
      EXPECT_EQ(IdOf(B), Forward[size_t(RecNo - 1)]);
      EXPECT_EQ(C.GetRecNo(), RecNo);
    }
    // MoveBy from the first record.
    C.First();
    // Counted from before the first record, ten steps end on the tenth one, Forward[9].
    C.MoveBy(10);
    ASSERT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::Ok);
    EXPECT_EQ(IdOf(B), Forward[9]);
  }
  C.SelectIndexByName("by_n");
  std::vector<int32_t> Ns;
  C.First();
  // Ids alone cannot show that by_n is sorted, so this walk collects n itself. Its value lies one
  // byte after the field's offset, and kN counts fields from 1.
  while (C.GetNextRecord(B.data()) == TFetchResult::Ok)
    Ns.push_back(layout::GetI32(B.data() + C.Fields()[kN - 1].RecordOffset + 1));
  EXPECT_TRUE(std::is_sorted(Ns.begin(), Ns.end()));
  EXPECT_EQ(CodeOf([&] { C.SelectIndexByName("nosuch"); }), 10022);
}

TEST_F(CursorNavigationTest, SparseViewsWalkInIndexOrder) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  // All other records get n from 100 to 599, so the filter n < 10 finds just the three with 5.
  for (int i = 1; i <= 3000; ++i) T.Append("r", i % 1000 == 7 ? 5 : 100 + (i * 37) % 500);
  // n = 5 for ids 7, 1007, 2007: three records among 3000 keys.
  TDataCursor& C = *T.Cursor;
  C.ActivateFilter(C.AddFilter("n < 10"));
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  for (const char* Index : {"", "by_n"}) {
    SCOPED_TRACE(Index);
    C.SelectIndexByName(Index);
    // The same list holds for both indexes: the three share n = 5, and equal values in by_n follow
    // the row id.
    EXPECT_EQ(T.Ids(), std::vector<int32_t>({7, 1007, 2007}));
    EXPECT_TRUE(C.WalksVisibleKeys());  // walked through the view's own keys
    std::vector<int32_t> Back;
    C.Last();
    while (C.GetPriorRecord(B.data()) == TFetchResult::Ok) Back.push_back(IdOf(B));
    EXPECT_EQ(Back, std::vector<int32_t>({2007, 1007, 7}));
    C.First();
    ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
    ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
    EXPECT_EQ(IdOf(B), 1007);
    if (std::string(Index).empty()) {
      // Ids 1 to 3000 are all present, so in the primary index a key's place equals its id. This
      // holds only here, hence the test for the empty index name.
      EXPECT_EQ(C.GetRecNo(), 1007);  // the key's place in the primary index
      EXPECT_EQ(C.SetRecNo(2007), TFetchResult::Ok);
      // Place 1500 exists but is hidden. The cursor moves on to 2007, and NotFound tells that the
      // exact place was not reached.
      EXPECT_EQ(C.SetRecNo(1500), TFetchResult::NotFound);  // an invisible key: the next visible one
      ASSERT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::Ok);
      EXPECT_EQ(IdOf(B), 2007);
      // The jumps above moved the cursor. It walks back to 1007, the second visible record, since
      // the steps after this block start from there in both orders.
      C.First();
      ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
      ASSERT_EQ(C.GetNextRecord(B.data()), TFetchResult::Ok);
    }
    ASSERT_EQ(C.GetPriorRecord(B.data()), TFetchResult::Ok);
    EXPECT_EQ(IdOf(B), 7);
    EXPECT_EQ(C.GetPriorRecord(B.data()), TFetchResult::BeforeFirst);
  }
  // Back to id order for the lists below. In by_n the new record with n = 1 would come before
  // those with n = 5.
  C.SelectIndexByName("");
  T.Append("new", 1);  // id 3001 joins the view
  ASSERT_TRUE(T.Seek(1007));
  TTestTable::DeleteCurrent(C);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({7, 2007, 3001}));
  // Three at the start, one added and one deleted.
  EXPECT_EQ(C.GetRecordCount(), 3);
}

// A dataset fetching several records (ReadAhead > 1) reads the records that
// follow in the cursor's order with one file read: a leaf's run of record
// numbers in index order; in a sparse view, only the records it shows.
TEST_F(CursorNavigationTest, ReadAheadTakesTheRunThatFollowsInTheCursorsOrder) {
  std::string Template = platform::TempDirectory() + "vdbnavXXXXXX";
  // mkdtemp writes the generated name over the X characters in place, so Template names the real
  // directory from here on.
  ASSERT_NE(::mkdtemp(Template.data()), nullptr);
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape, "t", Template + "\\");
  const int32_t Records = 600;
  // Each n is held by six records that lie 100 apart; n = 7 belongs to ids 7, 107 and so on to
  // 507. This is where the 6 in the sparse cases comes from.
  for (int i = 1; i <= Records; ++i) T.Append("r", i % 100);
  T.Cursor->Close();
  struct Case {
    const char* Index;
    const char* Filter;
    int32_t ReadAhead;
    int32_t Shown;
    // Upper bounds, not exact figures. Full blocks of 32 would need 19 reads for 600 records; the
    // bound of 600 / 8 = 75 leaves room for runs cut short at the ends of leaves.
    int64_t MaxReads, MaxCached;
  } Cases[] = {
      {"", "", 1, Records, Records, Records},       // one record at a time
      {"", "", 32, Records, Records / 8, Records},  // runs along the primary index's leaves
      {"by_n", "", 32, Records, Records, Records},  // by n, record numbers do not follow each other
      {"", "n = 7", 32, 6, 6, 6},                   // sparse, primary order
      {"by_n", "n = 7", 32, 6, 6, 6},
  };
  for (const Case& K : Cases) {
    SCOPED_TRACE(std::string(K.Index) + " / " + K.Filter + " / " + std::to_string(K.ReadAhead));
    auto C = T.NewCursor();  // a cold cache each time
    C->Open();
    C->SelectIndexByName(K.Index);
    if (*K.Filter) C->ActivateFilter(C->AddFilter(K.Filter));
    C->SetReadAhead(K.ReadAhead);
    // Taken after the open, the index choice and the filter, so that only the reads of the walk
    // itself are counted.
    const int64_t Before = C->Table()->DataFile->FileReads;
    std::vector<int32_t> Ids = T.Ids(*C);
    EXPECT_EQ(int32_t(Ids.size()), K.Shown);
    // Only the primary order promises rising ids; by_n goes by n first.
    if (!*K.Index) {
      EXPECT_TRUE(std::is_sorted(Ids.begin(), Ids.end()));
    }
    EXPECT_LE(C->Table()->DataFile->FileReads - Before, K.MaxReads);
    // In the sparse cases this catches a read-ahead that also fetches hidden records: at most the
    // six shown may be in the cache.
    EXPECT_LE(int64_t(C->Table()->DataFile->CachedRecordCount()), K.MaxCached);
    C->Close();
  }
  // The checks inside the loop do not end the test, so a failed case still gets here and the
  // directory is removed.
  std::system(("rm -rf '" + Template + "'").c_str());
}

TEST_F(CursorNavigationTest, BookmarksAndFollowingAnotherCursor) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  // n falls while the id rises: id 1 has n = 9 and id 10 has n = 0. By_n therefore walks the ids
  // backwards, and an order mixed up with the primary one would show.
  for (int i = 1; i <= 10; ++i) T.Append("r", 10 - i);
  TDataCursor& C = *T.Cursor;
  C.SelectIndexByName("by_n");
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  C.First();
  // Third record from the front in by_n: n = 2, which is id 8.
  C.MoveBy(3);
  ASSERT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::Ok);
  const int32_t Id = IdOf(B);
  std::vector<uint8_t> Mark(size_t(C.BookmarkSize()));
  C.GetBookmark(Mark.data());
  EXPECT_EQ(C.CompareBookmarks(Mark.data(), Mark.data()), 0);
  C.Last();
  EXPECT_EQ(C.GotoBookmark(Mark.data(), false), TFetchResult::Ok);
  ASSERT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), Id);
  // Another cursor in primary order finds the same record.
  auto Other = T.NewCursor();
  Other->Open();
  // The two cursors walk different indexes, so the record has to be found again in the other's own
  // order.
  EXPECT_EQ(Other->GotoCursorRecord(C), TFetchResult::Ok);
  ASSERT_EQ(Other->GetCurrentRecord(B.data(), false), TFetchResult::Ok);
  EXPECT_EQ(IdOf(B), Id);
  // A filter that hides it: 8710.
  Other->ActivateFilter(Other->AddFilter("n < 0"));
  // No record has a negative n, so the target exists in the table but not in this view.
  EXPECT_EQ(Other->GotoCursorRecord(C), TFetchResult::NotFound);
}

TEST_F(CursorNavigationTest, RangeLimitsTheWalkAndTheCount) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  for (int i = 1; i <= 20; ++i) T.Append("r", i);
  TDataCursor& C = *T.Cursor;
  C.SelectIndexByName("by_n");
  // n from 5 to 8: keys of those values with any row id.
  const TIndexKeyDef& K = C.KeyDef();
  std::vector<uint8_t> Low(kKeyBufferSize), High(kKeyBufferSize), Rec(size_t(C.RecordSize()));
  // Builds a bound from an otherwise zero record that holds only N. The first 5 bytes, the flag
  // and the number, are kept, and the row id after them is filled to the lowest or highest value.
  // Low then stands before every key with n = 5 and High after every key with n = 8.
  auto KeyOf = [&](int32_t N, std::vector<uint8_t>& Key, bool Top) {
    std::vector<uint8_t> R(size_t(C.RecordSize()), 0);
    WriteFieldValue(C.Fields()[kN - 1], R.data(), false, true, &N, 0);
    K.BuildKey(R.data(), Key.data(), R.data());
    if (Top)
      K.PadKeyHigh(Key.data(), 5);
    else
      K.PadKeyLow(Key.data(), 5);
  };
  KeyOf(5, Low, false);
  KeyOf(8, High, true);
  C.SetRange(Low.data(), High.data());
  EXPECT_EQ(C.GetRecordCount(), 4);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({5, 6, 7, 8}));
  C.ActivateFilter(C.AddFilter("n <> 6"));
  // Range and filter work together: a record must pass both to be seen.
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({5, 7, 8}));
  EXPECT_EQ(C.GetRecordCount(), 3);
  T.Append("r", 7);  // inside the range: visible at once
  // The new record has id 21 and n = 7, so it comes after id 7, by row id, and before id 8.
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({5, 7, 21, 8}));
  C.CancelRange();
  // Cancelling the range leaves the filter active: 21 records less the one with n = 6.
  EXPECT_EQ(C.GetRecordCount(), 20);
}

// Random First / Last / Next / Prior against a model of the visible records in
// index order, for views sparse and dense, in the primary index and one with
// equal keys.
TEST_F(CursorNavigationTest, RandomWalksMatchAModel) {
  // A fixed seed gives the same table and the same steps on every run, so a step number in a
  // failure message can be reached again.
  const uint32_t Seed = 4242;
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 R(Seed);
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  std::vector<int32_t> Ns;
  for (int i = 1; i <= 1500; ++i) {
    // 1500 records share 300 values, about five each, so by_n is full of equal keys.
    Ns.push_back(int32_t(R() % 300));
    T.Append("r", Ns.back());
  }
  TDataCursor& C = *T.Cursor;
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  // From sparse to dense: on average about 5, 25, 1000 and 1495 of the 1500 records are visible.
  for (const char* Filter : {"n = 17", "n < 5", "n >= 100", "n <> 3"}) {
    TFilter* F = C.AddFilter(Filter);
    C.ActivateFilter(F);
    for (const char* Index : {"", "by_n"}) {
      SCOPED_TRACE(std::string(Filter) + " in " + (*Index ? Index : "primary"));
      C.SelectIndexByName(Index);
      // The model: visible ids in the index's order (n, then id for by_n).
      std::vector<int32_t> Model;
      // The ids follow the order of the appends, so the n of an id is at Ns[Id - 1].
      for (int32_t Id = 1; Id <= int32_t(Ns.size()); ++Id) {
        int32_t N = Ns[size_t(Id - 1)];
        bool In = std::string(Filter) == "n = 17"     ? N == 17
                  : std::string(Filter) == "n < 5"    ? N < 5
                  : std::string(Filter) == "n >= 100" ? N >= 100
                                                      : N != 3;
        if (In) Model.push_back(Id);
      }
      // The ids are already ascending, and a stable sort keeps them so within equal n. That is the
      // order the row id gives the keys of by_n.
      if (*Index)
        std::stable_sort(Model.begin(), Model.end(),
                         [&](int32_t A, int32_t Bx) { return Ns[size_t(A - 1)] < Ns[size_t(Bx - 1)]; });
      const int Size = int(Model.size());
      // Every key of the index in its order: a key's ordinal is its place here.
      std::vector<int32_t> Full(Ns.size());
      for (size_t i = 0; i < Full.size(); ++i) Full[i] = int32_t(i + 1);
      if (*Index)
        std::stable_sort(Full.begin(), Full.end(),
                         [&](int32_t A, int32_t Bx) { return Ns[size_t(A - 1)] < Ns[size_t(Bx - 1)]; });
      // Counts from 1 over all keys, hidden ones included, as GetRecNo does in index order.
      auto Ordinal = [&](int32_t Id) { return int(std::find(Full.begin(), Full.end(), Id) - Full.begin()) + 1; };
      // Compares the cursor with the model's state. Pos counts only when neither end flag is set.
      // A failed ASSERT leaves just this lambda, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
      // to stop the test.
      auto Check = [&](int Pos, bool Bof, bool Eof, int Step, const char* What) {
        const TFetchResult Rc = C.GetCurrentRecord(B.data(), false);
        const TFetchResult Want = Bof && Eof ? TFetchResult::NoRecord
                                  : Bof      ? TFetchResult::BeforeFirst
                                  : Eof      ? TFetchResult::PastLast
                                             : TFetchResult::Ok;
        ASSERT_EQ(Rc, Want) << What << " at step " << Step;
        if (Want == TFetchResult::Ok) {
          ASSERT_EQ(IdOf(B), Model[size_t(Pos)]) << What << " at step " << Step;
        }
      };
      // The model's state: an index into Model and the two end flags. At an end Pos stays on the
      // nearest record, and an empty view has both flags set throughout.
      int Pos = 0;
      bool Bof = true, Eof = Size == 0;
      C.First();
      for (int Step = 0; Step < 400; ++Step) {
        // Of the twelve values, 0 is First, 1 is Last, 2 to 5 are Next, 6 to 9 are Prior, 10 is
        // MoveBy and 11 is SetRecNo. With an empty view 10 and 11 fall through to Prior.
        const int Op = int(R() % 12);
        if (Op == 10 && Size > 0) {
          const int K = int(R() % 7) - 3;
          if (K == 0) continue;
          C.MoveBy(K);
          // From before the first record, the first step lands on record 0: K = 3 gives Pos 2.
          // Moving further back from there matches no branch and changes nothing.
          if (Bof && K > 0) {
            Pos = K - 1, Bof = false;
          } else if (Eof && K < 0) {
            // The mirror case: from past the last record, K = -1 gives Size - 1, the last record
            // itself.
            Pos = Size - 1 + K + 1, Eof = false;
          } else if (!Bof && !Eof) {
            Pos += K;
          }
          // A move that overshoots stops at the end and sets its flag. With Size = 2, K = 3 from
          // before the first gives Pos 2, which becomes Pos 1 with Eof.
          if (Pos >= Size) Pos = Size - 1, Eof = true;
          if (Pos < 0) Pos = 0, Bof = true;
          ASSERT_NO_FATAL_FAILURE(Check(Pos, Bof, Eof, Step, "move"));
          continue;
        }
        if (Op == 11 && Size > 0) {
          // Drawn from all places in the index, so hidden ones and those outside the visible
          // records are asked for as well.
          const int X = 1 + int(R() % Full.size());
          const TFetchResult Reached = C.SetRecNo(X);
          const int First = Ordinal(Model.front()), Last = Ordinal(Model.back());
          TFetchResult Want;
          Bof = Eof = false;
          if (X < First) {
            Pos = 0, Bof = true, Want = TFetchResult::BeforeFirst;
          } else if (X > Last) {
            Pos = Size - 1, Eof = true, Want = TFetchResult::PastLast;
          } else {
            // Finds the first visible record at or after X. With visible places 10 and 20, X = 15
            // gives the one at 20 and NotFound; X = 20 gives the same record and Ok.
            Pos = 0;
            while (Ordinal(Model[size_t(Pos)]) < X) ++Pos;
            Want = Ordinal(Model[size_t(Pos)]) == X ? TFetchResult::Ok : TFetchResult::NotFound;
          }
          ASSERT_EQ(Reached, Want) << "recno " << X << " at step " << Step;
          ASSERT_NO_FATAL_FAILURE(Check(Pos, Bof, Eof, Step, "recno"));
          // The record number is compared only on a record, not at the ends.
          if (!Bof && !Eof) {
            ASSERT_EQ(C.GetRecNo(), Ordinal(Model[size_t(Pos)])) << "at step " << Step;
          }
          continue;
        }
        if (Op == 0) {
          C.First();
          Pos = 0, Bof = true, Eof = Size == 0;
        } else if (Op == 1) {
          C.Last();
          // In an empty view this makes Pos -1, but it is not used as an index then, since no
          // branch reads a record when Size is 0.
          Pos = Size - 1, Eof = true, Bof = Size == 0;
        } else if (Op < 6) {
          const TFetchResult Rc = C.GetNextRecord(B.data());
          TFetchResult Want;
          if (Size == 0) {
            Want = TFetchResult::PastLast;
          } else if (Bof) {
            // Leaving the front end gives the first record, not the second, because the cursor
            // stood before it.
            Pos = 0, Bof = false, Eof = false, Want = TFetchResult::Ok;
          } else if (Eof) {
            Want = TFetchResult::PastLast;
          } else if (Pos + 1 < Size) {
            ++Pos, Want = TFetchResult::Ok;
          } else {
            // Pos stays on the last record while Eof is set, so a later Prior returns that same
            // record.
            Eof = true, Want = TFetchResult::PastLast;
          }
          ASSERT_EQ(Rc, Want) << "next at step " << Step;
          if (Want == TFetchResult::Ok) {
            ASSERT_EQ(IdOf(B), Model[size_t(Pos)]) << "next at step " << Step;
          }
        } else {
          const TFetchResult Rc = C.GetPriorRecord(B.data());
          TFetchResult Want;
          if (Size == 0) {
            Want = TFetchResult::BeforeFirst;
          } else if (Eof) {
            // As with Next at the front: the step back from the end gives the last record itself.
            Pos = Size - 1, Eof = false, Bof = false, Want = TFetchResult::Ok;
          } else if (Bof) {
            Want = TFetchResult::BeforeFirst;
          } else if (Pos > 0) {
            --Pos, Want = TFetchResult::Ok;
          } else {
            Bof = true, Want = TFetchResult::BeforeFirst;
          }
          ASSERT_EQ(Rc, Want) << "prior at step " << Step;
          if (Want == TFetchResult::Ok) {
            ASSERT_EQ(IdOf(B), Model[size_t(Pos)]) << "prior at step " << Step;
          }
        }
      }
      // However the walk ended, the count must still be that of the visible records.
      EXPECT_EQ(C.GetRecordCount(), Size);
    }
    // Removed after both orders, so each pass of the outer loop works with its own filter alone.
    C.RemoveFilter(F);
  }
}

}  // namespace
}  // namespace vdb
