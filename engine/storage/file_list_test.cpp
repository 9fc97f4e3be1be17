/*
 * Tests the process-wide file list, the memory and disk file objects it hands out, and
 * TFileHandler on top of them. The fixture gives each test a fresh list and a temporary folder of
 * its own. The first tests mostly call the list directly and check handle ids, minus error codes
 * and the fields of the file objects; later ones go through TFileHandler, which throws
 * EVDBEngineError instead. Several repeat the same steps on a memory file and a disk file, since
 * both kinds must behave alike. The last ones compare random operations with a byte vector and let
 * threads share a file.
 */
#include "engine/storage/file_list.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "engine/base/engine_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/memory_file.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vdb {
namespace {

// The tests share the global FileList, so nothing opened in one test may be used in the next: the
// file objects die with the list.
class FileLayerTest : public ::testing::Test {
 protected:
  // Frees before creating, because CreateFileList does nothing while a list exists and files of an
  // earlier test would then stay listed.
  void SetUp() override {
    FreeFileList();
    CreateFileList();
    std::string tmpl = platform::TempDirectory() + "vdblistXXXXXX";
    // mkdtemp replaces the six X's inside tmpl itself, so from here on the string holds the
    // folder's real name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "\\";  // engine paths end in a backslash
  }
  // The list goes first, so that its file objects are gone before their folder is removed.
  void TearDown() override {
    FreeFileList();
    std::system(("rm -rf '" + platform::NativePath(dir_) + "'").c_str());
  }
  // Returns the handle id or minus an engine code. The handle is exclusive, so a test has to close
  // it before the file can be opened again.
  int32_t Create(const std::string& name, bool memory, TAbstractFile*& f) {
    return FileList->CreateFile(name, {.InMemory = memory}, f);
  }
  // Drops the two read-only results; a test that needs them calls OpenFile or uses a TFileHandler.
  int32_t Open(const std::string& name, bool memory, bool exclusive, TAbstractFile*& f) {
    bool ro = false, rod = false;
    return FileList->OpenFile(name, {.InMemory = memory, .Exclusive = exclusive}, ro, rod, f);
  }
  std::string dir_;
};

TEST_F(FileLayerTest, MemoryFileLivesFromCreateToDelete) {
  TAbstractFile* f = nullptr;
  // Opening never makes a file: a memory file exists only once it has been created.
  EXPECT_EQ(Open("Books.DAT", true, false, f), -kErrFileNotFound);
  int32_t h = Create("Books.DAT", true, f);
  ASSERT_EQ(h, 1);
  ASSERT_EQ(f->WriteBuffer(h, "hello", 5), 5);
  EXPECT_EQ(FileList->CloseFile(f, true, h), 0);
  // The object is still listed after its last close, so the error comes from the missing handle
  // and not from a missing file.
  EXPECT_EQ(FileList->CloseFile(f, true, h), -kErrFileNotFound);  // no open handle
  // Other spellings reach the same file; the contents survived the close.
  TAbstractFile* g = nullptr;
  int32_t h2 = Open("  books.dat ", true, false, g);
  ASSERT_EQ(h2, 2);  // ids are never reused
  EXPECT_EQ(g, f);
  char buf[8] = {};
  // A new handle starts at position 0. Eight bytes are asked for and five exist; the zeroed buffer
  // supplies the terminator that the string comparison needs.
  EXPECT_EQ(g->ReadBuffer(h2, buf, 8), 5);
  EXPECT_STREQ(buf, "hello");
  // A disk file of the same name is a different file.
  EXPECT_FALSE(FileList->FileExists("Books.DAT", false));
  // Refused because h2 is still open.
  EXPECT_EQ(FileList->DeleteFile("Books.DAT", true), -kErrAccessDenied);
  FileList->CloseFile(g, true, h2);
  // Creating it again, once closed, empties the same object.
  TAbstractFile* again = nullptr;
  int32_t h3 = Create("books.DAT", true, again);
  EXPECT_EQ(again, f);
  EXPECT_EQ(again->GetSize(), 0);
  // CreateFile on the listed object releases its block, so not even capacity is left from the old
  // contents.
  EXPECT_EQ(static_cast<TMemoryFile*>(again)->Buffer, nullptr);
  FileList->CloseFile(again, true, h3);
  EXPECT_EQ(FileList->DeleteFile("BOOKS.DAT", true), 0);
  EXPECT_FALSE(FileList->FileExists("Books.DAT", true));
  EXPECT_EQ(FileList->DeleteFile("Books.DAT", true), -kErrFileNotFound);
}

TEST_F(FileLayerTest, MemoryReadsAndWritesAtTheEdges) {
  TAbstractFile* f = nullptr;
  int32_t h = Create("m.dat", true, f);
  auto* m = static_cast<TMemoryFile*>(f);
  char data[10];
  std::memset(data, 'a', sizeof data);
  ASSERT_EQ(f->WriteBuffer(h, data, 10), 10);
  // Room grows in whole steps of 4096 bytes, so 10 bytes already take one step.
  EXPECT_EQ(m->Capacity, 4096);
  char buf[16];
  struct ReadCase {
    int64_t position;
    int32_t count;
    int32_t got;
  } reads[] = {{0, 4, 4}, {8, 4, 2}, {10, 4, 0}, {11, 4, 0}};
  // The file holds 10 bytes: at position 8 two are left, at 10 none, and at 11, past the end, the
  // read gives 0 rather than an error.
  for (const ReadCase& c : reads) {
    f->Seek(h, 0, c.position);
    EXPECT_EQ(f->ReadBuffer(h, buf, c.count), c.got) << c.position;
  }
  // Writing past the end extends the size; the gap reads as zeros.
  f->Seek(h, 0, 4095);
  // Two bytes at 4095 end at 4097, one more than the first step holds, so the capacity becomes
  // 8192.
  ASSERT_EQ(f->WriteBuffer(h, "xy", 2), 2);
  EXPECT_EQ(f->GetSize(), 4097);
  EXPECT_EQ(m->Capacity, 8192);
  // A zero-length write truncates at the position; the block keeps its room.
  f->Seek(h, 0, 5);
  ASSERT_EQ(f->WriteBuffer(h, nullptr, 0), 0);
  EXPECT_EQ(f->GetSize(), 5);
  EXPECT_EQ(m->Capacity, 8192);
  f->Seek(h, 0, 20);
  // One byte at 20 makes the size 21. Bytes 5 to 9 held 'a' before the truncation and must now
  // read as zeros, like the rest of the gap.
  ASSERT_EQ(f->WriteBuffer(h, "z", 1), 1);
  f->Seek(h, 0, 0);
  ASSERT_EQ(f->ReadBuffer(h, buf, 16), 16);
  EXPECT_EQ(std::string(buf, 16), std::string("aaaaa") + std::string(11, '\0'));
  // Truncating to 0 frees the block; the next write gets a zeroed one.
  f->Seek(h, 0, 0);
  // Position 0 is a case of its own in WriteBuffer: it frees the block, where other positions only
  // clear the tail.
  f->WriteBuffer(h, nullptr, 0);
  EXPECT_EQ(m->Buffer, nullptr);
  EXPECT_EQ(m->Capacity, 0);
  f->Seek(h, 0, 3);
  ASSERT_EQ(f->WriteBuffer(h, "q", 1), 1);
  f->Seek(h, 0, 0);
  ASSERT_EQ(f->ReadBuffer(h, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), std::string("\0\0\0q", 4));
}

// The limit is checked before the block grows, so a refused write leaves size and capacity as they
// were.
TEST_F(FileLayerTest, MemoryWritePastTwoGigabytesIsRefused) {
  TAbstractFile* f = nullptr;
  int32_t h = Create("big.dat", true, f);
  ASSERT_EQ(f->WriteBuffer(h, "abc", 3), 3);
  EXPECT_EQ(f->Seek(h, 0, TMemoryFile::kMaxSize - 1), TMemoryFile::kMaxSize - 1);
  // The position alone is legal, but two bytes from kMaxSize - 1 would end one past the limit.
  EXPECT_EQ(f->WriteBuffer(h, "xy", 2), -kErrTableFull);
  EXPECT_EQ(f->GetSize(), 3);
  EXPECT_EQ(static_cast<TMemoryFile*>(f)->Capacity, 4096);
  TFileHandler handler;
  handler.FileName = "big.dat";
  handler.InMemory = true;
  // The handle from Create is exclusive, so the handler could not open the file before this close.
  FileList->CloseFile(f, true, h);
  handler.Open();
  // At kMaxSize not even one byte fits; the handler turns the same code into an exception that
  // names the file.
  handler.Seek(0, TMemoryFile::kMaxSize);
  try {
    handler.WriteBuffer("x", 1);
    FAIL();
  } catch (const EVDBEngineError& e) {
    EXPECT_EQ(e.Code, kErrTableFull);
    EXPECT_EQ(e.Table, "big.dat");
  }
}

TEST_F(FileLayerTest, ExclusiveOpensAndCreatesConflict) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "disk");
    std::string name = dir_ + "x.dat";
    TAbstractFile* f = nullptr;
    int32_t h = Create(name, memory, f);
    ASSERT_GT(h, 0);
    ASSERT_EQ(f->WriteBuffer(h, "keep", 4), 4);
    // Gives up the exclusive handle of the creation, so that the shared opens below can succeed.
    FileList->CloseFile(f, memory, h);
    TAbstractFile* a = nullptr;
    TAbstractFile* b = nullptr;
    int32_t ha = Open(name, memory, false, a);
    ASSERT_GT(ha, 0);
    // A shared handle keeps an exclusive one out, yet still lets in a second shared one, which
    // reaches the same object.
    EXPECT_EQ(Open(name, memory, true, b), -kErrAccessDenied);
    int32_t hb = Open(name, memory, false, b);
    EXPECT_GT(hb, 0);
    EXPECT_EQ(a, b);
    // Creating a file that is held fails and keeps its contents.
    TAbstractFile* c = nullptr;
    // The refusal has to come before the file is emptied, as the size check after it shows.
    EXPECT_EQ(Create(name, memory, c), -kErrAccessDenied);
    EXPECT_EQ(a->GetSize(), 4);
    EXPECT_EQ(FileList->RenameFile(name, memory, dir_ + "y.dat"), -kErrAccessDenied);
    FileList->CloseFile(a, memory, ha);
    FileList->CloseFile(b, memory, hb);
    ha = Open(name, memory, true, a);
    ASSERT_GT(ha, 0);
    // The reverse case: an exclusive handle keeps out even a shared open.
    EXPECT_EQ(Open(name, memory, false, b), -kErrAccessDenied);
    FileList->CloseFile(a, memory, ha);
    EXPECT_EQ(FileList->DeleteFile(name, memory), 0);
    EXPECT_FALSE(FileList->FileExists(name, memory));
  }
}

TEST_F(FileLayerTest, DiskObjectLeavesTheListWithItsLastClose) {
  std::string name = dir_ + "d.dat";
  TAbstractFile* f = nullptr;
  int32_t h = Create("  " + name + " ", false, f);  // blanks are no part of the name
  ASSERT_GT(h, 0);
  EXPECT_EQ(FileList->Files.size(), 1u);
  FileList->CloseFile(f, false, h);
  // Only the object is gone; the file stays on the disk, and the calls below work on it with
  // nothing listed.
  EXPECT_TRUE(FileList->Files.empty());
  EXPECT_TRUE(platform::FileExists(name));
  // The file was created as d.dat, so the disk lookup ignores case as well.
  EXPECT_TRUE(FileList->FileExists(dir_ + "D.DAT", false));
  EXPECT_EQ(FileList->RenameFile(name, false, dir_ + "e.dat"), 0);
  EXPECT_TRUE(FileList->FileExists(dir_ + "e.dat", false));
  EXPECT_EQ(FileList->DeleteFile(dir_ + "e.dat", false), 0);
  EXPECT_EQ(FileList->DeleteFile(dir_ + "e.dat", false), -kErrFileNotFound);
  // A missing folder gives the same code as a missing file, and the failed open must leave no
  // object in the list.
  EXPECT_EQ(Open(dir_ + "nofolder\\e.dat", false, false, f), -kErrFileNotFound);
  EXPECT_TRUE(FileList->Files.empty());
}

TEST_F(FileLayerTest, TemporaryFilesGoAwayWithTheLastClose) {
  TAbstractFile* f = nullptr;
  // Temporary at creation: the one close drops the memory file that would otherwise stay listed.
  int32_t h = FileList->CreateFile("tmp.dat", {.InMemory = true, .Temporary = true}, f);
  FileList->CloseFile(f, true, h);
  EXPECT_FALSE(FileList->FileExists("tmp.dat", true));
  // A temporary disk file opened later is removed from the disk at its close.
  std::string name = dir_ + "tmp.idx";
  h = Create(name, false, f);
  FileList->CloseFile(f, false, h);
  bool ro = false, rod = false;
  // The file was created as a lasting one; the flag given at this open is what removes it.
  h = FileList->OpenFile(name, {.Temporary = true, .Exclusive = true}, ro, rod, f);
  ASSERT_GT(h, 0);
  FileList->CloseFile(f, false, h);
  EXPECT_FALSE(FileList->FileExists(name, false));
}

TEST_F(FileLayerTest, RegionLocksOnBothKinds) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "disk");
    TAbstractFile* f = nullptr;
    int32_t h = Create(dir_ + "lock.dat", memory, f);
    ASSERT_GT(h, 0);
    // Locks bytes 100 to 109. The next range, 105 to 114, overlaps it and is refused even to the
    // same object, while 110 to 119 only touches it.
    EXPECT_TRUE(f->LockRegion(100, 10));
    EXPECT_FALSE(f->LockRegion(105, 10));
    EXPECT_TRUE(f->LockRegion(110, 10));
    EXPECT_TRUE(f->LockRegion(4294967295LL, 1));  // far past the end
    // An unlock must name the exact range that was locked; 9 of the 10 bytes release nothing.
    EXPECT_FALSE(f->UnlockRegion(100, 9));
    EXPECT_TRUE(f->UnlockRegion(100, 10));
    EXPECT_TRUE(f->LockRegion(100, 5));
    FileList->CloseFile(f, memory, h);
  }
}

// Checks that region locks on a disk file hold between processes, at offsets just below 4 GiB and
// far past the end of the empty file.
TEST_F(FileLayerTest, TwoProcessesLockingOneDiskRange) {
  std::string name = dir_ + "shared.dat";
  TAbstractFile* f = nullptr;
  int32_t h = Create(name, false, f);
  FileList->CloseFile(f, false, h);
  // Reopened as shared, because the handle from the creation would have kept the child out.
  h = Open(name, false, false, f);
  ASSERT_GT(h, 0);
  // Taken before the fork, so the parent already holds bytes 4294967200 to 4294967209 when the
  // child tries.
  ASSERT_TRUE(f->LockRegion(4294967200LL, 10));
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child opens the file through a list of its own; the copy of FileList it inherited holds
    // the parent's file object.
    TFileList list;
    TAbstractFile* g = nullptr;
    bool ro = false, rod = false;
    int32_t hg = list.OpenFile(name, {}, ro, rod, g);
    // Exit code 2 tells a failed open from a wrong lock result, which gives 1. _exit ends the
    // child without running the test program's exit handlers.
    if (hg <= 0) ::_exit(2);
    // Starts inside the parent's range and must fail; the next one starts on the first byte after
    // it and must succeed.
    bool overlapping = g->LockRegion(4294967205LL, 10);
    bool beside = g->LockRegion(4294967210LL, 10);
    list.CloseFile(g, false, hg);
    ::_exit(!overlapping && beside ? 0 : 1);
  }
  int status = 0;
  // Waiting before the close keeps the parent's lock in place for as long as the child runs.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  FileList->CloseFile(f, false, h);
}

TEST_F(FileLayerTest, CopiesReportProgressAndKeepTheTargetTail) {
  TFileHandler source;
  source.FileName = "src.dat";
  source.InMemory = true;
  source.CreateFile();
  std::vector<char> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
  source.WriteBuffer(data.data(), int32_t(data.size()));
  std::vector<int> reports;
  auto progress = [&](void*, int percent) { reports.push_back(percent); };
  // The final 100% is not reported, being only 2 above the 98 before it.
  source.CopyToFile("copy.dat", 20, progress, nullptr);
  // 200,000 bytes in 65,536-byte chunks: 32%, 65%, 98%, 100%; step 20 keeps
  // those at least 20 above the last report.
  EXPECT_EQ(reports, (std::vector<int>{32, 65, 98}));
  TFileHandler copy;
  copy.FileName = "COPY.DAT";
  copy.InMemory = true;
  copy.Open();
  EXPECT_EQ(copy.GetFileSize(), 200000);
  std::vector<char> back(data.size());
  copy.Seek(0, 0);
  copy.ReadBuffer(back.data(), int32_t(back.size()));
  EXPECT_EQ(back, data);
  // Copying a shorter file over it leaves the tail in place.
  TFileHandler small;
  small.FileName = "small.dat";
  small.InMemory = true;
  small.CreateFile();
  small.WriteBuffer("abc", 3);
  small.Close();
  // A step of 0 and an empty callback copy without any progress reports.
  copy.CopyFromFile("small.dat", 0, nullptr, nullptr);
  EXPECT_EQ(copy.GetFileSize(), 200000);
  char head[4] = {};
  copy.Seek(0, 0);
  copy.ReadBuffer(head, 4);
  // Three bytes come from the small file; the fourth is still the old data[3], 3 * 7 = 21.
  EXPECT_EQ(std::string(head, 4), std::string("abc") + data[3]);
  // The source of CopyFromFile was opened and closed again.
  EXPECT_EQ(FileList->Find("small.dat", true)->OpenCount, 0);
}

// The cases in the table run on a handler that was never opened and whose file does not exist yet.
TEST_F(FileLayerTest, HandlerRaisesNamedEngineErrors) {
  TFileHandler h;
  h.FileName = dir_ + "none.dat";
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
  } cases[] = {
      {"open missing", [&] { h.Open(); }, kErrFileNotFound},
      {"read closed",
       [&] {
         char c;
         h.ReadBuffer(&c, 1);
       },
       kErrRead},
      {"write closed", [&] { h.WriteBuffer("x", 1); }, kErrWrite},
      {"delete missing", [&] { h.DeleteFile(); }, kErrFileNotFound},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only when the call did not throw; the loop then goes on with the other cases.
      ADD_FAILURE() << c.what;
    } catch (const EVDBEngineError& e) {
      EXPECT_EQ(e.Code, c.code) << c.what;
      EXPECT_EQ(e.Table, h.FileName) << c.what;
      EXPECT_EQ(e.Database, "") << c.what;
    }
  }
  // On a closed handler these two answer 0 and false, where reads and writes throw.
  EXPECT_EQ(h.Seek(0, 5), 0);
  EXPECT_FALSE(h.LockRegion(0, 1));
  h.CreateFile();
  h.WriteBuffer("abc", 3);
  h.Seek(0, 0);
  char buf[8];
  // The third argument accepts a short read: 3 of the 8 bytes asked for. Without it, the same
  // shortage throws below.
  EXPECT_EQ(h.ReadBuffer(buf, 8, true), 3);
  h.Seek(0, 1);
  EXPECT_THROW(h.ReadBuffer(buf, 8), EVDBEngineError);
  h.Seek(0, 1);
  EXPECT_EQ(h.GetFileSize(), 3);
  // Moves by 0 from the current position, so the result 1 shows that GetFileSize did not disturb
  // it.
  EXPECT_EQ(h.Seek(1, 0), 1);  // position kept
  h.Close();
  EXPECT_FALSE(h.IsOpen);
  EXPECT_EQ(h.HandleId, 0);
  h.Open();
  EXPECT_TRUE(h.IsOpen);
}

TEST_F(FileLayerTest, ReadOnlyDiskFileOpensReadOnly) {
  std::string name = dir_ + "ro.dat";
  { std::ofstream(platform::NativePath(name)) << "data"; }
  ASSERT_TRUE(platform::SetReadOnly(name, true));
  TFileHandler h;
  h.FileName = name;
  // The open does not fail on a read-only file; it succeeds without write access and says so in
  // both flags.
  h.Open();
  EXPECT_TRUE(h.ReadOnly);
  EXPECT_TRUE(h.ReadOnlyOnDisk);
  EXPECT_THROW(h.WriteBuffer("x", 1), EVDBEngineError);
  h.Close();
  platform::SetReadOnly(name, false);
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// Random seeks, writes, zero-length truncations and reads on a memory file and
// a disk file, checked against a byte vector.
TEST_F(FileLayerTest, RandomOperationsMatchAByteVector) {
  const unsigned seed = 20091;
  // One generator serves both passes, so the disk pass goes on where the memory pass stopped. To
  // repeat a failure on disk, the memory pass has to run first.
  std::mt19937 rng(seed);
  for (bool memory : {true, false}) {
    SCOPED_TRACE(std::string(memory ? "memory" : "disk") + " seed " + std::to_string(seed));
    TFileHandler h;
    h.FileName = dir_ + "random.dat";
    h.InMemory = memory;
    h.CreateFile();
    std::vector<char> model;
    int64_t pos = 0;
    std::vector<char> data(9000), got(9000);
    for (int step = 0; step < 400; ++step) {
      // Of ten values, three seek, four write, one truncates and two read.
      int op = int(rng() % 10);
      if (op < 3) {
        // Positions reach 19999 and often lie past the end, which brings gaps and extensions into
        // play.
        pos = int64_t(rng() % 20000);
        ASSERT_EQ(h.Seek(0, pos), pos);
      } else if (op < 7) {
        int32_t n = int32_t(rng() % 9000) + 1;
        for (int32_t i = 0; i < n; ++i) data[size_t(i)] = char(rng());
        // The position is set again before each operation, so the test depends on pos and not on
        // where the last call left the handle.
        h.Seek(0, pos);
        h.WriteBuffer(data.data(), n);
        // A write past the end leaves zeros in the gap: with size 100, 50 bytes at 300 make 350,
        // and bytes 100 to 299 are 0.
        if (int64_t(model.size()) < pos + n) model.resize(size_t(pos + n), 0);
        std::copy(data.begin(), data.begin() + n, model.begin() + pos);
        pos += n;
      } else if (op == 7) {
        h.Seek(0, pos);
        h.WriteBuffer(nullptr, 0);
        // Covers both directions: a zero-length write cuts a longer file at pos and extends a
        // shorter one with zeros.
        model.resize(size_t(pos), 0);
      } else {
        int32_t n = int32_t(rng() % 9000) + 1;
        h.Seek(0, pos);
        int32_t r = h.ReadBuffer(got.data(), n, true);
        // With 1000 bytes, a read of 500 at 900 gets 100; at 1200 the difference is -200, which
        // counts as 0.
        int64_t expect = std::max<int64_t>(0, std::min<int64_t>(n, int64_t(model.size()) - pos));
        ASSERT_EQ(r, expect) << "step " << step;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + r, model.begin() + pos)) << step;
        pos += r;
      }
      ASSERT_EQ(h.GetFileSize(), int64_t(model.size())) << "step " << step;
    }
    h.Close();
  }
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// Handles of several threads share one disk file and its system position: a
// seek and the write after it stay one step inside BeginAccess/EndAccess.
TEST_F(FileLayerTest, ThreadsSharingADiskFileKeepSeekAndWriteTogether) {
  std::string name = dir_ + "threads.dat";
  {
    TFileHandler creator;
    creator.FileName = name;
    creator.CreateFile();
  }
  const int kThreads = 4, kBlocks = 100, kBlock = 64;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      TFileHandler h;
      h.FileName = name;
      h.Open();
      std::vector<char> block(kBlock, char('a' + t));
      for (int b = 0; b < kBlocks; ++b) {
        h.BeginAccess();
        // Each thread owns every fourth slot: block 3 of thread 2 is slot 14, at byte 896. Without
        // the bracket another thread could move the position before the write.
        h.Seek(0, int64_t(b * kThreads + t) * kBlock);
        h.WriteBuffer(block.data(), kBlock);
        h.EndAccess();
      }
      h.Close();
    });
  }
  for (auto& th : threads) th.join();
  TFileHandler check;
  check.FileName = name;
  check.Open();
  std::vector<char> all(size_t(kThreads * kBlocks * kBlock));
  ASSERT_EQ(check.GetFileSize(), int64_t(all.size()));
  check.ReadBuffer(all.data(), int32_t(all.size()));
  // The slot number modulo 4 gives the writer: byte 900 lies in slot 14, so thread 2 wrote it and
  // it must be 'c'.
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], char('a' + (i / kBlock) % kThreads)) << i;
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// Sessions on several threads create, open, write, read and delete their own
// memory files while all of them append to one shared file.
TEST_F(FileLayerTest, ThreadsShareTheListAndOneMemoryFile) {
  TFileHandler shared;
  shared.FileName = "shared.dat";
  shared.InMemory = true;
  shared.CreateFile();
  // Creation holds the file exclusively, so it is closed before the threads open it.
  shared.Close();
  const int kThreads = 6, kRounds = 50;
  std::vector<std::thread> threads;
  // One counter per thread, so counting needs no lock; they are read only after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // An exception that left the thread function would end the whole process, so it is counted
      // as a failure instead.
      try {
        TFileHandler s;
        s.FileName = "SHARED.DAT";
        s.InMemory = true;
        s.Open();
        for (int r = 0; r < kRounds; ++r) {
          TFileHandler own;
          own.FileName = "t" + std::to_string(t) + ".dat";
          own.InMemory = true;
          own.CreateFile();
          std::string text = own.FileName + std::to_string(r);
          own.WriteBuffer(text.data(), int32_t(text.size()));
          own.Close();
          own.Open();
          std::string back(text.size(), ' ');
          own.ReadBuffer(back.data(), int32_t(back.size()));
          if (back != text) ++failures[size_t(t)];
          own.Close();
          own.DeleteFile();
          // Finding the end and appending must be one step; otherwise two threads could find the
          // same end and overwrite each other's byte.
          s.BeginAccess();
          s.Seek(2, 0);
          s.WriteBuffer(&t, 1);
          s.EndAccess();
        }
      } catch (const std::exception&) {
        ++failures[size_t(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  shared.Open();
  // One byte per round: 6 * 50 = 300. A smaller size means that appends were lost.
  EXPECT_EQ(shared.GetFileSize(), kThreads * kRounds);
  EXPECT_EQ(FileList->Files.size(), 1u);  // every own file was deleted
}

}  // namespace
}  // namespace vdb
