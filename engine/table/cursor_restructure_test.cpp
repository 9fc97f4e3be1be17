// Restructuring: round trips through the copy path (blob block size, string
// sizes) and the index path (text index, a unique index over duplicates),
// with the data-loss callback's answers, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_handler.h"
#include "engine/table/cursor_test_table.h"
#include "platform/process.h"

namespace vdb {
namespace {

using namespace testing_table;

// Each test gets its own engine. StopEngine runs before StartEngine as well as in TearDown, so an
// engine that is still running cannot carry tables into the next test.
class CursorRestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
  }
  void TearDown() override { StopEngine(); }
};

// The table's present structure as restructure arguments.
struct TStructure {
  TDataCursor::TRestructureArgs Args;
  // Backing store for Args.Indexes, which is a bare pointer. The pointer is set just before the
  // call, because copying or reassigning a TStructure would leave it aimed at another vector's
  // elements.
  std::vector<TIndexDefinition> Indexes;
};

TStructure Current(TDataCursor& C) {
  TStructure S;
  // There are 33 slots: 0 comes before the secondary indexes, which start at 1, and 32 holds the
  // text index. Unused slots stay default-constructed.
  S.Indexes.assign(33, TIndexDefinition());
  TIndexFile& F = *C.Table()->IndexFile;
  // The bound is inclusive because the count leaves out slot 0: with one secondary index, slots 0
  // and 1 are copied.
  for (int i = 0; i <= F.SecondaryIndexCount(); ++i) S.Indexes[size_t(i)] = F.Slot(i);
  S.Indexes[32] = F.Slot(32);
  S.Args.Fields = C.Fields();
  S.Args.SecondaryCount = F.SecondaryIndexCount();
  S.Args.BlobBlockSize = C.Table()->DataFile->Header.EffectiveBlobBlockSize();
  S.Args.Description = C.Table()->DataFile->Header.Description;
  return S;
}

// Restructures the test table's table and opens the cursor again.
void Restructure(TTestTable& T, TStructure& S) {
  TDataCursor& C = *T.Cursor;
  // RestructureTable refuses an open cursor and one that is not exclusive, so both steps must come
  // first.
  C.Close();
  C.SetExclusive(true);
  S.Args.Indexes = S.Indexes.data();
  // The destructor reopens the cursor in shared mode even when RestructureTable throws, so a
  // failing test still has a usable table.
  struct TReopen {
    TDataCursor& C;
    ~TReopen() {
      C.SetExclusive(false);
      C.Open();
    }
  } Reopen{C};
  C.RestructureTable(S.Args);
}

// Record is taken by value because the blob calls want a writable pointer; the caller's buffer
// stays as it was read. An empty memo skips the read and gives an empty string.
std::string Memo(TDataCursor& C, std::vector<uint8_t> Record) {
  uint32_t Size = 0;
  EXPECT_EQ(C.OpenBlob(kMemo, Record.data(), kBlobOpenRead, Size), 0);
  std::string Out(Size, '\0');
  uint32_t Got = 0;
  if (Size) C.ReadBlob(kMemo, Record.data(), 0, Size, reinterpret_cast<uint8_t*>(Out.data()), Got);
  C.CloseBlob(kMemo, Record.data());
  return Out;
}

std::string Name(TDataCursor& C, const std::vector<uint8_t>& Record) {
  const TFieldDescriptor& F = C.Fields()[kName - 1];
  // The field's first byte is its null flag, zero meaning null. The text follows and is read up to
  // its zero terminator.
  if (!Record[F.RecordOffset]) return "<null>";
  return std::string(reinterpret_cast<const char*>(Record.data() + F.RecordOffset + 1));
}

// Every record: id, name, memo.
std::vector<std::string> Rows(TTestTable& T) {
  std::vector<std::string> Out;
  TDataCursor& C = *T.Cursor;
  std::vector<uint8_t> B(size_t(C.RecordSize()));
  // First rewinds, so the result does not depend on where the test left the cursor. Rows come in
  // the order of the active index, and the loop ends at the first result other than Ok.
  C.First();
  while (C.GetNextRecord(B.data()) == TFetchResult::Ok)
    Out.push_back(std::to_string(layout::GetI32(B.data() + 5)) + "|" + Name(C, B) + "|" + Memo(C, B));
  return Out;
}

TEST_F(CursorRestructureTest, BlobBlockSizeChangeCopiesEveryRecordAndMemo) {
  TTestTable T;
  std::string Long;
  // Builds 2290 bytes (60 + 630 + 1600), so with 64-byte blocks the memo needs at least 36 of them
  // and the copy has to follow a chain.
  for (int i = 0; i < 300; ++i) Long += "word" + std::to_string(i) + " ";
  T.Append("one", 1, "short memo");
  T.Append("two", 2, Long);
  T.Append("three", 3, "");
  ASSERT_TRUE(T.Seek(1));
  // The deletion leaves two records but a counter at 3, so a copy that renumbered records or
  // restarted the counter would show up below. Before is read after it.
  TTestTable::DeleteCurrent(*T.Cursor);
  const std::vector<std::string> Before = Rows(T);
  TStructure S = Current(*T.Cursor);
  S.Args.BlobBlockSize = 64;
  std::vector<int> Progress;
  T.Cursor->SetRestructureProgress([&](int P) { Progress.push_back(P); });
  Restructure(T, S);
  EXPECT_EQ(T.Cursor->Table()->DataFile->Header.EffectiveBlobBlockSize(), 64u);
  EXPECT_EQ(Rows(T), Before);
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.back(), 100);
  // The AutoInc counter goes on where it was: the next id is 4, not 3.
  T.Append("four", 4, "x");
  EXPECT_EQ(layout::GetI32(T.Cursor->RecordBuffer().data() + 5), 4);
}

TEST_F(CursorRestructureTest, StringWidenedAndNarrowed) {
  TTestTable T;
  T.Append("abcdefghij", 1, "m");
  T.Append("xy", 2, "");
  TStructure S = Current(*T.Cursor);
  // Field numbers count from 1 and the Fields vector from 0, hence the - 1. At size 5 "abcdefghij"
  // is cut to "abcde", while "xy" fits; with no callback set the loss is accepted.
  S.Args.Fields[kName - 1].DeclaredSize = 5;
  Restructure(T, S);
  EXPECT_EQ(Rows(T), std::vector<std::string>({"1|abcde|m", "2|xy|"}));
  S = Current(*T.Cursor);
  // Widening cannot bring back what the first pass cut, so the rows stay the same and only the
  // storage grows, to 40 + 1 bytes.
  S.Args.Fields[kName - 1].DeclaredSize = 40;
  Restructure(T, S);
  EXPECT_EQ(Rows(T), std::vector<std::string>({"1|abcde|m", "2|xy|"}));
  EXPECT_EQ(T.Cursor->Fields()[kName - 1].StorageSize, 41);
}

TEST_F(CursorRestructureTest, TextIndexFieldAddedAndRemoved) {
  TTestTable T;
  T.Append("a", 1, "coral reef");
  T.Append("b", 2, "harbour pilot");
  TStructure S = Current(*T.Cursor);
  // Slot 32 is switched on by its field count alone; SecondaryCount does not include it.
  S.Indexes[32].IndexFieldCount = 1;
  S.Indexes[32].IndexFields[0] = kMemo;
  Restructure(T, S);
  TDataCursor& C = *T.Cursor;
  TFileHandler Backup(nullptr);
  Backup.InMemory = true;
  Backup.FileName = T.Dir->TableFileName("t", ".IBK");
  EXPECT_FALSE(Backup.FileExists());  // in-memory tables keep no backup
  TFilter* F = C.AddFilter("TEXTSEARCH('pilot' IN memo)");
  C.ActivateFilter(F);
  EXPECT_EQ(C.FilterOptimizeLevel(F), 2);  // answered from the new text index
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({2}));
  C.RemoveFilter(F);
  T.Append("c", 3, "pilot whale");  // kept in step after the rebuild
  S = Current(C);
  // A field count of zero drops the text index. The filter must then find the same records without
  // it, including "c", which was added after the first rebuild.
  S.Indexes[32].IndexFieldCount = 0;
  S.Indexes[32].IndexFields[0] = 0;
  Restructure(T, S);
  F = C.AddFilter("TEXTSEARCH('pilot' IN memo)");
  C.ActivateFilter(F);
  EXPECT_EQ(C.FilterOptimizeLevel(F), 0);  // tested record by record again
  EXPECT_EQ(T.Ids(), std::vector<int32_t>({2, 3}));
}

TEST_F(CursorRestructureTest, UniqueIndexOverDuplicatesAsTheCallbackAnswers) {
  struct TCase {
    const char* Answer;  // "none": no callback; "go": continue; "stop": stop
    std::vector<int32_t> Ids;
    // n is 1, 2, 1, 3 for ids 1 to 4, so id 3 repeats id 1's key. Having no callback counts as
    // consent: id 3 is dropped. A stop keeps all four records and gives up the index instead.
    bool IndexAdded;
  } Cases[] = {{"none", {1, 2, 4}, true}, {"go", {1, 2, 4}, true}, {"stop", {1, 2, 3, 4}, false}};
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Answer);
    // Restarting per case gives every case an empty table whose ids begin at 1 again, which the
    // expected id lists rely on.
    StopEngine();
    StartEngine();
    TTestTable T;
    T.Append("a", 1);
    T.Append("b", 2);
    T.Append("c", 1);  // a duplicate of n = 1
    T.Append("d", 3);
    TStructure S = Current(*T.Cursor);
    // The new index takes slot 1, the first secondary one, and SecondaryCount must be raised with
    // it.
    S.Indexes[1] = MakeIndex("uniq_n", {kN}, true);
    S.Args.SecondaryCount = 1;
    std::vector<std::string> Reported;
    if (std::string(K.Answer) != "none")
      T.Cursor->SetDataLost([&](TDataCursor::TDataLossCause Cause, const std::string& Context, bool& Continue, bool&) {
        // Context carries the index name here, and one dropped record makes one report:
        // "1:uniq_n".
        Reported.push_back(std::to_string(int(Cause)) + ":" + Context);
        Continue = std::string(K.Answer) == "go";
      });
    Restructure(T, S);
    EXPECT_EQ(T.Ids(), K.Ids);
    EXPECT_EQ(T.Cursor->Table()->IndexFile->SecondaryIndexCount(), K.IndexAdded ? 1 : 0);
    if (std::string(K.Answer) != "none") {
      EXPECT_EQ(Reported, std::vector<std::string>({"1:uniq_n"}));
    }
    if (K.IndexAdded) {
      T.Cursor->SelectIndexByName("uniq_n");
      EXPECT_EQ(T.Ids(), std::vector<int32_t>({1, 2, 4}));
      // The finished index must go on enforcing uniqueness: id 2 already holds n = 2, so the
      // append is refused.
      EXPECT_EQ(CodeOf([&] { T.Append("e", 2); }), 9729);
    }
  }
}

// Every record a new unique index drops empties its memo and lets it go with the record: more of them than
// a cursor may hold open at once (128) still restructure.
TEST_F(CursorRestructureTest, UniqueIndexDropsMoreMemoRecordsThanOpenBlobs) {
  TTestTable T;
  T.Append("keep", 2, "the record that stays");
  // All 200 records share n = 1. The first, dup0 with id 2, keeps the key and the other 199 are
  // dropped, well past the limit of 128 open blobs.
  for (int i = 0; i < 200; ++i) T.Append("dup" + std::to_string(i), 1, "memo of duplicate " + std::to_string(i));
  TStructure S = Current(*T.Cursor);
  S.Indexes[1] = MakeIndex("uniq_n", {kN}, true);
  S.Args.SecondaryCount = 1;
  int Reported = 0;
  T.Cursor->SetDataLost([&](TDataCursor::TDataLossCause, const std::string&, bool& Continue, bool&) {
    ++Reported;
    Continue = true;
  });
  Restructure(T, S);
  EXPECT_EQ(Reported, 199);  // one report per dropped record
  EXPECT_EQ(Rows(T), std::vector<std::string>({"1|keep|the record that stays", "2|dup0|memo of duplicate 0"}));
  EXPECT_EQ(T.Cursor->Table()->IndexFile->SecondaryIndexCount(), 1);
}

TEST_F(CursorRestructureTest, StoppedCopyLeavesTheTableAsItWas) {
  TTestTable T;
  T.Append("a", 1, "m1");
  T.Append("b", 2, "m2");
  const std::vector<std::string> Before = Rows(T);
  TStructure S = Current(*T.Cursor);
  // Removing a field loses its data, so the callback is asked with the field's name as context.
  // Its refusal ends the restructure without an exception, and all four fields must remain.
  S.Args.Fields.erase(S.Args.Fields.begin() + (kN - 1));  // drops n
  T.Cursor->SetDataLost([](TDataCursor::TDataLossCause Cause, const std::string& Context, bool& Continue, bool&) {
    EXPECT_EQ(Cause, TDataCursor::dlFieldDeletion);
    EXPECT_EQ(Context, "n");
    Continue = false;
  });
  Restructure(T, S);
  EXPECT_EQ(T.Cursor->FieldCount(), 4);
  EXPECT_EQ(Rows(T), Before);
}

TEST_F(CursorRestructureTest, AutoIncCounterAndUnchangedStructure) {
  TTestTable T;
  T.Append("a", 1);
  T.Append("b", 2);
  // Each call appends a record and so uses up an id, which is read back from the record buffer.
  auto NextId = [&] {
    T.Append("x", 0);
    return layout::GetI32(T.Cursor->RecordBuffer().data() + 5);
  };
  TStructure S = Current(*T.Cursor);  // the same structure: names and header only
  const int32_t Pages = T.Cursor->Table()->IndexFile->PageCount();
  S.Args.Description = "renamed";
  Restructure(T, S);
  // An unchanged page count shows that a new description alone does not rebuild the index file.
  EXPECT_EQ(T.Cursor->Table()->IndexFile->PageCount(), Pages);
  EXPECT_EQ(T.Cursor->Table()->DataFile->Header.Description, "renamed");
  EXPECT_EQ(NextId(), 3);  // -1 keeps the counter
  S = Current(*T.Cursor);
  S.Args.LastAutoIncValue = 100;
  Restructure(T, S);
  EXPECT_EQ(NextId(), 101);
  S = Current(*T.Cursor);
  S.Args.LastAutoIncValue = 50;  // without a copy a lower value is stored as it is
  Restructure(T, S);
  EXPECT_EQ(NextId(), 51);
}

TEST_F(CursorRestructureTest, NewStopWordsRebuildTheTextIndex) {
  TTableShape Shape;
  Shape.TextIndex = true;
  TTestTable T(Shape);
  T.Append("a", 1, "the harbour");
  T.Append("b", 2, "a reef");
  TDataCursor& C = *T.Cursor;
  // The filter is removed after counting so that it cannot narrow the next count.
  auto Count = [&](const char* Text) {
    TFilter* F = C.AddFilter(Text);
    C.ActivateFilter(F);
    int32_t N = C.GetRecordCount();
    C.RemoveFilter(F);
    return N;
  };
  EXPECT_EQ(Count("TEXTSEARCH('the' IN memo)"), 2);  // a stop word: never indexed, so no condition
  TStructure S = Current(C);
  const std::vector<std::string> Words = {"harbour"};
  // Args holds only a pointer, so Words must outlive the Restructure call. The new list replaces
  // the old one: 'the' becomes searchable and matches one record, while 'harbour' stops being a
  // condition and both records pass.
  S.Args.StopWords = &Words;
  Restructure(T, S);
  EXPECT_EQ(Count("TEXTSEARCH('the' IN memo)"), 1);
  EXPECT_EQ(Count("TEXTSEARCH('harbour' IN memo)"), 2);  // now a stop word
  EXPECT_EQ(Count("TEXTSEARCH('reef' IN memo)"), 1);
}

TEST_F(CursorRestructureTest, DiskTableKeepsItsOldFilesAsBackupsUnlessSuppressed) {
  for (bool Suppress : {false, true}) {
    SCOPED_TRACE(Suppress ? "suppressed" : "backups");
    // mkdtemp replaces the X's in place, so Template holds the real directory name from then on.
    std::string Template = platform::TempDirectory() + "vdbrstXXXXXX";
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    const std::string Dir = Template + "\\";
    {
      // The inner scope destroys the table before its directory is removed.
      TTestTable T(TTableShape(), "t", Dir);
      T.Append("abcdefghij", 1, "first memo");
      T.Append("xy", 2, "second memo");
      TStructure S = Current(*T.Cursor);
      // Narrowing the string forces the copy path, which replaces the data, index and blob files
      // and so has old ones to keep.
      S.Args.Fields[kName - 1].DeclaredSize = 4;
      S.Args.SuppressBackups = Suppress;
      Restructure(T, S);
      EXPECT_EQ(Rows(T), std::vector<std::string>({"1|abcd|first memo", "2|xy|second memo"}));
      for (const char* Extension : {".DBK", ".IBK", ".BBK"}) {
        TFileHandler F(nullptr);
        F.FileName = T.Dir->TableFileName("t", Extension);
        EXPECT_EQ(F.FileExists(), !Suppress) << Extension;
      }
      // The copy was made beside the table and nothing of the swap is left.
      EXPECT_TRUE(platform::FindFiles(T.Dir->TableFileName("t$*", ""), 0).empty());
    }
    std::filesystem::remove_all(Template);
  }
}

TEST_F(CursorRestructureTest, Refusals) {
  TTestTable T;
  TStructure S = Current(*T.Cursor);
  // These calls bypass the Restructure helper, so the pointer is set by hand. Slot 1 is later
  // assigned in place, which keeps it valid.
  S.Args.Indexes = S.Indexes.data();
  TDataCursor& C = *T.Cursor;
  EXPECT_EQ(CodeOf([&] { C.RestructureTable(S.Args); }), 10031);  // open
  C.Close();
  EXPECT_EQ(CodeOf([&] { C.RestructureTable(S.Args); }), 10253);  // not exclusive
  C.SetExclusive(true);
  // Every bad value is put right before the next is tried, so each call has just one reason to
  // fail. 32 is too small a block, whereas 64 is accepted in the first test.
  S.Args.BlobBlockSize = 32;
  EXPECT_EQ(CodeOf([&] { C.RestructureTable(S.Args); }), 9498);
  S.Args.BlobBlockSize = 512;
  S.Args.SecondaryCount = 31;
  EXPECT_EQ(CodeOf([&] { C.RestructureTable(S.Args); }), 9487);
  S.Args.SecondaryCount = 0;
  // -1 means keep the counter; -2 is the first value below it and is refused.
  S.Args.LastAutoIncValue = -2;
  EXPECT_EQ(CodeOf([&] { C.RestructureTable(S.Args); }), 9492);
  S.Args.LastAutoIncValue = -1;
  S.Indexes[1] = MakeIndex("bad", {77});  // no such field
  S.Args.SecondaryCount = 1;
  EXPECT_EQ(CodeOf([&] { C.RestructureTable(S.Args); }), 9985);
  // Brings the cursor back to open and shared, as the helper would; this also shows that the
  // refused calls left the table usable.
  C.SetExclusive(false);
  C.Open();
}

}  // namespace
}  // namespace vdb
