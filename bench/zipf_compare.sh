#!/bin/sh
# The Zipf mix of bench/load_search.sh on two hosts at once, in the same
# minutes: one with every session loading the book itself and no reply cache
# (VELMORRA_SHARED_BOOK=0, VELMORRA_REPLY_CACHE_MB=0), one with the shared
# book image and the reply cache (the defaults):
#
#   bench/zipf_compare.sh BUILD [SECONDS] [COPIES]
#
# Each host gets 32 sessions and one warming run of the mix; then three
# measured rounds of SECONDS each, alternating between the hosts. Prints each
# host's median round, their ratio (target >= 5 on the book x40), and the
# share of the measured searches that were new to the cached host (search
# texts not asked before), which bounds what a reply cache can gain; that
# share is estimated by drawing as many searches as the cached host answered
# (warming run and rounds) from the same mix in node.
set -e
BUILD=${1:-build-bench}
SECONDS_RUN=${2:-5}
COPIES=${3:-40}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST="$BUILD/host/velmorra-host"
SITE="$BUILD/bench-site"
mkdir -p "$BUILD/bench-zipf"
WORK=$(cd "$BUILD/bench-zipf" && pwd)
sh "$ROOT/scripts/stage_site.sh" "$SITE" "$BUILD/app/Velmorra2009.so" > /dev/null
BOOK="$SITE/files/book/txt"
rm -f "$BOOK"/c[0-9]*-*.txt
k=2
while [ "$k" -le "$COPIES" ]; do
  for f in "$BOOK"/[0-9]*.txt; do cp "$f" "$BOOK/c$k-$(basename "$f")"; done
  k=$((k + 1))
done
free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}
PIDS=""
trap 'for p in $PIDS; do kill $p 2>/dev/null; done; wait 2>/dev/null' EXIT INT TERM
start() {  # label, then environment assignments
  label=$1
  shift
  port=$(free_port)
  env "$@" VELMORRA_MAX_SESSIONS_PER_CLIENT=0 VELMORRA_CACHE_DIR="$WORK/cache-$label" "$HOST" \
    --listen "127.0.0.1:$port" --threads 32 "$SITE/Velmorra2009.so" \
    > "$WORK/host-$label.log" 2>&1 &
  PIDS="$PIDS $!"
  i=0
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "zipf_compare: host $label did not start" >&2; exit 1; }
    sleep 0.1
  done
  : > "$WORK/sessions-$label.txt"
  n=0
  while [ $n -lt 32 ]; do
    curl -s -L -o "$WORK/page.html" -A 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120 Safari/537.36' \
      "http://127.0.0.1:$port/Velmora2009/"
    sed -n 's/.*GAppID *= *"\([0-9A-Za-z]*\)".*/\1/p' "$WORK/page.html" | head -n 1 >> "$WORK/sessions-$label.txt"
    n=$((n + 1))
  done
  echo "$port" > "$WORK/port-$label"
}
start before VELMORRA_SHARED_BOOK=0 VELMORRA_REPLY_CACHE_MB=0
start after VELMORRA_SHARED_BOOK=1
cat "$BOOK"/*.txt | LC_ALL=C tr -cs 'A-Za-z' '\n' | awk 'length($0) >= 3' | LC_ALL=C sort | uniq -c |
  sort -k1,1nr -k2,2 | awk 'NR <= 20000 { print $2 }' > "$WORK/zipf_words.txt"
script() {  # label, seed offset, output
  cat > "$3" <<EOF
local sessions, words, cum, total = {}, {}, {}, 0
for l in io.lines("$WORK/sessions-$1.txt") do sessions[#sessions + 1] = l end
for l in io.lines("$WORK/zipf_words.txt") do words[#words + 1] = l end
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter + $2)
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
}
for label in before after; do
  port=$(cat "$WORK/port-$label")
  script $label 1000 "$WORK/warm-$label.lua"
  wrk -t 32 -c 32 -d "${SECONDS_RUN}s" --timeout 20s -s "$WORK/warm-$label.lua" "http://127.0.0.1:$port/" \
    > "$WORK/wrk-$label-warm.txt"
done
for round in 1 2 3; do
  for label in before after; do
    port=$(cat "$WORK/port-$label")
    script $label $((round * 100)) "$WORK/round-$label.lua"
    wrk -t 32 -c 32 -d "${SECONDS_RUN}s" --timeout 20s --latency -s "$WORK/round-$label.lua" "http://127.0.0.1:$port/" \
      > "$WORK/wrk-$label-$round.txt"
  done
done
node - "$WORK" "$COPIES" <<'EOF'
const fs = require("fs");
const [work, copies] = process.argv.slice(2);
const text = f => fs.readFileSync(f, "utf8");
const rps = f => Number((/Requests\/sec:\s+([\d.]+)/.exec(text(f)) || [])[1]);
const count = f => Number((/(\d+) requests in/.exec(text(f)) || [])[1]);
const median = a => [...a].sort((x, y) => x - y)[1];
const b = [1, 2, 3].map(r => rps(`${work}/wrk-before-${r}.txt`));
const a = [1, 2, 3].map(r => rps(`${work}/wrk-after-${r}.txt`));
// The mix drawn as many times as the cached host answered it: which of the
// measured rounds' searches came for the first time.
const words = text(`${work}/zipf_words.txt`).trim().split("\n");
const cum = [];
let total = 0;
words.forEach((w, r) => { total += 1 / (r + 1); cum.push(total); });
let seed = 19;
const random = () => {  // mulberry32
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const draw = () => {
  if (random() < 0.2) return words[Math.floor(random() * words.length)] + " " + words[Math.floor(random() * words.length)];
  const x = random() * total;
  let lo = 0, hi = words.length - 1;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (cum[mid] < x) lo = mid + 1; else hi = mid; }
  return words[lo];
};
const seen = new Set();
for (let i = 0; i < count(`${work}/wrk-after-warm.txt`); i++) seen.add(draw());
let measured = 0, fresh = 0;
for (let r = 1; r <= 3; r++) {
  for (let i = 0; i < count(`${work}/wrk-after-${r}.txt`); i++) {
    const q = draw();
    measured++;
    if (!seen.has(q)) fresh++;
    seen.add(q);
  }
}
console.log(`book x${copies}, Zipf mix with a fifth new, 32 connections, median of 3 alternating rounds:`);
console.log(`  without image and cache: ${b.map(x => x.toFixed(0)).join(", ")} -> ${median(b).toFixed(0)} searches/s`);
console.log(`  with image and cache:    ${a.map(x => x.toFixed(0)).join(", ")} -> ${median(a).toFixed(0)} searches/s`);
console.log(`  ratio ${(median(a) / median(b)).toFixed(2)} (target >= 5); searches of the measured rounds new to the cached host ` +
  `(estimated): ${fresh} of ${measured} (${(100 * fresh / measured).toFixed(1)}%), so a cache that cost nothing could give at most ` +
  `${(measured / fresh).toFixed(2)} times`);
EOF
