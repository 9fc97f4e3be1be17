// Cost as the work grows, beside SQLite on the same data: for 10,000, 100,000 and 1,000,000 records (an
// AutoInc primary key, an integer n and a 30-character name, each with an index, and a short memo), the time
// per record of
//   insert    every record appended in one transaction;
//   count     the records with n < 500000 AND name >= 'm' (both indexed), counted through the filter;
//   walk      every record read in name order (the name index);
//   update    every record's n changed (its key moves in the n index), walking in record order, one transaction;
//   verify    every index checked against the records, every memo chain and the free chain (`vdb verify`'s
//             check), against PRAGMA integrity_check;
//   restructure  a field added (the copy path: new files, every record and key copied), against SQLite's copy
//             into a new table with its indexes made again;
//   delete    every record with an even id deleted, walking in record order, one transaction.
// Both sides run on disk files in the same process, in a fresh folder of /var/tmp per size. Durability: the
// engine writes its journal and files and never syncs; SQLite writes its rollback journal
// (journal_mode=DELETE) with synchronous=OFF, so neither waits for the disk. The engine runs with the
// session's default cache sizes.
//
// Printed at the end: per operation and size the microseconds per record of both sides, the engine's time at
// the largest size over its time at 10,000 (target at most 1.3) and the engine over SQLite at the largest size
// (target at most 1.5). VDB_GROWTH_RECORDS caps the largest size (default 1,000,000); VDB_GROWTH_SIDE=engine
// or sqlite runs one side alone, for a profile; VDB_GROWTH_NO_JOURNAL runs the engine without its journal (then
// it is less durable than SQLite: for a profile of what the journal costs, not for the ratios).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/index/index_file.h"
#include "engine/storage/field_value.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "tools/vdb/table_check.h"

namespace {

using namespace vdb;

const char* const kOps[] = {"insert", "count", "walk", "update", "verify", "restructure", "delete"};
constexpr int32_t kNameSize = 30;

// Seconds per record: [operation][side][records], side "engine" or "sqlite".
std::map<std::string, std::map<std::string, std::map<int64_t, double>>> PerRecord;

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool RunsSide(const char* Side) {
  const char* v = std::getenv("VDB_GROWTH_SIDE");
  return !v || std::strcmp(v, Side) == 0;
}

int64_t LargestSize() {
  const char* v = std::getenv("VDB_GROWTH_RECORDS");
  return v ? std::max<int64_t>(10000, std::atoll(v)) : 1000000;
}

// The rows of one size: n uniform in 0 .. 999,999, names of corpus words (lower case, 30 characters at most),
// memos of 30 to 46 bytes of prose (one 64-byte blob block each).
struct TRows {
  std::vector<int32_t> N;
  std::vector<std::string> Name;
  std::vector<std::string> Memo;
};

TRows MakeRows(int64_t Count) {
  static const std::vector<std::string> words = bench::Words(3);
  TRows r;
  std::mt19937 rng(17);
  r.N.resize(size_t(Count));
  r.Name.resize(size_t(Count));
  for (int64_t i = 0; i < Count; ++i) {
    r.N[size_t(i)] = int32_t(rng() % 1000000);
    std::string name;
    while (name.size() < 20) name += (name.empty() ? "" : " ") + words[rng() % words.size()];
    name.resize(std::min<size_t>(name.size(), kNameSize));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    r.Name[size_t(i)] = name;
  }
  r.Memo = bench::Memos(size_t(Count), 30, 46);
  return r;
}

std::string MakeFolder() {
  std::string t = "/var/tmp/vdbgrowthXXXXXX";  // a disk, not a tmpfs
  if (!mkdtemp(t.data())) std::abort();
  return t;
}

// ---- engine side

TFieldDescriptor Field(const char* Name, uint8_t Type, uint8_t Sub, uint16_t Number, uint8_t Size = 0) {
  TFieldDescriptor f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = Sub;
  f.FieldNumber = Number;
  f.DeclaredSize = Size;
  return f;
}

std::vector<TIndexDefinition> Indexes() {
  std::vector<TIndexDefinition> ix(33);
  ix[0].Unique = true;
  ix[0].IndexFieldCount = 1;
  ix[0].IndexFields[0] = 1;
  ix[1].IndexName = "by_n";
  ix[1].IndexFieldCount = 1;
  ix[1].IndexFields[0] = 2;
  ix[2].IndexName = "by_name";
  ix[2].IndexFieldCount = 1;
  ix[2].IndexFields[0] = 3;
  return ix;
}

void EngineRun(const TRows& Rows, int64_t Count, std::map<std::string, double>& Seconds) {
  const std::string folder = MakeFolder();
  StartEngine();
  {
    TDataSession session;
    if (std::getenv("VDB_GROWTH_NO_JOURNAL")) session.JournalCommits = false;
    TDataDirectory* dir = session.OpenDatabase("growth", folder + "\\");
    TDataCursor c(dir);
    c.SetTableName("growth");
    c.SetExclusive(true);
    TCreateTableArgs a;
    a.Fields = {Field("id", dtInteger, stAutoInc, 1), Field("n", dtInteger, 0, 2),
                Field("name", dtString, 0, 3, kNameSize), Field("memo", dtBlob, stMemo, 4)};
    std::vector<TIndexDefinition> ix = Indexes();
    a.Indexes = ix.data();
    a.SecondaryCount = 2;
    a.TextIndex = &ix[32];
    a.BlobBlockSize = 64;
    a.Overwrite = true;
    c.CreateTable(a);
    c.Open();
    std::vector<uint8_t> buf(size_t(c.RecordSize()));
    auto intOf = [&](int f) {
      int32_t v = 0;
      bool null = false;
      ReadFieldValue(c.Fields()[size_t(f - 1)], buf.data(), null, &v);
      return v;
    };

    double t = Now();
    dir->StartTransaction();
    for (int64_t i = 0; i < Count; ++i) {
      c.InitRecordBuffer(buf.data());
      WriteFieldValue(c.Fields()[1], buf.data(), false, true, &Rows.N[size_t(i)], 0);
      WriteFieldValue(c.Fields()[2], buf.data(), false, true, Rows.Name[size_t(i)].c_str(), 0);
      const std::string& m = Rows.Memo[size_t(i)];
      uint32_t size = 0;
      if (c.OpenBlob(4, buf.data(), kBlobOpenWrite, size) ||
          c.WriteBlob(4, buf.data(), 0, uint32_t(m.size()), reinterpret_cast<const uint8_t*>(m.data())))
        std::abort();
      c.AppendRecord(buf.data(), TViewUpdate::None);
      c.FreeBlobBuffers(TBlobFree::All);
    }
    dir->Commit();
    Seconds["insert"] = Now() - t;

    t = Now();
    TFilter* f = c.AddFilter("n < 500000 AND name >= 'm'");
    c.ActivateFilter(f);
    int64_t counted = c.GetRecordCount();
    c.RemoveFilter(f);
    Seconds["count"] = Now() - t;
    int64_t expect = 0;
    for (int64_t i = 0; i < Count; ++i) expect += Rows.N[size_t(i)] < 500000 && Rows.Name[size_t(i)] >= "m";
    if (counted != expect) std::abort();

    t = Now();
    c.SelectIndexByName("by_name");
    int64_t walked = 0;
    c.First();
    while (c.GetNextRecord(buf.data()) == TFetchResult::Ok) ++walked;
    Seconds["walk"] = Now() - t;
    if (walked != Count) std::abort();

    t = Now();
    c.SelectIndex(255);  // record-number order
    dir->StartTransaction();
    c.First();
    while (c.GetNextRecord(buf.data()) == TFetchResult::Ok) {
      int32_t n = intOf(2) + 1;
      WriteFieldValue(c.Fields()[1], buf.data(), false, true, &n, 0);
      c.ModifyRecord(buf.data(), TEditHold::Release, TViewUpdate::None);
    }
    dir->Commit();
    Seconds["update"] = Now() - t;

    t = Now();
    std::string fault = tool::VerifyTable(c);
    Seconds["verify"] = Now() - t;
    if (!fault.empty()) {
      std::fprintf(stderr, "verify: %s\n", fault.c_str());
      std::abort();
    }

    c.Close();
    t = Now();
    TDataCursor::TRestructureArgs r;
    r.Fields = a.Fields;
    r.Fields.push_back(Field("extra", dtInteger, 0, 5));
    r.Indexes = ix.data();
    r.SecondaryCount = 2;
    r.BlobBlockSize = 64;
    r.SuppressBackups = true;
    c.SetExclusive(true);
    c.RestructureTable(r);
    Seconds["restructure"] = Now() - t;
    c.Open();
    buf.assign(size_t(c.RecordSize()), 0);  // one field more

    t = Now();
    dir->StartTransaction();
    c.SelectIndex(255);
    c.First();
    while (c.GetNextRecord(buf.data()) == TFetchResult::Ok)
      if (intOf(1) % 2 == 0) c.DeleteRecord(buf.data(), TViewUpdate::None);
    dir->Commit();
    Seconds["delete"] = Now() - t;
    if (c.TableRecordCount() != Count - Count / 2) std::abort();

    c.Close();
    c.DeleteTable();
    session.CloseDatabase(dir);
  }
  StopEngine();
  std::filesystem::remove_all(folder);
}

// ---- SQLite side

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::abort();
  }
}

void SqliteRun(const TRows& Rows, int64_t Count, std::map<std::string, double>& Seconds) {
  const std::string folder = MakeFolder();
  sqlite3* db = nullptr;
  sqlite3_open((folder + "/growth.sqlite").c_str(), &db);
  Exec(db, "PRAGMA journal_mode=DELETE");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER, name VARCHAR(30), memo TEXT)");
  Exec(db, "CREATE INDEX by_n ON t(n)");
  Exec(db, "CREATE INDEX by_name ON t(name)");
  sqlite3_stmt* st = nullptr;

  double t = Now();
  Exec(db, "BEGIN");
  sqlite3_prepare_v2(db, "INSERT INTO t(n, name, memo) VALUES(?, ?, ?)", -1, &st, nullptr);
  for (int64_t i = 0; i < Count; ++i) {
    sqlite3_bind_int(st, 1, Rows.N[size_t(i)]);
    sqlite3_bind_text(st, 2, Rows.Name[size_t(i)].data(), int(Rows.Name[size_t(i)].size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, Rows.Memo[size_t(i)].data(), int(Rows.Memo[size_t(i)].size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
  Seconds["insert"] = Now() - t;

  t = Now();
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE n < 500000 AND name >= 'm'", -1, &st, nullptr);
  sqlite3_step(st);
  int64_t counted = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  Seconds["count"] = Now() - t;
  benchmark::DoNotOptimize(counted);

  t = Now();
  sqlite3_prepare_v2(db, "SELECT id, n, name FROM t ORDER BY name", -1, &st, nullptr);
  int64_t walked = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_int(st, 1));
    benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
    ++walked;
  }
  sqlite3_finalize(st);
  Seconds["walk"] = Now() - t;
  if (walked != Count) std::abort();

  t = Now();
  Exec(db, "BEGIN");
  Exec(db, "UPDATE t SET n = n + 1");
  Exec(db, "COMMIT");
  Seconds["update"] = Now() - t;

  t = Now();
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
  sqlite3_step(st);
  const bool ok = std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
  sqlite3_finalize(st);
  Seconds["verify"] = Now() - t;
  if (!ok) std::abort();

  t = Now();
  Exec(db, "BEGIN");
  Exec(db,
       "CREATE TABLE t2(id INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER, name VARCHAR(30), memo TEXT, extra INTEGER)");
  Exec(db, "INSERT INTO t2(id, n, name, memo) SELECT id, n, name, memo FROM t");
  Exec(db, "DROP TABLE t");
  Exec(db, "ALTER TABLE t2 RENAME TO t");
  Exec(db, "CREATE INDEX by_n ON t(n)");
  Exec(db, "CREATE INDEX by_name ON t(name)");
  Exec(db, "COMMIT");
  Seconds["restructure"] = Now() - t;

  t = Now();
  Exec(db, "BEGIN");
  Exec(db, "DELETE FROM t WHERE id % 2 = 0");
  Exec(db, "COMMIT");
  Seconds["delete"] = Now() - t;

  sqlite3_close(db);
  std::filesystem::remove_all(folder);
}

// One size, both sides on the same rows.
void BM_Growth(benchmark::State& state) {
  const int64_t count = state.range(0);
  const TRows rows = MakeRows(count);
  for (auto _ : state) {
    std::map<std::string, double> engine, sqlite;
    if (RunsSide("engine")) EngineRun(rows, count, engine);
    if (RunsSide("sqlite")) SqliteRun(rows, count, sqlite);
    for (const char* op : kOps) {
      // Delete works on half the records.
      const double records = std::strcmp(op, "delete") == 0 ? double(count / 2) : double(count);
      PerRecord[op]["engine"][count] = engine[op] / records;
      PerRecord[op]["sqlite"][count] = sqlite[op] / records;
      state.counters[std::string(op) + "_us"] = engine[op] / records * 1e6;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int64_t n : {int64_t(10000), int64_t(100000), int64_t(1000000)})
    if (n <= LargestSize())
      benchmark::RegisterBenchmark("BM_Growth", BM_Growth)->Arg(n)->Iterations(1)->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (PerRecord.empty() || !RunsSide("engine") || !RunsSide("sqlite")) return 0;
  std::printf("\nmicroseconds per record (engine / sqlite)\n%-12s", "operation");
  const std::map<int64_t, double>& sizes = PerRecord.begin()->second["engine"];
  for (auto& [n, _] : sizes) std::printf(" %20lld", static_cast<long long>(n));
  std::printf("   largest/10k (<= 1.3)   engine/sqlite at largest (<= 1.5)\n");
  for (const char* op : kOps) {
    auto& e = PerRecord[op]["engine"];
    auto& s = PerRecord[op]["sqlite"];
    std::printf("%-12s", op);
    for (auto& [n, v] : e) std::printf(" %9.3f / %8.3f", v * 1e6, s[n] * 1e6);
    const double growth = e.rbegin()->second / e.begin()->second;
    const double peer = e.rbegin()->second / s.rbegin()->second;
    std::printf("   %6.2f %-4s            %6.2f %s\n", growth, growth <= 1.3 ? "ok" : "MISS", peer,
                peer <= 1.5 ? "ok" : "MISS");
  }
  return 0;
}
