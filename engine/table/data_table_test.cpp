/*
 * Runs tables through cursors, mostly on in-memory files whose size, bytes and locked regions the
 * tests can inspect directly. AppendBook and ReadMemo carry most of the traffic: the first posts a
 * record with its memo inside a write bracket, the second reads one back inside a read bracket.
 * Sessions on the same files stand for separate users, and two tests fork real processes on a disk
 * table. The fixture restarts the engine around each test, and raised engine errors are compared
 * by number through CodeOf.
 */
#include "engine/table/data_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/storage/file_list.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vdb {
namespace {

// FieldNumber is left for the caller to set, since it depends on the place in the field list.
TFieldDescriptor Field(const char* Name, uint8_t Type, uint8_t Sub, uint8_t Size = 0) {
  TFieldDescriptor f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = Sub;
  f.DeclaredSize = Size;
  return f;
}

// The tests rely on the record layout these three fields give: 120 bytes, with pdfname at offset 9
// and the memo field at 111, its flag byte first and its four-byte handle at 112.
TCreateTableArgs BookTable(uint32_t BlockSize = 512) {
  TCreateTableArgs a;
  a.Fields = {Field("id", 6, 29), Field("pdfname", 1, 0, 100), Field("text", 3, 22)};
  for (size_t i = 0; i < a.Fields.size(); ++i) a.Fields[i].FieldNumber = uint16_t(i + 1);
  a.BlobBlockSize = BlockSize;
  return a;
}

// Returns 0 when nothing was raised, so comparing with 0 checks for success. Exceptions of other
// types pass through and fail the test.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBEngineError& e) {
    return e.Code;
  }
  return 0;
}

// Appends one record of the book structure through the cursor's write bracket.
int32_t AppendBook(TDataCursor& c, const std::string& Pdf, const std::string& Memo) {
  c.BeginWriteBracket();
  TDataFile& d = *c.Table()->DataFile;
  TRecord* r = d.NewRecordSlot(&c);
  d.InitRecord(r, true);
  // The fields are filled in a copy of the image, and the slot gets the result once the blob has
  // been written.
  std::vector<uint8_t> buf(r->Image);
  buf[9] = 1;
  // Longer names are cut to the 100 characters the field was declared with.
  std::memcpy(&buf[10], Pdf.data(), std::min<size_t>(Pdf.size(), 100));
  uint32_t size = 0;
  EXPECT_EQ(c.OpenBlob(3, buf.data(), kBlobOpenWrite, size), 0);
  EXPECT_EQ(c.WriteBlob(3, buf.data(), 0, uint32_t(Memo.size()), reinterpret_cast<const uint8_t*>(Memo.data())), 0);
  // Must come before the copy into the slot, so that whatever it puts into the blob field of buf
  // reaches the record.
  c.WriteChangedBlobs(buf.data());
  c.FreeBlobBuffers(TBlobFree::All);
  // The first nine bytes stay as InitRecord left them, the id at offset 5 among them; of a
  // 120-byte image 111 bytes are copied.
  std::memcpy(r->Data() + 9, buf.data() + 9, buf.size() - 9);
  r->Modified = true;
  // The number is taken before the release, after which the slot is no longer this cursor's to
  // read.
  int32_t n = r->RecordNumber;
  d.ReleaseRecord(r);
  // Flushing inside the bracket puts the change on file before other sessions can get their locks.
  c.FlushAfterChange({.Data = true, .Index = true, .Blob = true});
  c.EndWriteBracket();
  return n;
}

// Reads record n and its memo inside a read bracket, as navigation does.
std::string ReadMemo(TDataCursor& c, int32_t n, int* Code = nullptr) {
  c.BeginReadBracket();
  // Ends the bracket on every way out, including the early return below and errors raised by the
  // calls between.
  struct End {
    TDataCursor& c;
    ~End() { c.EndReadBracket(); }
  } end{c};
  TRecord* r = nullptr;
  // A null result is not an error; the record is asked for again until it arrives.
  while (!(r = c.Table()->DataFile->GetRecord(&c, n))) {
  }
  std::vector<uint8_t> buf(r->Image);
  c.Table()->DataFile->ReleaseRecord(r);
  uint32_t size = 0;
  int code = c.OpenBlob(3, buf.data(), kBlobOpenRead, size);
  // A refused blob also returns an empty string, so a caller that must tell it from an empty memo
  // passes Code.
  if (Code) *Code = code;
  if (code) return {};
  std::string out(size, '\0');
  uint32_t got = 0;
  c.ReadBlob(3, buf.data(), 0, size, reinterpret_cast<uint8_t*>(out.data()), got);
  c.CloseBlob(3, buf.data());
  return out;
}

// Stopping the engine discards the in-memory files, so each test can create "books" anew without
// meeting the table of the one before.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StopEngine();
    StartEngine();
  }
  void TearDown() override { StopEngine(); }
  // A session with its "Memory" database and a cursor on the book table.
  struct TSession {
    // Members are destroyed in reverse order, so the cursor goes before the session whose
    // directory it uses. Dir is a plain link and belongs to the session.
    TDataSession Session;
    TDataDirectory* Dir;
    std::unique_ptr<TDataCursor> Cursor;
    explicit TSession(const std::string& Path = "", const char* Db = "Memory") {
      // Few and short retries keep the tests that expect a refused lock quick.
      Session.LockRetryCount = 3;
      Session.LockWaitTime = 2;
      Dir = Session.OpenDatabase(Db, Path);
      Cursor = std::make_unique<TDataCursor>(Dir);
      Cursor->SetTableName("books");
      // The database name decides the kind of table: any name but "Memory" gives files on disk
      // under Path.
      Cursor->SetInMemory(std::string(Db) == "Memory");
    }
  };
  // Gives null when no such file exists, which is how the tests check that a table was deleted or
  // never made.
  TAbstractFile* MemoryFile(const char* Name) { return FileList->Find(Name, true); }
  // Creation demands exclusive use, so the flag is raised for it alone and the opens that follow
  // are shared. The cursor is closed when this returns.
  void CreateBooks(TSession& s, uint32_t BlockSize = 512) {
    s.Cursor->SetExclusive(true);
    s.Cursor->CreateTable(BookTable(BlockSize));
    s.Cursor->SetExclusive(false);
  }
};

TEST_F(TableTest, CreateWritesTheBookTableAndReopens) {
  TSession s;
  CreateBooks(s);
  TAbstractFile* dat = MemoryFile("books.DAT");
  ASSERT_NE(dat, nullptr);
  EXPECT_EQ(dat->OpenCount, 0);  // the create closed the table again
  // Fixed part of 127 bytes plus 768 for each of the three fields, 2431 in all; records start
  // right after it.
  EXPECT_EQ(dat->Size, 127 + 3 * 768);
  ASSERT_NE(MemoryFile("books.BLB"), nullptr);
  EXPECT_EQ(MemoryFile("books.BLB")->Size, 512);
  EXPECT_TRUE(s.Dir->Tables.empty());
  s.Cursor->Open();
  EXPECT_EQ(s.Cursor->RecordSize(), 120);
  EXPECT_EQ(s.Cursor->FieldCount(), 3);
  EXPECT_EQ(s.Cursor->BlobFieldCount(), 1);
  EXPECT_EQ(s.Cursor->FieldDescriptor(1).RecordOffset, 5);
  EXPECT_EQ(s.Cursor->FieldDescriptor(2).RecordOffset, 9);
  EXPECT_EQ(s.Cursor->FieldDescriptor(3).RecordOffset, 111);
  EXPECT_EQ(s.Cursor->QualifiedFieldName(3), "books.text");
  EXPECT_TRUE(s.Cursor->HasAutoInc());
  // Fields are numbered from 1, so 4 is the first number past the end.
  EXPECT_EQ(CodeOf([&] { s.Cursor->FieldDescriptor(4); }), 9985);
  // The table name cannot change while the cursor is open.
  EXPECT_EQ(CodeOf([&] { s.Cursor->SetTableName("other"); }), 10031);
  int32_t before = s.Cursor->Table()->DataFile->Header.ChangeCount;
  AppendBook(*s.Cursor, "a.pdf", "some text");
  // One append with all its parts counts as a single change of the data file, not one for each
  // flush step.
  EXPECT_EQ(s.Cursor->Table()->DataFile->Header.ChangeCount, before + 1);
  s.Cursor->Close();
  // The table object and its caches are gone here, so the read after the reopen has to come from
  // the file.
  EXPECT_TRUE(s.Dir->Tables.empty());
  s.Cursor->Open();
  EXPECT_EQ(ReadMemo(*s.Cursor, 1), "some text");
  EXPECT_EQ(s.Cursor->Table()->DataFile->Header.LastAutoIncValue, 1);
}

TEST_F(TableTest, EmptyTableCutsTheThreeFilesBackToTheirHeaders) {
  TSession s;
  CreateBooks(s);
  s.Cursor->SetExclusive(true);
  s.Cursor->Open();
  // A 2000-byte memo needs at least four 512-byte blocks, so the blob file has a chain to lose.
  AppendBook(*s.Cursor, "a.pdf", std::string(2000, 'a'));
  AppendBook(*s.Cursor, "b.pdf", "short");
  TDataTable& t = *s.Cursor->Table();
  // Makes sure both files really grew; otherwise the size checks after emptying would pass without
  // proving anything.
  ASSERT_GT(MemoryFile("books.DAT")->Size, 127 + 3 * 768);
  ASSERT_GT(MemoryFile("books.BLB")->Size, kBlobHeaderSize);

  t.EmptyTable();
  EXPECT_EQ(MemoryFile("books.DAT")->Size, 127 + 3 * 768);
  EXPECT_EQ(MemoryFile("books.BLB")->Size, kBlobHeaderSize);
  EXPECT_EQ(MemoryFile("books.IDX")->Size, kIndexPageSize);
  EXPECT_EQ(t.DataFile->Header.NextRecordNumber, 1);
  EXPECT_EQ(t.DataFile->Header.FirstFreeRecord, 0);
  EXPECT_EQ(t.IndexFile->ActiveRecordCount(), 0);
  EXPECT_EQ(t.BlobFile->NextBlockNumber, 1);
  // The emptied table takes records again from number 1.
  EXPECT_EQ(AppendBook(*s.Cursor, "c.pdf", "again"), 1);
  EXPECT_EQ(ReadMemo(*s.Cursor, 1), "again");
}

TEST_F(TableTest, CreateRefusals) {
  // Each case spoils valid arguments or the cursor's mode through Change and names the error that
  // must come back.
  struct Case {
    const char* What;
    std::function<void(TCreateTableArgs&, TDataCursor&)> Change;
    int Code;
  } cases[] = {
      {"not exclusive", [](TCreateTableArgs&, TDataCursor& c) { c.SetExclusive(false); }, 10253},
      {"read-only", [](TCreateTableArgs&, TDataCursor& c) { c.SetReadOnly(true); }, 11013},
      {"too many fields", [](TCreateTableArgs& a, TDataCursor&) { a.Fields.resize(1025, Field("x", 4, 0)); }, 9492},
      {"blob block size 63", [](TCreateTableArgs& a, TDataCursor&) { a.BlobBlockSize = 63; }, 9498},
      {"129 blob fields",
       [](TCreateTableArgs& a, TDataCursor&) {
         // Together with the three book fields this makes 132 fields, far below the 1025 refused
         // above, so it is the number of blob fields that counts here.
         for (int i = 0; i < 129; ++i) {
           a.Fields.push_back(Field("", 3, 22));
           a.Fields.back().FieldName = "m" + std::to_string(i);
           a.Fields.back().FieldNumber = uint16_t(a.Fields.size());
         }
       },
       9498},
      {"record too big",
       [](TCreateTableArgs& a, TDataCursor&) {
         // 262 strings of 250 characters take 65500 bytes; with the 120-byte book record that is
         // at least 65620, more than 16 bits can count.
         for (int i = 0; i < 262; ++i) {
           a.Fields.push_back(Field("", 1, 0, 250));
           a.Fields.back().FieldName = "s" + std::to_string(i);
           a.Fields.back().FieldNumber = uint16_t(a.Fields.size());
         }
       },
       9477},
      {"bad field name", [](TCreateTableArgs& a, TDataCursor&) { a.Fields[1].FieldName = "9lives"; }, 10038},
      {"bad default",
       [](TCreateTableArgs& a, TDataCursor&) {
         a.Fields[1].DefaultValue = "x";
         a.Fields[1].DataType = 4;
         a.Fields[1].DeclaredSize = 0;
       },
       10006},
      {"password too long",
       [](TCreateTableArgs& a, TDataCursor&) {
         a.Encrypted = true;
         // Sixteen characters, refused as too long.
         a.Password = "0123456789abcdef";
       },
       10015},
      {"locale not installed", [](TCreateTableArgs& a, TDataCursor&) { a.LocaleLanguage = 0x7777; }, 15878},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A new session for each case keeps a changed cursor mode from reaching the next one.
    TSession s;
    s.Cursor->SetExclusive(true);
    TCreateTableArgs a = BookTable();
    c.Change(a, *s.Cursor);
    EXPECT_EQ(CodeOf([&] { s.Cursor->CreateTable(a); }), c.Code);
    EXPECT_TRUE(s.Dir->Tables.empty());  // no half-made table object
    // The refusal must leave no data file either, or the next case would meet an existing table.
    EXPECT_EQ(MemoryFile("books.DAT"), nullptr);
    EXPECT_FALSE(s.Cursor->IsOpen());
  }
}

TEST_F(TableTest, DeletingAnOpenTableIsRefusedUntilItsLastCursorCloses) {
  TSession s;
  CreateBooks(s);
  s.Cursor->Open();
  AppendBook(*s.Cursor, "a.pdf", std::string(3000, 'z'));
  TDataCursor other(s.Dir);
  // Case and extension differ on purpose: the name must still resolve to the table that the first
  // cursor holds.
  other.SetTableName("Books.dat");  // the same table
  other.SetInMemory(true);
  EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), 11013);
  s.Cursor->Close();
  EXPECT_EQ(CodeOf([&] { other.DeleteTable(); }), 0);
  EXPECT_EQ(MemoryFile("books.DAT"), nullptr);  // the memory goes with it
  EXPECT_EQ(MemoryFile("books.BLB"), nullptr);
  // The open of a deleted table fails with the missing-file error, and the check after it makes
  // sure that this failure leaves no table object in the directory.
  EXPECT_EQ(CodeOf([&] { other.Open(); }), 11010);
  EXPECT_TRUE(s.Dir->Tables.empty());
}

TEST_F(TableTest, ExistingTableIsKeptUnlessOverwritten) {
  TSession s;
  CreateBooks(s);
  s.Cursor->SetExclusive(true);
  EXPECT_EQ(CodeOf([&] { s.Cursor->CreateTable(BookTable()); }), 13060);
  // The cursor is still exclusive, so the Overwrite flag is the one difference between the refused
  // and the accepted call.
  TCreateTableArgs a = BookTable();
  a.Overwrite = true;
  EXPECT_EQ(CodeOf([&] { s.Cursor->CreateTable(a); }), 0);
}

TEST_F(TableTest, CorruptFilesCannotBeOpenedAndLeaveNothingOpen) {
  // Each case damages one file of a closed table and names the error of the next open. Offset 127
  // + 2 * 768 + 90, for example, lies in the third descriptor, where 112 replaces the memo field's
  // true record offset 111.
  struct Case {
    const char* What;
    const char* File;
    int64_t Offset;  // negative: truncate by that many bytes
    uint8_t Byte;
    int Code;
    int64_t Offset2 = 0;  // a second byte to change, when not 0
    uint8_t Byte2 = 0;
  } cases[] = {
      {"data version", "books.DAT", 8, 4, 12035},
      {"blob version", "books.BLB", 8, 6, 12035},
      {"descriptor offset", "books.DAT", 127 + 2 * 768 + 90, 112, 8961},
      {"truncated record area", "books.DAT", -10, 0, 8961},
      {"free block past the end", "books.BLB", 9, 50, 8961},
      // The clean-up after the refused header must not walk the 178 slots it names.
      {"secondary count past the slots, slot 1 temporary", "books.IDX", 13, 178, 8961, 235, 88},
      {"a temporary slot on file", "books.IDX", 235, 88, 8961},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh engine for every case, since the damaged files would otherwise still be there when
    // CreateBooks runs again.
    StopEngine();
    StartEngine();
    TSession s;
    CreateBooks(s);
    s.Cursor->Open();
    AppendBook(*s.Cursor, "a.pdf", std::string(1000, 'x'));
    // Closed before the damage is done, so that the next open has to read the headers from the
    // file.
    s.Cursor->Close();
    TAbstractFile* f = MemoryFile(c.File);
    int32_t h = f->OpenFile();
    if (c.Offset < 0) {
      // A write of no bytes cuts the file at the current position. With one record the data file
      // has 2431 + 120 = 2551 bytes, and -10 leaves 2541, a record short of its end.
      f->Seek(h, 0, f->Size + c.Offset);
      f->WriteBuffer(h, nullptr, 0);
    } else {
      f->Seek(h, 0, c.Offset);
      f->WriteBuffer(h, &c.Byte, 1);
      if (c.Offset2) {
        f->Seek(h, 0, c.Offset2);
        f->WriteBuffer(h, &c.Byte2, 1);
      }
    }
    f->CloseFile(h);
    EXPECT_EQ(CodeOf([&] { s.Cursor->Open(); }), c.Code);
    EXPECT_FALSE(s.Cursor->IsOpen());
    // The failed open has to undo itself: no table object left, and no handle left open on the
    // data or blob file.
    EXPECT_TRUE(s.Dir->Tables.empty());
    EXPECT_EQ(MemoryFile("books.DAT")->OpenCount, 0);
    EXPECT_EQ(MemoryFile("books.BLB")->OpenCount, 0);
  }
}

TEST_F(TableTest, ExclusiveTableNeverTouchesALockByte) {
  TSession s;
  CreateBooks(s);
  s.Cursor->SetExclusive(true);
  s.Cursor->Open();
  for (int i = 0; i < 5; ++i) AppendBook(*s.Cursor, "p.pdf", std::string(600, 'y'));
  // A record lock and a read bracket are both in force when the regions are checked, the moment at
  // which a shared table would have bytes locked.
  s.Cursor->LockRecord(2);
  s.Cursor->BeginReadBracket();
  EXPECT_TRUE(MemoryFile("books.DAT")->LockedRegions.empty());
  EXPECT_TRUE(MemoryFile("books.BLB")->LockedRegions.empty());
  s.Cursor->EndReadBracket();
  // Write-behind: the headers are only marked changed until the close.
  EXPECT_TRUE(s.Cursor->Table()->DataFile->HeaderDirty);
  // The close must write what was held back; the shared reopen then finds all five records.
  s.Cursor->Close();
  s.Cursor->SetExclusive(false);
  s.Cursor->Open();
  EXPECT_EQ(s.Cursor->Table()->DataFile->PhysicalRecordCount(), 5);
  EXPECT_EQ(ReadMemo(*s.Cursor, 5), std::string(600, 'y'));
}

TEST_F(TableTest, TwoSessionsOnOneInMemoryTable) {
  // Two sessions have separate table objects and caches over the same files, so they meet only
  // through lock bytes and change counters.
  TSession a, b;
  CreateBooks(a);
  a.Cursor->Open();
  b.Cursor->Open();
  AppendBook(*a.Cursor, "one.pdf", "first");
  AppendBook(*a.Cursor, "two.pdf", "second");

  // Record locks: the same record is refused after the retries, another locks at once.
  a.Cursor->LockRecord(1);
  EXPECT_EQ(CodeOf([&] { b.Cursor->LockRecord(1); }), 10258);
  // Record n is locked at offset 4294967294 - n, so record 1 uses 4294967293 and record 2 the byte
  // below it; the two never collide.
  EXPECT_EQ(CodeOf([&] { b.Cursor->LockRecord(2); }), 0);
  b.Cursor->UnlockRecord(2);
  a.Cursor->UnlockRecord(1);
  EXPECT_EQ(CodeOf([&] { b.Cursor->LockRecord(1); }), 0);
  b.Cursor->UnlockRecord(1);
  EXPECT_EQ(CodeOf([&] { b.Cursor->UnlockRecord(1); }), 10242);  // not locked any more

  // Change detection: b's read bracket sees a's append through ChangeCount.
  b.Cursor->BeginReadBracket();
  b.Cursor->EndReadBracket();
  int32_t seen = b.Cursor->DataChangeCount();
  int repositioned = 0;
  b.Cursor->SetRepositionAfterChange([&] { ++repositioned; });
  AppendBook(*a.Cursor, "three.pdf", "third");
  // True says that the caches were dropped, which is also when the reposition callback runs.
  EXPECT_TRUE(b.Cursor->BeginReadBracket());
  b.Cursor->EndReadBracket();
  EXPECT_GT(b.Cursor->DataChangeCount(), seen);
  EXPECT_EQ(repositioned, 1);
  EXPECT_EQ(b.Cursor->Table()->DataFile->PhysicalRecordCount(), 3);
  EXPECT_EQ(ReadMemo(*b.Cursor, 3), "third");
  // The counter on file now equals the one b holds, so the caches stay.
  EXPECT_FALSE(b.Cursor->BeginReadBracket());  // nothing new
  b.Cursor->EndReadBracket();
}

TEST_F(TableTest, BracketsAreCountedOverTheCursorsOfATable) {
  TSession s;
  CreateBooks(s);
  s.Cursor->Open();
  // Made on the same directory, so it shares the first cursor's table object, its nesting counts
  // and its lock slots.
  TDataCursor second(s.Dir);
  second.SetTableName("books");
  second.SetInMemory(true);
  second.Open();
  ASSERT_EQ(second.Table(), s.Cursor->Table());
  TAbstractFile* blb = MemoryFile("books.BLB");
  s.Cursor->BeginReadBracket();
  second.BeginReadBracket();
  second.EndReadBracket();
  // The read nesting went 1, 2, 1; the slot is given back when it reaches 0, not at each end.
  EXPECT_EQ(blb->LockedRegions.size(), 1u);  // the first cursor still reads
  // A write bracket inside a read bracket: the read slot makes room and comes back.
  EXPECT_FALSE(s.Cursor->BeginWriteBracket());
  EXPECT_EQ(blb->LockedRegions.size(), 1u);
  // The single region covers the full write range, 65536 bytes, which shuts out every reader slot.
  EXPECT_EQ(blb->LockedRegions[0].Length, 65536);
  s.Cursor->EndWriteBracket();
  EXPECT_EQ(blb->LockedRegions.size(), 1u);
  // Back to one byte: the read bracket outlives the write bracket nested in it.
  EXPECT_EQ(blb->LockedRegions[0].Length, 1);
  // A cursor closed inside its bracket ends it, so the other cursor locks again.
  s.Cursor->Close();
  EXPECT_TRUE(blb->LockedRegions.empty());
  // Had the closed cursor's bracket still been counted, this would be a nested read and take no
  // lock.
  second.BeginReadBracket();
  EXPECT_EQ(blb->LockedRegions.size(), 1u);
  second.EndReadBracket();
  EXPECT_TRUE(blb->LockedRegions.empty());
}

TEST_F(TableTest, AppendsOfTwoSessionsNeverOverwriteEachOther) {
  TSession a, b;
  CreateBooks(a);
  a.Cursor->Open();
  b.Cursor->Open();
  for (int i = 0; i < 40; ++i) {
    // Every third append, starting with the first, goes to b: 14 of the 40, and 26 to a. Each
    // session must thus keep noticing the other's new records before it picks a slot.
    AppendBook(i % 3 ? *a.Cursor : *b.Cursor, "x.pdf", "memo " + std::to_string(i));
  }
  // A third session with empty caches sees just what reached the files.
  TSession c;
  c.Cursor->Open();
  ASSERT_EQ(c.Cursor->Table()->DataFile->PhysicalRecordCount(), 40);
  // An overwritten record or blob block would show up as a missing or repeated memo, and a reused
  // row id as a smaller id set.
  std::set<std::string> memos;
  std::set<int32_t> ids;
  for (int n = 1; n <= 40; ++n) {
    memos.insert(ReadMemo(*c.Cursor, n));
    TRecord* r = c.Cursor->Table()->DataFile->GetRecord(c.Cursor.get(), n);
    ids.insert(r->RowId());
    c.Cursor->Table()->DataFile->ReleaseRecord(r);
  }
  EXPECT_EQ(memos.size(), 40u);
  EXPECT_EQ(ids.size(), 40u);
  // Forty distinct ids with 40 as the highest: no number was skipped or given twice.
  EXPECT_EQ(*ids.rbegin(), 40);
}

TEST_F(TableTest, SessionsOnTwoThreadsAppendWithoutLosingRecords) {
  {
    // The creating session is closed at the end of this scope, so neither thread starts beside it.
    TSession s;
    CreateBooks(s);
  }
  const int each = 60;
  auto work = [&](int who) {
    // A table belongs to one session and one thread at a time, so each thread makes its own
    // session rather than sharing one.
    TSession s;
    s.Cursor->Open();
    for (int i = 0; i < each; ++i)
      AppendBook(*s.Cursor, "t.pdf", "thread " + std::to_string(who) + " memo " + std::to_string(i));
    s.Cursor->Close();
  };
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  TSession c;
  c.Cursor->Open();
  // The order in which the threads interleave is open, so the checks are on totals: 120 records,
  // 120 different memos and a last id of 120.
  ASSERT_EQ(c.Cursor->Table()->DataFile->PhysicalRecordCount(), 2 * each);
  std::set<std::string> memos;
  for (int n = 1; n <= 2 * each; ++n) memos.insert(ReadMemo(*c.Cursor, n));
  EXPECT_EQ(memos.size(), size_t(2 * each));
  EXPECT_EQ(c.Cursor->Table()->DataFile->Header.LastAutoIncValue, 2 * each);
}

TEST_F(TableTest, BlobRewrittenByAnotherSessionIsDetectedByItsStamp) {
  TSession a, b;
  CreateBooks(a);
  a.Cursor->Open();
  b.Cursor->Open();
  AppendBook(*a.Cursor, "one.pdf", "old text");
  // b reads the record, then a rewrites its memo.
  int code = 0;
  EXPECT_EQ(ReadMemo(*b.Cursor, 1, &code), "old text");
  EXPECT_EQ(code, 0);
  TRecord* r = b.Cursor->Table()->DataFile->GetRecord(b.Cursor.get(), 1);
  // Keeps the record as b saw it, blob reference and stamp included, for use after the value has
  // changed.
  std::vector<uint8_t> stale(r->Image);
  b.Cursor->Table()->DataFile->ReleaseRecord(r);

  a.Cursor->BeginWriteBracket();
  TRecord* ra = a.Cursor->Table()->DataFile->GetRecord(a.Cursor.get(), 1);
  std::vector<uint8_t> buf(ra->Image);
  uint32_t size = 0;
  ASSERT_EQ(a.Cursor->OpenBlob(3, buf.data(), kBlobOpenWrite, size), 0);
  // Cuts the old value to nothing first, so the new one of 1200 bytes is not laid over leftovers.
  ASSERT_EQ(a.Cursor->TruncateBlob(3, buf.data(), 0), 0);
  std::string text(1200, 'n');
  ASSERT_EQ(a.Cursor->WriteBlob(3, buf.data(), 0, uint32_t(text.size()), reinterpret_cast<const uint8_t*>(text.data())),
            0);
  // The blob goes out first, as it changes buf; the image copied below then names the new value.
  a.Cursor->WriteChangedBlobs(buf.data());
  a.Cursor->FreeBlobBuffers(TBlobFree::All);
  ra->Image = buf;
  ra->Modified = true;
  a.Cursor->Table()->DataFile->ReleaseRecord(ra);
  a.Cursor->FlushAfterChange({.Data = true, .Blob = true});
  a.Cursor->EndWriteBracket();

  uint32_t got = 0;
  b.Cursor->BeginReadBracket();
  // The stamp in the old image no longer matches the one on file, so the open is refused instead
  // of returning another value's bytes.
  EXPECT_EQ(b.Cursor->OpenBlob(3, stale.data(), kBlobOpenRead, got), 8708);
  b.Cursor->EndReadBracket();
  // After the refresh b reads the record anew and gets the current stamp with it.
  b.Cursor->Refresh();
  EXPECT_EQ(ReadMemo(*b.Cursor, 1), text);
}

TEST_F(TableTest, BlobOperationEdges) {
  TSession s;
  CreateBooks(s);
  s.Cursor->Open();
  // A record image made by hand with all bytes zero; the blob calls work on the buffer and need no
  // record on file.
  std::vector<uint8_t> rec(size_t(s.Cursor->RecordSize()), 0);
  uint32_t size = 0, got = 0;
  uint8_t out[16];
  EXPECT_EQ(s.Cursor->OpenBlob(2, rec.data(), kBlobOpenRead, size), 10753);  // not a blob field
  EXPECT_EQ(s.Cursor->ReadBlob(3, rec.data(), 0, 1, out, got), 10030);       // not open
  ASSERT_EQ(s.Cursor->OpenBlob(3, rec.data(), kBlobOpenWrite, size), 0);
  std::string hundred(100, 'h');
  s.Cursor->WriteBlob(3, rec.data(), 0, 100, reinterpret_cast<const uint8_t*>(hundred.data()));
  // Writing to the blob sets the field's flag byte.
  EXPECT_EQ(rec[111], 1);
  struct Case {
    uint32_t Offset, Length, Copied;
    // The value is 100 bytes long. Reading 10 from 95 gives the 5 that are left with code 8711,
    // from 99 just 1, from 100 none; from 90 all 10 fit exactly and the code is 0.
    int Code;
  } reads[] = {{95, 10, 5, 8711}, {99, 10, 1, 8711}, {100, 10, 0, 8711}, {90, 10, 10, 0}};
  for (const Case& c : reads) {
    EXPECT_EQ(s.Cursor->ReadBlob(3, rec.data(), c.Offset, c.Length, out, got), c.Code) << c.Offset;
    EXPECT_EQ(got, c.Copied) << c.Offset;
  }
  // A handle that no buffer of this cursor has.
  std::vector<uint8_t> foreign(rec);
  // The handle sits behind the flag byte at 111.
  layout::PutI32(&foreign[112], -999999);
  EXPECT_EQ(s.Cursor->OpenBlob(3, foreign.data(), kBlobOpenRead, size), 9998);
  // Emptying clears the null flag.
  s.Cursor->TruncateBlob(3, rec.data(), 0);
  EXPECT_EQ(rec[111], 0);
  s.Cursor->FreeBlobBuffers(TBlobFree::All);
  // Changed values of two different records cannot be written by one post.
  std::vector<uint8_t> r1(rec), r2(rec);
  // Different numbers at offset 1 make the two images two different records.
  layout::PutI32(&r1[1], 1);
  layout::PutI32(&r2[1], 2);
  // Both copies still carry the handle of the buffer just freed; zero makes the opens below start
  // afresh.
  layout::PutI32(&r1[112], 0);
  layout::PutI32(&r2[112], 0);
  ASSERT_EQ(s.Cursor->OpenBlob(3, r1.data(), kBlobOpenWrite, size), 0);
  ASSERT_EQ(s.Cursor->OpenBlob(3, r2.data(), kBlobOpenWrite, size), 0);
  s.Cursor->WriteBlob(3, r1.data(), 0, 3, reinterpret_cast<const uint8_t*>("one"));
  s.Cursor->WriteBlob(3, r2.data(), 0, 3, reinterpret_cast<const uint8_t*>("two"));
  // The post is for r1, but r2's value is changed and waiting too, so it is refused rather than
  // written with the wrong record.
  EXPECT_EQ(CodeOf([&] { s.Cursor->WriteChangedBlobs(r1.data()); }), 8963);
  s.Cursor->FreeBlobBuffers(TBlobFree::All);
  // 128 open blobs at most.
  std::vector<std::vector<uint8_t>> recs(129, std::vector<uint8_t>(size_t(s.Cursor->RecordSize()), 0));
  for (int i = 0; i < 128; ++i) ASSERT_EQ(s.Cursor->OpenBlob(3, recs[size_t(i)].data(), kBlobOpenRead, size), 0);
  EXPECT_EQ(s.Cursor->OpenBlob(3, recs[128].data(), kBlobOpenRead, size), 9494);
}

TEST_F(TableTest, TransactionsDeferUnlocksAndRollBackToTheFiles) {
  TSession a, b;
  CreateBooks(a);
  a.Cursor->Open();
  b.Cursor->Open();
  AppendBook(*a.Cursor, "one.pdf", "kept");
  // The raw bytes are kept, not just counts, so that the comparison after the rollback covers
  // header, descriptors and records alike.
  std::vector<uint8_t> before(size_t(MemoryFile("books.DAT")->Size));
  {
    TAbstractFile* f = MemoryFile("books.DAT");
    int32_t h = f->OpenFile();
    f->ReadBuffer(h, before.data(), int32_t(before.size()));
    f->CloseFile(h);
  }
  TDataTable& t = *a.Cursor->Table();
  a.Dir->StartTransaction();
  EXPECT_TRUE(t.InTransaction);
  a.Cursor->LockRecord(1);
  // Inside a transaction the unlock is only noted, and the record becomes free when the
  // transaction ends.
  a.Cursor->UnlockRecord(1);
  EXPECT_EQ(CodeOf([&] { b.Cursor->LockRecord(1); }), 10258);  // the byte stays until the end
  AppendBook(*a.Cursor, "two.pdf", "dropped");
  // The transaction sees its own append at once, before anything is committed.
  EXPECT_EQ(t.DataFile->PhysicalRecordCount(), 2);
  a.Dir->Rollback();
  EXPECT_FALSE(t.InTransaction);
  EXPECT_EQ(t.DataFile->PhysicalRecordCount(), 1);  // headers re-read
  std::vector<uint8_t> after(size_t(MemoryFile("books.DAT")->Size));
  {
    TAbstractFile* f = MemoryFile("books.DAT");
    int32_t h = f->OpenFile();
    f->ReadBuffer(h, after.data(), int32_t(after.size()));
    f->CloseFile(h);
  }
  // Equal in size and in every byte, the change counter included, so other sessions see no sign of
  // the dropped append.
  EXPECT_EQ(after, before);
  // The rollback also carried out the unlock that had been put off.
  EXPECT_EQ(CodeOf([&] { b.Cursor->LockRecord(1); }), 0);
  b.Cursor->UnlockRecord(1);

  a.Dir->StartTransaction();
  AppendBook(*a.Cursor, "two.pdf", "committed");
  a.Dir->Commit();
  // b learns of the commit through the change counter when ReadMemo opens its read bracket.
  EXPECT_EQ(ReadMemo(*b.Cursor, 2), "committed");
}

// An exclusive in-memory table writes each change's records to its file at
// once and keeps no copy; inside a transaction they wait in the cache, so a
// rollback still takes them back.
TEST_F(TableTest, ExclusiveInMemoryTableKeepsNoRecordCopies) {
  TSession a;
  CreateBooks(a);
  a.Cursor->SetExclusive(true);
  a.Cursor->Open();
  TDataTable& t = *a.Cursor->Table();
  // Start of the record area, so after i appends the file must have 2431 + i * 120 bytes, 2551
  // after the first.
  const int64_t records = 127 + 3 * 768;
  for (int i = 1; i <= 5; ++i) {
    AppendBook(*a.Cursor, "p" + std::to_string(i) + ".pdf", "memo " + std::to_string(i));
    EXPECT_EQ(t.DataFile->CachedRecordCount(), 0u) << i;
    EXPECT_EQ(MemoryFile("books.DAT")->Size, records + i * t.DataFile->RecordSize()) << i;
  }
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(ReadMemo(*a.Cursor, n), "memo " + std::to_string(n));
  // Reading must not leave copies behind any more than writing does.
  EXPECT_EQ(t.DataFile->CachedRecordCount(), 0u);

  a.Dir->StartTransaction();
  AppendBook(*a.Cursor, "six.pdf", "dropped");
  // The sixth record is in the cache and the file still ends after the fifth, at 3031 bytes; that
  // is what lets the rollback drop it without touching the file.
  EXPECT_EQ(t.DataFile->CachedRecordCount(), 1u);
  EXPECT_EQ(MemoryFile("books.DAT")->Size, records + 5 * t.DataFile->RecordSize());
  a.Dir->Rollback();
  EXPECT_EQ(t.DataFile->PhysicalRecordCount(), 5);
  a.Dir->StartTransaction();
  AppendBook(*a.Cursor, "six.pdf", "committed");
  a.Dir->Commit();
  // The commit writes the waiting record and then lets the copy go.
  EXPECT_EQ(t.DataFile->CachedRecordCount(), 0u);
  EXPECT_EQ(ReadMemo(*a.Cursor, 6), "committed");

  a.Cursor->Close();
  a.Cursor->Open();
  EXPECT_EQ(a.Cursor->Table()->DataFile->PhysicalRecordCount(), 6);
  EXPECT_EQ(ReadMemo(*a.Cursor, 3), "memo 3");
}

// Damaged files must give engine errors, never a crash, a hang or a stray
// read: bytes of the data and blob files are overwritten at random (fixed
// seed), then the table is opened, read, appended to and rewritten.
TEST_F(TableTest, RandomlyDamagedFilesGiveErrorsOnly) {
  // The same seed gives the same damage on every run, and the trace names the round. Adding or
  // reordering draws from rng changes all later rounds.
  const uint32_t seed = 20261222;
  std::mt19937 rng(seed);
  int opened = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round);
    StopEngine();
    StartEngine();
    TSession s;
    // With blocks of 64 bytes nearly every memo becomes a chain of blocks, which gives the damage
    // more links to hit.
    CreateBooks(s, 64);
    s.Cursor->Open();
    // Memos of 50, 200, 350, 500, 650 and 800 bytes, each in a letter of its own.
    for (int i = 0; i < 6; ++i) AppendBook(*s.Cursor, "f.pdf", std::string(size_t(50 + 150 * i), char('a' + i)));
    s.Cursor->Close();
    for (const char* name : {"books.DAT", "books.BLB"}) {
      TAbstractFile* f = MemoryFile(name);
      int32_t h = f->OpenFile();
      int hits = 1 + int(rng() % 6);
      for (int k = 0; k < hits; ++k) {
        uint8_t b = uint8_t(rng());
        int64_t at = int64_t(rng() % uint64_t(f->Size));
        // About half of the hits on the data file are aimed at its six records, 6 * 120 = 720
        // bytes; otherwise most would fall into the 2431 bytes before them and be caught at the
        // open.
        if (std::string(name) == "books.DAT" && rng() % 2) at = 127 + 3 * 768 + int64_t(rng() % 720);
        f->Seek(h, 0, at);
        f->WriteBuffer(h, &b, 1);
      }
      f->CloseFile(h);
    }
    try {
      s.Cursor->Open();
    } catch (const EVDBEngineError&) {
      // An open refused with an engine error is a good result; there is nothing left to exercise
      // in this round.
      continue;
    }
    ++opened;
    TDataFile& d = *s.Cursor->Table()->DataFile;
    for (int32_t n = 1; n <= d.PhysicalRecordCount(); ++n) {
      try {
        int code = 0;
        // The result does not matter, since the damage may have changed the memo; what counts is
        // that the call returns or raises an engine error.
        ReadMemo(*s.Cursor, n, &code);
      } catch (const EVDBEngineError&) {
      }
    }
    try {
      AppendBook(*s.Cursor, "g.pdf", std::string(700, 'q'));
    } catch (const EVDBEngineError&) {
    }
    // Rewrite the first record's memo along whatever chain it names.
    try {
      s.Cursor->BeginWriteBracket();
      TRecord* r = d.GetRecord(s.Cursor.get(), 1);
      std::vector<uint8_t> buf(r->Image);
      d.ReleaseRecord(r);
      uint32_t size = 0;
      // Damage can show as a returned code as well as an exception; with a nonzero code there is
      // no buffer to write to.
      if (s.Cursor->OpenBlob(3, buf.data(), kBlobOpenWrite, size) == 0) {
        std::string text(900, 'w');
        s.Cursor->WriteBlob(3, buf.data(), 0, uint32_t(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
        s.Cursor->WriteChangedBlobs(buf.data());
      }
      s.Cursor->FreeBlobBuffers(TBlobFree::All);
      s.Cursor->EndWriteBracket();
    } catch (const EVDBEngineError&) {
      // The error may have struck between the two bracket calls, so the buffers and the bracket
      // are given up here before the table is closed.
      s.Cursor->FreeBlobBuffers(TBlobFree::All);
      s.Cursor->EndWriteBracket();
    }
    try {
      s.Cursor->Close();
    } catch (const EVDBEngineError&) {
    }
  }
  // At least 11 of the 60 rounds must get past the open, or the reading and writing above would
  // hardly be tested.
  EXPECT_GT(opened, 10);  // the damage must not stop every round at the open
}

int g_stop_at = 0, g_ops = 0;
// Counts file operations and ends the process at the chosen one. _exit runs no destructors and
// flushes nothing, so locks, caches and journal are left as by a killed writer. Returning 0 lets
// the operation go ahead.
int StopAtOperation(platform::FileOp) {
  if (++g_ops == g_stop_at) ::_exit(77);
  return 0;
}

// A writer process that dies part way through a commit leaves its journal: the session that reads the
// shared table next (it had it open all along) rolls the journal back under the write locks before it
// reads, and finds exactly the posts that completed.
TEST_F(TableTest, ADeadWritersJournalIsRolledBackByTheNextReader) {
  std::string tmpl = platform::TempDirectory() + "vdbjnlXXXXXX";
  // mkdtemp replaces the X's in tmpl itself, so the final name is read from there.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::string dir = tmpl + "\\";
  {
    TSession s(dir, "books");
    CreateBooks(s);
  }
  // Stays open through all rounds, so its caches are out of date each time a writer has been at
  // the files.
  TSession reader(dir, "books");
  reader.Cursor->Open();
  for (int i = 0; i < 3; ++i) AppendBook(*reader.Cursor, "r.pdf", "before " + std::to_string(i));
  // Opening a read bracket is what finds and rolls back a journal left behind, so calling this is
  // the recovery under test and not just a count.
  auto count = [&] {
    reader.Cursor->BeginReadBracket();
    int32_t n = reader.Cursor->Table()->DataFile->PhysicalRecordCount();
    reader.Cursor->EndReadBracket();
    return n;
  };
  int rolledBack = 0;
  // Each round stops the writer one file operation later, until one gets through all its appends;
  // 400 is only an upper bound.
  for (int at = 1; at < 400; ++at) {
    SCOPED_TRACE(::testing::Message() << "writer stopped at operation " << at);
    const int32_t before = count();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Output still buffered would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      try {
        // Drops the engine state inherited from the parent, so the child works as a separate
        // process with its own handles.
        StopEngine();
        StartEngine();
        TSession s(dir, "books");
        s.Cursor->Open();
        // Counting starts after the open, so operation 1 is the first one of the appends.
        g_ops = 0;
        g_stop_at = at;
        platform::SetFileFaultHook(StopAtOperation);
        for (int i = 0; i < 3; ++i) {
          AppendBook(*s.Cursor, "w.pdf", std::string(300 + 200 * i, char('a' + i)));
          char done = 1;
          // One byte for each append that returned; the parent can count them even though the
          // child dies without a word.
          if (::write(fds[1], &done, 1) != 1) _exit(4);
        }
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    ::close(fds[1]);
    // With the parent's own write end closed, the reads below end when the child is gone.
    int completed = 0;
    char c;
    while (::read(fds[0], &c, 1) == 1) ++completed;
    ::close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Must be looked up before count(), which removes the journal.
    const bool left = platform::FileExists(platform::NativePath(dir) + "books.JNL");
    const int32_t after = count();
    EXPECT_FALSE(platform::FileExists(platform::NativePath(dir) + "books.JNL"));
    if (left) ++rolledBack;
    // One more than reported is right too: the writer can die after its commit took effect but
    // before it sent the byte. With 3 records before and 1 reported, 4 and 5 are both accepted.
    EXPECT_TRUE(after == before + completed || after == before + completed + 1)
        << before << " + " << completed << " != " << after;
    // A half-written post would show here as a record whose memo is missing or cannot be read.
    for (int32_t n = 1; n <= after; ++n) EXPECT_NE(ReadMemo(*reader.Cursor, n), "") << "record " << n;
    // The writer finished before reaching its stop, so every operation of the three appends has
    // been tried.
    if (WEXITSTATUS(status) == 0) break;
    // Any other status is a failure in the child itself: 3 for an exception, 4 for a pipe that
    // could not be written.
    ASSERT_EQ(WEXITSTATUS(status), 77);
  }
  // At least six stops must have left a journal; otherwise the rollback was hardly put to the
  // test.
  EXPECT_GT(rolledBack, 5);
  reader.Cursor->Close();
  std::system(("rm -rf '" + platform::NativePath(dir) + "'").c_str());
}

TEST_F(TableTest, TwoProcessesAppendingToOneDiskTable) {
  std::string tmpl = platform::TempDirectory() + "vdbtblXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::string dir = tmpl + "\\";
  {
    // Created and closed before the fork, so both processes find a finished table and neither
    // inherits an open one.
    TSession s(dir, "books");
    CreateBooks(s);
  }
  const int each = 30;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // Both processes run the same loop and compete for the write locks; the name in each memo tells
  // their records apart.
  auto work = [&](const char* who) {
    TSession s(dir, "books");
    s.Cursor->Open();
    for (int i = 0; i < each; ++i) AppendBook(*s.Cursor, who, std::string(who) + " " + std::to_string(i));
    s.Cursor->Close();
  };
  if (child == 0) {
    int rc = 0;
    try {
      StopEngine();
      StartEngine();
      work("child");
    } catch (...) {
      rc = 1;
    }
    // Leaves without running the rest of the test program in the child. The status carries 1 for
    // an exception and 2 for a failed expectation, so the parent's check for 0 covers both.
    _exit(rc | (::testing::Test::HasFailure() ? 2 : 0));
  }
  work("parent");
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  {
    TSession s(dir, "books");
    s.Cursor->Open();
    // Read by a new session after both writers are done: 30 records from each, 60 in all, with no
    // memo lost or doubled.
    ASSERT_EQ(s.Cursor->Table()->DataFile->PhysicalRecordCount(), 2 * each);
    std::set<std::string> memos;
    for (int n = 1; n <= 2 * each; ++n) memos.insert(ReadMemo(*s.Cursor, n));
    EXPECT_EQ(memos.size(), size_t(2 * each));
    // The child's first and the parent's last memo must both be there; each counts 0 or 1 in a
    // set, so the sum has to be 2.
    EXPECT_EQ(memos.count("child 0") + memos.count("parent 29"), 2u);
  }
  std::system(("rm -rf '" + platform::NativePath(dir) + "'").c_str());
}

}  // namespace
}  // namespace vdb
