#include "engine/table/data_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/base/engine_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_list.h"
#include "engine/table/data_session.h"
#include "platform/file.h"
#include "platform/process.h"

namespace vdb {
namespace {

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stopping first gives a fresh engine even if one is already running, since StartEngine alone
    // would keep it together with its in-memory files.
    StopEngine();
    StartEngine();
    std::string tmpl = platform::TempDirectory() + "vdbdirXXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so it needs the writable buffer of tmpl.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The trailing backslash matches the form in which a directory keeps its Path, so the tests
    // can compare the two directly.
    dir_ = tmpl + "\\";
  }
  void TearDown() override {
    // The engine goes first so that its sessions and files are finished before the folder is
    // removed.
    StopEngine();
    std::system(("rm -rf '" + platform::NativePath(dir_) + "'").c_str());
  }
  // Creates a file of the in-memory or disk kind with a little content.
  void MakeFile(const std::string& name, bool memory) {
    TFileHandler h;
    h.FileName = name;
    h.InMemory = memory;
    h.CreateFile();
    // The content is no table structure. The tests only look for, rename, delete or open these as
    // plain files, never through OpenTable.
    h.WriteBuffer("data", 4);
    h.Close();
  }
  std::string dir_;
};

TEST_F(DirectoryTest, SessionDefaultsAndSettings) {
  TDataSession s;
  EXPECT_EQ(s.CurrentDirectory, platform::CurrentDirectory() + "\\");
  EXPECT_EQ(s.PrivateDir, platform::TempDirectory());
  EXPECT_EQ(s.ProgressSteps, 20);
  EXPECT_EQ(s.LockRetryCount, 15);
  EXPECT_EQ(s.LockWaitTime, 100);
  EXPECT_EQ(s.LockProtocol, lpPessimistic);
  EXPECT_EQ(s.RecordCacheBytes, 16384);
  EXPECT_EQ(s.BlobCacheBytes, 32768);
  // Both rules of the setter at once: the blanks go and a backslash is added.
  s.SetPrivateDir("  /data/priv  ");
  EXPECT_EQ(s.GetPrivateDir(), "/data/priv\\");
  s.SetPrivateDir("");
  EXPECT_EQ(s.GetPrivateDir(), s.CurrentDirectory);
  struct Case {
    uint16_t steps;
    // The percentage is a whole-number division: 100 / 3 gives 33 and 100 / 200 gives 0. Zero
    // steps counts as 100 instead of dividing by zero.
    int percent;
  } cases[] = {{0, 100}, {1, 100}, {20, 5}, {3, 33}, {200, 0}};
  for (const Case& c : cases) {
    s.SetProgressSteps(c.steps);
    EXPECT_EQ(s.ProgressStepPercent(), c.percent) << c.steps;
  }
}

TEST_F(DirectoryTest, PasswordsAreCaseSensitiveAndUnique) {
  TDataSession s;
  s.AddPassword("");
  s.AddPassword("Secret");
  s.AddPassword("Secret");
  s.AddPassword("secret");
  // Four adds leave two entries: the empty one and the repeated "Secret" are ignored, while
  // "secret" differs by case.
  EXPECT_EQ(s.Passwords.size(), 2u);
  EXPECT_TRUE(s.HasPassword("Secret"));
  s.RemovePassword("Secret");
  EXPECT_FALSE(s.HasPassword("Secret"));
  EXPECT_TRUE(s.HasPassword("secret"));
  s.RemoveAllPasswords();
  EXPECT_TRUE(s.Passwords.empty());
}

TEST_F(DirectoryTest, DatabasesAreKeyedByPath) {
  TDataSession s;
  TDataDirectory* a = s.OpenDatabase("memory", "");
  // The name "Memory" matches in any case, and its empty path is the key that both calls share.
  TDataDirectory* b = s.OpenDatabase("MEMORY", "");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->Path, "");
  EXPECT_EQ(a->RefCount, 2);
  TDataDirectory* disk = s.OpenDatabase("Books", " " + dir_ + " ");
  EXPECT_NE(disk, a);
  EXPECT_EQ(disk->Path, dir_);
  EXPECT_EQ(s.OpenDatabase("Other", dir_), disk);  // same path, another name
  // An empty folder under any name but "Memory" means the session's current directory, so this is
  // a third database and not the in-memory one.
  TDataDirectory* cwd = s.OpenDatabase("Here", "");
  EXPECT_EQ(cwd->Path, s.CurrentDirectory);
  EXPECT_EQ(cwd->DisplayName(), s.CurrentDirectory);
  EXPECT_EQ(s.Databases.size(), 3u);
  s.CloseDatabase(a);
  EXPECT_EQ(s.Databases.size(), 3u);
  // Two opens need two closes: the first drops the count from 2 to 1, the second to 0, which frees
  // the directory.
  s.CloseDatabase(a);
  EXPECT_EQ(s.Databases.size(), 2u);
  s.CloseDatabase(nullptr);  // unknown directories are ignored
  EXPECT_EQ(s.Databases.size(), 2u);
}

TEST_F(DirectoryTest, FileNamesOfATable) {
  TDataSession s;
  TDataDirectory* d = s.OpenDatabase("Disk", dir_);
  struct Case {
    const char* name;
    const char* ext;
    std::string file;
  } cases[] = {{"Books", ".DAT", dir_ + "Books.DAT"},
               {"Books.dat", ".IDX", dir_ + "Books.IDX"},
               {"Books.DAT", ".BLB", dir_ + "Books.BLB"},
               {"a.b", ".DAT", dir_ + "a.b.DAT"}};
  for (const Case& c : cases) EXPECT_EQ(d->TableFileName(c.name, c.ext), c.file) << c.name;
  TDataDirectory* m = s.OpenDatabase("Memory", "");
  EXPECT_EQ(m->TableFileName("Books", ".DAT"), "Books.DAT");
  EXPECT_EQ(BareTableName("C:\\data\\Books.Dat"), "Books");
  EXPECT_EQ(BareTableName("sub/Books"), "Books");
}

TEST_F(DirectoryTest, InMemoryTablesOutliveTheirSession) {
  auto first = std::make_unique<TDataSession>();
  TDataDirectory* d = first->OpenDatabase("Memory", "");
  MakeFile("Books.DAT", true);
  EXPECT_TRUE(d->TableExists("books", true));
  EXPECT_TRUE(d->TableExists("Books.dat", true));
  // The in-memory flag is part of a table's identity, so the same name on disk is not found.
  EXPECT_FALSE(d->TableExists("Books", false));
  // This frees the directory too, so d must not be used afterwards; the file itself lives in
  // FileList.
  first.reset();
  TDataSession second;
  EXPECT_TRUE(second.OpenDatabase("Memory", "")->TableExists("BOOKS", true));
}

TEST_F(DirectoryTest, DeleteTableRemovesItsFiles) {
  for (bool memory : {true, false}) {
    SCOPED_TRACE(memory ? "memory" : "disk");
    TDataSession s;
    TDataDirectory* d = memory ? s.OpenDatabase("Memory", "") : s.OpenDatabase("Disk", dir_);
    MakeFile(d->TableFileName("T", ".DAT"), memory);
    MakeFile(d->TableFileName("T", ".IDX"), memory);
    MakeFile(d->TableFileName("T", ".BLB"), memory);
    // The lower-case name must reach the files created as "T".
    EXPECT_EQ(d->DeleteTable("t", memory), 0);
    EXPECT_FALSE(d->TableExists("T", memory));
    EXPECT_FALSE(FileList->FileExists(d->TableFileName("T", ".BLB"), memory));
    // A missing index file is an error (the data file went first).
    MakeFile(d->TableFileName("U", ".DAT"), memory);
    EXPECT_EQ(d->DeleteTable("U", memory), -kErrFileNotFound);
    EXPECT_EQ(d->DeleteTable("none", memory), -kErrFileNotFound);
  }
}

TEST_F(DirectoryTest, RenameTableAndBackups) {
  TDataSession s;
  TDataDirectory* d = s.OpenDatabase("Disk", dir_);
  MakeFile(d->TableFileName("T", ".DAT"), false);
  MakeFile(d->TableFileName("T", ".IDX"), false);
  EXPECT_EQ(d->RenameTable("T", false, "N", false), 0);
  EXPECT_TRUE(platform::FileExists(dir_ + "N.DAT"));
  EXPECT_TRUE(platform::FileExists(dir_ + "N.IDX"));
  // The table had no blob file, which is no error, and the rename must not produce one.
  EXPECT_FALSE(platform::FileExists(dir_ + "N.BLB"));
  // To backup: an old backup of that name is replaced.
  MakeFile(dir_ + "N.DBK", false);
  // Renaming to its own name works because the extensions change: N.DAT becomes N.DBK and N.IDX
  // becomes N.IBK.
  EXPECT_EQ(d->RenameTable("N", false, "N", true), 0);
  EXPECT_TRUE(platform::FileExists(dir_ + "N.DBK"));
  EXPECT_TRUE(platform::FileExists(dir_ + "N.IBK"));
  EXPECT_FALSE(d->TableExists("N", false));
  // In memory the new name is taken as given.
  TDataDirectory* m = s.OpenDatabase("Memory", "");
  MakeFile("M.DAT", true);
  MakeFile("M.IDX", true);
  EXPECT_EQ(m->RenameTable("M", true, "K.DAT", false), 0);
  EXPECT_TRUE(m->TableExists("K", true));
  EXPECT_TRUE(FileList->FileExists("K.IDX", true));
  // An open file cannot be renamed.
  TFileHandler h;
  h.FileName = "K.DAT";
  h.InMemory = true;
  // The handler stays open to the end of the test, so the rename and the delete both meet a file
  // in use.
  h.Open();
  EXPECT_EQ(m->RenameTable("K", true, "L", false), -kErrAccessDenied);
  EXPECT_EQ(m->DeleteTable("K", true), -kErrAccessDenied);
}

TEST_F(DirectoryTest, TemporaryNamesDoNotExistYet) {
  TDataSession s;
  TDataDirectory* m = s.OpenDatabase("Memory", "");
  std::string first = m->MakeTemporaryTableName(true);
  std::string base = std::to_string(platform::CurrentThreadId()) + "_";
  EXPECT_EQ(first, base + "0.DAT");
  // A name is not reserved by asking for it; only the existence of the file moves the number on
  // from 0 to 1, and only for that kind of file.
  MakeFile(first, true);
  EXPECT_EQ(m->MakeTemporaryTableName(true), base + "1.DAT");
  EXPECT_EQ(m->MakeTemporaryTableName(false), base + "0.DAT");
  std::string file = TDataDirectory::MakeTemporaryFileName(dir_, ".IDX", false);
  EXPECT_EQ(file, dir_ + base + "0.IDX");
  MakeFile(file, false);
  EXPECT_EQ(TDataDirectory::MakeTemporaryFileName(dir_, ".IDX", false), dir_ + base + "1.IDX");
  std::string other;
  std::thread([&] { other = m->MakeTemporaryTableName(true); }).join();
  // The prefix includes the underscore, so a thread id that merely begins with the same digits
  // does not count as equal.
  EXPECT_EQ(other.rfind(base, 0), std::string::npos) << other;  // another thread, another name
}

TEST_F(DirectoryTest, EngineStartAndStop) {
  EXPECT_TRUE(EngineStarted());
  TDataSession* global = GlobalSession();
  ASSERT_NE(global, nullptr);
  // A second start must keep the running engine, hence the same session pointer.
  StartEngine();  // runs once
  EXPECT_EQ(GlobalSession(), global);
  MakeFile("Kept.DAT", true);
  StopEngine();
  EXPECT_FALSE(EngineStarted());
  EXPECT_EQ(FileList, nullptr);
  StartEngine();
  EXPECT_FALSE(FileList->FileExists("Kept.DAT", true));  // memory files end with the engine
}

}  // namespace
}  // namespace vdb
