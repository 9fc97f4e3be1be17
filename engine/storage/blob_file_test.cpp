#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "engine/base/engine_error.h"
#include "engine/storage/file_list.h"
#include "engine/storage/memory_file.h"
#include "engine/storage/table_context.h"
#include "engine/storage/table_header.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vdb {
namespace {

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBEngineError& e) {
    return e.Code;
  }
  return 0;
}

std::vector<uint8_t> Text(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t('a' + (i * 7 + seed) % 26);
  return v;
}

class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateFileList();
    Context.TableName = "books";
    Context.Exclusive = true;
  }
  void TearDown() override {
    Blob.reset();
    FreeFileList();
  }
  TBlobFile& Make(uint32_t BlockSize = 512) {
    Blob = std::make_unique<TBlobFile>(nullptr, &Context);
    Blob->FileName = "books.BLB";
    Blob->InMemory = true;
    Blob->Exclusive = true;
    Blob->SetBlockSize(BlockSize);
    return *Blob;
  }
  TBlobFile& Create(uint32_t BlockSize = 512) {
    Make(BlockSize).CreateFile();
    return *Blob;
  }
  void Flush() {
    Blob->FlushBlocks();
    Blob->WriteHeader(false);
  }
  void Reopen(uint32_t BlockSize = 512) {
    Flush();
    Blob->Close();
    Make(BlockSize).Open();
  }
  std::vector<uint8_t> Bytes() {
    TAbstractFile* f = FileList->Find("books.BLB", true);
    std::vector<uint8_t> out(size_t(f->Size));
    int32_t h = f->OpenFile();
    f->Seek(h, 0, 0);
    f->ReadBuffer(h, out.data(), int32_t(out.size()));
    f->CloseFile(h);
    return out;
  }
  void Patch(int64_t Offset, int32_t Value) {
    uint8_t b[4];
    layout::PutI32(b, Value);
    TAbstractFile* f = FileList->Find("books.BLB", true);
    int32_t h = f->OpenFile();
    f->Seek(h, 0, Offset);
    f->WriteBuffer(h, b, 4);
    f->CloseFile(h);
  }
  int32_t Write(const std::vector<uint8_t>& v, int32_t First = 0, int32_t Stamp = 1) {
    Blob->WriteValue(nullptr, First, Stamp, v.data(), uint32_t(v.size()));
    return First;
  }
  std::vector<int32_t> Chain(int32_t First) {
    std::vector<int32_t> out;
    for (int32_t n = First; n != 0 && out.size() < 1000;) {
      out.push_back(n);
      TBlock* b = Blob->GetBlock(nullptr, n);
      n = b->NextBlock();
      Blob->ReleaseBlock(b);
    }
    return out;
  }

  TTableContext Context;
  std::unique_ptr<TBlobFile> Blob;
};

TEST_F(BlobFileTest, BlockBoundaries) {
  struct Case {
    uint32_t BlockSize;
    size_t Size;
    size_t Blocks;
    uint16_t LastUsed;
  } cases[] = {{512, 1, 1, 1},     {512, 494, 1, 494}, {512, 495, 2, 1},
               {512, 2000, 5, 24}, {64, 46, 1, 46},    {64, 2000, 44, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.BlockSize << "/" << c.Size);
    Create(c.BlockSize);
    std::vector<uint8_t> v = Text(c.Size);
    int32_t first = Write(v, 0, 7);
    Reopen(c.BlockSize);
    std::vector<int32_t> chain = Chain(first);
    ASSERT_EQ(chain.size(), c.Blocks);
    TBlock* last = Blob->GetBlock(nullptr, chain.back());
    EXPECT_EQ(last->UsedBytes(), c.LastUsed);
    EXPECT_EQ(last->Stamp(), 7);
    Blob->ReleaseBlock(last);
    std::vector<uint8_t> back;
    EXPECT_EQ(Blob->ReadValue(nullptr, first, 7, back), 0);
    EXPECT_EQ(back, v);
    Blob->Close();
    FileList->DeleteFile("books.BLB", true);
  }
}

TEST_F(BlobFileTest, BytesOnFile) {
  Create();
  std::vector<uint8_t> v = Text(495);
  int32_t first = Write(v, 0, 0x01020304);
  Flush();
  std::vector<uint8_t> b = Bytes();
  ASSERT_EQ(b.size(), size_t(512 + 2 * 512));
  EXPECT_EQ(b[8], 5);
  EXPECT_EQ(layout::GetI32(&b[13]), 3);  // NextBlockNumber
  EXPECT_EQ(first, 1);
  const uint8_t* b1 = &b[512];
  const uint8_t* b2 = &b[1024];
  EXPECT_EQ(layout::GetI32(b1 + 0), 0);
  EXPECT_EQ(layout::GetI32(b1 + 4), 2);
  EXPECT_EQ(layout::GetU16(b1 + 8), 494);
  EXPECT_EQ(layout::GetI32(b1 + 10), 0x01020304);
  EXPECT_EQ(layout::GetU32(b1 + 14), 495u);
  EXPECT_EQ(b1[18], v[0]);
  EXPECT_EQ(layout::GetI32(b2 + 0), 1);
  EXPECT_EQ(layout::GetI32(b2 + 4), 0);
  EXPECT_EQ(layout::GetU16(b2 + 8), 1);
  EXPECT_EQ(layout::GetU32(b2 + 14), 0u);
  EXPECT_EQ(b2[18], v[494]);
}

TEST_F(BlobFileTest, ShrinkingFreesTheTailAndTheFreeBlocksComeFirst) {
  Create();
  int32_t first = Write(Text(2000));
  ASSERT_EQ(Chain(first), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  first = Write(Text(600, 2), first, 2);
  EXPECT_EQ(Chain(first), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(Blob->FirstFreeBlock, 0);
  int32_t other = Write(Text(1400, 3), 0, 3);
  std::vector<int32_t> taken = Chain(other);
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(Blob->NextBlockNumber, 6);  // the file did not grow
  std::vector<uint8_t> back;
  EXPECT_EQ(Blob->ReadValue(nullptr, first, 2, back), 0);
  EXPECT_EQ(back, Text(600, 2));
}

TEST_F(BlobFileTest, EmptyValueFreesTheWholeChain) {
  Create();
  int32_t first = Write(Text(1000));
  first = Write({}, first, 2);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(Blob->FirstFreeBlock, 3);  // freed in chain order: the last block is on top
  EXPECT_EQ(Chain(Blob->FirstFreeBlock), (std::vector<int32_t>{3, 2, 1}));
}

TEST_F(BlobFileTest, StampMismatchMeansRewrittenElsewhere) {
  Create();
  int32_t first = Write(Text(100), 0, 5);
  std::vector<uint8_t> back;
  EXPECT_EQ(Blob->ReadValue(nullptr, first, 4, back), 8708);
}

TEST_F(BlobFileTest, CorruptChainsAreErrorsNotHangs) {
  struct Case {
    const char* What;
    int64_t Offset;  // in the file, patched after a 3-block value at blocks 1..3
    int32_t Value;
    int ReadCode;
  } cases[] = {
      {"next points past the end", 512 + 4, 9, 8963},
      {"next is negative", 512 + 4, -2, 8963},
      {"chain loops back", 512 + 512 + 4, 1, 8963},
      {"total size beyond the file", 512 + 14, 100000, 8963},
      {"total size longer than the chain", 512 + 14, 1400, 8711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Create();
    int32_t first = Write(Text(1000));
    Reopen();
    Blob->Close();
    Patch(c.Offset, c.Value);
    Make().Open();
    std::vector<uint8_t> back;
    EXPECT_EQ(Blob->ReadValue(nullptr, first, 1, back), c.ReadCode);
    // Freeing such a chain refuses before touching the free chain.
    if (c.ReadCode == 8963 && c.Offset % 512 == 4) {
      EXPECT_EQ(CodeOf([&] { Blob->FreeBlockChain(nullptr, first, 1, false); }), 8963);
      EXPECT_EQ(Blob->FirstFreeBlock, 0);
    }
    Blob->Close();
    FileList->DeleteFile("books.BLB", true);
  }
}

TEST_F(BlobFileTest, LoopingChainIsNotFreedIntoAFreeChainLoop) {
  Create();
  int32_t first = Write(Text(1000));
  Reopen();
  Blob->Close();
  Patch(512 + 512 + 512 + 4, 1);  // block 3 links back to block 1
  Make().Open();
  EXPECT_EQ(CodeOf([&] { Blob->FreeBlockChain(nullptr, first, 1, false); }), 8963);
  EXPECT_EQ(Blob->FirstFreeBlock, 0);
  // Rewriting along it stops at the loop as well.
  std::vector<uint8_t> v = Text(3000);
  EXPECT_EQ(CodeOf([&] { Write(v, first, 2); }), 8963);
}

TEST_F(BlobFileTest, HeaderChecks) {
  struct Case {
    const char* What;
    int64_t Offset;
    int32_t Value;
    int OpenCode;
    int VerifyCode;
  } cases[] = {
      {"version", 8, 4, 12035, 0},
      {"free block past the end", 9, 5, 0, 8961},
      {"free block in an empty file", 9, 1, 0, 0},  // patched below with NextBlockNumber 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Create();
    if (std::string(c.What) != "free block in an empty file") Write(Text(1000));
    Reopen();
    Blob->Close();
    Patch(c.Offset, c.Value);
    Make();
    int code = CodeOf([&] { Blob->Open(); });
    EXPECT_EQ(code, c.OpenCode);
    EXPECT_EQ(Blob->IsOpen, code == 0);
    if (code == 0) {
      int expect = std::string(c.What) == "free block in an empty file" ? 8961 : c.VerifyCode;
      EXPECT_EQ(CodeOf([&] { Blob->VerifyStructure(); }), expect);
    }
    Blob->Close();
    FileList->DeleteFile("books.BLB", true);
  }
}

TEST_F(BlobFileTest, ReadAheadCoversTheValue) {
  Create();
  int32_t first = Write(Text(2000));
  Reopen();
  std::vector<uint8_t> back;
  EXPECT_EQ(Blob->ReadValue(nullptr, first, 1, back), 0);
  EXPECT_EQ(Blob->FileReads, 1);  // the first read reaches over the whole value
  int32_t second = Write(Text(3000, 9), 0, 2);
  Reopen();
  Blob->BlocksPerRead = 2;  // seven blocks, at most two per read
  EXPECT_EQ(Blob->ReadValue(nullptr, second, 2, back), 0);
  EXPECT_EQ(back, Text(3000, 9));
  EXPECT_EQ(Blob->FileReads, 4);
}

// An exclusive table keeps its written blocks in the cache until they must
// go; a later read must still get its blocks in batches.
TEST_F(BlobFileTest, ReadAheadBesideUnwrittenBlocks) {
  Create(64);
  int32_t first = Write(Text(20000));  // 435 blocks
  Flush();
  Context.WriteLocked = true;  // inside a post in a transaction: the cache grows instead of writing
  Context.InTransaction = true;
  int32_t second = Write(Text(20000, 5), 0, 2);
  Context.WriteLocked = false;
  Context.InTransaction = false;
  Blob->FileReads = 0;
  std::vector<uint8_t> back;
  EXPECT_EQ(Blob->ReadValue(nullptr, first, 1, back), 0);
  EXPECT_EQ(back, Text(20000));
  EXPECT_LE(Blob->FileReads, 4);
  Reopen(64);
  EXPECT_EQ(Blob->ReadValue(nullptr, second, 2, back), 0);
  EXPECT_EQ(back, Text(20000, 5));
}

// Value reads keep their own read window instead of filling the cache; blocks
// rewritten but not yet written to the file, and blocks written since, must
// win over the bytes that window holds.
TEST_F(BlobFileTest, ReadsSeeUnwrittenAndNewlyWrittenBlocks) {
  Create(64);
  int32_t first = Write(Text(2000), 0, 1);
  int32_t second = Write(Text(1000, 3), 0, 2);
  Reopen(64);
  std::vector<uint8_t> back;
  ASSERT_EQ(Blob->ReadValue(nullptr, first, 1, back), 0);
  EXPECT_EQ(Blob->CachedBlockCount(), 0u);
  EXPECT_EQ(Blob->FileReads, 1);  // one read covers both values
  Context.WriteLocked = true;     // the rewrite stays in the cache, modified
  Write(Text(2000, 8), first, 5);
  ASSERT_EQ(Blob->ReadValue(nullptr, first, 5, back), 0);
  EXPECT_EQ(back, Text(2000, 8));
  EXPECT_EQ(Blob->ReadValue(nullptr, first, 1, back), 8708);
  ASSERT_EQ(Blob->ReadValue(nullptr, second, 2, back), 0);
  EXPECT_EQ(back, Text(1000, 3));
  Context.WriteLocked = false;
  Context.BlobCacheCount = 1;  // once written, the blocks leave the cache
  Flush();
  Blob->TrimBlockCache();
  ASSERT_EQ(Blob->ReadValue(nullptr, first, 5, back), 0);
  EXPECT_EQ(back, Text(2000, 8));
}

// Random rewrites through a small cache, some of them kept unwritten: every
// read must give the latest value, whichever blocks are cached at the time.
TEST_F(BlobFileTest, RandomRewritesThroughASmallCache) {
  Context.BlobCacheCount = 40;
  Create(64);
  std::minstd_rand rng(7);
  struct TValue {
    int32_t First = 0;
    int32_t Stamp = 0;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TValue> values(30);
  std::vector<uint8_t> back;
  for (int round = 0; round < 400; ++round) {
    TValue& v = values[rng() % values.size()];
    Context.WriteLocked = rng() % 4 == 0;  // now and then the cache must grow instead of writing
    v.Stamp = round + 1;
    v.Bytes = Text(rng() % 1500, uint8_t(round));
    v.First = Write(v.Bytes, v.First, v.Stamp);
    if (!Context.WriteLocked && rng() % 8 == 0) Blob->TrimBlockCache();
    const TValue& r = values[rng() % values.size()];
    if (r.First == 0) continue;
    ASSERT_EQ(Blob->ReadValue(nullptr, r.First, r.Stamp, back), 0) << round;
    ASSERT_EQ(back, r.Bytes) << round;
  }
  Context.WriteLocked = false;
  Reopen(64);
  for (const TValue& v : values) {
    if (v.First == 0) continue;
    ASSERT_EQ(Blob->ReadValue(nullptr, v.First, v.Stamp, back), 0);
    EXPECT_EQ(back, v.Bytes);
  }
}

// In a transaction new blocks stay in the cache, so the file ends before the
// block count: reading an older value must not take that for a broken file.
TEST_F(BlobFileTest, ReadBesideBlocksAppendedInATransaction) {
  Context.BlobCacheBytes = 4 * 64;
  Create(64);
  int32_t first = Write(Text(100));  // 3 blocks
  Flush();
  Context.ChangedWhileOpen = false;  // as after an open
  Context.TableLocked = true;
  Context.InTransaction = true;
  Write(Text(460, 3), 0, 2);  // 10 blocks that push the first value's out of the cache
  std::vector<uint8_t> back;
  EXPECT_EQ(Blob->ReadValue(nullptr, first, 1, back), 0);
  EXPECT_EQ(back, Text(100));
  Context.TableLocked = false;
  Context.InTransaction = false;
}

// A new value, with no free block to reuse and no transaction open, goes to
// the file as it is written and leaves no block cached (an exclusive table
// may not write its cache out while it posts, so loading many values would
// otherwise keep them all). The file is byte for byte what the cache writes
// at the flush; in a transaction the blocks wait in the cache.
TEST_F(BlobFileTest, NewValuesGoStraightToTheFileOutsideTransactions) {
  std::vector<uint8_t> files[2];
  for (int inTransaction = 0; inTransaction < 2; ++inTransaction) {
    SCOPED_TRACE(inTransaction);
    Create(64);
    Context.TableLocked = true;
    Context.InTransaction = inTransaction == 1;
    int32_t first = Write(Text(5000), 0, 3);    // 109 blocks, more than one write's run
    int32_t second = Write(Text(47, 2), 0, 4);  // 2 blocks, the last holding 1 byte
    EXPECT_EQ(Blob->CachedBlockCount(), inTransaction ? 111u : 0u);
    EXPECT_EQ(FileList->Find("books.BLB", true)->Size >= 512 + 111 * 64, !inTransaction);
    EXPECT_EQ(Blob->BlockCount(), 111);
    std::vector<uint8_t> back;
    EXPECT_EQ(Blob->ReadValue(nullptr, first, 3, back), 0);
    EXPECT_EQ(back, Text(5000));
    EXPECT_EQ(Blob->ReadValue(nullptr, second, 4, back), 0);
    EXPECT_EQ(back, Text(47, 2));
    Context.InTransaction = false;
    Context.TableLocked = false;
    Flush();
    files[inTransaction] = Bytes();
    Blob->Close();
    FileList->DeleteFile("books.BLB", true);
  }
  EXPECT_EQ(files[0].size(), size_t(512 + 111 * 64));
  EXPECT_EQ(files[0], files[1]);
}

// A full cache of 8 blocks, 7 of them modified: the clean one is reused without a write. All 8
// modified: they are written in one batch (one run) and one is reused. Held blocks never go.
TEST_F(BlobFileTest, FullCacheReusesTheCleanBlockAndWritesOnlyWhenNoneIsLeft) {
  Context.BlobCacheCount = 8;
  Create(64);
  auto* file = static_cast<TMemoryFile*>(FileList->Find("books.BLB", true));
  for (int i = 0; i < 8; ++i) {
    TBlock* b = Blob->NewBlock(nullptr);
    b->Data()[0] = uint8_t(i + 1);
    Blob->ReleaseBlock(b);
  }
  Flush();
  for (int32_t n = 1; n <= 7; ++n) {  // block 8 stays clean
    TBlock* b = Blob->GetBlock(nullptr, n);
    b->Data()[0] = uint8_t(100 + n);
    b->Modified = true;
    Blob->ReleaseBlock(b);
  }
  TBlock* held = Blob->GetBlock(nullptr, 1);
  const int64_t writes = file->Writes;
  TBlock* ninth = Blob->NewBlock(nullptr);  // block 9 in place of the clean block 8
  EXPECT_EQ(file->Writes, writes);
  EXPECT_EQ(Blob->CachedBlockCount(), 8u);
  ninth->Data()[0] = 9;
  Blob->ReleaseBlock(ninth);
  TBlock* tenth = Blob->NewBlock(nullptr);  // none clean: blocks 2-7 and 9 written, one reused
  EXPECT_EQ(file->Writes, writes + 2);      // runs 2-7 and 9
  EXPECT_EQ(Blob->CachedBlockCount(), 8u);
  EXPECT_TRUE(held->Modified);  // held: neither written nor reused
  Blob->ReleaseBlock(tenth);
  Blob->ReleaseBlock(held);
  Reopen(64);
  for (int32_t n = 1; n <= 9; ++n) {
    TBlock* b = Blob->GetBlock(nullptr, n);
    EXPECT_EQ(b->Data()[0], n <= 7 ? 100 + n : n == 8 ? 8 : 9) << n;
    Blob->ReleaseBlock(b);
  }
}

int g_disk_writes = 0;

// On a disk file the blocks of values appended one after another wait and reach the file together,
// in writes of up to 64 KB; reads see them before that, and the file ends byte for byte as a memory
// file that takes each value at once. Dropping the cache (a rollback) drops the waiting ones.
TEST_F(BlobFileTest, ValuesAppendedOnDiskGoOutTogether) {
  std::string folder = platform::TempDirectory() + "vdbblobXXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string disk_name = folder + "\\books.BLB";
  std::vector<std::vector<uint8_t>> values;
  for (int i = 0; i < 1500; ++i) values.push_back(Text(size_t(30 + i % 50), uint8_t(i)));  // 1 or 2 blocks
  std::vector<uint8_t> files[2];
  for (int disk = 0; disk < 2; ++disk) {
    SCOPED_TRACE(disk);
    Make(64);
    Blob->InMemory = disk == 0;
    if (disk) Blob->FileName = disk_name;
    Blob->CreateFile();
    Flush();
    g_disk_writes = 0;
    platform::SetFileFaultHook([](platform::FileOp op) {
      if (op == platform::FileOp::Write) ++g_disk_writes;
      return 0;
    });
    std::vector<int32_t> firsts;
    for (size_t i = 0; i < values.size(); ++i) {
      firsts.push_back(Write(values[i], 0, int32_t(i + 1)));
      if (i != 700) continue;
      std::vector<uint8_t> back;
      for (size_t k : {size_t(0), size_t(699), size_t(700)}) {
        EXPECT_EQ(Blob->ReadValue(nullptr, firsts[k], int32_t(k + 1), back), 0);
        EXPECT_EQ(back, values[k]);
      }
    }
    Flush();
    platform::SetFileFaultHook(nullptr);
    if (disk) {
      // About 2,500 blocks: three writes of 64 KB, one before the read, the header.
      EXPECT_LE(g_disk_writes, 8);
      std::ifstream in(platform::NativePath(disk_name), std::ios::binary);
      files[1].assign(std::istreambuf_iterator<char>(in), {});
      Write(Text(3000), 0, 9999);
      Blob->DropBlocks();
      Blob->Close();
      std::ifstream again(platform::NativePath(disk_name), std::ios::binary);
      EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(again), {}), files[1]);
    } else {
      files[0] = Bytes();
      Blob->Close();
    }
  }
  size_t blocks = 0;
  for (const std::vector<uint8_t>& v : values) blocks += (v.size() + 45) / 46;
  EXPECT_EQ(files[0].size(), 512 + 64 * blocks);
  EXPECT_EQ(files[0], files[1]);
  std::system(("rm -rf '" + platform::NativePath(folder) + "'").c_str());
}

TEST_F(BlobFileTest, ReadSlotsAndTheWriteRangeExcludeEachOther) {
  Create();
  Flush();
  TBlobFile other(nullptr, &Context);
  other.FileName = "books.BLB";
  other.InMemory = true;
  other.SetBlockSize(512);
  Blob->Close();
  Make().Exclusive = false;
  Blob->Open();
  other.Open();
  uint16_t s1 = 0, s2 = 0;
  EXPECT_TRUE(Blob->LockRead(s1));
  EXPECT_TRUE(other.LockRead(s2));  // readers share
  EXPECT_NE(s1, s2);
  EXPECT_TRUE(Blob->UnlockRead(s1));
  EXPECT_TRUE(other.UnlockRead(s2));
  EXPECT_TRUE(Blob->LockWrite());
  EXPECT_FALSE(other.LockRegion(kReadSlotBase - 1, 1));  // no reader slot under a writer
  EXPECT_FALSE(other.LockRegion(kReadSlotBase - 65535, 1));
  EXPECT_TRUE(Blob->UnlockWrite());
  other.Close();
}

}  // namespace
}  // namespace vdb
