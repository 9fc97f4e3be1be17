// The book search's yardsticks, measured in process on a staged site: reading
// the book's files, loading them into a session's book table, the engine's
// TEXTSEARCH walk over that table, and the whole SearchBook. Prints one
// "name value" line per figure (milliseconds, medians); bench/load_search.sh
// sets the HTTP figures beside them.
//
//   bench_book_search --site SITE --words FILE [--runs N] [--threads N] [--seconds S]
//   bench_book_search --site SITE --only read
//   bench_book_search --site SITE --words FILE --only walk
//   bench_book_search --site SITE --words FILE --only shared
//
// With --only, just the file reads or just one session's lone walks are
// timed, so that a caller can take a yardstick in the same minute as the
// figure it is set beside.
//
// The shared book (--only shared, in a process of its own: no other
// session may hold an image of the book meanwhile): session
// starts of sessions that load the book themselves (VELMORRA_SHARED_BOOK=0's
// way, the way before the book image), of a first session that makes the
// image, and of sessions on the image while another session holds it; and the
// resident memory a live session costs either way, after one search each.
//
// The walk under load: `threads` sessions, each on a thread of its own, load
// the book, wait for one another, and then all walk at once for S seconds
// (default 2), so that every walk timed runs beside threads - 1 others.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
#include "engine/storage/file_list.h"
#include "engine/storage/memory_file.h"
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

// The book's text files' bytes on disk (LF line ends in the demo book).
std::size_t BookFileBytes(const std::string& base) {
  vdb::TStringList files;
  velmorra::CollectFiles(files, base + velmorra::kBookTextFolder, "*.txt");
  std::size_t bytes = 0;
  for (const std::string& path : files) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (f) bytes += std::size_t(f.tellg());
  }
  return bytes;
}

// Bytes the heap hands out at the moment (small and mapped blocks).
std::size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Size and capacity of the memory file of that name ("" when not listed).
void MemoryFileBytes(const std::string& name, std::size_t& size, std::size_t& capacity) {
  size = capacity = 0;
  if (!vdb::FileList) return;
  std::lock_guard<platform::CriticalSection> guard(vdb::FileList->AccessLock);
  auto* file = dynamic_cast<vdb::TMemoryFile*>(vdb::FileList->Find(name, true));
  if (!file) return;
  size = std::size_t(file->Size);
  capacity = std::size_t(file->Capacity);
}

// Resident bytes of the process, after the allocator gave back what it can.
long RssBytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

std::unique_ptr<velmorra::TIWUserSession> Session(const std::string& site, const std::string& id, bool share) {
  auto s = std::make_unique<velmorra::TIWUserSession>();
  s->BasePath = site;
  s->ShareBook = share;
  s->LoadBook(id);
  return s;
}

// Session starts and live sessions' memory with and without the image.
void SharedFigures(const std::string& site, const std::vector<std::string>& words, int runs, double readMs,
                   std::size_t storedText) {
  // Starts only: each session ends after its time is taken.
  std::vector<double> own, first, shared;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto s = Session(site, "bench_own_" + std::to_string(r), false);
    own.push_back(Ms(Clock::now() - t0));
    s.reset();
    // No image is left once its last session ends: each is a first load.
    t0 = Clock::now();
    s = Session(site, "bench_first_" + std::to_string(r), true);
    first.push_back(Ms(Clock::now() - t0));
  }
  // The first session offers its table; the second freezes it into the
  // image (timed on its own), and the rest start on the image.
  auto holder = Session(site, "bench_holder", true);
  auto t1 = Clock::now();
  auto freezer = Session(site, "bench_second", true);
  const double secondMs = Ms(Clock::now() - t1);
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    auto s = Session(site, "bench_shared_" + std::to_string(r), true);
    shared.push_back(Ms(Clock::now() - t0));
  }
  // Memory of live sessions that searched once each.
  const int sharedCount = 64;
  const int ownCount = 4;
  long rss0 = RssBytes();
  std::vector<std::unique_ptr<velmorra::TIWUserSession>> live;
  for (int r = 0; r < sharedCount; ++r) {
    live.push_back(Session(site, "bench_live_shared_" + std::to_string(r), true));
    live.back()->SearchBook(words[std::size_t(r) % words.size()]);
  }
  const long sharedRss = (RssBytes() - rss0) / sharedCount;
  live.clear();
  rss0 = RssBytes();
  for (int r = 0; r < ownCount; ++r) {
    live.push_back(Session(site, "bench_live_own_" + std::to_string(r), false));
    live.back()->SearchBook(words[std::size_t(r) % words.size()]);
  }
  const long ownRss = (RssBytes() - rss0) / ownCount;
  live.clear();
  std::printf("load_own_ms %.4f\n", Median(own));
  std::printf("load_first_ms %.4f\n", Median(first));
  std::printf("load_second_ms %.4f\n", secondMs);
  std::printf("load_shared_ms %.4f\n", Median(shared));
  std::printf("image_bytes %lld\n", static_cast<long long>(holder->Image ? holder->Image->Bytes() : 0));
  std::printf("session_rss_shared_bytes %ld\n", sharedRss);
  std::printf("session_rss_own_bytes %ld\n", ownRss);
  std::printf("ratio_shared_start_vs_read %.4f (target <= 0.1)\n", Median(shared) / readMs);
  std::printf("ratio_own_start_vs_read %.4f\n", Median(own) / readMs);
  std::printf("ratio_first_vs_own_start %.4f (target <= 1.0)\n", Median(first) / Median(own));
  if (storedText) {
    std::printf("ratio_shared_session_vs_stored_text %.4f (target <= 0.05)\n", double(sharedRss) / double(storedText));
    std::printf("ratio_own_session_vs_stored_text %.4f\n", double(ownRss) / double(storedText));
  }
}

// The text as a table of the book holds it.
std::size_t StoredText(const std::string& site) {
  auto s = Session(site, "bench_stored_text", false);
  std::size_t n = 0;
  vdb::TVDBTable& table = *s->BookTable;
  for (table.First(); !table.Eof(); table.Next()) n += table.FieldByName("text")->AsString().size();
  return n;
}

// One walk of the filtered table, as SearchBook reads it.
std::size_t Walk(vdb::TVDBTable& table, const std::string& word) {
  std::size_t matched = 0;
  table.SetFilter(velmorra::BookSearchFilter(word));
  table.SetFiltered(true);
  while (!table.Eof()) {
    matched += table.FieldByName("text")->AsString().size() > 0 ? 1 : 0;
    (void)table.FieldByName("pdfname")->AsString();
    table.Next();
  }
  return matched;
}

}  // namespace

int main(int argc, char** argv) {
  std::string site;
  std::string wordsFile;
  int runs = 21;
  int threads = 32;
  double seconds = 2;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--site") site = argv[i + 1];
    if (a == "--words") wordsFile = argv[i + 1];
    if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--seconds") seconds = std::max(0.1, std::atof(argv[i + 1]));
    if (a == "--only") only = argv[i + 1];
  }
  if (site.empty() || (wordsFile.empty() && only != "read")) {
    std::puts("bench_book_search: needs --site SITE --words FILE; bench/load_search.sh runs it");
    return 0;
  }
  if (site.back() != '/') site += '/';
  std::vector<std::string> words;
  std::ifstream in(wordsFile);
  for (std::string w; std::getline(in, w);) {
    if (!w.empty()) words.push_back(w);
  }

  if (words.empty() && only != "read") {
    std::puts("bench_book_search: the words file holds no word");
    return 1;
  }

  std::vector<double> read;
  std::size_t bytes = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    bytes = ReadBookFiles(site);
    read.push_back(Ms(Clock::now() - t0));
  }
  if (only == "read") {
    std::printf("read_files_ms %.4f\n", Median(read));
    return 0;
  }
  if (only == "shared") {
    SharedFigures(site, words, std::max(3, runs / 3), Median(read), StoredText(site));
    return 0;
  }
  if (only == "walk") {
    velmorra::TIWUserSession lone;
    lone.BasePath = site;
    lone.LoadBook("bench_lone_walk");
    std::vector<double> walks;
    for (int r = 0; r < 3; ++r) {
      for (const std::string& w : words) {
        auto t0 = Clock::now();
        Walk(*lone.BookTable, w);
        walks.push_back(Ms(Clock::now() - t0));
      }
    }
    std::printf("walk_median_ms %.4f\n", Median(walks));
    return 0;
  }

  std::vector<double> load;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    velmorra::TIWUserSession s;
    s.BasePath = site;
    s.LoadBook("bench_load_" + std::to_string(r));
    load.push_back(Ms(Clock::now() - t0));
  }

  // LoadBook as the server runs it: every session stays alive, so each load
  // takes fresh memory and the file list keeps growing.
  std::vector<double> loadLive;
  {
    std::vector<std::unique_ptr<velmorra::TIWUserSession>> live;
    for (int r = 0; r < 64; ++r) {
      auto t0 = Clock::now();
      auto s = std::make_unique<velmorra::TIWUserSession>();
      s->BasePath = site;
      s->LoadBook("bench_live_" + std::to_string(r));
      loadLive.push_back(Ms(Clock::now() - t0));
      live.push_back(std::move(s));
    }
  }

  // What a live session holds: its table's three memory files and the rest of
  // the heap it keeps (components, caches, buffers, and what its searches
  // leave: a reader's session has searched). Several sessions are kept and the
  // heap's growth is taken over the later ones only: the first few find room
  // freed by the sessions above and would look cheaper than they are. The
  // growth is also taken after the loads alone, before any session searched.
  const int keptSessions = 24;
  const int warmSessions = 8;
  std::vector<std::unique_ptr<velmorra::TIWUserSession>> kept;
  std::size_t heapWarm = 0;
  for (int r = 0; r < keptSessions; ++r) {
    if (r == warmSessions) heapWarm = HeapInUse();
    auto s = std::make_unique<velmorra::TIWUserSession>();
    s->BasePath = site;
    s->LoadBook("bench_kept_" + std::to_string(r));
    kept.push_back(std::move(s));
  }
  const std::size_t perSession = std::size_t(keptSessions - warmSessions);
  const std::size_t heapLoaded = HeapInUse();
  const std::size_t heapKeptLoaded = (heapLoaded - heapWarm) / perSession;
  // The text as the table holds it (lines joined with CR LF), counted before
  // any search filters the table.
  std::size_t storedText = 0;
  {
    vdb::TVDBTable& table = *kept.back()->BookTable;
    table.First();
    for (; !table.Eof(); table.Next()) storedText += table.FieldByName("text")->AsString().size();
  }
  std::size_t searchWarm = heapLoaded;
  for (int r = 0; r < keptSessions; ++r) {
    if (r == warmSessions) searchWarm = HeapInUse();
    (void)kept[std::size_t(r)]->SearchBook(words[std::size_t(r) % words.size()]);
  }
  const std::size_t heapKept = heapKeptLoaded + (HeapInUse() - searchWarm) / perSession;
  const std::string lastKept = "bench_kept_" + std::to_string(keptSessions - 1);
  std::size_t filesSize = 0;
  std::size_t filesCapacity = 0;
  std::string fileLines;
  for (const char* ext : {".DAT", ".IDX", ".BLB"}) {
    std::size_t size = 0;
    std::size_t capacity = 0;
    MemoryFileBytes(lastKept + ext, size, capacity);
    filesSize += size;
    filesCapacity += capacity;
    fileLines += std::string("session_file") + ext + " " + std::to_string(size) + " " + std::to_string(capacity) + "\n";
  }
  kept.clear();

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
    matched += Walk(table, w);
    walk.push_back(Ms(Clock::now() - t0));
    t0 = Clock::now();
    std::string reply = session.SearchBook(w);
    search.push_back(Ms(Clock::now() - t0));
  }

  // The same walk by `threads` sessions at once, one thread each: the engine's
  // own figure under the load that the HTTP test puts on the server. Every
  // thread loads its book first; the walks start together and stop together.
  std::vector<double> parallel;
  std::mutex parallelMutex;
  std::condition_variable ready;
  int loaded = 0;
  std::atomic<bool> stop{false};
  Clock::time_point start;
  {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        velmorra::TIWUserSession own;
        own.BasePath = site;
        own.LoadBook("bench_parallel_" + std::to_string(t));
        vdb::TVDBTable& ownTable = *own.BookTable;
        {
          std::unique_lock<std::mutex> lock(parallelMutex);
          if (++loaded == threads) {
            start = Clock::now();
            ready.notify_all();
          }
          ready.wait(lock, [&] { return loaded == threads; });
        }
        std::vector<double> mine;
        for (std::size_t i = std::size_t(t) * 7; !stop.load(std::memory_order_relaxed); ++i) {
          auto t0 = Clock::now();
          Walk(ownTable, words[i % words.size()]);
          mine.push_back(Ms(Clock::now() - t0));
        }
        std::lock_guard<std::mutex> lock(parallelMutex);
        parallel.insert(parallel.end(), mine.begin(), mine.end());
      });
    }
    {
      std::unique_lock<std::mutex> lock(parallelMutex);
      ready.wait(lock, [&] { return loaded == threads; });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& th : pool) th.join();
  }
  double parallelSeconds = Ms(Clock::now() - start) / 1000;

  std::printf("book_bytes %zu\n", bytes);
  std::printf("read_files_ms %.4f\n", Median(read));
  std::printf("load_book_ms %.4f\n", Median(load));
  std::printf("load_book_live_ms %.4f\n", Median(loadLive));
  std::printf("walk_median_ms %.4f\n", Median(walk));
  std::printf("search_median_ms %.4f\n", Median(search));
  std::printf("walk_parallel_median_ms %.4f\n", Median(parallel));
  double parallelSum = 0;
  for (double v : parallel) parallelSum += v;
  std::printf("walk_parallel_mean_ms %.4f\n", parallel.empty() ? 0 : parallelSum / double(parallel.size()));
  std::printf("walk_parallel_per_s %.1f\n", parallel.size() / parallelSeconds);
  std::printf("threads %d\n", threads);
  std::printf("session_heap_bytes %zu\n", heapKept);
  std::printf("session_heap_loaded_bytes %zu\n", heapKeptLoaded);
  std::printf("session_heap_sessions %d\n", keptSessions - warmSessions);
  std::printf("stored_text_bytes %zu\n", storedText);
  std::printf("session_files_bytes %zu\n", filesSize);
  std::printf("session_files_capacity %zu\n", filesCapacity);
  std::fputs(fileLines.c_str(), stdout);
  // A live session's memory (files as allocated plus heap) against two
  // yardsticks: the book files as they lie on disk, and the text the table holds.
  const std::size_t fileBytes = BookFileBytes(site);
  const double held = double(filesCapacity + heapKept);
  std::printf("book_file_bytes %zu\n", fileBytes);
  std::printf("ratio_session_vs_book_files %.3f\n", fileBytes ? held / double(fileBytes) : 0.0);
  std::printf("ratio_session_vs_stored_text %.3f\n", storedText ? held / double(storedText) : 0.0);
  std::printf("words %zu matched_records %zu\n", words.size(), matched);
  return 0;
}
