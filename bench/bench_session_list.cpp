// Requests that find their browser session busy, without the HTTP server:
// 32 threads (connections) over 32 sessions, each request looking its
// session up, holding it for a fixed service time (a sleep, so that the
// figures do not depend on how many cores are free) and unlocking it. Two
// loads: every connection alternating between two sessions (two tabs of one
// reader: each session serves two connections), and every request taking a
// random session. Reports p50 and p99 of a request's time (wait + service) and
// their ratio beside its target; bench/load_search.sh measures the same over
// HTTP.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "webhost/session_list.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSessions = 32;
constexpr int kConnections = 32;
constexpr int kRequests = 200;  // per connection
constexpr auto kService = std::chrono::microseconds(200);

std::map<std::string, std::pair<double, double>> Percentiles;  // p50, p99 in ms

void RunLoad(benchmark::State& state, bool Tabs, const char* Name) {
  std::vector<double> all;
  for (auto _ : state) {
    webframe::TIWSessionList list(1000);
    std::vector<std::string> ids;
    for (int i = 0; i < kSessions; ++i) {
      webframe::TIWSession* s = list.CreateLocked();
      ids.push_back(s->AppID());
      list.Unlock(s);
    }
    std::mutex m;
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
      threads.emplace_back([&, c] {
        std::mt19937 rng(unsigned(c) + 1);
        std::vector<double> mine;
        for (int r = 0; r < kRequests; ++r) {
          const std::string& id = Tabs ? ids[size_t((c + (r & 1)) % kSessions)] : ids[rng() % kSessions];
          const auto t0 = Clock::now();
          webframe::TIWSession* s = list.LookupAndLock(id, 0);
          std::this_thread::sleep_for(kService);
          list.Unlock(s);
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        std::lock_guard<std::mutex> guard(m);
        all.insert(all.end(), mine.begin(), mine.end());
      });
    }
    for (std::thread& t : threads) t.join();
  }
  std::sort(all.begin(), all.end());
  const double p50 = all[all.size() / 2], p99 = all[all.size() * 99 / 100];
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  Percentiles[Name] = {p50, p99};
}

void BM_TwoTabsPerReader(benchmark::State& state) { RunLoad(state, true, "two tabs per reader"); }
void BM_RandomSessions(benchmark::State& state) { RunLoad(state, false, "a random session per request"); }

BENCHMARK(BM_TwoTabsPerReader)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RandomSessions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nBusy sessions: %d connections over %d sessions, %lld us per request held\n", kConnections, kSessions,
              static_cast<long long>(kService.count()));
  for (const auto& [name, p] : Percentiles)
    std::printf("  %-30s p50 %6.3f ms  p99 %6.3f ms  ratio p99/p50 %5.2f (target <= 3)\n", name.c_str(), p.first,
                p.second, p.second / p.first);
  return 0;
}
