#!/bin/sh
# The shared book image and the reply cache beside sessions that load the
# book themselves and search without a cache, measured one after the other
# in one run, on the demo book and on a book 40 times its size:
#
#   bench/image_compare.sh BUILD [SECONDS]
#
# Runs bench/load_search.sh four times: "before" with VELMORRA_SHARED_BOOK=0
# and VELMORRA_REPLY_CACHE_MB=0 (every session loads the book and searches
# it, as without the image), "after" with the defaults; then prints each
# figure before and after beside its target, and compares the replies of the
# 300 searches of the Zipf mix between the two runs.
set -e
BUILD=${1:-build-bench}
SECONDS_RUN=${2:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$BUILD/image-compare"
mkdir -p "$OUT"
for copies in 1 40; do
  for mode in before after; do
    echo "== $mode, book x$copies" >&2
    if [ $mode = before ]; then
      VELMORRA_SHARED_BOOK=0 VELMORRA_REPLY_CACHE_MB=0 sh "$ROOT/bench/load_search.sh" "$BUILD" "$SECONDS_RUN" $copies \
        > "$OUT/$mode-$copies.txt"
    else
      VELMORRA_SHARED_BOOK=1 sh "$ROOT/bench/load_search.sh" "$BUILD" "$SECONDS_RUN" $copies > "$OUT/$mode-$copies.txt"
    fi
    # Session starts and memory in process, on the same book, before the
    # next run stages another.
    "$BUILD/bench/bench_book_search" --site "$BUILD/bench-site" --words "$BUILD/bench-load/words.txt" --only shared \
      > "$OUT/shared-$mode-$copies.txt"
    cp "$BUILD/bench-load/replies.txt" "$OUT/replies-$mode-$copies.txt"
    cp "$BUILD/bench-load/replies_again.txt" "$OUT/replies-again-$mode-$copies.txt"
    [ -f "$BUILD/bench-load/engine.txt" ] && cp "$BUILD/bench-load/engine.txt" "$OUT/engine-$mode-$copies.txt"
  done
done
node - "$OUT" <<'EOF'
const fs = require("fs");
const out = process.argv[2];
const read = f => (fs.existsSync(f) ? fs.readFileSync(f, "utf8") : "");
const num = (text, re) => { const m = re.exec(text); return m ? Number(m[1]) : NaN; };
const f = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : "n/a");
for (const copies of [1, 40]) {
  const fig = {};
  for (const mode of ["before", "after"]) {
    const t = read(`${out}/${mode}-${copies}.txt`);
    const e = read(`${out}/engine-${mode}-${copies}.txt`) + read(`${out}/shared-${mode}-${copies}.txt`);
    fig[mode] = {
      start: num(t, /session start: median ([\d.]+) ms/),
      read: num(e, /^read_files_ms ([\d.]+)/m),
      one_rps: num(t, /searches, one reader: ([\d.]+) requests/),
      one_p50: num(t, /searches, one reader: [\d.]+ requests\/s, latency p50 ([\d.]+) ms/),
      all_rps: num(t, /searches, 32 readers: ([\d.]+) requests/),
      all_p50: num(t, /searches, 32 readers: [\d.]+ requests\/s, latency p50 ([\d.]+) ms/),
      mem_kib: num(t, /memory: [\d.]+ KiB per live session over the first \d+, ([\d.]+) KiB over the next/),
      mem_first_kib: num(t, /memory: ([\d.]+) KiB per live session over the first/),
      stored: num(t, /bytes of text files, (\d+) bytes of stored text/),
      zipf: num(t, /zipf mix, 32 connections: ([\d.]+) requests/),
      load_own: num(e, /^load_own_ms ([\d.]+)/m),
      load_first: num(e, /^load_first_ms ([\d.]+)/m),
      load_shared: num(e, /^load_shared_ms ([\d.]+)/m),
      rss_shared: num(e, /^session_rss_shared_bytes (\d+)/m),
    };
  }
  const b = fig.before, a = fig.after;
  const same = read(`${out}/replies-before-${copies}.txt`) === read(`${out}/replies-after-${copies}.txt`) &&
    read(`${out}/replies-after-${copies}.txt`) === read(`${out}/replies-again-after-${copies}.txt`);
  console.log(`\nbook x${copies} (${b.stored} bytes of stored text)`);
  console.log(`  session start over HTTP, median: before ${f(b.start)} ms, after ${f(a.start)} ms; ` +
    `/ reading the book's files (${f(a.read, 3)} ms): before ${f(b.start / b.read)}, after ${f(a.start / a.read)} (target <= 0.1)`);
  console.log(`  session start in process (LoadBook): own load ${f(a.load_own, 3)} ms, first session ${f(a.load_first, 3)} ms ` +
    `(ratio ${f(a.load_first / a.load_own)}, target <= 1.0), on the image ${f(a.load_shared, 4)} ms ` +
    `(/ reading the files ${f(a.load_shared / a.read, 4)}, target <= 0.1)`);
  console.log(`  memory per live session (host RSS growth over the second 32 sessions; over the first 32, which carry the ` +
    `book itself: before ${f(b.mem_first_kib, 0)} KiB, after ${f(a.mem_first_kib, 0)} KiB)`);
  console.log(`    before ${f(b.mem_kib, 0)} KiB, after ${f(a.mem_kib, 0)} KiB; ` +
    `/ stored text: before ${f(b.mem_kib * 1024 / b.stored, 3)}, after ${f(a.mem_kib * 1024 / a.stored, 3)} (target <= 0.05 on x40); ` +
    `in process ${f(a.rss_shared / a.stored, 3)}`);
  console.log(`  searches, one reader: before ${f(b.one_rps, 0)}/s p50 ${f(b.one_p50, 3)} ms, after ${f(a.one_rps, 0)}/s p50 ${f(a.one_p50, 3)} ms ` +
    `(ratio of p50 ${f(a.one_p50 / b.one_p50)}, target <= 1.0 on x1)`);
  console.log(`  searches, 32 readers: before ${f(b.all_rps, 0)}/s p50 ${f(b.all_p50, 3)} ms, after ${f(a.all_rps, 0)}/s p50 ${f(a.all_p50, 3)} ms`);
  console.log(`  Zipf mix (a fifth new), 32 connections: before ${f(b.zipf, 0)}/s, after ${f(a.zipf, 0)}/s, ` +
    `ratio ${f(a.zipf / b.zipf)} (target >= 5 on x40); 300 replies identical to the uncached run's: ${same ? "yes" : "NO"}`);
}
EOF
# The Zipf mix once more with both hosts up at once, rounds alternating, so
# that its ratio compares the same minutes.
for copies in 1 40; do
  sh "$ROOT/bench/zipf_compare.sh" "$BUILD" "$SECONDS_RUN" $copies
done
