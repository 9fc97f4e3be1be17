// Appending, changing and deleting records through a cursor: AutoInc values,
// slot reuse, keys, constraints, memos and the refusals that change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/index/index_key.h"
#include "engine/index/index_tree.h"
#include "engine/storage/data_file.h"
#include "engine/table/cursor_test_table.h"

namespace vdb {
namespace {

using namespace testing_table;

class CursorUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
  }
  void TearDown() override { StopEngine(); }
};

int32_t RowIdOf(const std::vector<uint8_t>& B) { return layout::GetI32(B.data() + 5); }

// The cursor closed and opened again holding its table exclusively.
void ReopenExclusive(TDataCursor& C) {
  C.Close();
  C.SetExclusive(true);
  C.Open();
}

TEST_F(CursorUpdateTest, FirstAppendGetsIdOneAndItsKeys) {
  TTestTable T;
  EXPECT_EQ(T.Append("a.pdf", 7, "reef"), 1);
  TDataCursor& C = *T.Cursor;
  EXPECT_EQ(RowIdOf(C.RecordBuffer()), 1);
  EXPECT_EQ(C.Table()->DataFile->PhysicalRecordCount(), 1);
  ASSERT_TRUE(C.Table()->IndexFile);
  EXPECT_EQ(C.Table()->IndexFile->ActiveRecordCount(), 1);
  // One primary key 01 80 00 00 01 and one record-slot key 00 80 00 00 01.
  const uint8_t Primary[5] = {1, 0x80, 0, 0, 1}, Slot[5] = {0, 0x80, 0, 0, 1};
  TIndexKeyDef P = C.SlotKeyDef(0), S = C.SlotKeyDef(kSlotIndexSlot);
  EXPECT_TRUE(TIndexTree(*C.Table()->IndexFile, P, &C).FindKey(Primary));
  EXPECT_TRUE(TIndexTree(*C.Table()->IndexFile, S, &C).FindKey(Slot));
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1}));
}

// The cursor stands on an appended record whether or not the view follows
// the append (the restructure's copy appends without).
TEST_F(CursorUpdateTest, AppendedRecordIsCurrentAfterAFreshOpen) {
  for (TViewUpdate Update : {TViewUpdate::Resync, TViewUpdate::None}) {
    SCOPED_TRACE(Update == TViewUpdate::Resync ? "resync" : "none");
    StopEngine();
    StartEngine();
    TTestTable T;
    T.Append("a", 1);
    TDataCursor& C = *T.Cursor;
    C.Close();
    C.Open();  // stands nowhere
    int32_t N = 2;
    std::vector<uint8_t> B = T.Buffer(C, "b", &N, "");
    C.AppendRecord(B.data(), Update);
    std::fill(B.begin(), B.end(), uint8_t(0));
    ASSERT_EQ(C.GetCurrentRecord(B.data(), false), TFetchResult::Ok);
    EXPECT_EQ(RowIdOf(B), 2);
  }
}

TEST_F(CursorUpdateTest, DeletedSlotIsReusedWithANewAutoIncValue) {
  TTestTable T;
  for (int i = 1; i <= 5; ++i) T.Append("r" + std::to_string(i), i);
  ASSERT_TRUE(T.Seek(3));
  TTestTable::DeleteCurrent(*T.Cursor);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1, 2, 4, 5}));
  EXPECT_EQ(T.Append("new", 6), 3);  // slot 3 again
  EXPECT_EQ(RowIdOf(T.Cursor->RecordBuffer()), 6);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1, 2, 4, 5, 6}));
  EXPECT_EQ(T.Cursor->Table()->IndexFile->ActiveRecordCount(), 5);
}

TEST_F(CursorUpdateTest, ModifyKeepsTheIdAndChangesOnlyChangedKeys) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  T.Append("x", 1);
  T.Append("y", 2);
  ASSERT_TRUE(T.Seek(2));
  TDataCursor& C = *T.Cursor;
  int32_t Ten = 10;
  std::vector<uint8_t> B = C.RecordBuffer();
  WriteFieldValue(C.Fields()[kN - 1], B.data(), false, true, &Ten, 0);
  layout::PutI32(B.data() + 5, 99);  // an edit never changes the AutoInc value
  C.ModifyRecord(B.data(), TEditHold::Release, TViewUpdate::Resync);
  EXPECT_EQ(RowIdOf(C.RecordBuffer()), 2);
  C.SelectIndexByName("by_n");
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1, 2}));
  int32_t Zero = 0;
  ASSERT_TRUE(T.Seek(2));
  B = C.RecordBuffer();
  WriteFieldValue(C.Fields()[kN - 1], B.data(), false, true, &Zero, 0);
  C.ModifyRecord(B.data(), TEditHold::Release, TViewUpdate::Resync);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({2, 1}));  // by n: 0, then 1
}

TEST_F(CursorUpdateTest, DuplicateUniqueKeyChangesNothing) {
  TTestTable T;
  T.Append("a", 1);
  TDataCursor& C = *T.Cursor;
  std::vector<uint8_t> B = T.Buffer(C, "b", nullptr, "");
  layout::PutI32(B.data() + 5, 1);
  C.SetKeepAutoIncValues(true);  // the id 1 exists already
  EXPECT_EQ(CodeOf([&] { C.AppendRecord(B.data(), TViewUpdate::Resync); }), 9729);
  C.SetKeepAutoIncValues(false);
  EXPECT_EQ(C.Table()->DataFile->PhysicalRecordCount(), 1);
  EXPECT_EQ(C.Table()->IndexFile->ActiveRecordCount(), 1);
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({1}));
  EXPECT_EQ(T.Append("c", 3), 2);
}

TEST_F(CursorUpdateTest, ConstraintsNameTheField) {
  TTableShape Shape;
  Shape.Adjust = [](std::vector<TFieldDescriptor>& F) {
    F[kName - 1].Required = 1;
    F[kN - 1].MinValue = "1";
    F[kN - 1].MaxValue = "10";
    F[kN - 1].DefaultValue = "5";
  };
  TTestTable T(Shape);
  TDataCursor& C = *T.Cursor;
  struct TCase {
    std::string Name;
    int32_t N;
    int Code;
  } Cases[] = {{"", 3, 9732}, {"a", 0, 9730}, {"a", 11, 9731}, {"a", 10, 0}, {"a", 1, 0}};
  for (const TCase& K : Cases) {
    std::vector<uint8_t> B = T.Buffer(C, K.Name, &K.N, "");
    try {
      C.AppendRecord(B.data(), TViewUpdate::Resync);
      EXPECT_EQ(K.Code, 0) << K.Name << " " << K.N;
    } catch (const EVDBEngineError& E) {
      EXPECT_EQ(E.Code, K.Code) << K.Name << " " << K.N;
      EXPECT_EQ(E.Field, K.Code == 9732 ? "name" : "n");
    }
  }
  EXPECT_EQ(C.Table()->DataFile->PhysicalRecordCount(), 2);
  // The default of n is in a fresh buffer.
  std::vector<uint8_t> Fresh(size_t(C.RecordSize()));
  C.InitRecordBuffer(Fresh.data());
  bool Null = true;
  int32_t V = 0;
  ReadFieldValue(C.Fields()[kN - 1], Fresh.data(), Null, &V);
  EXPECT_FALSE(Null);
  EXPECT_EQ(V, 5);
}

TEST_F(CursorUpdateTest, ReadOnlyCursorIsRefused) {
  TTestTable T;
  T.Append("a", 1);
  auto C = T.NewCursor();
  C->SetReadOnly(true);
  C->Open();
  std::vector<uint8_t> B = T.Buffer(*C, "b", nullptr, "");
  EXPECT_EQ(CodeOf([&] { C->AppendRecord(B.data(), TViewUpdate::Resync); }), 11013);
  C->First();
  ASSERT_EQ(C->GetNextRecord(B.data()), TFetchResult::Ok);
  EXPECT_EQ(CodeOf([&] { C->DeleteRecord(B.data(), TViewUpdate::Resync); }), 11013);
}

TEST_F(CursorUpdateTest, DeletingAMemoRecordFreesItsText) {
  TTableShape Shape;
  Shape.TextIndex = true;
  TTestTable T(Shape);
  std::string Long(3000, 'x');
  T.Append("a", 1, "coral reef " + Long);
  T.Append("b", 2, "reef atoll");
  TDataCursor& C = *T.Cursor;
  const int32_t BlocksBefore = C.Table()->BlobFile->NextBlockNumber;
  ASSERT_TRUE(T.Seek(1));
  TTestTable::DeleteCurrent(C);
  EXPECT_NE(C.Table()->BlobFile->FirstFreeBlock, 0);
  // The freed blocks are taken before the file grows.
  T.Append("c", 3, "lagoon " + Long);
  EXPECT_EQ(C.Table()->BlobFile->NextBlockNumber, BlocksBefore);
  // Its words left the text index: a search for "coral" finds nothing.
  TFilter* F = C.AddFilter("TEXTSEARCH('coral' IN memo)");
  C.ActivateFilter(F);
  EXPECT_EQ(C.GetRecordCount(), 0);
  C.RemoveFilter(F);
}

TEST_F(CursorUpdateTest, PessimisticEditHoldsTheRecordAgainstOtherCursors) {
  TTestTable T;
  T.Append("a", 1);
  TDataCursor& A = *T.Cursor;
  auto B = T.NewCursor();
  B->Open();
  std::vector<uint8_t> Buf(size_t(A.RecordSize()));
  A.First();
  ASSERT_EQ(A.GetNextRecord(Buf.data()), TFetchResult::Ok);
  ASSERT_EQ(A.GetCurrentRecord(Buf.data(), true), TFetchResult::Ok);
  B->First();
  std::vector<uint8_t> Other(size_t(B->RecordSize()));
  ASSERT_EQ(B->GetNextRecord(Other.data()), TFetchResult::Ok);
  EXPECT_EQ(CodeOf([&] { (void)B->GetCurrentRecord(Other.data(), true); }), 10258);
  EXPECT_EQ(CodeOf([&] { B->DeleteRecord(Other.data(), TViewUpdate::Resync); }), 10258);
  A.CancelEdit();
  EXPECT_EQ(B->GetCurrentRecord(Other.data(), true), TFetchResult::Ok);
  B->CancelEdit();
}

// A post that keeps the edit's hold leaves the record locked for further
// posts; the post that releases it lets another cursor edit again.
TEST_F(CursorUpdateTest, PostKeepingTheHoldKeepsTheRecordLocked) {
  TTestTable T;
  T.Append("a", 1);
  TDataCursor& A = *T.Cursor;
  auto B = T.NewCursor();
  B->Open();
  std::vector<uint8_t> Buf(size_t(A.RecordSize())), Other(size_t(B->RecordSize()));
  A.First();
  ASSERT_EQ(A.GetNextRecord(Buf.data()), TFetchResult::Ok);
  ASSERT_EQ(A.GetCurrentRecord(Buf.data(), true), TFetchResult::Ok);
  A.ModifyRecord(Buf.data(), TEditHold::Keep, TViewUpdate::Resync);
  B->First();
  ASSERT_EQ(B->GetNextRecord(Other.data()), TFetchResult::Ok);
  EXPECT_EQ(CodeOf([&] { (void)B->GetCurrentRecord(Other.data(), true); }), 10258);
  A.ModifyRecord(Buf.data(), TEditHold::Release, TViewUpdate::Resync);
  EXPECT_EQ(B->GetCurrentRecord(Other.data(), true), TFetchResult::Ok);
  B->CancelEdit();
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

using namespace testing_table;

// A second session on the test table's in-memory table.
struct TOtherSession {
  explicit TOtherSession(uint8_t Protocol = lpPessimistic) {
    Session.LockRetryCount = 2;
    Session.LockWaitTime = 1;
    Session.LockProtocol = Protocol;
    Dir = Session.OpenDatabase("Memory", "");
    Cursor = std::make_unique<TDataCursor>(Dir);
    Cursor->SetTableName("t");
    Cursor->SetInMemory(true);
    Cursor->Open();
  }
  ~TOtherSession() {
    Cursor.reset();
    Session.CloseDatabase(Dir);
  }
  TDataSession Session;
  TDataDirectory* Dir;
  std::unique_ptr<TDataCursor> Cursor;
};

void SetN(TDataCursor& C, std::vector<uint8_t>& B, int32_t N) {
  WriteFieldValue(C.Fields()[kN - 1], B.data(), false, true, &N, 0);
}

TEST_F(CursorUpdateTest, OptimisticPostRefusedAfterAnotherSessionsChangeUntilCancelled) {
  TTestTable T;
  T.Session.LockProtocol = lpOptimistic;
  T.Append("a", 1);
  TOtherSession Other;
  TDataCursor& A = *T.Cursor;
  TDataCursor& B = *Other.Cursor;
  std::vector<uint8_t> Mine(size_t(A.RecordSize())), Theirs(size_t(B.RecordSize()));
  A.First();
  ASSERT_EQ(A.GetNextRecord(Mine.data()), TFetchResult::Ok);
  ASSERT_EQ(A.GetCurrentRecord(Mine.data(), true), TFetchResult::Ok);  // optimistic: no lock taken
  B.First();
  ASSERT_EQ(B.GetNextRecord(Theirs.data()), TFetchResult::Ok);
  ASSERT_EQ(B.GetCurrentRecord(Theirs.data(), true), TFetchResult::Ok);
  SetN(B, Theirs, 2);
  B.ModifyRecord(Theirs.data(), TEditHold::Release, TViewUpdate::Resync);
  SetN(A, Mine, 3);
  EXPECT_EQ(CodeOf([&] { A.ModifyRecord(Mine.data(), TEditHold::Release, TViewUpdate::Resync); }), 8708);
  EXPECT_EQ(CodeOf([&] { A.ModifyRecord(Mine.data(), TEditHold::Release, TViewUpdate::Resync); }),
            8708);  // refused until cancelled
  A.CancelEdit();
  ASSERT_EQ(A.GetCurrentRecord(Mine.data(), true), TFetchResult::Ok);
  SetN(A, Mine, 3);
  A.ModifyRecord(Mine.data(), TEditHold::Release, TViewUpdate::Resync);
  B.First();
  ASSERT_EQ(B.GetNextRecord(Theirs.data()), TFetchResult::Ok);
  bool Null = true;
  int32_t N = 0;
  ReadFieldValue(B.Fields()[kN - 1], Theirs.data(), Null, &N);
  EXPECT_EQ(N, 3);
}

TEST_F(CursorUpdateTest, PessimisticLockAgainstAnotherSession) {
  TTestTable T;
  T.Session.LockRetryCount = 2;
  T.Session.LockWaitTime = 1;
  T.Append("a", 1);
  T.Append("b", 2);
  TOtherSession Other;
  TDataCursor& A = *T.Cursor;
  TDataCursor& B = *Other.Cursor;
  std::vector<uint8_t> Mine(size_t(A.RecordSize())), Theirs(size_t(B.RecordSize()));
  A.First();
  ASSERT_EQ(A.GetNextRecord(Mine.data()), TFetchResult::Ok);
  ASSERT_EQ(A.GetCurrentRecord(Mine.data(), true), TFetchResult::Ok);
  B.First();
  ASSERT_EQ(B.GetNextRecord(Theirs.data()), TFetchResult::Ok);
  EXPECT_EQ(CodeOf([&] { (void)B.GetCurrentRecord(Theirs.data(), true); }), 10258);
  ASSERT_EQ(B.GetNextRecord(Theirs.data()), TFetchResult::Ok);  // another record locks at once
  EXPECT_EQ(B.GetCurrentRecord(Theirs.data(), true), TFetchResult::Ok);
  B.CancelEdit();
  A.CancelEdit();
}

TEST_F(CursorUpdateTest, FilteredViewSeesAnotherSessionsAppend) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  for (int i = 1; i <= 600; ++i) T.Append("r", i % 10);  // several index pages
  TDataCursor& A = *T.Cursor;
  A.ActivateFilter(A.AddFilter("n = 7"));
  EXPECT_EQ(A.GetRecordCount(), 60);
  TOtherSession Other;
  for (int i = 0; i < 400; ++i) T.AppendTo(*Other.Cursor, "s", 7, "");
  EXPECT_EQ(A.GetRecordCount(), 460);
  EXPECT_EQ(T.Ids().size(), 460u);
}

// The words of a post wait in the index file only while the post runs: a shared table's post ends with them
// in the tree and on file; a post that fails after adding them leaves none behind.
TEST_F(CursorUpdateTest, APostsWordsReachTheFileAndAFailedPostTakesThemBack) {
  TTableShape Shape;
  Shape.TextIndex = true;
  TTestTable T(Shape);
  TDataCursor& C = *T.Cursor;
  T.Append("a", 1, "coral reef");
  TIndexFile& F = *C.Table()->IndexFile;
  ASSERT_NE(F.PendingKeys(kTextSlot), nullptr);
  EXPECT_EQ(F.PendingKeys(kTextSlot)->Count(), 0u);
  F.DropPages(false);  // what follows is read from the file
  auto Count = [&](const char* Search) {
    TFilter* Filter = C.AddFilter(Search);
    C.ActivateFilter(Filter);
    const int64_t N = C.GetRecordCount();
    C.RemoveFilter(Filter);
    return N;
  };
  EXPECT_EQ(Count("TEXTSEARCH('coral' IN memo)"), 1);

  const int32_t Two = 2;
  std::vector<uint8_t> B = T.Buffer(C, "b", &Two, "lagoon");
  {
    TTextPostGuard Guard(C.Context());
    C.TextIndex().AddWords(B.data());
    EXPECT_GT(F.PendingKeys(kTextSlot)->Count(), 0u);
  }  // the post failed: no Done
  EXPECT_EQ(F.PendingKeys(kTextSlot)->Count(), 0u);
  C.FreeBlobBuffers(TBlobFree::All);
  EXPECT_EQ(Count("TEXTSEARCH('lagoon' IN memo)"), 0);
  EXPECT_EQ(Count("TEXTSEARCH('reef' IN memo)"), 1);
}

// A table held exclusively leaves the keys of its non-unique indexes waiting
// (TSlotKeyBuffer): every view through them, after appends, edits and
// deletes in any mix, shows the records in index order, and the keys are on
// file when the table is opened again.
TEST_F(CursorUpdateTest, ExclusiveAppendsKeepEveryIndexInOrder) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  TDataCursor& C = *T.Cursor;
  ReopenExclusive(C);
  std::mt19937 Rng(3);
  std::map<int32_t, int32_t> NOf;  // id -> n
  auto ByN = [&] {
    std::vector<std::pair<int32_t, int32_t>> V;
    for (auto [Id, N] : NOf) V.push_back({N, Id});
    std::sort(V.begin(), V.end());
    std::vector<int32_t> Ids;
    for (auto& P : V) Ids.push_back(P.second);
    return Ids;
  };
  int32_t NextId = 0;
  for (int Round = 0; Round < 6; ++Round) {
    for (int I = 0; I < 250; ++I) {
      const int32_t N = int32_t(Rng() % 40);
      T.Append("r" + std::to_string(N), N);
      NOf[++NextId] = N;
    }
    // An edit and a delete of records whose keys may still wait.
    const int32_t Changed = 1 + int32_t(Rng() % NextId);
    if (NOf.count(Changed) && T.Seek(Changed)) {
      std::vector<uint8_t> B = C.RecordBuffer();
      int32_t N = 1000 + Round;
      WriteFieldValue(C.Fields()[kN - 1], B.data(), false, true, &N, 0);
      C.ModifyRecord(B.data(), TEditHold::Release, TViewUpdate::Resync);
      NOf[Changed] = N;
    }
    const int32_t Deleted = 1 + int32_t(Rng() % NextId);
    if (NOf.count(Deleted) && T.Seek(Deleted)) {
      TTestTable::DeleteCurrent(C);
      NOf.erase(Deleted);
    }
    for (int I = 0; I < 100; ++I) {
      const int32_t N = int32_t(Rng() % 40);
      T.Append("s", N);
      NOf[++NextId] = N;
    }
    C.SelectIndexByName("by_n");
    EXPECT_EQ(T.Ids(), ByN()) << Round;
    C.SelectIndex(0);
  }
  C.Close();
  C.Open();
  C.SelectIndexByName("by_n");
  EXPECT_EQ(T.Ids(), ByN());
  for (int S = 1; S <= 3; ++S) {
    TIndexKeyDef Def = C.SlotKeyDef(S);
    EXPECT_EQ(TIndexTree(*C.Table()->IndexFile, Def, &C).CheckTree(), int64_t(NOf.size())) << S;
  }
}

// A post of an exclusive table that fails after its keys were left waiting
// takes them back: here the reused slot's record-slot key is missing (8965
// from ReplaceKey, after the secondary keys were buffered).
TEST_F(CursorUpdateTest, AFailedExclusivePostLeavesNoWaitingKey) {
  TTableShape Shape;
  Shape.Secondaries = true;
  TTestTable T(Shape);
  TDataCursor& C = *T.Cursor;
  ReopenExclusive(C);
  for (int I = 1; I <= 5; ++I) T.Append("r", I);
  ASSERT_TRUE(T.Seek(3));
  TTestTable::DeleteCurrent(C);
  // Damage: the freed slot's record-slot key (Deleted 1, row id 3) goes.
  const uint8_t Freed[5] = {1, 0x80, 0, 0, 3};
  TIndexKeyDef Slots = C.SlotKeyDef(kSlotIndexSlot);
  TIndexTree(*C.Table()->IndexFile, Slots, &C).DeleteKey(Freed);
  EXPECT_EQ(CodeOf([&] { T.Append("x", 77); }), 8965);
  C.FreeBlobBuffers(TBlobFree::All);
  for (int S = 1; S <= 3; ++S) {
    TIndexKeyDef Def = C.SlotKeyDef(S);
    EXPECT_EQ(TIndexTree(*C.Table()->IndexFile, Def, &C).CheckTree(), 4) << S;
  }
}

}  // namespace
}  // namespace vdb
