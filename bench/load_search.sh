#!/bin/sh
# Load test of the book search over HTTP, on loopback only and bounded in time.
#
#   bench/load_search.sh BUILD [SECONDS] [COPIES]
#
# COPIES (default 1) makes the book that many times the demo book's size by
# repeating its chapters under other names (c2-..., c3-...). The host gets
# this script's environment, so VELMORRA_SHARED_BOOK=0 and
# VELMORRA_REPLY_CACHE_MB=0 measure sessions that load the book themselves
# and search without a reply cache (bench/image_compare.sh runs both ways).
#
# Starts velmorra-host on the demo book staged in BUILD/bench-site, opens 32
# browser sessions one after the other (timing each), then sends searches of
# random words of the book from 32 connections with wrk for SECONDS (default
# 10), spread over the 32 sessions, then again with every request for a random
# one of the 32 sessions, so that requests meet on busy sessions. Reports the session start time, requests
# per second, latency percentiles and the server's resident memory per live
# session, each beside its yardstick:
#   - session start vs. reading the book's files (bench_book_search);
#   - median search latency vs. the engine's own TEXTSEARCH walk over the same
#     table (bench_book_search): one reader against one lone walk, and 32
#     readers against both one lone walk and the median walk of 32 sessions
#     walking at once in one process (with 32 requests open on fewer cores,
#     the HTTP median is about 32 / throughput);
#   - memory per live session (one that has searched once) vs. the size of
#     the book's text, beside what a live session's table holds in process
#     (memory files and other heap),
#     each against two yardsticks: the book files' bytes (the main figure) and
#     the stored text, the text as the table holds it (CR LF line ends, so
#     larger than the LF-only demo files).
# The file reads and one session's lone walks are also timed just before the
# session starts and before each of three one-reader rounds, so that those two
# ratios compare figures of the same minute on this shared machine (the round
# with the median ratio is reported).
set -e
BUILD=${1:-build-bench}
SECONDS_RUN=${2:-10}
SESSIONS=32
ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST="$BUILD/host/velmorra-host"
MODULE="$BUILD/app/Velmorra2009.so"
SITE="$BUILD/bench-site"
WORK="$BUILD/bench-load"
for tool in wrk curl node; do
  command -v $tool >/dev/null || { echo "load_search: $tool is missing" >&2; exit 1; }
done
[ -x "$HOST" ] || { echo "load_search: $HOST is not built" >&2; exit 1; }
mkdir -p "$WORK"
sh "$ROOT/scripts/stage_site.sh" "$SITE" "$MODULE"
BOOK="$SITE/files/book/txt"
COPIES=${3:-1}
rm -f "$BOOK"/c[0-9]*-*.txt
k=2
while [ "$k" -le "$COPIES" ]; do
  for f in "$BOOK"/[0-9]*.txt; do cp "$f" "$BOOK/c$k-$(basename "$f")"; done
  k=$((k + 1))
done

# A free loopback port.
PORT=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});')
BASE="http://127.0.0.1:$PORT"
# Every session of the test comes from one address: no per-client cap.
VELMORRA_MAX_SESSIONS_PER_CLIENT=0 VELMORRA_CACHE_DIR="$WORK/cache" "$HOST" --listen "127.0.0.1:$PORT" --threads 32 "$SITE/Velmorra2009.so" \
  > "$WORK/host.log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null' EXIT INT TERM
i=0
until curl -s -o /dev/null "$BASE/"; do
  i=$((i + 1))
  [ $i -lt 100 ] || { echo "load_search: the host did not start" >&2; cat "$WORK/host.log" >&2; exit 1; }
  sleep 0.1
done

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status"; }
# Yardsticks taken in the same minute as the figures beside them (the
# machine is shared, and its speed drifts).
BENCH="$BUILD/bench/bench_book_search"
yardstick() {  # name, then bench_book_search arguments
  name=$1
  shift
  [ -x "$BENCH" ] && "$BENCH" --site "$SITE" "$@" | awk -v n="$name" '$1 == n { print $2 }'
}
# Random words of the book (fixed seed), letters only, at least four long.
cat "$BOOK"/*.txt | LC_ALL=C tr -cs 'A-Za-z' '\n' | awk 'length($0) >= 4' | LC_ALL=C sort -u |
  awk 'BEGIN { srand(9) } { w[NR] = $0 } END { for (i = 0; i < 200; i++) print w[int(rand() * NR) + 1] }' \
  > "$WORK/words.txt"
READ_NOW=$(yardstick read_files_ms --only read)
RSS_BEFORE=$(rss_kb)

# Sessions, one after the other: the time of each first page, and its GAppID.
open_sessions() {  # count, file of identifiers, file of times
  : > "$2"
  : > "$3"
  n=0
  while [ $n -lt $1 ]; do
    t=$(curl -s -L -o "$WORK/page.html" -w '%{time_total}' -A 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120 Safari/537.36' "$BASE/Velmora2009/")
    id=$(sed -n 's/.*GAppID *= *"\([0-9A-Za-z]*\)".*/\1/p' "$WORK/page.html" | head -n 1)
    [ -n "$id" ] || { echo "load_search: no GAppID in the page" >&2; exit 1; }
    echo "$id" >> "$2"
    echo "$t" >> "$3"
    # A reader's session has searched: count what its searches leave too.
    word=$(sed -n "$((n % 200 + 1))p" "$WORK/words.txt")
    curl -s -o /dev/null "$BASE/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=$word&IW_SessionID=$id"
    n=$((n + 1))
  done
}
open_sessions $SESSIONS "$WORK/sessions.txt" "$WORK/start_times.txt"
RSS_AFTER=$(rss_kb)
# As many again: what one more live session costs once the server's threads
# and their allocator arenas have served a session each.
open_sessions $SESSIONS "$WORK/more_sessions.txt" "$WORK/more_start_times.txt"
RSS_MORE=$(rss_kb)


# Each wrk thread has one connection and a session of its own, as 32 readers
# would; words are drawn at random for every request.
cat > "$WORK/search.lua" <<EOF
local sessions, words = {}, {}
for l in io.lines("$WORK/sessions.txt") do sessions[#sessions + 1] = l end
for l in io.lines("$WORK/words.txt") do words[#words + 1] = l end
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
  thread:set("sid", sessions[(counter - 1) % #sessions + 1])
end
function init() math.randomseed(seed) end
function request()
  local w = words[math.random(#words)]
  return wrk.format("GET", "/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=" .. w .. "&IW_SessionID=" .. sid)
end
EOF
# One reader alone (the latency without load), in three rounds, each just
# after a lone walk of its own minute; then all of them at once.
# For these rounds the host and the lone walk run on one and the same CPU,
# and wrk on another, so that both figures of a ratio meet the same core and
# caches (this machine's CPUs differ in speed from minute to minute).
CPUS=$(nproc)
PIN_ENGINE=$((CPUS - 1))
PIN_CLIENT=$((CPUS > 1 ? CPUS - 2 : 0))
pinned() { command -v taskset >/dev/null && [ "$CPUS" -gt 1 ]; }
pinned && taskset -a -p -c $PIN_ENGINE $PID > /dev/null
WALKS_NOW=""
for round in 1 2 3; do
  if pinned; then
    WALKS_NOW="$WALKS_NOW $(taskset -c $PIN_ENGINE "$BENCH" --site "$SITE" --words "$WORK/words.txt" --only walk |
      awk '$1 == "walk_median_ms" { print $2 }')"
    taskset -c $PIN_CLIENT wrk -t 1 -c 1 -d 2s --timeout 10s --latency -s "$WORK/search.lua" "$BASE/" > "$WORK/wrk1_$round.txt"
  else
    WALKS_NOW="$WALKS_NOW $(yardstick walk_median_ms --words "$WORK/words.txt" --only walk)"
    wrk -t 1 -c 1 -d 2s --timeout 10s --latency -s "$WORK/search.lua" "$BASE/" > "$WORK/wrk1_$round.txt"
  fi
done
pinned && taskset -a -p -c 0-$((CPUS - 1)) $PID > /dev/null
wrk -t $SESSIONS -c $SESSIONS -d "${SECONDS_RUN}s" --timeout 10s --latency -s "$WORK/search.lua" "$BASE/" \
  > "$WORK/wrk.txt"
RSS_LOADED=$(rss_kb)
# The same 32 connections, each request for a session drawn at random: two
# requests of one session meet (two tabs of a reader, a reader typing fast),
# and the later one waits for the earlier one's session.
sed -e 's/^function request()$/function request()\n  sid = sessions[math.random(#sessions)]/' \
  "$WORK/search.lua" > "$WORK/search_shared.lua"
wrk -t $SESSIONS -c $SESSIONS -d "${SHARED_SECONDS:-5}s" --timeout 10s --latency -s "$WORK/search_shared.lua" "$BASE/" \
  > "$WORK/wrk_shared.txt"
# Two tabs of each reader: connection i alternates between sessions i and
# i + 1, so each session serves two connections.
sed -e 's/^  thread:set("sid", \(.*\))$/&\n  thread:set("sid2", sessions[counter % #sessions + 1])/' \
  -e 's/^function request()$/function request()\n  sid, sid2 = sid2, sid/' \
  "$WORK/search.lua" > "$WORK/search_tabs.lua"
wrk -t $SESSIONS -c $SESSIONS -d "${SHARED_SECONDS:-5}s" --timeout 10s --latency -s "$WORK/search_tabs.lua" "$BASE/" \
  > "$WORK/wrk_tabs.txt"

# A realistic mix at 32 connections: words of the book drawn by a Zipf law
# over their rank by frequency, and one search in five never made before
# (two words of the book drawn at random, searched together).
cat "$BOOK"/*.txt | LC_ALL=C tr -cs 'A-Za-z' '\n' | awk 'length($0) >= 3' | LC_ALL=C sort | uniq -c |
  sort -k1,1nr -k2,2 | awk 'NR <= 20000 { print $2 }' > "$WORK/zipf_words.txt"
cat > "$WORK/zipf.lua" <<EOF
local sessions, words, cum, total = {}, {}, {}, 0
for l in io.lines("$WORK/sessions.txt") do sessions[#sessions + 1] = l end
for l in io.lines("$WORK/zipf_words.txt") do words[#words + 1] = l end
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
  thread:set("sid", sessions[(counter - 1) % #sessions + 1])
end
function init()
  math.randomseed(seed)
  for r = 1, #words do total = total + 1 / r; cum[r] = total end
end
local function zipf()
  local x, lo, hi = math.random() * total, 1, #words
  while lo < hi do
    local mid = math.floor((lo + hi) / 2)
    if cum[mid] < x then lo = mid + 1 else hi = mid end
  end
  return words[lo]
end
function request()
  local q
  if math.random() < 0.2 then q = words[math.random(#words)] .. "%20" .. words[math.random(#words)] else q = zipf() end
  return wrk.format("GET", "/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=" .. q .. "&IW_SessionID=" .. sid)
end
EOF
# A first run of the mix (other seeds) stands for the searches a running
# server has answered before; the second is measured.
sed 's/thread:set("seed", counter)/thread:set("seed", counter + 1000)/' "$WORK/zipf.lua" > "$WORK/zipf_warm.lua"
wrk -t $SESSIONS -c $SESSIONS -d "${SECONDS_RUN}s" --timeout 10s -s "$WORK/zipf_warm.lua" "$BASE/" > /dev/null
wrk -t $SESSIONS -c $SESSIONS -d "${SECONDS_RUN}s" --timeout 10s --latency -s "$WORK/zipf.lua" "$BASE/" \
  > "$WORK/wrk_zipf.txt"
# The replies to 300 searches of that mix (fixed seed), each asked twice of
# one session: the second answer may come from the reply cache. Kept in
# $WORK/replies.txt and replies_again.txt (bench/image_compare.sh compares
# them with those of a run without image and cache).
awk -v seed=19 'BEGIN { srand(seed) } { w[NR] = $0; t += 1 / NR; c[NR] = t }
  END { for (i = 0; i < 300; i++) {
          if (i % 5 == 4) { print w[int(rand() * NR) + 1] "%20" w[int(rand() * NR) + 1]; continue }
          x = rand() * t; lo = 1; hi = NR
          while (lo < hi) { mid = int((lo + hi) / 2); if (c[mid] < x) lo = mid + 1; else hi = mid }
          print w[lo] } }' "$WORK/zipf_words.txt" > "$WORK/verify.txt"
VERIFY_SID=$(head -n 1 "$WORK/sessions.txt")
awk -v base="$BASE" -v sid="$VERIFY_SID" \
  '{ printf "url = \"%s/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=%s&IW_SessionID=%s\"\n", base, $0, sid }' \
  "$WORK/verify.txt" > "$WORK/verify.curl"
curl -s -K "$WORK/verify.curl" -w '\n=====\n' > "$WORK/replies.txt"
curl -s -K "$WORK/verify.curl" -w '\n=====\n' > "$WORK/replies_again.txt"

# The engine's own figures on the same book.
ENGINE=""
if [ -x "$BUILD/bench/bench_book_search" ]; then
  "$BUILD/bench/bench_book_search" --site "$SITE" --words "$WORK/words.txt" > "$WORK/engine.txt"
  ENGINE="$WORK/engine.txt"
fi

BOOK_BYTES=$(cat "$BOOK"/*.txt | wc -c)
# Each line as the table stores it: its text and CR LF.
STORED_TEXT=$(cat "$BOOK"/*.txt | LC_ALL=C awk '{ sub(/\r$/, ""); n += length($0) + 2 } END { print n + 0 }')
node - "$WORK" "$RSS_BEFORE" "$RSS_AFTER" "$RSS_MORE" "$RSS_LOADED" "$BOOK_BYTES" "$SESSIONS" "$ENGINE" \
  "${READ_NOW:-}" "$WALKS_NOW" "$STORED_TEXT" <<'EOF'
const fs = require("fs");
const [work, before, after, more, loaded, bookBytes, sessions, engineFile, readNow, walksNow, storedShell] = process.argv.slice(2);
const starts = fs.readFileSync(`${work}/start_times.txt`, "utf8").trim().split("\n").map(Number).sort((a, b) => a - b);
const median = a => a[Math.floor(a.length / 2)];
const ms = t => { const m = /([\d.]+)(us|ms|s)/.exec(t); return m ? Number(m[1]) * { us: 1e-3, ms: 1, s: 1e3 }[m[2]] : NaN; };
const report = file => {
  const wrk = fs.readFileSync(file, "utf8");
  const pct = {};
  for (const p of ["50", "75", "90", "99"]) {
    const m = new RegExp(`^\\s+${p}(?:\\.000)?%\\s+(\\S+)`, "m").exec(wrk);
    pct[p] = m ? ms(m[1]) : NaN;
  }
  return {
    pct,
    rps: Number((/Requests\/sec:\s+([\d.]+)/.exec(wrk) || [])[1]),
    errors: (/Non-2xx or 3xx responses: (\d+)/.exec(wrk) || [0, 0])[1],
  };
};
// The one-reader rounds, each beside the lone walk of its minute; the round
// with the median ratio stands for them.
const walks = walksNow.trim().split(/\s+/).map(Number);
const rounds = [1, 2, 3].map(r => report(`${work}/wrk1_${r}.txt`)).map((r, i) => ({ ...r, walk: walks[i], ratio: r.pct["50"] / walks[i] }));
const byRatio = [...rounds].sort((a, b) => (a.ratio || 0) - (b.ratio || 0));
const one = byRatio[1];
const all = report(`${work}/wrk.txt`);
const perSession = (Number(after) - Number(before)) * 1024 / Number(sessions);
const perMore = (Number(more) - Number(after)) * 1024 / Number(sessions);
const engine = {};
if (engineFile) for (const line of fs.readFileSync(engineFile, "utf8").split("\n")) {
  const m = /^(\w+)\s+([\d.]+)/.exec(line); if (m) engine[m[1]] = Number(m[2]);
}
const f = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : "n/a");
const line = (name, r) => console.log(`${name}: ${f(r.rps, 0)} requests/s, latency p50 ${f(r.pct["50"])} ms, ` +
  `p75 ${f(r.pct["75"])} ms, p90 ${f(r.pct["90"])} ms, p99 ${f(r.pct["99"])} ms, non-2xx ${r.errors}`);
// The engine counts the stored text from the table itself; the shell's count
// (per line of the files) stands in when the engine's bench is not built.
const stored = engine.stored_text_bytes !== undefined ? engine.stored_text_bytes : Number(storedShell);
console.log(`book: ${bookBytes} bytes of text files, ${stored} bytes of stored text (CR LF line ends, as the table holds it)`);
console.log(`session start: median ${f(median(starts) * 1e3)} ms, max ${f(starts[starts.length - 1] * 1e3)} ms over ${starts.length} sessions`);
line("searches, one reader", one);
line(`searches, ${sessions} readers`, all);
const shared = report(`${work}/wrk_shared.txt`);
line(`searches, ${sessions} connections, a random one of ${sessions} sessions each request`, shared);
console.log(`ratio p99 / p50 with sessions shared by connections: ${f(shared.pct["99"] / shared.pct["50"])} (target <= 3)`);
const tabs = report(`${work}/wrk_tabs.txt`);
line(`searches, ${sessions} connections over ${sessions} sessions, two tabs each`, tabs);
console.log(`ratio p99 / p50 with two tabs per session: ${f(tabs.pct["99"] / tabs.pct["50"])} (target <= 3)`);
console.log(`memory: ${f(perSession / 1024, 0)} KiB per live session over the first ${sessions}, ${f(perMore / 1024, 0)} KiB over the next ${sessions} ` +
  `(RSS ${before} -> ${after} -> ${more} KiB, ${loaded} KiB after the load)`);
console.log(`ratio memory per session / book files' bytes: ${f(perSession / Number(bookBytes))} over the first ${sessions}, ` +
  `${f(perMore / Number(bookBytes))} over the next (target <= 1.5)`);
console.log(`ratio memory per session / stored text: ${f(perSession / stored)} over the first ${sessions}, ` +
  `${f(perMore / stored)} over the next`);
if (readNow) console.log(`ratio session start / reading the book's files in the same minute: ` +
  `${f(median(starts) * 1e3 / Number(readNow))} (target <= 3; files read in ${f(Number(readNow), 3)} ms)`);
if (rounds.every(r => Number.isFinite(r.walk))) console.log(`ratio search median, one reader / one lone walk in the same minute: ` +
  `${f(one.ratio)} (target <= 1.5; median of three rounds: ` +
  rounds.map(r => `${f(r.pct["50"], 3)} / ${f(r.walk, 3)} ms = ${f(r.ratio)}`).join(", ") + ")");
if (engine.read_files_ms !== undefined) {
  console.log(`ratio session start / reading the book's files: ${f(median(starts) * 1e3 / engine.read_files_ms)} ` +
    `(target <= 3; files read in ${f(engine.read_files_ms, 3)} ms, book table loaded in process in ${f(engine.load_book_ms, 3)} ms, ` +
    `${f(engine.load_book_live_ms, 3)} ms with every loaded session kept)`);
  console.log(`ratio search median / engine TEXTSEARCH walk: ${f(one.pct["50"] / engine.walk_median_ms)} for one reader ` +
    `(target <= 1.5; walk median ${f(engine.walk_median_ms, 3)} ms, SearchBook in process ${f(engine.search_median_ms, 3)} ms)`);
  console.log(`engine walk by ${engine.threads} sessions walking at once, in process: median ${f(engine.walk_parallel_median_ms, 3)} ms, ` +
    `mean ${f(engine.walk_parallel_mean_ms, 3)} ms, ${f(engine.walk_parallel_per_s, 0)} walks/s`);
  console.log(`ratio search median, ${sessions} readers: ${f(all.pct["50"] / engine.walk_parallel_median_ms)} vs the engine's median at ` +
    `${engine.threads} walks at once, ${f(all.pct["50"] / engine.walk_median_ms)} vs one lone walk`);
  if (engine.session_files_capacity !== undefined) {
    const held = engine.session_files_capacity + engine.session_heap_bytes;
    console.log(`a live session in process: memory files ${engine.session_files_capacity} bytes, other heap ${engine.session_heap_bytes} bytes ` +
      `(growth per session over ${engine.session_heap_sessions} kept ones); together / book files' bytes: ${f(held / Number(bookBytes))}, ` +
      `/ stored text: ${f(held / stored)}`);
  }
}
EOF
# The Zipf mix, and whether the second answers equal the first.
awk '/Requests\/sec/ { rps = $2 } /^ +50(\.000)?%/ { p50 = $2 } /^ +99(\.000)?%/ { p99 = $2 }
  /Non-2xx/ { bad = $NF }
  END { printf "zipf mix, 32 connections: %s requests/s, latency p50 %s, p99 %s, non-2xx %d\n", rps, p50, p99, bad }' \
  "$WORK/wrk_zipf.txt"
if cmp -s "$WORK/replies.txt" "$WORK/replies_again.txt"; then SAME=yes; else SAME=no; fi
echo "zipf mix replies: 300 searches asked twice of one session, the second answers identical to the first: $SAME"
