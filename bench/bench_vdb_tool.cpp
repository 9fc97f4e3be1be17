// The vdb tool as a user runs it, beside the sqlite3 shell doing the same:
//   - loading: `vdb insert` of 10,000 book records (about 20 MB of memos, in
//     JSON Lines) against `sqlite3` reading one transaction of INSERTs of the
//     same records, each into an empty table with a primary key (the engine's
//     primary index on its AutoInc field; SQLite's INTEGER PRIMARY KEY, the
//     rowid tree);
//   - start-up: `vdb select --filter 'id = 1'` on a one-record table against
//     `sqlite3 -json` with the same query, both printing the record as JSON.
// Both sides are whole processes started the same way. Durability: the engine
// never syncs; SQLite runs with synchronous=OFF (its journal is still written),
// so neither waits for the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "tools/vdb/text_codec.h"

extern char** environ;

namespace {

constexpr size_t kRecords = 10000;
constexpr int kStartRuns = 200;

std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

const std::string& Dir() {
  static const std::string dir = [] {
    std::string t = "/tmp/vdbtoolbenchXXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t + "/";
  }();
  return dir;
}

// Runs argv with stdin from `in` (or /dev/null) and stdout to /dev/null;
// seconds from spawn to exit. Aborts when it fails.
double Run(const std::vector<std::string>& argv, const std::string& in = "") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::abort();
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0]);
    std::abort();
  }
  return seconds;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string SqlString(const std::string& utf8) {
  std::string out = "'";
  for (char c : utf8) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

struct TLoadFiles {
  std::string Jsonl, Sql;
  double MemoBytes = 0;
};

// The same records as JSON Lines and as SQL, written once.
const TLoadFiles& LoadFiles() {
  static const TLoadFiles files = [] {
    TLoadFiles f;
    f.Jsonl = Dir() + "books.jsonl";
    f.Sql = Dir() + "books.sql";
    std::ofstream json(f.Jsonl, std::ios::binary), sql(f.Sql, std::ios::binary);
    sql << "PRAGMA synchronous=OFF;\nBEGIN;\n";
    std::vector<std::string> memos = bench::Memos(kRecords, 1500, 2500);
    for (size_t i = 0; i < memos.size(); ++i) {
      std::string text = vdb::tool::Cp1252ToUtf8(memos[i]);
      std::string pdf = "book/chapter-" + std::to_string(i) + ".pdf";
      f.MemoBytes += double(text.size());
      json << "{\"pdfname\":" << JsonString(pdf) << ",\"text\":" << JsonString(text) << "}\n";
      sql << "INSERT INTO books(pdfname, text) VALUES(" << SqlString(pdf) << ", " << SqlString(text) << ");\n";
    }
    sql << "COMMIT;\n";
    return f;
  }();
  return files;
}

const char* kSqliteTable = "CREATE TABLE books(id INTEGER PRIMARY KEY, pdfname VARCHAR(100), text TEXT)";

void CreateVdbTable(const std::string& dir) {
  Run({VDB_BINARY, "create", dir, "books", "--field", "id:autoinc", "--field", "pdfname:string:100", "--field",
       "text:memo", "--primary", "id"});
}

void BM_Load(benchmark::State& state) {
  const TLoadFiles& f = LoadFiles();
  const std::string engineDir = Dir() + "load/";
  const std::string sqliteDb = Dir() + "load.sqlite";
  std::vector<double> engine, sqlite;
  for (auto _ : state) {
    // Alternated, so that both meet the same minutes of a shared machine.
    for (int round = 0; round < 3; ++round) {
      std::system(("rm -rf '" + engineDir + "' '" + sqliteDb + "'*; mkdir -p '" + engineDir + "'").c_str());
      CreateVdbTable(engineDir);
      engine.push_back(Run({VDB_BINARY, "insert", engineDir, "books", f.Jsonl}));
      Run({"sqlite3", sqliteDb, kSqliteTable});
      sqlite.push_back(Run({"sqlite3", sqliteDb}, f.Sql));
    }
  }
  double e = *std::min_element(engine.begin(), engine.end());
  double s = *std::min_element(sqlite.begin(), sqlite.end());
  state.counters["vdb_s"] = e;
  state.counters["sqlite3_s"] = s;
  state.counters["MB"] = f.MemoBytes / 1e6;
  Seconds()["load vdb"] = e;
  Seconds()["load sqlite3"] = s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_StartUp(benchmark::State& state) {
  const std::string engineDir = Dir() + "one/";
  const std::string sqliteDb = Dir() + "one.sqlite";
  const std::string record = Dir() + "one.jsonl";
  std::system(("rm -rf '" + engineDir + "' '" + sqliteDb + "'; mkdir -p '" + engineDir + "'").c_str());
  std::ofstream(record) << "{\"pdfname\":\"a.pdf\",\"text\":\"hello world\"}\n";
  CreateVdbTable(engineDir);
  Run({VDB_BINARY, "insert", engineDir, "books", record});
  Run({"sqlite3", sqliteDb,
       std::string(kSqliteTable) + "; INSERT INTO books(pdfname, text) VALUES('a.pdf', 'hello world')"});
  std::vector<double> engine, sqlite;
  for (auto _ : state) {
    for (int i = 0; i < kStartRuns; ++i) {
      engine.push_back(Run({VDB_BINARY, "select", engineDir, "books", "--filter", "id = 1"}));
      sqlite.push_back(Run({"sqlite3", "-json", sqliteDb, "SELECT * FROM books WHERE id = 1"}));
    }
  }
  state.counters["vdb_ms"] = Median(engine) * 1e3;
  state.counters["sqlite3_ms"] = Median(sqlite) * 1e3;
  Seconds()["select vdb"] = Median(engine);
  Seconds()["select sqlite3"] = Median(sqlite);
}

BENCHMARK(BM_Load)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintRatios() {
  auto& s = Seconds();
  std::printf("\nThe vdb tool against the sqlite3 shell (engine: never syncs; sqlite3: synchronous=OFF)\n");
  std::printf("(ratio = vdb time / sqlite3 time; below 1 means vdb is faster)\n");
  if (s.count("load vdb"))
    std::printf(
        "  load %zu records, %.1f MB of memos: vdb insert %7.3f s  sqlite3 %7.3f s  ratio %5.2f (target <= 1.0)\n",
        kRecords, LoadFiles().MemoBytes / 1e6, s["load vdb"], s["load sqlite3"], s["load vdb"] / s["load sqlite3"]);
  if (s.count("select vdb"))
    std::printf("  one-record select, median of %d runs: vdb %6.2f ms  sqlite3 %6.2f ms  ratio %5.2f (target <= 1.0)\n",
                kStartRuns, s["select vdb"] * 1e3, s["select sqlite3"] * 1e3, s["select vdb"] / s["select sqlite3"]);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  // VDB_BENCH_KEEP=1 keeps the files, to profile a side by hand.
  if (!std::getenv("VDB_BENCH_KEEP"))
    std::system(("rm -rf '" + Dir() + "'").c_str());
  else
    std::printf("files kept in %s\n", Dir().c_str());
  return 0;
}
