// The differential workload against SQLite: a short run with every test, a
// long one (a million records) by `make torture`. A failing run prints its
// seed and the command that replays it.
#include "tests/torture/table_torture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace vdb::torture {
namespace {

int64_t EnvOr(const char* Name, int64_t Default) {
  const char* V = std::getenv(Name);
  return V && *V ? std::strtoll(V, nullptr, 10) : Default;
}

// Runs one workload in a fresh directory with the seed of TORTURE_SEED, else
// Seed (0: a new one from the clock).
void RunOne(const char* Test, uint64_t Seed, int Records, int Steps, int VerifyEvery, bool InMemory = false) {
  TTortureOptions O;
  O.InMemory = InMemory;
  const uint64_t Clock = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  if (Seed == 0) Seed = uint64_t(int64_t(std::random_device{}() ^ Clock) & 0x7fffffff);
  O.Seed = uint64_t(EnvOr("TORTURE_SEED", int64_t(Seed)));
  O.Records = int(EnvOr("TORTURE_RECORDS", Records));
  O.Steps = int(EnvOr("TORTURE_STEPS", Steps));
  O.VerifyEvery = int(EnvOr("TORTURE_VERIFY_EVERY", VerifyEvery));
  O.Verbose = EnvOr("TORTURE_VERBOSE", 0) != 0;
  const std::filesystem::path Dir =
      std::filesystem::temp_directory_path() / ("vdb_torture_" + std::to_string(::getpid()) + "_" + Test);
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
  O.Directory = Dir.string();
  std::cerr << "torture: seed " << O.Seed << ", " << O.Records << " records, " << O.Steps << " steps\n";
  const std::string Fault = RunTorture(O);
  if (EnvOr("TORTURE_KEEP", 0) == 0 || Fault.empty())
    std::filesystem::remove_all(Dir);
  else
    std::cerr << "torture: the table stays in " << Dir << "\n";
  EXPECT_EQ(Fault, "") << "seed " << O.Seed << "; replay with:\n  TORTURE_SEED=" << O.Seed
                       << " TORTURE_RECORDS=" << O.Records << " TORTURE_STEPS=" << O.Steps
                       << " TORTURE_VERIFY_EVERY=" << O.VerifyEvery << " TORTURE_LONG=1"
                       << " build/tests/torture/table_torture_tests --gtest_filter=Torture." << Test;
}

// Past 128 open blobs, the record and block caches and several index levels
// of the long-key index (56 keys a page), in seconds. One seed, so that the
// suite gives the same answer every time; `make torture` tries new ones.
TEST(Torture, Short) { RunOne("Short", 20270101, 3000, 120, 1); }

// The same in the database "Memory", whose files live in memory blocks.
TEST(Torture, ShortInMemory) { RunOne("ShortInMemory", 20270102, 3000, 120, 1, true); }

// A million records; only by `make torture` (TORTURE_LONG=1).
TEST(Torture, Long) {
  if (EnvOr("TORTURE_LONG", 0) == 0) GTEST_SKIP() << "TORTURE_LONG=1 runs it (make torture)";
  RunOne("Long", 0, 1000000, 300, 50);
}

}  // namespace
}  // namespace vdb::torture
