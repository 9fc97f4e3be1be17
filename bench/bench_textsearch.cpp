// The book search's hot path: a two-word TEXTSEARCH tested record by record
// over about 20 MB of real prose in memos of 2 to 20 KB, beside SQLite's
// "text LIKE '%w1%' AND text LIKE '%w2%'" scan of the same rows.
//
//   TextMatcher      the word rule's matcher alone, over the texts in memory
//   Evaluate         the filter tree through the evaluator, texts in memory
//   CursorFilter     the whole engine path: a filter activated on an in-memory
//                    table, each memo read from its blob file
//   SqliteLike       SQLite, in-memory database, the same texts
//
// Every benchmark reports bytes of memo text per second; the ratios against
// SQLite are printed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "engine/expr/expression_check.h"
#include "engine/expr/expression_eval.h"
#include "engine/expr/expression_parser.h"
#include "engine/index/word_rule.h"
#include "engine/storage/field_value.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace {

// Times a two-word search over one shared set of memos at several depths, from the bare matcher up
// to a filtered cursor, with an SQLite scan as the yardstick. The first call to Data() generates
// the memos, picks the two words and counts the matching records; the benchmarks then read that
// result and do not change it. The matcher, evaluator and cursor runs must reproduce the count on
// each pass, or they are marked as failed. Each benchmark hands its own stopwatch total to Record,
// and main turns those totals into the closing table once the library has finished running.
constexpr std::size_t kTotalBytes = 20u << 20;

struct TData {
  std::vector<std::string> Memos;
  std::size_t Bytes = 0;
  std::string W1, W2;
  std::size_t Expected = 0;  // records with both words, by the word rule
};

// Two search words present in a fair share of the records (neither rare nor
// everywhere), so the scan reads most texts to their end.
TData& Data() {
  // A function-local static, so the corpus is built once, on the first call. The benchmarks call
  // Data() ahead of their timed loops, which keeps this work out of the figures.
  static TData D = [] {
    TData D;
    // 11000 is the midpoint of the 2000 to 20000 length range asked for below, so 20971520 / 11000
    // gives 1906 memos and a total near the target. The real total is summed into Bytes, and the
    // rates use that.
    std::size_t Count = kTotalBytes / 11000;
    D.Memos = bench::Memos(Count, 2000, 20000, 2009);
    for (auto& M : D.Memos) D.Bytes += M.size();
    vdb::TWordRule Rule;
    std::vector<std::string> Chosen;
    for (const std::string& W : bench::Words(6)) {
      if (Rule.IsStopWord(W)) continue;
      vdb::TTextMatcher M(Rule, W.data(), W.size());
      std::size_t Hits = 0;
      // Samples every eighth memo to keep the choice of words cheap. For 1906 memos that is 239
      // tests, the same number as the rounded-up division (1906 + 7) / 8 below, so Share is a true
      // fraction. A word then qualifies with 36 to 107 hits.
      for (std::size_t I = 0; I < D.Memos.size(); I += 8) Hits += M.Matches(D.Memos[I].data(), D.Memos[I].size());
      double Share = double(Hits) / double((D.Memos.size() + 7) / 8);
      if (Share > 0.15 && Share < 0.45) Chosen.push_back(W);
      if (Chosen.size() == 2) break;
    }
    // With fewer than two qualifying words the fixed pair replaces the whole choice, including a
    // single word that did qualify, so the reads of Chosen[0] and Chosen[1] are in range.
    if (Chosen.size() < 2) Chosen = {"package", "system"};
    D.W1 = Chosen[0];
    D.W2 = Chosen[1];
    std::string Search = D.W1 + " " + D.W2;
    vdb::TTextMatcher M(Rule, Search.data(), Search.size());
    // A full pass with the two-word search, not the sample. The other engine paths are held to
    // this matcher's answer, so a change to the word rule moves Expected along with them.
    for (auto& Memo : D.Memos) D.Expected += M.Matches(Memo.data(), Memo.size());
    std::fprintf(stderr, "corpus: %zu memos, %.1f MB; search '%s'; %zu records match\n", D.Memos.size(),
                 double(D.Bytes) / 1e6, Search.c_str(), D.Expected);
    return D;
  }();
  return D;
}

// Filled by Record and read by main. Being a map, it prints in name order: CursorFilter, Evaluate,
// SqliteLike, TextMatcher.
std::map<std::string, double> SecondsPerScan;

// Reports twice: the byte count feeds the library's own rate, while Seconds, taken by the
// benchmark's stopwatch, feeds the final table as an average per scan. The library may call a
// benchmark several times with different iteration counts; each call overwrites the entry, so the
// last one stands.
void Record(benchmark::State& State, const char* Name, double Seconds) {
  State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(Data().Bytes));
  SecondsPerScan[Name] = Seconds / double(State.iterations());
}

// ---------------------------------------------------------------------------

void BM_TextMatcher(benchmark::State& State) {
  TData& D = Data();
  vdb::TWordRule Rule;
  std::string Search = D.W1 + " " + D.W2;
  vdb::TTextMatcher M(Rule, Search.data(), Search.size());
  double Seconds = 0;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    std::size_t Hits = 0;
    for (const std::string& Memo : D.Memos) Hits += M.Matches(Memo.data(), Memo.size());
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (Hits != D.Expected) State.SkipWithError("wrong count");
    benchmark::DoNotOptimize(Hits);
  }
  Record(State, "TextMatcher", Seconds);
}
BENCHMARK(BM_TextMatcher)->Unit(benchmark::kMillisecond)->UseRealTime();

// The evaluator over texts in memory: one record is one memo.
class TMemoryContext : public vdb::TExpressionContext {
 public:
  std::uint32_t LocaleId() const override { return 0; }
  const vdb::TWordRule& WordRule() override { return Rule; }
  void FetchColumn(vdb::TExpToken& Node, const std::uint8_t*) override { Node.SetString(*Current); }
  bool FetchText(const vdb::TExpToken&, const std::uint8_t*, std::string_view& Text) override {
    Text = *Current;
    return true;
  }
  vdb::TWordRule Rule;
  const std::string* Current = nullptr;
};

void BM_Evaluate(benchmark::State& State) {
  TData& D = Data();
  TMemoryContext Context;
  vdb::TExpressionParser Parser;
  vdb::TTokenTree Tree =
      vdb::ParseFilterText(Parser, "TEXTSEARCH('" + D.W1 + " " + D.W2 + "' IN text)", "book", [](vdb::TExpToken& N) {
        if (N.ColumnName != "text") return false;
        N.FieldNumber = 3;
        N.DataType = vdb::dtBlob;
        N.SubType = vdb::stMemo;
        N.ValueSize = 8;
        return true;
      });
  double Seconds = 0;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    std::size_t Hits = 0;
    for (const std::string& Memo : D.Memos) {
      Context.Current = &Memo;
      // The record pointer can be null because TMemoryContext does not look at it.
      Hits += vdb::EvaluateCondition(Tree.Get(), nullptr, Context);
    }
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    if (Hits != D.Expected) State.SkipWithError("wrong count");
  }
  Record(State, "Evaluate", Seconds);
}
BENCHMARK(BM_Evaluate)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine: the book table's shape in the in-memory database.
void BM_CursorFilter(benchmark::State& State) {
  TData& D = Data();
  vdb::StartEngine();
  vdb::TDataSession Session;
  vdb::TDataDirectory* Dir = Session.OpenDatabase("Memory", "");
  auto Cursor = std::make_unique<vdb::TDataCursor>(Dir);
  Cursor->SetTableName("benchbook");
  Cursor->SetInMemory(true);
  auto Field = [](const char* Name, std::uint8_t Type, std::uint8_t Sub, std::uint8_t Size, std::uint16_t Number) {
    vdb::TFieldDescriptor F;
    F.FieldName = Name;
    F.DataType = Type;
    F.SubType = Sub;
    F.DeclaredSize = Size;
    F.FieldNumber = Number;
    return F;
  };
  vdb::TCreateTableArgs A;
  A.Fields = {Field("id", 6, 29, 0, 1), Field("pdfname", 1, 0, 100, 2), Field("text", 3, 22, 0, 3)};
  A.AllowNoPrimary = true;
  A.BlobBlockSize = 64;
  // The function can run more than once in a process and creates the same table name each time, so
  // an earlier table has to be replaced.
  A.Overwrite = true;
  Cursor->SetExclusive(true);
  Cursor->CreateTable(A);
  Cursor->SetExclusive(false);
  Cursor->Open();
  std::vector<std::uint8_t> B(std::size_t(Cursor->RecordSize()));
  for (const std::string& Memo : D.Memos) {
    Cursor->InitRecordBuffer(B.data());
    std::string Pdf = "part.pdf";
    // Fields() is indexed from 0, so [1] is pdfname, whose FieldNumber is 2. The blob calls below
    // take the FieldNumber itself, 3 for text.
    vdb::WriteFieldValue(Cursor->Fields()[1], B.data(), false, true, Pdf.c_str(), 0);
    std::uint32_t Size = 0;
    Cursor->OpenBlob(3, B.data(), vdb::kBlobOpenWrite, Size);
    Cursor->WriteBlob(3, B.data(), 0, std::uint32_t(Memo.size()), reinterpret_cast<const std::uint8_t*>(Memo.data()));
    // The memo is written through the record buffer before the append that posts it, and the blob
    // buffers are released only afterwards, ready for the next record.
    Cursor->AppendRecord(B.data(), vdb::TViewUpdate::Resync);
    Cursor->FreeBlobBuffers(vdb::TBlobFree::All);
  }
  vdb::TFilter* F = Cursor->AddFilter("TEXTSEARCH('" + D.W1 + " " + D.W2 + "' IN text)");
  double Seconds = 0;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    Cursor->ActivateFilter(F);
    // Activation and count are timed together, so the filter's work is measured whichever of the
    // two calls performs it.
    const std::int32_t Hits = Cursor->VisibleCount();
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    // Switched off so that the next pass has to activate the filter afresh. This falls outside
    // Seconds, though the library's own loop timing still includes it.
    Cursor->DeactivateFilter(F);
    if (std::size_t(Hits) != D.Expected) State.SkipWithError("wrong count");
  }
  Record(State, "CursorFilter", Seconds);
  Cursor->RemoveFilter(nullptr);
  Cursor->Close();
  // The cursor was built on Dir, so it is destroyed before the database is closed; holding it by
  // unique_ptr makes that order possible within the function.
  Cursor.reset();
  Session.CloseDatabase(Dir);
}
BENCHMARK(BM_CursorFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteLike(benchmark::State& State) {
  TData& D = Data();
  sqlite3* Db = nullptr;
  sqlite3_open(":memory:", &Db);
  sqlite3_exec(Db, "CREATE TABLE book(id INTEGER PRIMARY KEY, pdfname TEXT, text TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* Insert = nullptr;
  sqlite3_prepare_v2(Db, "INSERT INTO book(pdfname, text) VALUES('part.pdf', ?)", -1, &Insert, nullptr);
  for (const std::string& Memo : D.Memos) {
    // SQLITE_STATIC makes SQLite use the memo's bytes in place without a copy, which holds because
    // the corpus outlives the statement.
    sqlite3_bind_text(Insert, 1, Memo.data(), int(Memo.size()), SQLITE_STATIC);
    sqlite3_step(Insert);
    sqlite3_reset(Insert);
  }
  sqlite3_finalize(Insert);
  sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  const std::string Sql = "SELECT count(*) FROM book WHERE text LIKE '%" + D.W1 + "%' AND text LIKE '%" + D.W2 + "%'";
  sqlite3_stmt* Query = nullptr;
  sqlite3_prepare_v2(Db, Sql.c_str(), -1, &Query, nullptr);
  double Seconds = 0;
  for (auto _ : State) {
    auto Start = std::chrono::steady_clock::now();
    // An aggregate without GROUP BY yields exactly one row, so a single step runs the whole scan.
    // The reset below lets the next pass run it again.
    sqlite3_step(Query);
    std::int64_t Count = sqlite3_column_int64(Query, 0);
    sqlite3_reset(Query);
    Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    benchmark::DoNotOptimize(Count);
    // Shown, not compared with Expected: LIKE matches substrings, so '%system%' also accepts
    // "systems" and the count may differ from the word search.
    State.counters["rows"] = double(Count);
  }
  sqlite3_finalize(Query);
  sqlite3_close(Db);
  Record(State, "SqliteLike", Seconds);
}
BENCHMARK(BM_SqliteLike)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double Bytes = double(Data().Bytes);
  auto Sqlite = SecondsPerScan.find("SqliteLike");
  for (const auto& [Name, Seconds] : SecondsPerScan) {
    std::printf("%-12s %8.1f MB/s", Name.c_str(), Bytes / Seconds / 1e6);
    // The ratio is SQLite's time over this one's, so above 1 means faster than SQLite: 0.040 s
    // against 0.010 s prints 4.00x. It is left out when a benchmark filter on the command line
    // kept SqliteLike from running.
    if (Sqlite != SecondsPerScan.end() && Name != "SqliteLike")
      std::printf("   %.2fx SQLite's LIKE scan", Sqlite->second / Seconds);
    std::printf("\n");
  }
  return 0;
}
