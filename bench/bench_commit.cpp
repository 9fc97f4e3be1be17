// Commits on disk beside SQLite: 400 records of the book table inserted one commit each, then 400
// memo updates one commit each, by the engine on a shared (non-exclusive) disk table, where every
// post is a commit, and by SQLite in autocommit with its rollback journal (journal_mode=DELETE).
// Each side runs in two durability modes: the engine's default (journal and files written to the
// system in order) against SQLite's synchronous=OFF, and the engine's durable mode (fsync of
// journal and files) against SQLite's synchronous=FULL. The engine also runs without its journal,
// to show what the journal itself costs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/index/index_file.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace {

using namespace vdb;

// Three things depend on this count: the inserts, the updates, and the range the update ids are
// drawn from. MemoTexts() must therefore hold twice as many texts.
constexpr size_t kRecords = 400;

// Texts 0 to 399 go to the inserts and 400 to 799 to the updates, with the same index on both
// sides, so the engine and SQLite store identical memos. The vector lives until exit, which lets
// SQLite bind its strings without copying them.
const std::vector<std::string>& MemoTexts() {
  static const std::vector<std::string> memos = bench::Memos(2 * kRecords, 300, 900);
  return memos;
}

// Total seconds for a whole loop, keyed by configuration name, a space and the operation, as in
// "engine, journal insert". PrintRatios() rebuilds these keys by hand, so a renamed configuration
// must be changed there too.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The initializer runs once, so every call returns the same directory. mkdtemp overwrites the X
// characters in place, hence the writable string.
std::string TempDir() {
  static std::string dir = [] {
    std::string t = "/var/tmp/vdbcommitXXXXXX";  // a disk, not a tmpfs: syncs cost what they cost
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir;
}

TFieldDescriptor Field(const char* Name, uint8_t Type, uint8_t Sub, uint8_t Size = 0) {
  TFieldDescriptor f;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = Sub;
  f.DeclaredSize = Size;
  return f;
}

// Puts the memo into field 3 of the record in buf, which must already be initialized or read. A
// nonzero result from either call aborts. The caller posts the record afterwards and only then
// frees the blob buffers.
void WriteMemo(TDataCursor& c, uint8_t* buf, const std::string& m) {
  uint32_t size = 0;
  if (c.OpenBlob(3, buf, kBlobOpenWrite, size) ||
      c.WriteBlob(3, buf, 0, uint32_t(m.size()), reinterpret_cast<const uint8_t*>(m.data())))
    std::abort();
}

// Mode: 0 no journal, 1 journal (default), 2 durable.
void EngineCommits(benchmark::State& state) {
  const int mode = int(state.range(0));
  const char* names[] = {"engine, no journal", "engine, journal", "engine, journal, durable"};
  for (auto _ : state) {
    StopEngine();
    StartEngine();
    TDataSession session;
    // Mode 0 sets both flags to false, mode 1 only the journal, mode 2 both. They are set before
    // the database is opened.
    session.JournalCommits = mode != 0;
    session.DurableCommits = mode == 2;
    TDataDirectory* dir = session.OpenDatabase("bench", TempDir() + "\\");
    TDataCursor c(dir);
    c.SetTableName("books" + std::to_string(mode));
    c.SetExclusive(true);
    TCreateTableArgs a;
    a.Fields = {Field("id", 6, 29), Field("pdfname", 1, 0, 100), Field("text", 3, 22)};
    // Field numbers count from 1, so the 1 in the unique index means id and the 3 in WriteMemo
    // means text.
    for (size_t i = 0; i < a.Fields.size(); ++i) a.Fields[i].FieldNumber = uint16_t(i + 1);
    std::vector<TIndexDefinition> indexes(33);
    indexes[0].Unique = true;
    indexes[0].IndexFieldCount = 1;
    indexes[0].IndexFields[0] = 1;
    a.Indexes = indexes.data();
    a.TextIndex = &indexes[32];
    a.Overwrite = true;
    c.CreateTable(a);
    c.SetExclusive(false);  // shared: every post writes through and commits
    c.Open();
    std::vector<uint8_t> buf(size_t(c.RecordSize()));
    const double t0 = Now();
    for (size_t i = 0; i < kRecords; ++i) {
      c.InitRecordBuffer(buf.data());
      std::string pdf = "chapter-" + std::to_string(i) + ".pdf";
      // The id takes bytes 5 to 8, as the read in the update loop shows, so pdfname begins here
      // with a byte set to 1 and its characters follow from byte 10. No terminator is copied, so
      // the rest of the field stays as InitRecordBuffer left it. The longest name,
      // "chapter-399.pdf", has 15 characters of the 100 declared.
      buf[9] = 1;
      std::memcpy(&buf[10], pdf.data(), pdf.size());
      WriteMemo(c, buf.data(), MemoTexts()[i]);
      c.AppendRecord(buf.data(), TViewUpdate::None);
      c.FreeBlobBuffers(TBlobFree::All);
    }
    const double t1 = Now();
    // The SQLite side uses the same seed and formula, so both update the same ids in the same
    // order. Ids can repeat, so some records are updated more than once and others not at all.
    std::mt19937 rng(7);
    for (size_t i = 0; i < kRecords; ++i) {
      const int32_t id = int32_t(1 + rng() % kRecords);
      // Stand on the record (the walk reads cached records; the commit is what is measured).
      int32_t got = 0;
      c.First();
      while (c.GetNextRecord(buf.data()) == TFetchResult::Ok) {
        std::memcpy(&got, buf.data() + 5, 4);
        if (got == id) break;
      }
      // If the walk ends without a match, got holds the last id read, or 0 if there was none, so
      // this test also catches a missing record.
      if (got != id || c.GetCurrentRecord(buf.data(), true) != TFetchResult::Ok) std::abort();
      WriteMemo(c, buf.data(), MemoTexts()[kRecords + i]);
      c.ModifyRecord(buf.data(), TEditHold::Release, TViewUpdate::None);
      c.FreeBlobBuffers(TBlobFree::All);
    }
    const double t2 = Now();
    c.Close();
    session.CloseDatabase(dir);
    state.counters["insert_ms"] = (t1 - t0) * 1000 / kRecords;
    state.counters["update_ms"] = (t2 - t1) * 1000 / kRecords;
    Seconds()[std::string(names[mode]) + " insert"] = t1 - t0;
    Seconds()[std::string(names[mode]) + " update"] = t2 - t1;
  }
  StopEngine();
}

// Accepts the success codes of both exec/prepare and step. The message belongs to the latest call
// on db, so a result must be checked before the next call.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

// Mode: 0 synchronous=OFF, 1 synchronous=FULL.
void SqliteCommits(benchmark::State& state) {
  const int mode = int(state.range(0));
  const char* name = mode ? "sqlite, synchronous=FULL" : "sqlite, synchronous=OFF";
  for (auto _ : state) {
    std::string path = TempDir() + "/books" + std::to_string(mode) + ".sqlite";
    // CREATE TABLE would fail on a file left by an earlier pass. A missing file is fine, so the
    // result is ignored.
    std::remove(path.c_str());
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), db);
    // No BEGIN is issued anywhere, so this takes effect at once and each later step is its own
    // transaction.
    Check(sqlite3_exec(db, mode ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE books(id INTEGER PRIMARY KEY AUTOINCREMENT, pdfname "
                       "VARCHAR(100), text TEXT)",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO books(pdfname, text) VALUES(?, ?)", -1, &ins, nullptr), db);
    const double t0 = Now();
    for (size_t i = 0; i < kRecords; ++i) {
      std::string pdf = "chapter-" + std::to_string(i) + ".pdf";
      // The name is copied because the binding outlasts pdf, which dies at the end of each pass.
      sqlite3_bind_text(ins, 1, pdf.data(), int(pdf.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, MemoTexts()[i].data(), int(MemoTexts()[i].size()), SQLITE_STATIC);
      Check(sqlite3_step(ins), db);
      // A statement must be reset before it can be bound again.
      sqlite3_reset(ins);
    }
    const double t1 = Now();
    sqlite3_finalize(ins);
    sqlite3_stmt* upd = nullptr;
    Check(sqlite3_prepare_v2(db, "UPDATE books SET text = ? WHERE id = ?", -1, &upd, nullptr), db);
    std::mt19937 rng(7);
    for (size_t i = 0; i < kRecords; ++i) {
      const int id = int(1 + rng() % kRecords);
      const std::string& m = MemoTexts()[kRecords + i];
      sqlite3_bind_text(upd, 1, m.data(), int(m.size()), SQLITE_STATIC);
      sqlite3_bind_int(upd, 2, id);
      Check(sqlite3_step(upd), db);
      sqlite3_reset(upd);
    }
    const double t2 = Now();
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    sqlite3_finalize(upd);
    sqlite3_close(db);
    state.counters["insert_ms"] = (t1 - t0) * 1000 / kRecords;
    state.counters["update_ms"] = (t2 - t1) * 1000 / kRecords;
    Seconds()[std::string(name) + " insert"] = t1 - t0;
    Seconds()[std::string(name) + " update"] = t2 - t1;
  }
}

// One iteration is enough, since a single pass already makes 800 commits.
BENCHMARK(EngineCommits)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteCommits)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintRatios() {
  auto& s = Seconds();
  std::printf("\nOne commit per insert and per memo update, %zu each, on disk (ms per commit)\n", kRecords);
  for (const char* op : {"insert", "update"}) {
    // Testing count first keeps operator[] from adding an entry for a benchmark that was filtered
    // out. Such a benchmark shows as 0, and the divisions below guard against it.
    auto ms = [&](const std::string& k) { return s.count(k) ? s[k] * 1000 / kRecords : 0.0; };
    const double none = ms(std::string("engine, no journal ") + op), jour = ms(std::string("engine, journal ") + op),
                 dur = ms(std::string("engine, journal, durable ") + op),
                 off = ms(std::string("sqlite, synchronous=OFF ") + op),
                 full = ms(std::string("sqlite, synchronous=FULL ") + op);
    // With 1.0 ms without journal, 1.5 with it and 3.0 for SQLite, this prints x1.50 and 2.00. A
    // sqlite/engine figure above 1 means the engine was faster.
    std::printf(
        "  %s: engine no journal %.3f, engine journal %.3f (x%.2f), sqlite synchronous=OFF %.3f"
        " (sqlite/engine %.2f)\n",
        op, none, jour, none > 0 ? jour / none : 0, off, jour > 0 ? off / jour : 0);
    std::printf("  %s: engine journal durable %.3f, sqlite synchronous=FULL %.3f (sqlite/engine %.2f)\n", op, dur, full,
                dur > 0 ? full / dur : 0);
  }
}

}  // namespace

// The ratios are printed after the run because the benchmarks fill Seconds(). The directory is
// removed last.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  std::system(("rm -rf '" + TempDir() + "'").c_str());
  return 0;
}
