// Table storage beside SQLite: appending 100,000 records of the book table
// (id AutoInc, pdfname string 100, text memo of about 2 KB) and reading them
// all back with their memos, in memory and on disk, with 512- and 64-byte blob
// blocks. SQLite does the same work in the same binary (an in-memory database
// and a file, one transaction each); the ratios are printed at the end, with
// the memory an in-memory table holds against the bytes of its records and
// memos.
//
// Like with like: the engine never syncs, so SQLite's file runs with
// synchronous=OFF (its rollback journal is still written). SQLite's table is a
// rowid table whose INTEGER PRIMARY KEY is the rowid (its one B-tree); the
// engine's has a primary index on id beside its records. The storage rows
// read records by number, with read-ahead, as a rowid scan does; the post rows
// walk the primary index with the read-ahead a dataset asks for while it
// fetches several records (ReadAhead 32).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/base/engine_error.h"
#include "engine/index/index_file.h"
#include "engine/storage/file_list.h"
#include "engine/storage/memory_file.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "platform/file.h"

namespace {

using namespace vdb;

// Writes the book table and reads it back, through the engine and through SQLite, in memory and on
// disk. The engine side has two roads: one drives the data file and the blob calls directly, the
// other posts through the cursor and walks the primary index. Each run creates and fills the table
// with one engine object, then opens it again with a second one for reading, so the table has to
// outlive the first. Times and memory ratios go into one map under composed names, from which the
// closing report builds its lines.
constexpr size_t kRecords = 100000;

// The whole corpus stays in memory, 150 to 250 MB for 100,000 memos of 1.5 to 2.5 KB. Callers
// build it before they take a time or a memory baseline.
const std::vector<std::string>& MemoTexts() {
  static const std::vector<std::string> memos = bench::Memos(kRecords, 1500, 2500);
  return memos;
}

// The longest name, for i = 99999, is "book/chapter-99999.pdf" with 22 characters, well within the
// 100 of the field.
std::string PdfName(size_t i) { return "book/chapter-" + std::to_string(i) + ".pdf"; }

// Holds seconds, and also the held/payload ratios. Keys look like "engine append memory/512 post",
// and PrintRatios composes the same strings again.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

struct TStopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
};

// The second number in statm is the resident size in pages, hence the multiplication by the page
// size. If the file cannot be read, the result is 0.
int64_t ResidentBytes() {
  std::ifstream f("/proc/self/statm");
  int64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// The directory is made once per process, on the first call. mkdtemp writes the final name over
// the X characters in place, so it needs the string's own buffer.
std::string TempDir() {
  static std::string dir = [] {
    std::string t = "/tmp/vdbbenchXXXXXX";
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

// One engine session with the table's database and a cursor on the book table.
struct TEngineTable {
  // The order of these members matters: the directory is opened from the session and the cursor is
  // built on the directory, so they must be initialised in this sequence. Destruction runs the
  // other way and ends with the session.
  TDataSession Session;
  TDataDirectory* Dir;
  TDataCursor Cursor;
  TEngineTable(bool InMemory)
      : Dir(Session.OpenDatabase(InMemory ? "Memory" : "bench", InMemory ? "" : TempDir() + "\\")), Cursor(Dir) {
    // Every instance uses the same table name, which lets a second one open what the first has
    // written.
    Cursor.SetTableName("books");
    Cursor.SetInMemory(InMemory);
    Cursor.SetExclusive(true);
  }
  // The book table: a primary index on id and a text index without fields.
  void Create(uint32_t BlockSize) {
    TCreateTableArgs a;
    // The position in this list gives the field number. The 3 in the blob calls below is therefore
    // the text field.
    a.Fields = {Field("id", 6, 29), Field("pdfname", 1, 0, 100), Field("text", 3, 22)};
    for (size_t i = 0; i < a.Fields.size(); ++i) a.Fields[i].FieldNumber = uint16_t(i + 1);
    // Entry 0 is the primary index on field 1. Entry 32 is passed as the text index and stays as
    // constructed, and the entries between are not filled in.
    std::vector<TIndexDefinition> indexes(33);
    indexes[0].Unique = true;
    indexes[0].IndexFieldCount = 1;
    indexes[0].IndexFields[0] = 1;
    a.Indexes = indexes.data();
    a.TextIndex = &indexes[32];
    a.BlobBlockSize = BlockSize;
    a.Overwrite = true;
    Cursor.CreateTable(a);
  }
};

// The append path under the cursor's post: a record slot, the AutoInc value,
// the fields, the memo written to its blocks, the write policy of the cursor.
void AppendAll(TDataCursor& c) {
  const std::vector<std::string>& memos = MemoTexts();
  TDataFile& d = *c.Table()->DataFile;
  std::vector<uint8_t> buf(size_t(c.RecordSize()));
  for (size_t i = 0; i < kRecords; ++i) {
    c.BeginWriteBracket();
    TRecord* r = d.NewRecordSlot(&c);
    d.InitRecord(r, true);
    std::memcpy(buf.data(), r->Data(), buf.size());
    std::string pdf = PdfName(i);
    buf[9] = 1;
    std::memcpy(&buf[10], pdf.data(), pdf.size());
    uint32_t size = 0;
    const std::string& m = memos[i];
    if (c.OpenBlob(3, buf.data(), kBlobOpenWrite, size) ||
        c.WriteBlob(3, buf.data(), 0, uint32_t(m.size()), reinterpret_cast<const uint8_t*>(m.data())))
      std::abort();
    c.WriteChangedBlobs(buf.data());
    c.FreeBlobBuffers(TBlobFree::All);
    std::memcpy(r->Data() + 9, buf.data() + 9, buf.size() - 9);
    r->Modified = true;
    d.ReleaseRecord(r);
    c.FlushAfterChange({.Data = true, .Index = true, .Blob = true});
    c.EndWriteBracket();
  }
}

// Every record in record-number order, read ahead, with its memo.
size_t ReadAll(TDataCursor& c) {
  TDataFile& d = *c.Table()->DataFile;
  std::vector<uint8_t> buf(size_t(c.RecordSize()));
  std::string memo;
  size_t bytes = 0;
  c.BeginReadBracket();
  const int32_t count = d.PhysicalRecordCount();
  for (int32_t n = 1; n <= count; ++n) {
    TRecord* r = d.GetRecord(&c, n, true);
    std::memcpy(buf.data(), r->Data(), buf.size());
    d.ReleaseRecord(r);
    uint32_t size = 0, got = 0;
    if (c.OpenBlob(3, buf.data(), kBlobOpenRead, size)) std::abort();
    if (memo.size() < size) memo.resize(size);
    c.ReadBlob(3, buf.data(), 0, size, reinterpret_cast<uint8_t*>(memo.data()), got);
    c.CloseBlob(3, buf.data());
    bytes += got + std::strlen(reinterpret_cast<const char*>(&buf[10]));
  }
  c.EndReadBracket();
  if (size_t(count) != kRecords) std::abort();
  return bytes;
}

// The application's road: the record buffer filled as the dataset does, the
// memo through the blob operations, the post with its primary key; reading back
// walks the primary index.
void PostAll(TDataCursor& c) {
  const std::vector<std::string>& memos = MemoTexts();
  std::vector<uint8_t> buf(size_t(c.RecordSize()));
  for (size_t i = 0; i < kRecords; ++i) {
    c.InitRecordBuffer(buf.data());
    std::string pdf = PdfName(i);
    buf[9] = 1;
    std::memcpy(&buf[10], pdf.data(), pdf.size());
    uint32_t size = 0;
    const std::string& m = memos[i];
    if (c.OpenBlob(3, buf.data(), kBlobOpenWrite, size) ||
        c.WriteBlob(3, buf.data(), 0, uint32_t(m.size()), reinterpret_cast<const uint8_t*>(m.data())))
      std::abort();
    c.AppendRecord(buf.data(), TViewUpdate::None);
    c.FreeBlobBuffers(TBlobFree::All);
  }
}

size_t WalkAll(TDataCursor& c) {
  std::vector<uint8_t> buf(size_t(c.RecordSize()));
  std::string memo;
  size_t bytes = 0, records = 0;
  c.SetReadAhead(32);  // as the dataset sets it while it fetches a run of records
  c.First();
  while (c.GetNextRecord(buf.data()) == TFetchResult::Ok) {
    uint32_t size = 0, got = 0;
    if (c.OpenBlob(3, buf.data(), kBlobOpenRead, size)) std::abort();
    if (memo.size() < size) memo.resize(size);
    c.ReadBlob(3, buf.data(), 0, size, reinterpret_cast<uint8_t*>(memo.data()), got);
    c.CloseBlob(3, buf.data());
    bytes += got + std::strlen(reinterpret_cast<const char*>(&buf[10]));
    ++records;
  }
  if (records != kRecords) std::abort();
  return bytes;
}

// Adds up the capacity of the table's three files, so allocated but unfilled room counts too. A
// file that is not found adds nothing. The cast holds for in-memory tables only, and the caller
// asks only for those.
int64_t MemoryTableBytes() {
  int64_t total = 0;
  for (const char* name : {"books.DAT", "books.IDX", "books.BLB"})
    if (TAbstractFile* f = FileList->Find(name, true)) total += static_cast<TMemoryFile*>(f)->Capacity;
  return total;
}

void EngineAppendAndRead(benchmark::State& state, bool InMemory) {
  const uint32_t block = uint32_t(state.range(0));
  const bool post = state.range(1) != 0;
  const std::string where =
      std::string(InMemory ? "memory" : "disk") + "/" + std::to_string(block) + (post ? " post" : " storage");
  MemoTexts();
  for (auto _ : state) {
    StopEngine();
    StartEngine();
    int64_t rssBefore = ResidentBytes();
    double append, read;
    {
      TEngineTable t(InMemory);
      t.Create(block);
      t.Cursor.Open();
      TStopwatch w;
      post ? PostAll(t.Cursor) : AppendAll(t.Cursor);
      t.Cursor.Close();  // the close writes the last buffers
      append = w.Elapsed();
    }
    if (InMemory) {
      int64_t payload = int64_t(kRecords) * 120;
      for (const std::string& m : MemoTexts()) payload += int64_t(m.size());
      int64_t held = MemoryTableBytes();
      state.counters["held/payload"] = double(held) / double(payload);
      state.counters["rss/payload"] = double(ResidentBytes() - rssBefore) / double(payload);
      Seconds()["held/payload " + where] = double(held) / double(payload);
    }
    {
      // Read back as the application holds its table: opened exclusively.
      TEngineTable t(InMemory);
      t.Cursor.Open();
      TStopwatch w;
      benchmark::DoNotOptimize(post ? WalkAll(t.Cursor) : ReadAll(t.Cursor));
      read = w.Elapsed();
      t.Cursor.Close();
    }
    state.counters["append_s"] = append;
    state.counters["read_s"] = read;
    Seconds()["engine append " + where] = append;
    Seconds()["engine read " + where] = read;
  }
  StopEngine();
}

// A step that inserts ends with SQLITE_DONE and one that yields a row with SQLITE_ROW, so both
// pass along with SQLITE_OK. Anything else stops the program, since times of a partial run would
// mean nothing.
void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

void SqliteAppendAndRead(benchmark::State& state, bool InMemory) {
  const std::string where = InMemory ? "memory" : "disk";
  MemoTexts();
  for (auto _ : state) {
    std::string path = InMemory ? ":memory:" : TempDir() + "/books.sqlite";
    if (!InMemory) std::remove(path.c_str());
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    if (!InMemory) Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db);
    Check(sqlite3_exec(db, "CREATE TABLE books(id INTEGER PRIMARY KEY AUTOINCREMENT, pdfname VARCHAR(100), text TEXT)",
                       nullptr, nullptr, nullptr),
          db);
    TStopwatch w;
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO books(pdfname, text) VALUES(?, ?)", -1, &ins, nullptr), db);
    const std::vector<std::string>& memos = MemoTexts();
    for (size_t i = 0; i < kRecords; ++i) {
      std::string pdf = PdfName(i);
      sqlite3_bind_text(ins, 1, pdf.data(), int(pdf.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, memos[i].data(), int(memos[i].size()), SQLITE_STATIC);
      Check(sqlite3_step(ins), db);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    double append = w.Elapsed();

    TStopwatch r;
    sqlite3_stmt* sel = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT id, pdfname, text FROM books ORDER BY id", -1, &sel, nullptr), db);
    size_t bytes = 0, records = 0;
    std::string memo;
    while (sqlite3_step(sel) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(sel, 2);
      memo.assign(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(sel, 2)));
      bytes += memo.size() + size_t(sqlite3_column_bytes(sel, 1));
      ++records;
    }
    sqlite3_finalize(sel);
    benchmark::DoNotOptimize(bytes);
    double read = r.Elapsed();
    if (records != kRecords) std::abort();
    sqlite3_close(db);
    state.counters["append_s"] = append;
    state.counters["read_s"] = read;
    Seconds()["sqlite append " + where] = append;
    Seconds()["sqlite read " + where] = read;
  }
}

void BM_EngineMemory(benchmark::State& s) { EngineAppendAndRead(s, true); }
void BM_EngineDisk(benchmark::State& s) { EngineAppendAndRead(s, false); }
void BM_SqliteMemory(benchmark::State& s) { SqliteAppendAndRead(s, true); }
void BM_SqliteDisk(benchmark::State& s) { SqliteAppendAndRead(s, false); }

BENCHMARK(BM_SqliteMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
// Args: blob block size; 0 the storage layer alone, 1 the cursor's post and index walk.
BENCHMARK(BM_EngineMemory)
    ->Args({512, 0})
    ->Args({64, 0})
    ->Args({512, 1})
    ->Args({64, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteDisk)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineDisk)
    ->Args({512, 0})
    ->Args({64, 0})
    ->Args({512, 1})
    ->Args({64, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void PrintRatios() {
  auto& s = Seconds();
  std::printf("\nTable storage against SQLite, %zu records with memos of 1.5 to 2.5 KB\n", kRecords);
  std::printf(
      "(durability: the engine never syncs; SQLite synchronous=OFF on disk, in memory none;\n"
      " ratio = engine time / SQLite time, below 1 means the engine is faster;\n"
      " storage: record slots and blob chains alone; post: the cursor's append with its\n"
      " primary key, read back along the primary index)\n");
  for (const char* where : {"memory", "disk"}) {
    for (const char* op : {"append", "read"}) {
      std::string peer = std::string("sqlite ") + op + " " + where;
      for (const char* path : {"storage", "post"}) {
        for (const char* block : {"512", "64"}) {
          std::string mine = std::string("engine ") + op + " " + where + "/" + block + " " + path;
          if (!s.count(peer) || !s.count(mine)) continue;
          // The target is on reads from disk, in both orders.
          const bool target = std::string(where) == "disk" && std::string(op) == "read";
          std::printf("  %-6s %-6s %-7s blocks %-3s  engine %7.3f s  sqlite %7.3f s  ratio %5.2f%s\n", where, op, path,
                      block, s[mine], s[peer], s[mine] / s[peer], target ? "  (target <= 1.0)" : "");
        }
      }
    }
  }
  for (const char* path : {"storage", "post"})
    for (const char* block : {"512", "64"}) {
      std::string key = std::string("held/payload memory/") + block + " " + path;
      if (s.count(key))
        std::printf("  in-memory table (%s, %s-byte blocks) holds %.3f times the bytes of its records and memos\n",
                    path, block, s[key]);
    }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintRatios();
  // If only in-memory benchmarks ran, this call creates the directory and it is removed right
  // away.
  std::system(("rm -rf '" + TempDir() + "'").c_str());
  return 0;
}
