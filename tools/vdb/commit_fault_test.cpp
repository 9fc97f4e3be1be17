// Commits under faults: a failed write, flush, truncation, rename or delete at every point of a
// workload, and a process stopped at every point of it. After each, the table opens, verify passes
// and its records are exactly those of the commands that completed.
//
// VDB_CRASH_ROUNDS (environment) runs the stop-at-every-point test over that many random workloads
// instead of one small one (make crash).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/file.h"
#include "tools/vdb/vdb_test_run.h"

namespace vdb::tool {
namespace {

namespace fs = std::filesystem;

// ---- the file layer's faults

int g_fault_at = 0;  // the operation number that fails (or stops the process); 0: none
int g_fault_error = EIO;
int g_ops = 0;
bool g_stop = false;  // stop the process instead of failing the operation

int FaultHook(platform::FileOp) {
  ++g_ops;
  if (g_ops != g_fault_at) return 0;
  if (g_stop) ::_exit(77);
  return g_fault_error;
}

struct TFaults {
  explicit TFaults(int At, bool Stop = false, int Error = EIO) {
    g_ops = 0;
    g_fault_at = At;
    g_stop = Stop;
    g_fault_error = Error;
    platform::SetFileFaultHook(FaultHook);
  }
  ~TFaults() { platform::SetFileFaultHook(nullptr); }
};

struct TStep {
  std::vector<std::string> Args;  // "DIR" stands for the table's directory
  std::string Input;
};

using test::TRun;

TRun Vdb(std::vector<std::string> Args, const fs::path& Dir, const std::string& Input = "") {
  return test::RunVdbIn(std::move(Args), Dir, Input);
}

// What a user sees of the table: every record, or the error.
std::string Records(const fs::path& Dir) {
  TRun R = Vdb({"select", "DIR", "t"}, Dir);
  return R.Code == 0 ? R.Out : "error " + R.Err;
}

std::string Verify(const fs::path& Dir) {
  TRun R = Vdb({"verify", "DIR", "t"}, Dir);
  return R.Out + R.Err;
}

std::string Memo(std::mt19937& Rng) {
  static const char* kWords[] = {"the",   "table", "keeps", "records", "café",   "journal", "pages", "commit",
                                 "every", "byte",  "index", "memo",    "blocks", "free",    "chain"};
  std::string s;
  const int n = 1 + int(Rng() % 120);
  for (int i = 0; i < n; ++i) s += std::string(i ? " " : "") + kWords[Rng() % 15];
  return s;
}

// A random workload of inserts, updates, deletes and restructures on table t, ending with one of
// each change but the insert, so that every kind of command meets the faults.
std::vector<TStep> Workload(uint32_t Seed, int Steps) {
  std::mt19937 rng(Seed);
  std::vector<TStep> out;
  int next = 1;  // the id the next insert gets
  for (int s = 0; s < Steps; ++s) {
    const int kind = int(rng() % 10);
    if (kind < 4 || next < 3) {
      std::string lines;
      for (int k = 1 + int(rng() % 3); k > 0; --k, ++next)
        lines += "{\"name\":\"n" + std::to_string(rng() % 50) + "\",\"n\":" + std::to_string(rng() % 100) +
                 ",\"memo\":\"" + Memo(rng) + "\"}\n";
      out.push_back({{"insert", "DIR", "t"}, lines});
    } else if (kind < 7) {
      const int id = 1 + int(rng() % unsigned(next - 1));
      out.push_back(
          {{"update", "DIR", "t", "--filter", "id >= " + std::to_string(id) + " AND id < " + std::to_string(id + 3),
            "--set", "n=" + std::to_string(rng() % 100), "--set", "memo=\"" + Memo(rng) + "\""},
           ""});
    } else if (kind < 9) {
      const int id = 1 + int(rng() % unsigned(next - 1));
      out.push_back({{"delete", "DIR", "t", "--filter", "id = " + std::to_string(id) + " OR n < 8"}, ""});
    } else {
      out.push_back({{"restructure", "DIR", "t", "--blob-block-size", rng() % 2 ? "64" : "256"}, ""});
    }
  }
  out.push_back({{"update", "DIR", "t", "--filter", "id > 0", "--set", "memo=\"" + Memo(rng) + "\""}, ""});
  out.push_back({{"restructure", "DIR", "t", "--blob-block-size", "128"}, ""});
  out.push_back({{"delete", "DIR", "t", "--filter", "n > 50"}, ""});
  return out;
}

class CommitFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = fs::temp_directory_path() / ("vdb_commit_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    fs::create_directories(Root);
  }
  void TearDown() override { fs::remove_all(Root); }

  void Create(const fs::path& Dir) {
    fs::create_directories(Dir);
    TRun R = Vdb({"create",
                  "DIR",
                  "t",
                  "--field",
                  "id:autoinc",
                  "--field",
                  "name:string:20",
                  "--field",
                  "n:integer",
                  "--field",
                  "memo:memo",
                  "--primary",
                  "id",
                  "--index",
                  "by_n:n",
                  "--index",
                  "by_name:name:ci",
                  "--text-index",
                  "memo",
                  "--blob-block-size",
                  "64"},
                 Dir);
    ASSERT_EQ(R.Code, 0) << R.Err;
  }
  static void CopyTable(const fs::path& From, const fs::path& To) {
    fs::remove_all(To);
    fs::create_directories(To);
    for (const auto& e : fs::directory_iterator(From)) fs::copy_file(e.path(), To / e.path().filename());
  }
  // The tables' files other than t.DAT, t.IDX, t.BLB: work files or a journal left behind.
  static std::vector<std::string> Strays(const fs::path& Dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Dir)) {
      std::string n = e.path().filename().string();
      if (n != "t.DAT" && n != "t.IDX" && n != "t.BLB") out.push_back(n);
    }
    return out;
  }
  // The records after each step of the workload run without faults (Expected[0]: before it), and
  // the state before each step kept as a copy.
  void RunClean(const std::vector<TStep>& Steps) {
    const fs::path dir = Root / "clean";
    fs::remove_all(dir);
    Create(dir);
    Expected = {Records(dir)};
    for (size_t s = 0; s < Steps.size(); ++s) {
      CopyTable(dir, Root / ("before" + std::to_string(s)));
      TRun r = Vdb(Steps[s].Args, dir, Steps[s].Input);
      ASSERT_EQ(r.Code, 0) << r.Err;
      Expected.push_back(Records(dir));
    }
  }

  fs::path Root;
  std::vector<std::string> Expected;
};

// Every write, truncation, flush, rename and delete of every step fails once, with an I/O error and
// with a full disk, and in durable mode: the step reports it and leaves the table as it was (or,
// for a fault after its commit point that it may ignore, completes); the step then runs again and
// completes.
TEST_F(CommitFaults, AFailedOperationLeavesTheTableAsItWas) {
  const std::vector<TStep> steps = Workload(20270101, 8);
  RunClean(steps);
  int injected = 0, changed = 0;
  for (size_t s = 0; s < steps.size(); ++s) {
    for (int error : {EIO, ENOSPC, 0}) {  // 0: EIO in durable mode, where the syncs can fail too
      std::vector<std::string> args = steps[s].Args;
      if (error == 0) args.insert(args.begin(), "--durable");
      for (int at = 1;; ++at) {
        SCOPED_TRACE(::testing::Message()
                     << "step " << s << " " << steps[s].Args[0] << ", operation " << at << ", error " << error);
        const fs::path dir = Root / "faulty";
        CopyTable(Root / ("before" + std::to_string(s)), dir);
        TRun r;
        int ops;
        {
          TFaults faults(at, false, error ? error : EIO);
          r = Vdb(args, dir, steps[s].Input);
          ops = g_ops;
        }
        if (ops < at) {  // the step ran out of operations before the fault
          EXPECT_EQ(r.Code, 0) << r.Err;
          break;
        }
        ++injected;
        const std::string now = Records(dir);
        if (now != Expected[r.Code == 0 ? s + 1 : s]) ++changed;
        if (r.Code == 0) {
          // A fault after the commit point (the folder sync, the clean-up of work files) may pass.
          EXPECT_EQ(now, Expected[s + 1]);
        } else {
          EXPECT_EQ(r.Code, 1);
          EXPECT_NE(r.Err.find("(engine error "), std::string::npos) << r.Err;
          EXPECT_EQ(now, Expected[s]);
        }
        EXPECT_EQ(Verify(dir), "ok\n");
        EXPECT_EQ(Strays(dir), std::vector<std::string>{});
        TRun again = Vdb(args, dir, steps[s].Input);
        if (r.Code != 0) {
          EXPECT_EQ(again.Code, 0) << again.Err;
          EXPECT_EQ(Records(dir), Expected[s + 1]);
        }
      }
    }
  }
  RecordProperty("injected", injected);
  RecordProperty("changed", changed);
  std::printf("write errors injected: %d, calls that left a changed table: %d\n", injected, changed);
  EXPECT_GT(injected, 100);
}

// A real full disk: a 512 KiB tmpfs (where the machine lets the test mount one). Inserts and
// updates that find no room fail and leave the table as the last command that fitted left it; with
// room made again (records deleted), inserts go through.
TEST_F(CommitFaults, AFullDiskLeavesTheTableAsItWas) {
  const fs::path dir = Root / "small";
  fs::create_directories(dir);
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk test is skipped";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); the full-disk test is skipped";
  struct TUnmount {
    fs::path D;
    ~TUnmount() { ::umount2(D.c_str(), MNT_DETACH); }
  } unmount{dir};
  Create(dir);
  std::mt19937 rng(5);
  std::string committed = Records(dir);
  int fullInserts = 0, fullUpdates = 0;
  for (int round = 0; round < 400 && fullInserts < 3; ++round) {
    std::string lines;
    for (int k = 0; k < 4; ++k)
      lines += "{\"name\":\"r" + std::to_string(round) + "\",\"n\":" + std::to_string(round) + ",\"memo\":\"" +
               Memo(rng) + " " + Memo(rng) + "\"}\n";
    TRun r = Vdb({"insert", "DIR", "t"}, dir, lines);
    if (r.Code == 0) {
      committed = Records(dir);
      continue;
    }
    ++fullInserts;
    EXPECT_NE(r.Err.find("9218"), std::string::npos) << r.Err;  // "Error writing to the table"
    EXPECT_EQ(Records(dir), committed);
    EXPECT_EQ(Verify(dir), "ok\n");
    EXPECT_EQ(Strays(dir), std::vector<std::string>{});
    // Every memo rewritten three times as long: the update cannot fit either, and the memos of the
    // committed records stay readable.
    TRun u = Vdb({"update", "DIR", "t", "--filter", "id > 0", "--set", "memo=\"" + Memo(rng) + Memo(rng) + "\""}, dir);
    if (u.Code != 0) {
      ++fullUpdates;
      EXPECT_EQ(Records(dir), committed);
      EXPECT_EQ(Verify(dir), "ok\n");
    } else {
      committed = Records(dir);
    }
  }
  EXPECT_EQ(fullInserts, 3) << "the disk never filled";
  EXPECT_GT(fullUpdates, 0);
  // Room again: a restructure would need a second copy, a delete frees blocks for the next insert.
  TRun d = Vdb({"delete", "DIR", "t", "--filter", "n < 1000"}, dir);
  if (d.Code == 0) {
    EXPECT_EQ(Vdb({"insert", "DIR", "t"}, dir, "{\"name\":\"again\",\"n\":1,\"memo\":\"fits\"}\n").Code, 0);
  } else {
    EXPECT_EQ(Records(dir), committed);
  }
  EXPECT_EQ(Verify(dir), "ok\n");
}

// Runs the steps in a child process that stops at the file operation numbered At (none: 0). Returns
// the number of steps the child saw complete, or -1 when the child ran to the end.
int RunStopped(const std::vector<TStep>& Steps, const fs::path& Dir, int At) {
  int fds[2];
  if (::pipe(fds) != 0) return -2;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    TFaults faults(At, true);
    for (const TStep& s : Steps) {
      TRun r = Vdb(s.Args, Dir, s.Input);
      if (r.Code != 0) {
        std::fprintf(stderr, "child: %s\n", r.Err.c_str());
        ::_exit(3);
      }
      char done = 1;
      if (::write(fds[1], &done, 1) != 1) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  int completed = 0;
  char c;
  while (::read(fds[0], &c, 1) == 1) ++completed;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 77) return -3;
  return completed;
}

// The process stops before each file operation of a workload in turn, as a kill would: the next
// opener finds the table as the completed commands left it (or with the command under way complete,
// when the stop came after its commit point), verify passes, and no work file is left once the
// table was opened.
TEST_F(CommitFaults, AStoppedProcessLeavesTheCommittedRecords) {
  const char* env = std::getenv("VDB_CRASH_ROUNDS");
  const int rounds = env ? std::max(1, std::atoi(env)) : 1;
  int points = 0, lost = 0;
  for (int round = 0; round < rounds; ++round) {
    const uint32_t seed = 777 + uint32_t(round);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const std::vector<TStep> plain = Workload(seed, rounds > 1 ? 14 : 7);
    Expected.clear();
    RunClean(plain);
    // Both modes in a single round; alternate rounds otherwise (the durable journal saves the
    // headers up front and syncs, so its operations differ).
    for (int durable = rounds > 1 ? round % 2 : 0; durable<2; durable += rounds> 1 ? 2 : 1) {
      std::vector<TStep> steps = plain;
      if (durable)
        for (TStep& st : steps) st.Args.insert(st.Args.begin(), "--durable");
      for (int at = 1;; ++at) {
        SCOPED_TRACE(::testing::Message() << "stopped at operation " << at << (durable ? ", durable" : ""));
        const fs::path dir = Root / "killed";
        CopyTable(Root / "before0", dir);
        const int completed = RunStopped(steps, dir, at);
        if (completed == -1) break;
        ASSERT_GE(completed, 0) << "the child failed before the stop (" << completed << ")";
        ++points;
        const std::string now = Records(dir);
        const bool whole = now == Expected[size_t(completed)] ||
                           (size_t(completed) + 1 < Expected.size() && now == Expected[size_t(completed) + 1]);
        if (!whole) ++lost;
        EXPECT_TRUE(whole) << now;
        EXPECT_EQ(Verify(dir), "ok\n");
        // A restructure's work files go with the next restructure or open; a journal with the open.
        EXPECT_EQ(Strays(dir), std::vector<std::string>{});
      }
    }
    for (int b = 0; fs::exists(Root / ("before" + std::to_string(b))); ++b)
      fs::remove_all(Root / ("before" + std::to_string(b)));
  }
  std::printf("kill points tried: %d, tables lost: %d\n", points, lost);
  EXPECT_GT(points, 50);
}

}  // namespace
}  // namespace vdb::tool
