// Filter benchmarks beside SQLite on the same data: 100,000 records of real
// prose memos with the memo in the full-text index and an indexed integer.
//
//  - a two-word TEXTSEARCH filter answered from the text index: activate the
//    filter and walk every match, against FTS5 MATCH with the same two words;
//  - an integer range (n >= lo AND n < hi) answered from the index on n and
//    walked, against SQLite's SELECT over its index on n.
// Each iteration runs the same list of queries on both sides; the counters
// report the matches so that a reader sees both sides found the same records
// (the word rules of the text index and of FTS5 differ a little).
//
// Like with like: the engine reads every record it shows (its indexes hold
// record numbers), so the SQLite queries the ratios are taken against read
// each row too: the range query fetches length(memo), a column its index on n
// does not hold (the memo is a BLOB, so its length comes from the row header,
// as the engine's record holds the memo's reference), and the text query
// joins the rowids FTS5 finds with the table. The query SQLite answers from
// its covering index alone is printed beside them for reference. The engine
// walks in record-number order, in primary-index order (the book search's
// order; here the same as record order) and in the order of the index on n;
// SQLite's rows come in n order, or in id order with ORDER BY id.
// Durability: both sides are in memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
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

namespace {

using namespace vdb;

// Builds the same rows once in an in-memory engine table and once in an in-memory SQLite database,
// then times one fixed list of queries on each. The memos, numbers, word pairs and ranges come
// from generators that both sides call, so neither side gets data of its own. Engine and Sqlite
// build their table on the first call, and main makes those calls before the benchmarks run. Each
// benchmark passes its time to Report, which keeps it in Seconds, and main reads that map after
// the run to print the ratios.
constexpr int kRecords = 100000;
constexpr int kQueries = 20;
constexpr int kRangeWidth = 2000;  // of n in 0 .. 999,999: about 200 records per range

// Seconds per iteration, that is for all kQueries queries together, by benchmark name. The library
// may call a benchmark several times while it looks for an iteration count; each call overwrites
// the entry, so the last one stands.
std::map<std::string, double> Seconds;

const std::vector<std::string>& MemoTexts() {
  // Kept for the whole run: the SQLite inserts bind pointers into these strings without copying
  // them.
  static const std::vector<std::string> memos = bench::Memos(kRecords, 300, 900);
  return memos;
}

const std::vector<int32_t>& Numbers() {
  static const std::vector<int32_t> v = [] {
    // The fixed seed gives the same numbers on every run, so match counts can be compared between
    // runs.
    std::mt19937 rng(5);
    std::vector<int32_t> out(kRecords);
    for (auto& x : out) x = int32_t(rng() % 1000000);
    return out;
  }();
  return v;
}

// Pairs of words that occur together in some memos but not in most.
const std::vector<std::pair<std::string, std::string>>& WordPairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs = [] {
    std::vector<std::string> words = bench::Words(5);
    std::vector<std::pair<std::string, std::string>> out;
    // The loop needs at least two different words in the span, or it would not end. A pair may
    // come up twice, which is harmless because both sides run the same list.
    std::mt19937 rng(9);
    // Words among the more common ones (early in first-occurrence order).
    const size_t span = std::min<size_t>(words.size(), 400);
    while (out.size() < size_t(kQueries)) {
      const std::string& a = words[rng() % span];
      const std::string& b = words[rng() % span];
      if (a != b) out.emplace_back(a, b);
    }
    return out;
  }();
  return pairs;
}

std::vector<std::pair<int32_t, int32_t>> Ranges() {
  std::mt19937 rng(13);
  std::vector<std::pair<int32_t, int32_t>> out;
  for (int i = 0; i < kQueries; ++i) {
    // lo is at most 997,999, so hi is at most 999,999 and no range reaches past the values that n
    // can take.
    int32_t lo = int32_t(rng() % (1000000 - kRangeWidth));
    out.emplace_back(lo, lo + kRangeWidth);
  }
  return out;
}

// ---- engine side

struct TEngineTable {
  TEngineTable() {
    StartEngine();
    Session.IndexCacheBytes = 256 << 20;
    Session.RecordCacheBytes = 64 << 20;
    Session.RecordCacheCount = 1 << 20;
    Session.BlobCacheBytes = 64 << 20;
    Session.BlobCacheCount = 1 << 20;
    Dir = Session.OpenDatabase("Memory", "");
    Cursor = std::make_unique<TDataCursor>(Dir);
    Cursor->SetTableName("bench_filters");
    Cursor->SetInMemory(true);
    Cursor->SetExclusive(true);
    auto field = [](const char* name, uint8_t type, uint8_t sub, uint16_t number) {
      TFieldDescriptor f;
      f.FieldName = name;
      f.DataType = type;
      f.SubType = sub;
      f.FieldNumber = number;
      return f;
    };
    TCreateTableArgs a;
    a.Fields = {field("id", dtInteger, stAutoInc, 1), field("n", dtInteger, 0, 2), field("memo", dtBlob, stMemo, 3)};
    std::vector<TIndexDefinition> ix(33);
    ix[0].IndexFieldCount = 1;
    ix[0].IndexFields[0] = 1;
    ix[0].Unique = true;
    ix[1].IndexName = "by_n";
    ix[1].IndexFieldCount = 1;
    ix[1].IndexFields[0] = 2;
    ix[32].IndexFieldCount = 1;
    ix[32].IndexFields[0] = 3;
    a.Indexes = ix.data();
    a.SecondaryCount = 1;
    a.TextIndex = &ix[32];
    a.Overwrite = true;
    Cursor->CreateTable(a);
    Cursor->Open();
    const auto& memos = MemoTexts();
    const auto& numbers = Numbers();
    TDataCursor& c = *Cursor;
    std::vector<uint8_t> buf(size_t(c.RecordSize()));
    for (int i = 0; i < kRecords; ++i) {
      c.InitRecordBuffer(buf.data());
      WriteFieldValue(c.Fields()[1], buf.data(), false, true, &numbers[size_t(i)], 0);
      uint32_t size = 0;
      c.OpenBlob(3, buf.data(), kBlobOpenWrite, size);
      c.WriteBlob(3, buf.data(), 0, uint32_t(memos[size_t(i)].size()),
                  reinterpret_cast<const uint8_t*>(memos[size_t(i)].data()));
      c.AppendRecord(buf.data(), TViewUpdate::None);
      c.FreeBlobBuffers(TBlobFree::All);
    }
  }
  ~TEngineTable() {
    Cursor->Close();
    Cursor.reset();
    Session.CloseDatabase(Dir);
  }
  // Activates Text as the only filter, walks every visible record and returns
  // how many there were.
  // Slot: 255 record-number order, 0 the primary index, 1 the index on n.
  int64_t Walk(const std::string& Text, int Slot) {
    TDataCursor& c = *Cursor;
    c.SelectIndex(Slot);
    TFilter* f = c.AddFilter(Text);
    c.ActivateFilter(f);
    std::vector<uint8_t> buf(size_t(c.RecordSize()));
    int64_t n = 0;
    c.First();
    while (c.GetNextRecord(buf.data()) == TFetchResult::Ok) ++n;
    c.RemoveFilter(f);
    return n;
  }
  TDataSession Session;
  TDataDirectory* Dir = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

TEngineTable& Engine() {
  // Never deleted, so no teardown runs at exit and its order against other statics does not
  // matter.
  static TEngineTable* t = new TEngineTable();
  return *t;
}

// ---- SQLite side

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
    std::abort();
  }
}

struct TSqlite {
  TSqlite() {
    sqlite3_open(":memory:", &Db);
    Exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, memo TEXT)");
    // An empty content option makes FTS5 store only the index and not the memo text, so a query
    // can return rowids but not memos.
    Exec(Db, "CREATE VIRTUAL TABLE f USING fts5(memo, content='')");
    // One transaction spans all the inserts, which saves a commit per row.
    Exec(Db, "BEGIN");
    sqlite3_stmt* ins;
    sqlite3_stmt* fts;
    sqlite3_prepare_v2(Db, "INSERT INTO t(id, n, memo) VALUES(?, ?, ?)", -1, &ins, nullptr);
    sqlite3_prepare_v2(Db, "INSERT INTO f(rowid, memo) VALUES(?, ?)", -1, &fts, nullptr);
    const auto& memos = MemoTexts();
    const auto& numbers = Numbers();
    for (int i = 0; i < kRecords; ++i) {
      // Row i gets id i + 1 in both tables, so a rowid from f names the same record as that id in
      // t.
      sqlite3_bind_int(ins, 1, i + 1);
      sqlite3_bind_int(ins, 2, numbers[size_t(i)]);
      // SQLITE_STATIC means that SQLite does not copy the bytes; the memo vector outlives both
      // statements.
      sqlite3_bind_blob(ins, 3, memos[size_t(i)].data(), int(memos[size_t(i)].size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
      sqlite3_bind_int(fts, 1, i + 1);
      sqlite3_bind_blob(fts, 2, memos[size_t(i)].data(), int(memos[size_t(i)].size()), SQLITE_STATIC);
      sqlite3_step(fts);
      sqlite3_reset(fts);
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(fts);
    // Created after the rows are in, so the index is built once instead of being updated 100,000
    // times.
    Exec(Db, "CREATE INDEX t_n ON t(n)");
    Exec(Db, "COMMIT");
  }
  ~TSqlite() { sqlite3_close(Db); }
  int64_t Rows(sqlite3_stmt* s) {
    int64_t n = 0;
    // Reading the id of each row through DoNotOptimize keeps that work in the timing. The reset
    // afterwards is required before the caller can bind new values to the statement.
    while (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
      ++n;
    }
    sqlite3_reset(s);
    return n;
  }
  sqlite3* Db = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite* s = new TSqlite();
  return *s;
}

void Report(benchmark::State& state, const std::string& name, int64_t matches, double seconds) {
  state.counters["matches"] = double(matches);
  // Must be called after the timing loop, when iterations() holds the final count. With 3 seconds
  // over 60 iterations, the entry becomes 0.05.
  Seconds[name] = seconds / double(state.iterations());
}

// ---- benchmarks

// Engine orders.
constexpr int kRecordOrder = 255, kPrimaryOrder = 0, kIndexOrder = 1;

void TextSearchEngine(benchmark::State& state, int Slot, const char* Name) {
  TEngineTable& e = Engine();
  int64_t matches = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    matches = 0;
    for (const auto& p : WordPairs()) matches += e.Walk("TEXTSEARCH('" + p.first + " " + p.second + "' IN memo)", Slot);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Report(state, Name, matches, s);
}
void BM_TextSearch_Engine(benchmark::State& state) { TextSearchEngine(state, kRecordOrder, "text_engine"); }
void BM_TextSearch_Engine_PrimaryOrder(benchmark::State& state) {
  TextSearchEngine(state, kPrimaryOrder, "text_engine_primary");
}

void SqliteQueries(benchmark::State& state, const char* Sql, const char* Name, bool Text) {
  TSqlite& q = Sqlite();
  sqlite3_stmt* s;
  if (sqlite3_prepare_v2(q.Db, Sql, -1, &s, nullptr) != SQLITE_OK) std::abort();
  const auto ranges = Ranges();
  int64_t matches = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    matches = 0;
    for (int i = 0; i < kQueries; ++i) {
      if (Text) {
        const auto& p = WordPairs()[size_t(i)];
        std::string m = "\"" + p.first + "\" \"" + p.second + "\"";
        sqlite3_bind_text(s, 1, m.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int(s, 1, ranges[size_t(i)].first);
        sqlite3_bind_int(s, 2, ranges[size_t(i)].second);
      }
      matches += q.Rows(s);
    }
  }
  double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sqlite3_finalize(s);
  Report(state, Name, matches, sec);
}
void BM_TextSearch_Fts5(benchmark::State& state) {
  SqliteQueries(state, "SELECT rowid FROM f WHERE f MATCH ?", "text_fts5_rowids", true);
}
void BM_TextSearch_Fts5_Rows(benchmark::State& state) {
  SqliteQueries(state, "SELECT t.id, t.n, length(t.memo) FROM f JOIN t ON t.id = f.rowid WHERE f MATCH ?", "text_fts5",
                true);
}

void RangeEngine(benchmark::State& state, int Slot, const char* Name) {
  TEngineTable& e = Engine();
  const auto ranges = Ranges();
  int64_t matches = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    matches = 0;
    for (const auto& r : ranges)
      matches += e.Walk("n >= " + std::to_string(r.first) + " AND n < " + std::to_string(r.second), Slot);
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  Report(state, Name, matches, s);
}
void BM_IntRange_Engine(benchmark::State& state) { RangeEngine(state, kRecordOrder, "range_engine"); }
void BM_IntRange_Engine_PrimaryOrder(benchmark::State& state) {
  RangeEngine(state, kPrimaryOrder, "range_engine_primary");
}
void BM_IntRange_Engine_IndexOrder(benchmark::State& state) { RangeEngine(state, kIndexOrder, "range_engine_index"); }

void BM_IntRange_Sqlite_CoveringIndex(benchmark::State& state) {
  SqliteQueries(state, "SELECT id FROM t WHERE n >= ? AND n < ?", "range_sqlite_index_only", false);
}
void BM_IntRange_Sqlite(benchmark::State& state) {
  SqliteQueries(state, "SELECT id, n, length(memo) FROM t WHERE n >= ? AND n < ?", "range_sqlite", false);
}
void BM_IntRange_Sqlite_IdOrder(benchmark::State& state) {
  SqliteQueries(state, "SELECT id, n, length(memo) FROM t WHERE n >= ? AND n < ? ORDER BY id", "range_sqlite_id",
                false);
}

BENCHMARK(BM_TextSearch_Engine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TextSearch_Engine_PrimaryOrder)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TextSearch_Fts5)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_TextSearch_Fts5_Rows)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IntRange_Engine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IntRange_Engine_PrimaryOrder)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IntRange_Engine_IndexOrder)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IntRange_Sqlite_CoveringIndex)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IntRange_Sqlite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IntRange_Sqlite_IdOrder)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both tables are built before anything is timed.
  Engine();
  Sqlite();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nFilters against SQLite (both in memory; engine time / SQLite time, below 1: the engine is faster)\n");
  auto ratio = [](const char* What, const char* a, const char* b, const char* Target) {
    if (!Seconds.count(a) || !Seconds.count(b) || Seconds[b] <= 0) return;
    std::printf("  %-62s %6.3f ms / %6.3f ms = %5.2f%s\n", What, Seconds[a] * 1e3, Seconds[b] * 1e3,
                Seconds[a] / Seconds[b], Target);
  };
  const char* kTarget = "  (target <= 1.0)";
  ratio("TEXTSEARCH, record order / FTS5 rows (rowid order)", "text_engine", "text_fts5", kTarget);
  ratio("TEXTSEARCH, primary order / FTS5 rows (rowid order)", "text_engine_primary", "text_fts5", kTarget);
  ratio("TEXTSEARCH, record order / FTS5 rowids alone", "text_engine", "text_fts5_rowids", "");
  ratio("range, record order / SQLite rows ORDER BY id", "range_engine", "range_sqlite_id", kTarget);
  ratio("range, primary order / SQLite rows ORDER BY id", "range_engine_primary", "range_sqlite_id", kTarget);
  ratio("range, order of the index on n / SQLite rows (n order)", "range_engine_index", "range_sqlite", kTarget);
  ratio("range, record order / SQLite from its covering index alone", "range_engine", "range_sqlite_index_only", "");
  return 0;
}
