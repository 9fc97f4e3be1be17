// The book search's yardsticks, measured in process on a staged site: reading
// the book's files, loading them into a session's book table, the engine's
// TEXTSEARCH walk over that table, and the whole SearchBook. Prints one
// "name value" line per figure (milliseconds, medians); bench/load_search.sh
// sets the HTTP figures beside them.
//
//   bench_book_search --site SITE --words FILE [--runs N] [--threads N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/book_files.h"
#include "app/result_fragment.h"
#include "app/user_session.h"
#include "engine/components/vdb_table.h"
#include "framework/string_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What LoadBook reads: every text file loaded into lines and joined again.
std::size_t ReadBookFiles(const std::string& base) {
  vdb::TStringList files;
  vdb::TStringList content;
  velmorra::CollectFiles(files, base + velmorra::kBookTextFolder, "*.txt");
  std::size_t bytes = 0;
  for (const std::string& path : files) {
    content.Clear();
    content.LoadFromFile(path);
    bytes += content.Text().size();
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  std::string site;
  std::string wordsFile;
  int runs = 9;
  int threads = 32;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--site") site = argv[i + 1];
    if (a == "--words") wordsFile = argv[i + 1];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
  }
  if (site.empty() || wordsFile.empty()) {
    std::puts("bench_book_search: needs --site SITE --words FILE; bench/load_search.sh runs it");
    return 0;
  }
  if (site.back() != '/') site += '/';
  std::vector<std::string> words;
  std::ifstream in(wordsFile);
  for (std::string w; std::getline(in, w);) {
    if (!w.empty()) words.push_back(w);
  }

  std::vector<double> read;
  std::size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    bytes = ReadBookFiles(site);
    read.push_back(Ms(Clock::now() - t0));
  }

  std::vector<double> load;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    velmorra::TIWUserSession s;
    s.BasePath = site;
    s.LoadBook("bench_load_" + std::to_string(r));
    load.push_back(Ms(Clock::now() - t0));
  }

  // Two sessions on the same book, so that neither sees the filter of the
  // other (the same filter set again is not evaluated again).
  velmorra::TIWUserSession walker;
  walker.BasePath = site;
  walker.LoadBook("bench_walk");
  vdb::TVDBTable& table = *walker.BookTable;
  velmorra::TIWUserSession session;
  session.BasePath = site;
  session.LoadBook("bench_search");
  std::vector<double> walk;
  std::vector<double> search;
  std::size_t matched = 0;
  for (const std::string& w : words) {
    auto t0 = Clock::now();
    table.SetFilter(velmorra::BookSearchFilter(w));
    table.SetFiltered(true);
    while (!table.Eof()) {
      matched += table.FieldByName("text")->AsString().size() > 0 ? 1 : 0;
      (void)table.FieldByName("pdfname")->AsString();
      table.Next();
    }
    walk.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    std::string reply = session.SearchBook(w);
    search.push_back(Ms(Clock::now() - t0));
  }

  // The same walk by `threads` sessions at once, one thread each: the engine's
  // own figure under the load that the HTTP test puts on the server.
  std::vector<double> parallel;
  std::mutex parallelMutex;
  auto t0 = Clock::now();
  {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        velmorra::TIWUserSession own;
        own.BasePath = site;
        own.LoadBook("bench_parallel_" + std::to_string(t));
        vdb::TVDBTable& ownTable = *own.BookTable;
        std::vector<double> mine;
        for (std::size_t i = 0; i < words.size(); ++i) {
          const std::string& w = words[(i + t * 7) % words.size()];
          auto start = Clock::now();
          ownTable.SetFilter(velmorra::BookSearchFilter(w));
          ownTable.SetFiltered(true);
          while (!ownTable.Eof()) {
            (void)ownTable.FieldByName("text")->AsString();
            (void)ownTable.FieldByName("pdfname")->AsString();
            ownTable.Next();
          }
          mine.push_back(Ms(Clock::now() - start));
        }
        std::lock_guard<std::mutex> lock(parallelMutex);
        parallel.insert(parallel.end(), mine.begin(), mine.end());
      });
    }
    for (std::thread& th : pool) th.join();
  }
  double parallelSeconds = Ms(Clock::now() - t0) / 1000;

  std::printf("book_bytes %zu\n", bytes);
  std::printf("read_files_ms %.4f\n", Median(read));
  std::printf("load_book_ms %.4f\n", Median(load));
  std::printf("walk_median_ms %.4f\n", Median(walk));
  std::printf("search_median_ms %.4f\n", Median(search));
  std::printf("walk_parallel_median_ms %.4f\n", Median(parallel));
  std::printf("walk_parallel_per_s %.1f\n", parallel.size() / parallelSeconds);
  std::printf("threads %d\n", threads);
  std::printf("words %zu matched_records %zu\n", words.size(), matched);
  return 0;
}
