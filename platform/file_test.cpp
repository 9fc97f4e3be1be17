/*
 * Runs the disk-file layer against a real temporary folder that SetUp makes for each FileTest case
 * and TearDown removes, so no case sees another's files. A case builds its files with Touch, raw
 * system calls or the layer itself, then checks return values, LastError(), sizes and bytes read
 * back. Steps inside a case depend on their order, since later expectations rest on the position,
 * locks and names left by earlier lines. Share modes and range locks are tried between several
 * File objects in one process, and range locks also across a fork. The mask table at the end needs
 * no disk.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/process.h"

namespace platform {
namespace {

// The system errors the engine reads as "file not found" and as "access denied".
bool NotFound(int error) { return error == ENOENT || error == ENOTDIR; }
// A non-blocking flock reports EWOULDBLOCK when another open holds a conflicting lock, so a share
// conflict counts as a refusal just as missing permission does.
bool Refused(int error) { return error == EACCES || error == EPERM || error == EWOULDBLOCK || error == EBUSY; }

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string;
    // dir_ then keeps a trailing slash so that names can be appended directly.
    std::string tmpl = TempDirectory() + "vdbfileXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
  // the bytes are on disk when Touch returns. The name goes to the system unconverted: a backslash
  // in it stays part of the name.
  void Touch(const std::string& name, const std::string& text = "x") { std::ofstream(dir_ + name) << text; }
  std::string dir_;
};

TEST_F(FileTest, NamesMatchWithoutRegardToCaseAndEitherSeparator) {
  ASSERT_TRUE(CreateDirectory(dir_ + "Book"));
  Touch("Book/b.TXT", "hello");
  // Backslashes and any letter case reach the file.
  File f;
  ASSERT_EQ(f.Open(dir_ + "BOOK\\B.txt", Access::Read, Share::ReadWrite, Disposition::OpenExisting), 0);
  char buf[8] = {};
  // Asking for 8 bytes of a 5-byte file gives a short count, and the zeroed buffer supplies the
  // terminator for the string comparison.
  EXPECT_EQ(f.Read(buf, 8), 5);
  EXPECT_STREQ(buf, "hello");
  EXPECT_TRUE(FileExists(dir_ + "book\\b.txt"));
  EXPECT_FALSE(FileExists(dir_ + "book"));
  EXPECT_TRUE(DirectoryExists(dir_ + "BOOK"));
}

TEST_F(FileTest, ABackslashInANameOnDiskIsPartOfTheName) {
  ASSERT_TRUE(CreateDirectory(dir_ + "x"));
  Touch("x/y.txt", "folder x");
  // Names holding a backslash, as a Linux folder may have them (made by the
  // system's own call: a path that does not exist yet is the engine's, and
  // its backslashes are separators).
  ASSERT_EQ(::mkdir((dir_ + "x\\y").c_str(), 0755), 0);
  // Converting the backslash would lead to x/y.txt instead. Both texts are 8 bytes long, so only
  // the comparison of the contents tells which file was opened.
  Touch("x\\y.txt", "own name");
  Touch("x\\y/in.txt", "inside");
  File f;
  ASSERT_EQ(f.Open(dir_ + "x\\y.txt", Access::Read, Share::ReadWrite, Disposition::OpenExisting), 0);
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "own name");
  std::vector<std::string> names;
  // The folder part exists as written, so it is searched under its own name; split at the
  // backslash it would name x/y, which does not exist, and the list would be empty.
  for (const FindEntry& e : FindFiles(dir_ + "x\\y/*.txt", 0)) names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"in.txt"});
  // A path that does not exist as written still takes "\\" as "/".
  EXPECT_TRUE(FileExists(dir_ + "X\\Y.TXT") || FileExists(dir_ + "x\\Y.txt"));
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ReadFolder(dir_ + "x\\y", entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "in.txt");
  EXPECT_TRUE(entries[0].regular);
  EXPECT_EQ(entries[0].size, 6);
}

TEST_F(FileTest, MissingFilesAndFoldersMapToNotFound) {
  File f;
  int err = f.Open(dir_ + "nothere.dat", Access::ReadWrite, Share::None, Disposition::OpenExisting);
  EXPECT_TRUE(NotFound(err)) << err;
  // CreateAlways makes the file but not the folders leading to it, so this fails like the missing
  // file above.
  err = f.Open(dir_ + "nofolder\\x.dat", Access::ReadWrite, Share::None, Disposition::CreateAlways);
  EXPECT_TRUE(NotFound(err)) << err;
  EXPECT_FALSE(DeleteFile(dir_ + "nothere.dat"));
  EXPECT_TRUE(NotFound(LastError())) << LastError();
}

TEST_F(FileTest, ShareModesExcludeOtherOpens) {
  File a, b;
  ASSERT_EQ(a.Open(dir_ + "t.dat", Access::ReadWrite, Share::None, Disposition::CreateAlways), 0);
  ASSERT_EQ(a.Write("abc", 3), 3);
  // An exclusive holder refuses every other open, and a refused create leaves
  // the contents alone.
  EXPECT_TRUE(Refused(b.Open(dir_ + "t.dat", Access::ReadWrite, Share::ReadWrite, Disposition::OpenExisting)));
  EXPECT_TRUE(Refused(b.Open(dir_ + "t.dat", Access::ReadWrite, Share::None, Disposition::CreateAlways)));
  // The refused CreateAlways must not have truncated: an open that emptied the file before winning
  // its flock would leave 0 bytes here instead of 3.
  EXPECT_EQ(a.Size(), 3);
  a.Close();
  File c, d;
  ASSERT_EQ(c.Open(dir_ + "t.dat", Access::ReadWrite, Share::ReadWrite, Disposition::OpenExisting), 0);
  EXPECT_EQ(d.Open(dir_ + "t.dat", Access::Read, Share::ReadWrite, Disposition::OpenExisting), 0);
  File e;
  // c and d still hold shared flocks, and an exclusive one cannot be had beside them, whatever
  // access they asked for.
  EXPECT_NE(e.Open(dir_ + "t.dat", Access::ReadWrite, Share::None, Disposition::OpenExisting), 0);
}

TEST_F(FileTest, SeekWriteSetEndOfFile) {
  File f;
  ASSERT_EQ(f.Open(dir_ + "s.dat", Access::ReadWrite, Share::None, Disposition::CreateAlways), 0);
  // Seeking past the end leaves the empty file alone; the one byte then written at offset 10 makes
  // it 11 bytes long.
  EXPECT_EQ(f.Seek(0, 10), 10);
  EXPECT_EQ(f.Write("z", 1), 1);
  EXPECT_EQ(f.Size(), 11);
  EXPECT_EQ(f.Seek(0, 4), 4);
  EXPECT_TRUE(f.SetEndOfFile());
  EXPECT_EQ(f.Size(), 4);
  EXPECT_EQ(f.Seek(2, 0), 4);
  EXPECT_TRUE(f.Flush());
}

TEST_F(FileTest, ThePositionAdvancesWithReadsAndWritesAndPositionedCallsLeaveIt) {
  File f;
  ASSERT_EQ(f.Open(dir_ + "q.dat", Access::ReadWrite, Share::None, Disposition::CreateAlways), 0);
  EXPECT_EQ(f.Write("abcdef", 6), 6);
  // A seek of 0 from the current position moves nothing and reports where the six written bytes
  // left it. Reading 3 bytes from position 2 later ends at 5 in the same way.
  EXPECT_EQ(f.Seek(1, 0), 6);
  EXPECT_EQ(f.Seek(0, 2), 2);
  char buf[16] = {};
  EXPECT_EQ(f.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "cde");
  EXPECT_EQ(f.Seek(1, 0), 5);
  // Positioned calls leave the position where it was.
  EXPECT_EQ(f.WriteAt(0, "XY", 2), 2);
  EXPECT_EQ(f.ReadAt(4, buf, 8), 2);  // short at the end
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(f.Position(), 5);
  // A write continues at the position; one past the end extends the file.
  EXPECT_EQ(f.Seek(0, 8), 8);
  EXPECT_EQ(f.Write("Z", 1), 1);
  EXPECT_EQ(f.Size(), 9);
  EXPECT_EQ(f.ReadAt(0, buf, 9), 9);
  // The length is given because the text holds zero bytes: the file ended at 6 and the write went
  // to 8, so bytes 6 and 7 are a gap that reads as zeros.
  EXPECT_EQ(std::string(buf, 9), std::string("XYcdef\0\0Z", 9));
  // A position before the start is refused and changes nothing; from the end
  // the size counts.
  EXPECT_EQ(f.Seek(1, -100), -1);
  EXPECT_EQ(f.Position(), 9);
  EXPECT_EQ(f.Seek(2, 0), 9);
  // At the end of the file a read gives 0, which is distinct from the -1 of a failure.
  EXPECT_EQ(f.Read(buf, 4), 0);
  // Reopening starts at 0.
  f.Close();
  ASSERT_EQ(f.Open(dir_ + "q.dat", Access::Read, Share::ReadWrite, Disposition::OpenExisting), 0);
  EXPECT_EQ(f.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "XY");
  EXPECT_EQ(f.Write("no", 2), -1);  // read-only descriptor: the position stays
  EXPECT_EQ(f.Position(), 2);
}

TEST_F(FileTest, RegionLocksOverlapFailEvenForTheSameObject) {
  File f;
  ASSERT_EQ(f.Open(dir_ + "l.dat", Access::ReadWrite, Share::ReadWrite, Disposition::CreateAlways), 0);
  const int64_t far = 4294967295LL;  // far past the end of an empty file
  EXPECT_TRUE(f.LockRegion(100, 10));
  // The held range is 100 to 109 inclusive. 105 to 114 overlaps it, 95 to 100 shares just byte
  // 100, and 110 to 119 starts right behind it and is granted.
  EXPECT_FALSE(f.LockRegion(105, 10));
  EXPECT_FALSE(f.LockRegion(95, 6));
  EXPECT_TRUE(f.LockRegion(110, 10));
  EXPECT_TRUE(f.LockRegion(far, 1));
  // This offset is 2 to the power 32, so it needs the full 64-bit range; cut to 32 bits it would
  // become 0.
  EXPECT_TRUE(f.LockRegion(far + 1, 1));
  EXPECT_FALSE(f.LockRegion(far, 1));
  EXPECT_FALSE(f.UnlockRegion(100, 5));  // a different length
  EXPECT_TRUE(f.UnlockRegion(100, 10));
  EXPECT_FALSE(f.UnlockRegion(100, 10));
  EXPECT_TRUE(f.LockRegion(100, 10));
  EXPECT_FALSE(f.LockRegion(-1, 1));
  EXPECT_FALSE(f.LockRegion(5, 0));
  // A second object on the same file is excluded by the system lock.
  File g;
  ASSERT_EQ(g.Open(dir_ + "l.dat", Access::ReadWrite, Share::ReadWrite, Disposition::OpenExisting), 0);
  // g holds no range of its own, so this refusal can only come from the lock f has on its
  // descriptor; the free byte after f's ranges is still granted.
  EXPECT_FALSE(g.LockRegion(far, 1));
  EXPECT_TRUE(g.LockRegion(far + 2, 1));
}

TEST_F(FileTest, TwoProcessesLockingOneRangeExcludeEachOther) {
  File f;
  ASSERT_EQ(f.Open(dir_ + "p.dat", Access::ReadWrite, Share::ReadWrite, Disposition::CreateAlways), 0);
  const int64_t offset = 4294967290LL;
  ASSERT_TRUE(f.LockRegion(offset, 4));
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child opens the file anew because the descriptor inherited through fork shares the
    // parent's open file description, and with it the lock, so it would not conflict.
    File g;
    if (g.Open(dir_ + "p.dat", Access::ReadWrite, Share::ReadWrite, Disposition::OpenExisting) != 0) ::_exit(2);
    // The parent holds offset to offset + 3. The first attempt covers +2 to +5 and must fail; the
    // second covers +4 to +7, crossing the 32-bit limit, and must succeed. _exit then leaves
    // without running the test framework's own shutdown in the child.
    bool overlapping = g.LockRegion(offset + 2, 4);
    bool beside = g.LockRegion(offset + 4, 4);
    ::_exit(!overlapping && beside ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FileTest, DeleteOnCloseAndRenameWithoutReplace) {
  {
    File f;
    ASSERT_EQ(f.Open(dir_ + "tmp.idx", Access::ReadWrite, Share::None, Disposition::CreateAlways), 0);
  }
  {
    File f;
    ASSERT_EQ(f.Open(dir_ + "tmp.idx", Access::ReadWrite, Share::None, Disposition::OpenExisting, kFlagDeleteOnClose),
              0);
  }
  EXPECT_FALSE(FileExists(dir_ + "tmp.idx"));
  Touch("a.dat");
  Touch("b.dat");
  // B.DAT leads to the existing b.dat when case is ignored, so the new name counts as taken
  // although no entry is spelled that way.
  EXPECT_FALSE(RenameFile(dir_ + "a.dat", dir_ + "B.DAT"));
  EXPECT_TRUE(RenameFile(dir_ + "A.dat", dir_ + "c.dat"));
  EXPECT_TRUE(FileExists(dir_ + "c.dat"));
  EXPECT_FALSE(FileExists(dir_ + "a.dat"));
  // A change of letter case only renames the entry itself.
  EXPECT_TRUE(RenameFile(dir_ + "c.dat", dir_ + "C.DAT"));
  // FileExists ignores case and could not tell the old spelling from the new one; FindFiles
  // returns the name as stored.
  EXPECT_EQ(FindFiles(dir_ + "c.*", 0).at(0).name, "C.DAT");
  EXPECT_FALSE(RenameFile(dir_ + "C.DAT", dir_ + "NOFOLDER\\x.dat"));
}

TEST_F(FileTest, ReadOnlyAttribute) {
  Touch("r.dat");
  // A failed call returns -1, which has every bit set, so this check fails for an unreachable file
  // too.
  EXPECT_EQ(GetAttributes(dir_ + "r.dat") & kAttrReadOnly, 0);
  ASSERT_TRUE(SetReadOnly(dir_ + "r.dat", true));
  EXPECT_NE(GetAttributes(dir_ + "R.DAT") & kAttrReadOnly, 0);
  ASSERT_TRUE(SetReadOnly(dir_ + "r.dat", false));
  EXPECT_EQ(GetAttributes(dir_ + "r.dat") & kAttrReadOnly, 0);
}

TEST_F(FileTest, FindFilesSortsByUpperCasedNameAndFiltersFolders) {
  Touch("b.TXT");
  Touch("A.txt");
  Touch("_c.txt");
  Touch("a.pdf");
  ASSERT_TRUE(CreateDirectory(dir_ + "sub.txt"));
  std::vector<std::string> names;
  for (const FindEntry& e : FindFiles(dir_ + "*.txt", 0)) names.push_back(e.name);
  // Upper-cased byte order: 'A' < 'B' < '_'.
  EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "b.TXT", "_c.txt"}));
  names.clear();
  for (const FindEntry& e : FindFiles(dir_ + "*.*", kAttrDirectory)) {
    names.push_back(e.name);
    if (e.name == "sub.txt") {
      EXPECT_TRUE(e.attributes & kAttrDirectory);
    }
  }
  // Four files and one folder; "." and ".." are not counted.
  EXPECT_EQ(names.size(), 5u);
  EXPECT_TRUE(FindFiles(dir_ + "missing\\*.txt", 0).empty());
}

TEST(MaskTest, Wildcards) {
  // A mask has to cover the whole name, '?' takes exactly one character, '*' may take none, and
  // "*.*" also accepts a name without a dot.
  struct Case {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {{"b.TXT", "*.txt", true},
               {"b.txt.bak", "*.txt", false},
               {"abc", "a?c", true},
               {"ac", "a?c", false},
               {"noext", "*.*", true},
               {"x.dat", "X.DAT", true},
               {"chapter1.txt", "c*1.*", true},
               {"", "*", true}};
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name;
}

}  // namespace
}  // namespace platform
