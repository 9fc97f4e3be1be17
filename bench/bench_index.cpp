// Index benchmarks beside SQLite on the same data: appending keys of 1,000,000 records (primary AutoInc index,
// one non-unique string index, the record-slot index), 1,000,000 random primary-key lookups, and building the
// full-text index of 20,000 memos of about 2 KB against SQLite FTS5.
//
// Appends go through the cursor's AppendRecord on an exclusive in-memory table (record slot, AutoInc value, the
// keys of every index, the write policy); lookups descend the table's primary index. The key path alone
// (building keys and InsertKey into an index file, without records) is measured beside it, and the text index
// is built through the text indexer of the table's full-text slot.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/base/records_bitmap.h"
#include "engine/index/index_file.h"
#include "engine/index/index_tree.h"
#include "engine/index/text_index.h"
#include "engine/storage/data_file.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace {

using namespace vdb;

// LookupIds draws ids from 1 to kRecords, so the lookup checks hold only while each append run
// fills exactly that range.
constexpr int kRecords = 1000000;
constexpr int kLookups = 1000000;
constexpr int kMemos = 20000;
constexpr int kNameSize = 31;  // string field of 30 characters

std::map<std::string, double> Seconds;  // workload -> seconds of the last run

// Built on the first call and kept for the life of the process, so benchmarks call it once before
// timing starts. The fixed seed gives both sides the same names in the same order. Words are drawn
// with replacement, so names can repeat and the index over them has to be non-unique.
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> words = bench::Words(4);
    std::mt19937 rng(7);
    std::vector<std::string> out(kRecords);
    for (auto& n : out) {
      n = words[rng() % words.size()];
      // The append loops copy a name into its field without checking its length. Clipping to 30
      // characters keeps the copy inside the 31-byte field and leaves at least one zero byte after
      // the text.
      if (n.size() > kNameSize - 1) n.resize(kNameSize - 1);
    }
    return out;
  }();
  return names;
}

const std::vector<int32_t>& LookupIds() {
  static const std::vector<int32_t> ids = [] {
    std::mt19937 rng(11);
    std::vector<int32_t> v(kLookups);
    // The remainder runs from 0 to 999,999 and the added 1 moves it to 1 to 1,000,000, the ids the
    // append loops create. Ids may repeat, but each one exists, so a lookup run must find all of
    // them.
    for (auto& x : v) x = 1 + static_cast<int32_t>(rng() % kRecords);
    return v;
  }();
  return ids;
}

const std::vector<std::string>& MemoTexts() {
  static const std::vector<std::string> memos = bench::Memos(kMemos, 1500, 2500);
  return memos;
}

// The session's IndexCacheBytes (the cache holds IndexCacheBytes div 8192 pages per slot): VDB_INDEX_CACHE_KB,
// else 256 MB, enough for every page of these indexes to stay decoded in memory, as every page of SQLite's
// in-memory database stays in its page cache.
int32_t CacheBytes() {
  const char* kb = std::getenv("VDB_INDEX_CACHE_KB");
  // A setting of 1024 gives 1,048,576 bytes, which is 128 pages of 8192 bytes per slot. The
  // product is a 32-bit int, so settings up to 2097151 fit.
  return kb ? std::atoi(kb) * 1024 : 256 * 1024 * 1024;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// ---- engine side

struct TEngineIndex {
  TEngineIndex() {
    // Counts the instances made in this process, so each one gets its own file name: BENCH1.IDX,
    // then BENCH2.IDX.
    static int n = 0;
    File.InMemory = true;
    File.Exclusive = true;
    File.FileName = "BENCH" + std::to_string(++n) + ".IDX";
    // The session's index cache size (IndexCacheBytes), per slot.
    File.SetIndexCacheBytes(CacheBytes());
    File.CreateIndexFile();
    TIndexDefinition primary;
    primary.IndexFields[0] = 1;
    primary.IndexFieldCount = 1;
    primary.KeyLength = 5;
    // The last number of each entry is the field's place in the record image that EngineAppend
    // fills: the id at bytes 5 to 8, the name from byte 9, where a flag byte comes before the
    // text. Change the two together.
    fields = {TKeyField{1, dtInteger, stAutoInc, 4, 5}, TKeyField{2, dtString, 0, kNameSize, 9}};
    File.SetPrimaryIndex(primary, fields);
    TIndexDefinition byName;
    byName.IndexName = "ByName";
    byName.IndexFields[0] = 2;
    byName.IndexFieldCount = 1;
    // 1 + 31 + 4 = 36 bytes. The Name key definition below copies this length, so the tree and the
    // file's slot agree on it.
    byName.KeyLength = 1 + kNameSize + 4;
    File.AddIndexSlot(byName, fields);
    // These key definitions describe to TIndexTree the same slots that were just set up in the
    // file. Slot numbers, key lengths and fields have to match the definitions passed to
    // SetPrimaryIndex and AddIndexSlot.
    Primary.Slot = 0;
    Primary.KeyLength = 5;
    Primary.Unique = true;
    Primary.IndexFieldCount = 1;
    Primary.Fields[0] = fields[0];
    Name.Slot = 1;
    Name.KeyLength = byName.KeyLength;
    Name.IndexFieldCount = 1;
    Name.Fields[0] = fields[1];
    Slots.Slot = kSlotIndexSlot;
    Slots.KeyLength = kSlotKeyLength;
    Text.Slot = kTextSlot;
    Text.KeyLength = kTextKeyLength;
    Text.Compression = 3;
    Text.NoKeyCounts = true;
  }
  ~TEngineIndex() {
    File.CloseIndexFile();
    File.DeleteFile();
  }
  std::vector<TKeyField> fields;
  TIndexFile File;
  TIndexKeyDef Primary, Name, Slots, Text;
};

// Makes each record image by hand and inserts its three keys straight into the trees. No record is
// stored, so the time is that of building and inserting keys alone.
void EngineAppend(TEngineIndex& ix) {
  TIndexTree primary(ix.File, ix.Primary), name(ix.File, ix.Name), slots(ix.File, ix.Slots);
  // 9 + 1 + 31 = 41 bytes: the leading bytes with the record's numbers, the name's flag at byte 9,
  // and the name at bytes 10 to 40.
  std::vector<uint8_t> record(9 + 1 + kNameSize, 0);
  uint8_t key[kKeyBufferSize];
  const auto& names = Names();
  for (int32_t i = 1; i <= kRecords; ++i) {
    PutLE32(record.data() + 1, i);
    PutLE32(record.data() + 5, i);
    record[9] = 1;
    // The image is reused for every record. Without the clearing, "ox" after "zebra" would leave
    // "oxbra" in the field and in its key.
    std::memset(record.data() + 10, 0, kNameSize);
    std::memcpy(record.data() + 10, names[i - 1].data(), names[i - 1].size());
    // One key buffer serves all three indexes, so each key must be inserted before the next one is
    // built over it.
    ix.Primary.BuildKey(record.data(), key, record.data());
    primary.InsertKey(key, i);
    ix.Name.BuildKey(record.data(), key, record.data());
    name.InsertKey(key, i);
    BuildSlotKey(record.data(), key);
    slots.InsertKey(key, i);
  }
  // Writing the pages and the header belongs to the caller's timed span.
  ix.File.FlushPages(false);
  ix.File.WriteIndexHeader(false);
}

void BM_EngineKeyPath(benchmark::State& state) {
  Names();
  for (auto _ : state) {
    TEngineIndex ix;
    // The clock starts after the index file is set up and stops before it is destroyed. The
    // library's own figure covers the whole loop body, so it can be larger than the value kept in
    // Seconds.
    double t = Now();
    EngineAppend(ix);
    Seconds["keys only"] = Now() - t;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

// Leaves FieldNumber to the caller; TEngineTable numbers the fields by position, from 1.
TFieldDescriptor Field(const char* Name, uint8_t Type, uint8_t Sub, uint8_t Size = 0) {
  TFieldDescriptor f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = Sub;
  f.DeclaredSize = Size;
  return f;
}

// An in-memory table (id AutoInc with the primary index, name with a non-unique index) filled by AppendRecord.
struct TEngineTable {
  // Members are destroyed in reverse order, so the cursor goes before the session whose directory
  // it was made on. Keep Session declared first.
  TDataSession Session;
  TDataDirectory* Dir;
  std::unique_ptr<TDataCursor> Cursor;
  TEngineTable() {
    Session.IndexCacheBytes = CacheBytes();
    Dir = Session.OpenDatabase("Memory", "");
    Cursor = std::make_unique<TDataCursor>(Dir);
    Cursor->SetTableName("names");
    Cursor->SetInMemory(true);
    Cursor->SetExclusive(true);
    TCreateTableArgs a;
    a.Fields = {Field("id", dtInteger, stAutoInc), Field("name", dtString, 0, kNameSize - 1)};
    for (size_t i = 0; i < a.Fields.size(); ++i) a.Fields[i].FieldNumber = uint16_t(i + 1);
    // The arguments hold pointers to these locals, so they must live until CreateTable returns.
    // defs[0] is the primary index and is not counted in SecondaryCount, hence 1 for two
    // definitions.
    TIndexDefinition defs[2];
    defs[0].IndexFields[0] = 1;
    defs[0].IndexFieldCount = 1;
    defs[1].IndexName = "ByName";
    defs[1].IndexFields[0] = 2;
    defs[1].IndexFieldCount = 1;
    TIndexDefinition text;
    a.Indexes = defs;
    a.SecondaryCount = 1;
    a.TextIndex = &text;
    a.Overwrite = true;
    Cursor->CreateTable(a);
    Cursor->Open();
  }
  void AppendAll() {
    std::vector<uint8_t> buf(size_t(Cursor->RecordSize()));
    const auto& names = Names();
    for (int32_t i = 0; i < kRecords; ++i) {
      std::memset(buf.data(), 0, buf.size());
      // Bytes 9 and 10 are the name's flag and the start of its text, written directly instead of
      // through the field descriptors. They hold only while the id is the one field before the
      // name. The id is left zero here, as the append assigns the AutoInc value.
      buf[9] = 1;
      std::memcpy(buf.data() + 10, names[i].data(), names[i].size());
      Cursor->AppendRecord(buf.data(), TViewUpdate::None);
    }
    // Keys an append left waiting for a slot's tree count as part of the appends: they reach the trees here.
    TIndexFile& index = *Cursor->Table()->IndexFile;
    for (int32_t s = 0; s < kSlotCount; ++s) index.MergePendingKeys(s);
  }
  ~TEngineTable() {
    // This body runs before the members are destroyed, so the cursor and session are still there
    // to close the table and then delete it.
    Cursor->Close();
    Cursor->DeleteTable();
  }
};

void BM_EngineAppend(benchmark::State& state) {
  Names();
  for (auto _ : state) {
    // The table of the previous pass was destroyed at the end of its loop body, so no session of
    // this benchmark is open across the restart.
    StopEngine();
    StartEngine();
    TEngineTable t;
    double start = Now();
    t.AppendAll();
    Seconds["append engine"] = Now() - start;
    // Every index holds every record (outside the timed part).
    for (int slot : {0, 1, kSlotIndexSlot}) {
      const TIndexKeyDef& def = t.Cursor->SlotKeyDef(slot);
      // Repeated names must each keep a key of their own, so the non-unique index is also expected
      // to hold 1,000,000 keys, not the number of distinct names.
      if (TIndexTree(*t.Cursor->Table()->IndexFile, def, t.Cursor.get()).TotalKeys() != kRecords)
        state.SkipWithError("an index misses keys");
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_EngineLookup(benchmark::State& state) {
  StopEngine();
  StartEngine();
  TEngineTable t;
  // The table is filled once, outside the benchmark loop, so neither the library's time nor the
  // one in Seconds includes the appends.
  t.AppendAll();
  TIndexKeyDef def = t.Cursor->SlotKeyDef(0);
  TIndexTree primary(*t.Cursor->Table()->IndexFile, def, t.Cursor.get());
  // Byte 0 stays 1 for all lookups; the loop rewrites only the four id bytes after it, which makes
  // up the 5-byte primary key.
  uint8_t key[5] = {1};
  const auto& ids = LookupIds();
  for (auto _ : state) {
    double start = Now();
    int64_t found = 0;
    for (int32_t id : ids) {
      PutKeyInt(key + 1, id, 4);
      found += primary.FindKey(key);
    }
    Seconds["lookup engine"] = Now() - start;
    if (found != kLookups) state.SkipWithError("a key was not found");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}

void BM_EngineTextIndex(benchmark::State& state) {
  const auto& memos = MemoTexts();
  TWordRule rule;
  for (auto _ : state) {
    // The file is declared first, so the indexer and the tree built on it are destroyed before it
    // is closed and deleted.
    TEngineIndex ix;
    TIndexTree text(ix.File, ix.Text);
    TTextIndexer indexer(text, rule);
    double t = Now();
    for (int32_t i = 0; i < kMemos; ++i) indexer.AddWords(3, memos[i], i + 1, i + 1);
    // The flush is timed, as the COMMIT is on the SQLite side.
    ix.File.FlushPages(false);
    Seconds["text engine"] = Now() - t;
    state.counters["pages"] = ix.File.PageCount() - 1;  // the index's pages on file, header left out
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMemos);
}

// ---- SQLite side

void Exec(sqlite3* db, const char* sql) {
  // SQLite allocates the message, so it is released with sqlite3_free. An error is printed and the
  // run goes on.
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    sqlite3_free(err);
  }
}

// Returns the open database, which the caller must close. Ids are given explicitly as 1 to
// kRecords, matching those the engine assigns. An INTEGER PRIMARY KEY is the rowid itself, so
// t_name is the only separate index.
sqlite3* SqliteAppend() {
  sqlite3* db;
  sqlite3_open(":memory:", &db);
  Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
  Exec(db, "CREATE INDEX t_name ON t(name)");
  // One transaction around all inserts; otherwise each insert would be committed on its own.
  Exec(db, "BEGIN");
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "INSERT INTO t(id, name) VALUES(?, ?)", -1, &st, nullptr);
  const auto& names = Names();
  for (int32_t i = 1; i <= kRecords; ++i) {
    sqlite3_bind_int(st, 1, i);
    // SQLITE_STATIC makes SQLite use the text in place without a copy. That holds because Names()
    // returns a static vector that does not change.
    sqlite3_bind_text(st, 2, names[i - 1].data(), static_cast<int>(names[i - 1].size()), SQLITE_STATIC);
    sqlite3_step(st);
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Exec(db, "COMMIT");
  return db;
}

void BM_SqliteAppend(benchmark::State& state) {
  Names();
  for (auto _ : state) {
    double t = Now();
    // The timed span includes opening the database and creating the table and index, since
    // SqliteAppend does these itself.
    sqlite3* db = SqliteAppend();
    Seconds["append sqlite"] = Now() - t;
    sqlite3_close(db);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}

void BM_SqliteLookup(benchmark::State& state) {
  sqlite3* db = SqliteAppend();
  sqlite3_stmt* st;
  sqlite3_prepare_v2(db, "SELECT 1 FROM t WHERE id = ?", -1, &st, nullptr);
  const auto& ids = LookupIds();
  for (auto _ : state) {
    double t = Now();
    int64_t found = 0;
    for (int32_t id : ids) {
      sqlite3_bind_int(st, 1, id);
      // Adds 1 when the id gives a row. The total is checked after the clock stops.
      found += sqlite3_step(st) == SQLITE_ROW;
      sqlite3_reset(st);
    }
    Seconds["lookup sqlite"] = Now() - t;
    if (found != kLookups) state.SkipWithError("a row was not found");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  state.SetItemsProcessed(int64_t(state.iterations()) * kLookups);
}

void BM_SqliteFts5(benchmark::State& state) {
  const auto& memos = MemoTexts();
  for (auto _ : state) {
    sqlite3* db;
    sqlite3_open(":memory:", &db);
    Exec(db, "CREATE VIRTUAL TABLE f USING fts5(body)");
    double t = Now();
    Exec(db, "BEGIN");
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "INSERT INTO f(rowid, body) VALUES(?, ?)", -1, &st, nullptr);
    for (int32_t i = 0; i < kMemos; ++i) {
      // The rowid is the memo's position plus 1, the same number the engine side passes to
      // AddWords.
      sqlite3_bind_int(st, 1, i + 1);
      sqlite3_bind_text(st, 2, memos[i].data(), static_cast<int>(memos[i].size()), SQLITE_STATIC);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // FTS5 gathers new entries in memory and writes out what is pending at commit, so the COMMIT
    // has to be inside the timed span.
    Exec(db, "COMMIT");
    Seconds["text sqlite"] = Now() - t;
    sqlite3_close(db);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kMemos);
}

// One iteration is already a full workload of many records, so each benchmark runs once. With
// repetitions, Seconds keeps the last run.
BENCHMARK(BM_EngineKeyPath)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EngineAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteAppend)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EngineLookup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteLookup)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EngineTextIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqliteFts5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* w : {"append", "lookup", "text"}) {
    // The names must match the keys the benchmarks store, such as "append engine". Using find
    // leaves out a pair when a filter on the command line skipped either side. A ratio above 1
    // means the engine took longer: 1.2 s against 1.0 s prints 1.20.
    auto e = Seconds.find(std::string(w) + " engine"), s = Seconds.find(std::string(w) + " sqlite");
    if (e != Seconds.end() && s != Seconds.end())
      std::printf("%-7s engine %.3f s, sqlite %.3f s, engine/sqlite time ratio %.2f\n", w, e->second, s->second,
                  e->second / s->second);
  }
  if (Seconds.count("keys only"))
    std::printf("key path alone (three InsertKey per record, no records) %.3f s\n", Seconds["keys only"]);
  return 0;
}
