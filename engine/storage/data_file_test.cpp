#include "engine/storage/data_file.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/base/engine_error.h"
#include "engine/storage/file_list.h"
#include "engine/storage/table_context.h"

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

std::vector<TFieldDescriptor> BookFields() {
  return {Field("id", 6, 29), Field("pdfname", 1, 0, 100), Field("text", 3, 22)};
}

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBEngineError& e) {
    return e.Code;
  }
  return 0;
}

class DataFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFileList();
    Context.TableName = "books";
    Context.InMemory = true;
    Context.Exclusive = true;
  }
  void TearDown() override {
    File.reset();
    FreeFileList();
  }
  TDataFile& Make() {
    File = std::make_unique<TDataFile>(nullptr, &Context);
    File->FileName = "books.DAT";
    File->InMemory = true;
    File->Exclusive = true;
    return *File;
  }
  TDataFile& Create(std::vector<TFieldDescriptor> Fields = BookFields()) {
    Make().CreateDataFile(0, 0, Fields, 512, "the book", false, 1, 0);
    return *File;
  }
  void Reopen() {
    File->Close();
    Make().Open();
  }
  // Raw bytes of the file object, whatever the handler's state.
  std::vector<uint8_t> Bytes() {
    TAbstractFile* f = FileList->Find("books.DAT", true);
    std::vector<uint8_t> out(size_t(f->Size));
    int32_t h = f->OpenFile();
    f->Seek(h, 0, 0);
    f->ReadBuffer(h, out.data(), int32_t(out.size()));
    f->CloseFile(h);
    return out;
  }
  void PatchFile(int64_t Offset, std::vector<uint8_t> Data) {
    TAbstractFile* f = FileList->Find("books.DAT", true);
    int32_t h = f->OpenFile();
    f->Seek(h, 0, Offset);
    f->WriteBuffer(h, Data.data(), int32_t(Data.size()));
    f->CloseFile(h);
  }
  // Appends n records with row ids 1..n and flushes header and records.
  void Append(TDataFile& d, int n) {
    for (int i = 0; i < n; ++i) {
      TRecord* r = d.NewRecordSlot(nullptr);
      d.InitRecord(r, true);
      r->Modified = true;
      d.ReleaseRecord(r);
    }
    d.FlushRecords();
    d.WriteHeader(false);
    d.WriteDescriptors();
  }

  TTableContext Context;
  std::unique_ptr<TDataFile> File;
};

TEST_F(DataFileTest, NothingIsWrittenBeforeTheFirstFlush) {
  TDataFile& d = Create();
  EXPECT_EQ(d.Header.RecordSize, 120);
  EXPECT_EQ(d.Header.BlobFieldCount, 1);
  EXPECT_TRUE(Bytes().empty());
  EXPECT_TRUE(d.WriteHeader(false));
  EXPECT_TRUE(d.WriteDescriptors());
  std::vector<uint8_t> b = Bytes();
  ASSERT_EQ(b.size(), size_t(127 + 3 * 768));
  EXPECT_EQ(b[0], 1);  // the first header write made ChangeCount 1
  EXPECT_EQ(b[8], 5);
  EXPECT_EQ(b[13], 1);  // NextRecordNumber
  EXPECT_EQ(b[127 + 768 + 90], 9);
  EXPECT_EQ(b[127 + 2 * 768 + 90], 111);
  EXPECT_FALSE(d.WriteHeader(false));  // clean header: nothing to write
  EXPECT_TRUE(d.WriteHeader(true));
  EXPECT_EQ(Bytes()[0], 2);
}

TEST_F(DataFileTest, AppendedRecordsReachTheFileOnlyWhenFlushed) {
  TDataFile& d = Create();
  d.WriteHeader(false);
  d.WriteDescriptors();
  TRecord* r = d.GetRecord(nullptr, 1);
  EXPECT_EQ(r->RecordNumber, 1);
  EXPECT_EQ(d.Header.NextRecordNumber, 2);
  d.InitRecord(r, true);
  r->Data()[9] = 1;
  r->Modified = true;
  d.ReleaseRecord(r);
  EXPECT_EQ(Bytes().size(), size_t(127 + 3 * 768));
  EXPECT_TRUE(d.FlushRecords());
  std::vector<uint8_t> b = Bytes();
  ASSERT_EQ(b.size(), size_t(127 + 3 * 768 + 120));
  EXPECT_EQ(b[127 + 3 * 768 + 1], 1);  // link: its own number
  EXPECT_EQ(b[127 + 3 * 768 + 5], 1);  // row id
  EXPECT_FALSE(d.FlushRecords());
}

TEST_F(DataFileTest, FreeChainIsLastInFirstOut) {
  TDataFile& d = Create();
  Append(d, 10);
  for (int n : {5, 9}) {
    TRecord* r = d.GetRecord(nullptr, n);
    d.DeleteRecordSlot(r);
    d.ReleaseRecord(r);
  }
  EXPECT_EQ(d.Header.FirstFreeRecord, 9);
  d.FlushRecords();
  d.WriteHeader(false);
  Reopen();
  TDataFile& e = *File;
  TRecord* r9 = e.GetRecord(nullptr, 9);
  TRecord* r5 = e.GetRecord(nullptr, 5);
  EXPECT_EQ(r9->Link(), 5);
  EXPECT_EQ(r5->Link(), 0);
  e.ReleaseRecord(r9);
  e.ReleaseRecord(r5);
  TRecord* a = e.NewRecordSlot(nullptr);
  EXPECT_EQ(a->RecordNumber, 9);
  TRecord* b = e.NewRecordSlot(nullptr);
  EXPECT_EQ(b->RecordNumber, 5);
  TRecord* c = e.NewRecordSlot(nullptr);
  EXPECT_EQ(c->RecordNumber, 11);
  EXPECT_EQ(e.Header.FirstFreeRecord, 0);
}

TEST_F(DataFileTest, WithoutSlotReuseADeleteNeverFreesItsSlot) {
  TDataFile& d = Create();
  d.ReuseFreeSlots = false;
  Append(d, 3);
  TRecord* r = d.GetRecord(nullptr, 2);
  d.DeleteRecordSlot(r);
  EXPECT_EQ(r->Link(), 0);
  d.ReleaseRecord(r);
  TRecord* n = d.NewRecordSlot(nullptr);
  EXPECT_EQ(n->RecordNumber, 4);
}

TEST_F(DataFileTest, FreeChainIntoALiveRecordIsCorrupt) {
  TDataFile& d = Create();
  Append(d, 3);
  d.Header.FirstFreeRecord = 2;  // record 2 is live
  EXPECT_EQ(CodeOf([&] { d.NewRecordSlot(nullptr); }), 8962);
}

TEST_F(DataFileTest, ReadAheadStaysInsideTheTable) {
  TDataFile& d = Create();
  Append(d, 200);
  Reopen();
  TDataFile& e = *File;
  EXPECT_EQ(e.RecordsPerBlock, 68);
  TRecord* r = e.GetRecord(nullptr, 200, true, false);
  EXPECT_EQ(e.CachedRecordCount(), 1u);  // the last record forwards: just that one
  e.ReleaseRecord(r);
  r = e.GetRecord(nullptr, 3, true, true);
  EXPECT_EQ(e.CachedRecordCount(), 4u);  // backwards ending at 3: records 1 to 3
  EXPECT_EQ(r->RowId(), 3);
  e.ReleaseRecord(r);
  r = e.GetRecord(nullptr, 100, true, false);
  EXPECT_EQ(e.CachedRecordCount(), 4u + 68u);
  e.ReleaseRecord(r);
  EXPECT_EQ(e.FileReads, 3);
  r = e.GetRecord(nullptr, 150, true, false);  // cached by the last read-ahead
  EXPECT_EQ(e.FileReads, 3);
  e.ReleaseRecord(r);
}

TEST_F(DataFileTest, WalkingKeepsTheCacheAtItsLimit) {
  TDataFile& d = Create();
  Append(d, 1000);
  Reopen();
  TDataFile& e = *File;
  ASSERT_EQ(e.CacheCapacity, 136u);
  for (int n = 1; n <= 1000; ++n) {
    TRecord* r = e.GetRecord(nullptr, n, true);
    ASSERT_EQ(r->RowId(), n);
    e.ReleaseRecord(r);
    ASSERT_LE(e.CachedRecordCount(), 136u);
  }
}

TEST_F(DataFileTest, FullCacheOfModifiedRecordsGrowsOrFlushes) {
  TDataFile& d = Create();
  Append(d, 300);
  // Under the table lock (a transaction) nothing may be written: the cache grows.
  Context.TableLocked = true;
  for (int n = 1; n <= 300; ++n) {
    TRecord* r = d.GetRecord(nullptr, n);
    r->Data()[9] = 1;
    r->Modified = true;
    d.ReleaseRecord(r);
  }
  EXPECT_GE(d.CachedRecordCount(), 300u);
  EXPECT_GT(d.CacheCapacity, 136u);
  // Without it a full cache writes its records and recycles them.
  Context.TableLocked = false;
  d.TrimRecordCache();
  EXPECT_EQ(d.CachedRecordCount(), 136u);
  std::vector<uint8_t> b = Bytes();
  for (int n = 1; n <= 300; ++n) ASSERT_EQ(b[size_t(d.RecordOffset(n)) + 9], 1) << n;
}

// A full cache recycles a clean record while one is left, however many are
// modified; only with none left does it write the modified ones, all in one
// batch, and reuse one of them.
TEST_F(DataFileTest, FullCacheWritesModifiedRecordsOnlyWhenNoCleanOneIsLeft) {
  for (int modified : {135, 136}) {
    SCOPED_TRACE(modified);
    FreeFileList();
    CreateFileList();
    TDataFile& d = Create();
    Append(d, 400);
    Reopen();
    TDataFile& e = *File;
    ASSERT_EQ(e.CacheCapacity, 136u);
    for (int n = 1; n <= 136; ++n) e.ReleaseRecord(e.GetRecord(nullptr, n));
    for (int n = 1; n <= modified; ++n) {
      TRecord* r = e.GetRecord(nullptr, n);
      r->Data()[9] = 7;
      r->Modified = true;
      e.ReleaseRecord(r);
    }
    e.ReleaseRecord(e.GetRecord(nullptr, 300));
    EXPECT_EQ(e.CachedRecordCount(), 136u);
    std::vector<uint8_t> b = Bytes();
    for (int n = 1; n <= modified; ++n) ASSERT_EQ(b[size_t(e.RecordOffset(n)) + 9], modified == 136 ? 7 : 0) << n;
    EXPECT_EQ(e.FlushRecords(), modified == 135);  // what is left to write
  }
}

// Random reads, changes, flushes and trims against a model of the record
// bytes, inside and outside the table lock, with a small cache: every change
// reaches the file exactly as made, and the cache keeps to its capacity
// whenever it may write.
TEST_F(DataFileTest, RandomUseAgainstAModel) {
  const uint32_t seed = 20270101;
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  Context.RecordCacheBytes = 120 * 20;  // 20 records
  TDataFile& d = Create();
  Append(d, 500);
  Reopen();
  TDataFile& e = *File;
  std::vector<uint8_t> model(501, 0);
  std::vector<TRecord*> held;
  for (int step = 0; step < 20000; ++step) {
    int op = int(rng() % 100);
    if (op < 2) Context.TableLocked = !Context.TableLocked;
    if (op < 60) {
      int n = 1 + int(rng() % 500);
      TRecord* r = e.GetRecord(nullptr, n, rng() % 2 == 0, rng() % 4 == 0);
      ASSERT_EQ(r->RowId(), n);
      ASSERT_EQ(r->Data()[9], model[size_t(n)]) << "step " << step << " record " << n;
      if (rng() % 3 == 0) {
        r->Data()[9] = model[size_t(n)] = uint8_t(1 + rng() % 250);
        r->Modified = true;
      }
      if (held.size() < 3 && rng() % 8 == 0)
        held.push_back(r);
      else
        e.ReleaseRecord(r);
    } else if (op < 75 && !held.empty()) {
      e.ReleaseRecord(held.back());
      held.pop_back();
    } else if (op < 80 && !Context.TableLocked) {
      e.FlushRecords();
    } else if (op < 82 && !Context.TableLocked) {
      e.TrimRecordCache();
      ASSERT_LE(e.CachedRecordCount(), std::max<size_t>(20, held.size()));
    }
    ASSERT_LE(e.CachedRecordCount(), e.CacheCapacity);
  }
  for (TRecord* r : held) e.ReleaseRecord(r);
  Context.TableLocked = false;
  e.FlushRecords();
  EXPECT_FALSE(e.FlushRecords());
  std::vector<uint8_t> b = Bytes();
  for (int n = 1; n <= 500; ++n) ASSERT_EQ(b[size_t(e.RecordOffset(n)) + 9], model[size_t(n)]) << n;
}

// Records changed in an exclusive table stay in the cache until they must go;
// a walk over other records must still read them in batches.
TEST_F(DataFileTest, WalkBesideUnwrittenRecordsReadsInBatches) {
  TDataFile& d = Create();
  Append(d, 1000);
  Reopen();
  TDataFile& e = *File;
  Context.WriteLocked = true;  // inside a post: the cache grows instead of writing
  for (int n = 801; n <= 930; ++n) {
    TRecord* r = e.GetRecord(nullptr, n);
    r->Data()[9] = 1;
    r->Modified = true;
    e.ReleaseRecord(r);
  }
  Context.WriteLocked = false;
  e.FileReads = 0;
  for (int n = 1; n <= 700; ++n) {
    TRecord* r = e.GetRecord(nullptr, n, true);
    ASSERT_EQ(r->RowId(), n);
    e.ReleaseRecord(r);
  }
  EXPECT_LE(e.FileReads, 14);
  TRecord* r = e.GetRecord(nullptr, 900);
  EXPECT_EQ(r->Data()[9], 1);
  e.ReleaseRecord(r);
}

// Records appended in a transaction stay in the cache, so the file ends
// before the record count: a read-ahead near the end must not fail.
TEST_F(DataFileTest, ReadAheadBesideRecordsAppendedInATransaction) {
  TDataFile& d = Create();
  Append(d, 200);
  Reopen();
  TDataFile& e = *File;
  Context.ChangedWhileOpen = false;  // as after an open
  Context.TableLocked = true;
  for (int i = 0; i < 50; ++i) {
    TRecord* r = e.NewRecordSlot(nullptr);
    e.InitRecord(r, true);
    r->Modified = true;
    e.ReleaseRecord(r);
  }
  TRecord* r = e.GetRecord(nullptr, 150, true);
  EXPECT_EQ(r->RowId(), 150);
  e.ReleaseRecord(r);
  Context.TableLocked = false;
}

TEST_F(DataFileTest, HeldRecordsSurviveADrop) {
  TDataFile& d = Create();
  Append(d, 5);
  TRecord* held = d.GetRecord(nullptr, 2);
  d.DropRecords();
  EXPECT_EQ(d.CachedRecordCount(), 1u);
  EXPECT_EQ(held->RowId(), 2);
  d.ReleaseRecord(held);
}

// A table whose file is memory keeps no clean copies: a record leaves the
// cache once written and unheld, or when its last holder lets it go, and is
// read back from the file with its bytes.
TEST_F(DataFileTest, CleanRecordsOfAnInMemoryTableLeaveTheCache) {
  Context.ShedCleanRecords = true;
  TDataFile& d = Create();
  d.WriteHeader(false);
  d.WriteDescriptors();
  // Appended and released without a change: beyond the file's end, so it stays.
  TRecord* r = d.NewRecordSlot(nullptr);
  d.InitRecord(r, true);
  d.ReleaseRecord(r);
  EXPECT_EQ(d.CachedRecordCount(), 1u);
  r = d.GetRecord(nullptr, 1);
  r->Data()[9] = 7;
  r->Modified = true;
  d.ReleaseRecord(r);
  for (int i = 0; i < 9; ++i) {
    TRecord* a = d.NewRecordSlot(nullptr);
    d.InitRecord(a, true);
    a->Data()[9] = uint8_t(10 + i);
    a->Modified = true;
    d.ReleaseRecord(a);
  }
  TRecord* held = d.GetRecord(nullptr, 4);
  EXPECT_EQ(d.CachedRecordCount(), 10u);  // modified records wait for the flush
  EXPECT_TRUE(d.FlushRecords());
  EXPECT_EQ(d.CachedRecordCount(), 1u);  // the held one is not written yet
  d.ReleaseRecord(held);
  EXPECT_TRUE(d.FlushRecords());
  EXPECT_EQ(d.CachedRecordCount(), 0u);

  r = d.GetRecord(nullptr, 1);
  EXPECT_EQ(r->RowId(), 1);
  EXPECT_EQ(r->Data()[9], 7);
  EXPECT_FALSE(r->Modified);
  TRecord* again = d.GetRecord(nullptr, 1);  // a second holder
  d.ReleaseRecord(r);
  EXPECT_EQ(d.CachedRecordCount(), 1u);
  d.ReleaseRecord(again);
  EXPECT_EQ(d.CachedRecordCount(), 0u);

  // A read-ahead batch stays until each record has been used once.
  d.FileReads = 0;
  for (int n = 1; n <= 10; ++n) {
    TRecord* w = d.GetRecord(nullptr, n, true);
    ASSERT_EQ(w->RowId(), n);
    ASSERT_EQ(w->Data()[9], n == 1 ? 7 : 10 + n - 2);
    d.ReleaseRecord(w);
    ASSERT_EQ(d.CachedRecordCount(), size_t(10 - n));
  }
  EXPECT_EQ(d.FileReads, 1);
  std::vector<uint8_t> b = Bytes();
  EXPECT_EQ(b.size(), size_t(127 + 3 * 768 + 10 * 120));

  // An image copied out: a record that is not cached comes from the file's bytes and caches
  // nothing; a cached one (changed, or appended and not yet written) comes from the cache.
  std::vector<uint8_t> image(120);
  ASSERT_TRUE(d.ReadRecordImage(nullptr, 3, image.data(), true));
  EXPECT_EQ(layout::GetI32(image.data() + 1), 3);  // an active record's link is its own number
  EXPECT_EQ(layout::GetI32(image.data() + 5), 3);
  EXPECT_EQ(image[9], 11);
  EXPECT_EQ(d.CachedRecordCount(), 0u);
  TRecord* changed = d.GetRecord(nullptr, 3);
  changed->Data()[9] = 99;
  changed->Modified = true;
  d.ReleaseRecord(changed);
  TRecord* appended = d.NewRecordSlot(nullptr);
  d.InitRecord(appended, true);
  appended->Data()[9] = 55;
  appended->Modified = true;
  d.ReleaseRecord(appended);
  ASSERT_TRUE(d.ReadRecordImage(nullptr, 3, image.data()));
  EXPECT_EQ(image[9], 99);
  ASSERT_TRUE(d.ReadRecordImage(nullptr, 11, image.data()));
  EXPECT_EQ(image[9], 55);
  EXPECT_EQ(d.CachedRecordCount(), 2u);
}

// The descriptors are shared with the cursors: a change replaces the file's
// list and leaves the list a cursor took as it was.
TEST_F(DataFileTest, ChangedDescriptorsLeaveTakenListsAlone) {
  TDataFile& d = Create();
  TSharedFieldList taken = d.Descriptors;
  TFieldDescriptor renamed = d.Descriptors[1];
  renamed.FieldName = "file";
  renamed.DefaultValue = "x.pdf";
  d.UpdateFieldDescriptor(2, renamed);
  EXPECT_EQ(d.Descriptors[1].FieldName, "file");
  EXPECT_EQ(d.Descriptors[1].DefaultValue, "x.pdf");
  EXPECT_EQ(taken[1].FieldName, "pdfname");
  EXPECT_TRUE(taken[1].DefaultValue.empty());
  EXPECT_EQ(d.FieldNumberByName("FILE"), 2);
  d.WriteHeader(false);
  d.WriteDescriptors();
  Reopen();
  EXPECT_EQ(File->Descriptors[1].FieldName, "file");
  EXPECT_EQ(taken[1].FieldName, "pdfname");
}

TEST_F(DataFileTest, AutoIncWrapsToOne) {
  TDataFile& d = Create();
  d.SetLastAutoIncValue(2147483646);
  EXPECT_EQ(d.NextAutoIncValue(), 2147483647);
  EXPECT_EQ(d.NextAutoIncValue(), 1);
  EXPECT_TRUE(d.HeaderDirty);
}

TEST_F(DataFileTest, BadRecordNumbers) {
  TDataFile& d = Create();
  Append(d, 2);
  EXPECT_EQ(CodeOf([&] { d.GetRecord(nullptr, 0); }), 8962);
  EXPECT_EQ(CodeOf([&] { d.GetRecord(nullptr, 4); }), 8962);  // beyond the append slot
  d.Header.NextRecordNumber = 200000001;
  EXPECT_EQ(CodeOf([&] { d.GetRecord(nullptr, 200000001); }), 9479);
}

TEST_F(DataFileTest, ShortReadOfASharedTableIsAnError) {
  TDataFile& d = Create();
  Append(d, 3);
  d.Header.NextRecordNumber = 6;  // the header claims two records the file lacks
  d.DropRecords();
  Context.Exclusive = false;
  EXPECT_EQ(CodeOf([&] { d.GetRecord(nullptr, 5); }), 9217);
}

TEST_F(DataFileTest, CorruptFilesAreRefused) {
  struct Case {
    const char* What;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
    int OpenCode;    // from Open
    int VerifyCode;  // from VerifyStructure after a good Open
  } cases[] = {
      {"version byte", 8, {4}, 12035, 0},
      {"field count", 23, {0x01, 0x08}, 8961, 0},  // 2049
      {"zero record size", 21, {0, 0}, 8961, 0},
      {"record offset of pdfname", 127 + 768 + 90, {10}, 0, 8961},
      {"field number", 127 + 768, {7}, 0, 8961},
      {"name length", 127 + 2, {40}, 0, 8961},
      {"name starts with a digit", 127 + 3, {'1'}, 0, 8961},
      {"declared size above 250", 127 + 768 + 86, {251}, 0, 8961},
      {"derived flag", 127 + 247, {1}, 0, 8961},
      {"next record number", 13, {9}, 0, 8961},
      {"free record past the end", 9, {7}, 0, 8961},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Create();
    Append(*File, 3);
    File->Close();
    PatchFile(c.Offset, c.Bytes);
    Make();
    int code = CodeOf([&] { File->Open(); });
    EXPECT_EQ(code, c.OpenCode);
    if (code == 0) {
      EXPECT_EQ(CodeOf([&] { File->VerifyStructure(); }), c.VerifyCode);
    }
    EXPECT_EQ(File->IsOpen, code == 0);  // a failed open leaves no handle behind
    File->Close();
    FileList->DeleteFile("books.DAT", true);
  }
}

TEST_F(DataFileTest, TruncatedRecordAreaFailsVerification) {
  Create();
  Append(*File, 3);
  File->Close();
  TAbstractFile* f = FileList->Find("books.DAT", true);
  int32_t h = f->OpenFile();
  f->Seek(h, 0, f->Size - 7);
  f->WriteBuffer(h, nullptr, 0);
  f->CloseFile(h);
  Make().Open();
  EXPECT_EQ(CodeOf([&] { File->VerifyStructure(); }), 8961);
}

TEST_F(DataFileTest, EmptyingResetsTheNumbering) {
  TDataFile& d = Create();
  Append(d, 4);
  d.EmptyDataFile();
  EXPECT_EQ(d.PhysicalRecordCount(), 0);
  EXPECT_EQ(d.Header.LastAutoIncValue, 0);
  EXPECT_EQ(Bytes().size(), size_t(127 + 3 * 768));
  TRecord* r = d.NewRecordSlot(nullptr);
  EXPECT_EQ(r->RecordNumber, 1);
}

TEST_F(DataFileTest, RecordLockBytesExcludeEachOther) {
  TDataFile& d = Create();
  Append(d, 2);
  TDataFile other(nullptr, &Context);
  other.FileName = "books.DAT";
  other.InMemory = true;
  d.Close();
  Make().Exclusive = false;
  File->Open();
  other.Open();
  EXPECT_TRUE(File->LockRecordByte(1));
  EXPECT_FALSE(other.LockRecordByte(1));
  EXPECT_TRUE(other.LockRecordByte(2));
  EXPECT_TRUE(File->UnlockRecordByte(1));
  EXPECT_TRUE(other.LockRecordByte(1));
  other.Close();
}

}  // namespace
}  // namespace vdb
