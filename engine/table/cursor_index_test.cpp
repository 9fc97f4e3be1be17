/*
 * Runs one cursor over an in-memory table named books and checks what reaches its index file. The
 * fixture restarts the engine for each test, and Create writes the table and, on request, its
 * indexes. The tests then open the cursor and append through it. Several go below the cursor: they
 * take a layout from SlotKeyDef, put a TIndexTree over the open index file and look up keys
 * written out byte by byte. The damage test and the rebuild test also change the stored index file
 * itself, between two opens.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/base/engine_error.h"
#include "engine/base/records_bitmap.h"
#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"
#include "engine/index/text_index.h"
#include "engine/storage/data_file.h"
#include "engine/storage/file_list.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace vdb {
namespace {

TFieldDescriptor Field(const char* Name, uint8_t Type, uint8_t Sub, uint8_t Size = 0) {
  TFieldDescriptor f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = Sub;
  f.DeclaredSize = Size;
  return f;
}

class CursorIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
    Dir = Session.OpenDatabase("Memory", "");
    Cursor = std::make_unique<TDataCursor>(Dir);
    Cursor->SetTableName("books");
    Cursor->SetInMemory(true);
  }
  void TearDown() override {
    // The cursor goes while the engine still runs. As a fixture member it would otherwise be
    // destroyed only after TearDown, with the engine already stopped.
    Cursor.reset();
    StopEngine();
  }
  // The book structure with a primary index on id and a secondary index on pdfname.
  void Create(bool WithIndexes) {
    TCreateTableArgs a;
    a.Fields = {Field("id", 6, 29), Field("pdfname", 1, 0, 100), Field("text", 3, 22)};
    // Field numbers start at 1, and the index definitions below refer to fields by these numbers:
    // 1 is id, 2 is pdfname.
    for (size_t i = 0; i < a.Fields.size(); ++i) a.Fields[i].FieldNumber = uint16_t(i + 1);
    TIndexDefinition defs[2];
    defs[0].IndexFields[0] = 1;
    defs[0].IndexFieldCount = 1;
    defs[1].IndexName = "ByName";
    defs[1].IndexFields[0] = 2;
    defs[1].IndexFieldCount = 1;
    TIndexDefinition text;
    if (WithIndexes) {
      a.Indexes = defs;
      // Counts only the definitions after defs[0], so the two entries of defs give 1 here.
      a.SecondaryCount = 1;
      a.TextIndex = &text;
    }
    // The cursor stays exclusive after creation. Tests that want a shared open call
    // SetExclusive(false) before they open it.
    Cursor->SetExclusive(true);
    Cursor->CreateTable(a);
  }
  void Append(const std::string& Name) {
    std::vector<uint8_t> buf(size_t(Cursor->RecordSize()), 0);
    // The byte before the name marks pdfname as filled, and the text starts at offset 10. Id stays
    // zero in the buffer, yet the tests find the keys of ids 1, 2 and so on afterwards. Name has
    // to fit the field's 100 characters, since the copy does not check it.
    buf[9] = 1;
    std::memcpy(buf.data() + 10, Name.data(), Name.size());
    Cursor->AppendRecord(buf.data(), TViewUpdate::None);
  }
  TDataSession Session;
  TDataDirectory* Dir = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

TEST_F(CursorIndexTest, CreateWritesTheIndexHeaderAndDefaultTextParameters) {
  Create(true);
  Cursor->Open();
  TIndexFile& f = *Cursor->Table()->IndexFile;
  EXPECT_FALSE(f.NoPrimaryIndex());
  EXPECT_EQ(f.SecondaryIndexCount(), 1);
  TIndexDefinition p = f.Slot(0), s = f.Slot(1);
  EXPECT_EQ(p.KeyLength, 5);
  EXPECT_TRUE(p.Unique);
  EXPECT_EQ(s.IndexName, "ByName");
  // The last 4 of the 106 bytes are the row id that tells equal names apart; the first 102 belong
  // to the value.
  EXPECT_EQ(s.KeyLength, 106);
  EXPECT_EQ(f.Slot(31).IndexName, "Sys Deleted");
  EXPECT_EQ(f.Slot(32).IndexName, "Sys Text");
  EXPECT_NE(f.FirstParameterPage(32), 0);
  TTextIndexParams params;
  LoadTextIndexParams(f, Cursor.get(), params);
  EXPECT_EQ(params.StopWords, DefaultStopWords());
  // The lookup ignores case and outer blanks, and an empty name stands for slot 0.
  EXPECT_EQ(f.FindSlotByName(" byname "), 1);
  EXPECT_EQ(f.FindSlotByName(""), 0);
}

TEST_F(CursorIndexTest, AppendsReachEveryIndex) {
  Create(true);
  Cursor->SetExclusive(false);
  Cursor->Open();
  Append("b.pdf");
  Append("a.pdf");
  TIndexFile& f = *Cursor->Table()->IndexFile;
  EXPECT_EQ(f.ActiveRecordCount(), 2);
  TIndexKeyDef primary = Cursor->SlotKeyDef(0);
  TIndexTree tree(f, primary, Cursor.get());
  // A leading 1, then id 1 with the high byte first and the sign bit flipped: 0x00000001 becomes
  // 80 00 00 01, so that comparing bytes orders signed numbers.
  const uint8_t key1[5] = {1, 0x80, 0, 0, 1};
  EXPECT_TRUE(tree.FindKey(key1));
  EXPECT_EQ(tree.TotalKeys(), 2);
  TIndexKeyDef byName = Cursor->SlotKeyDef(1);
  TIndexTree names(f, byName, Cursor.get());
  TKeyPosition first;
  ASSERT_TRUE(names.SeekFirst(first));
  EXPECT_EQ(first.Record, 2);  // "a.pdf" sorts first
  TIndexKeyDef slots = Cursor->SlotKeyDef(kSlotIndexSlot);
  EXPECT_EQ(TIndexTree(f, slots, Cursor.get()).TotalKeys(), 2);
}

TEST_F(CursorIndexTest, AMissingIndexFileIsRebuiltWithoutPrimaryIndex) {
  Create(true);
  Cursor->SetExclusive(false);
  Cursor->Open();
  for (const char* n : {"a.pdf", "b.pdf", "c.pdf"}) Append(n);
  Cursor->Close();
  ASSERT_EQ(FileList->DeleteFile("books.IDX", true), 0);
  Cursor->Open();
  TIndexFile& f = *Cursor->Table()->IndexFile;
  // The rebuild brings back neither the primary nor the secondary definition, only the count and
  // the record-slot keys of the three records.
  EXPECT_TRUE(f.NoPrimaryIndex());
  EXPECT_EQ(f.SecondaryIndexCount(), 0);
  EXPECT_EQ(f.ActiveRecordCount(), 3);
  TIndexKeyDef slots = Cursor->SlotKeyDef(kSlotIndexSlot);
  TIndexTree tree(f, slots, Cursor.get());
  EXPECT_EQ(tree.CheckTree(), 3);
  // Record number 3 is coded like the id in a primary key, but the leading byte is 0 instead of 1.
  const uint8_t key3[5] = {0, 0x80, 0, 0, 3};
  EXPECT_TRUE(tree.FindKey(key3));
  Cursor->Close();
  // The rebuilt file is written: a second open finds it and needs no rebuild.
  Cursor->Open();
  EXPECT_FALSE(Cursor->Table()->IndexRebuildNeeded);
  EXPECT_EQ(Cursor->Table()->IndexFile->ActiveRecordCount(), 3);
}

TEST_F(CursorIndexTest, ADamagedIndexHeaderFailsTheOpen) {
  Create(true);
  Cursor->SetExclusive(false);
  TAbstractFile* idx = FileList->Find("books.IDX", true);
  ASSERT_NE(idx, nullptr);
  struct Case {
    int Offset;
    uint8_t Value;
    int Code;
  };
  // Each case spoils a single byte of the header block and puts the saved block back afterwards,
  // so the damages do not add up and the last open can succeed.
  for (Case c : {Case{8, 4, 12035}, Case{13, 31, 8961}, Case{14 + 86, 200, 8961}}) {
    std::vector<uint8_t> saved(4096);
    TFileHandler h(nullptr);
    h.InMemory = true;
    h.FileName = "books.IDX";
    h.Open();
    h.ReadBuffer(saved.data(), 4096);
    std::vector<uint8_t> bad = saved;
    bad[c.Offset] = c.Value;
    // Reading the block moved the file position, so it has to return to the start before the
    // write.
    h.Seek(0, 0);
    h.WriteBuffer(bad.data(), 4096);
    h.Close();
    // An open that raises nothing leaves 0, which matches none of the expected codes.
    int code = 0;
    try {
      Cursor->Open();
    } catch (const EVDBEngineError& e) {
      code = e.Code;
    }
    EXPECT_EQ(code, c.Code) << c.Offset;
    h.Open();
    h.Seek(0, 0);
    h.WriteBuffer(saved.data(), 4096);
    h.Close();
  }
  Cursor->Open();
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

TEST_F(CursorIndexTest, CursorOperationsWorkOnTheSelectedSlot) {
  Create(true);
  Cursor->SetExclusive(false);
  Cursor->Open();
  for (const char* n : {"c.pdf", "a.pdf", "b.pdf", "a.pdf"}) Append(n);
  Cursor->SelectIndexByName("byname");
  EXPECT_EQ(Cursor->CurrentIndex(), 1);
  std::vector<uint8_t> rec(size_t(Cursor->RecordSize()), 0);
  rec[9] = 1;
  std::memcpy(rec.data() + 10, "a.pdf", 5);
  uint8_t low[kKeyBufferSize], high[kKeyBufferSize];
  Cursor->BuildKey(rec.data(), low, rec.data());
  // Both bounds start as the same full key. After the padding they differ only in the 4 row id
  // bytes, so the range holds every "a.pdf" key: records 2 and 4.
  std::memcpy(high, low, 106);
  Cursor->PadKeyLow(low, 102);  // the value kept, the row id open
  Cursor->PadKeyHigh(high, 102);
  EXPECT_EQ(Cursor->CountKeys(low, high), 2);
  TRecordsBitmap bits;
  bits.SetRecordCount(4);
  Cursor->ScanRange(low, high, bits);
  EXPECT_TRUE(bits.Contains(2));
  EXPECT_TRUE(bits.Contains(4));
  EXPECT_EQ(bits.CountSet(), 2);
  EXPECT_FALSE(Cursor->KeyExists(low));  // non-unique slots answer false
  Cursor->SelectIndexByName("");
  EXPECT_EQ(Cursor->CurrentIndex(), 0);
  const uint8_t key4[5] = {1, 0x80, 0, 0, 4};
  EXPECT_TRUE(Cursor->FindKey(key4));
  // Four keys fit on one page, so the path has a single level, and its page is the root.
  EXPECT_EQ(Cursor->IndexPath().Depth, 1);
  ASSERT_EQ(Cursor->IndexPath().Levels.size(), 1u);
  EXPECT_EQ(Cursor->IndexPath().Levels[0].Page, Cursor->Table()->IndexFile->RootPage(0));
  int code = 0;
  try {
    Cursor->SelectIndexByName("nosuch");
  } catch (const EVDBEngineError& e) {
    code = e.Code;
  }
  EXPECT_EQ(code, 10022);
  // A failed selection leaves the former one in force.
  EXPECT_EQ(Cursor->CurrentIndex(), 0);
}

}  // namespace
}  // namespace vdb
