#!/bin/sh
# The book search's load through nginx with 1, 2 and 4 hosts (scripts/cluster.sh),
# beside one host served directly; loopback only, bounded in time.
#
#   bench/load_cluster.sh BUILD [SECONDS]
#
# Each host is pinned (taskset) to CORES_PER_HOST cores of its own, as if it
# were a machine of its own; nginx (NGINX_CORES workers) and the load
# generator (wrk, CLIENT_CORES cores) run on cores of their own after them.
# A layout that needs more cores than the machine has is left out, and the
# report says so. Every layout opens 32 sessions through nginx (each with
# its own route cookie, so they spread over the hosts as 32 browsers would)
# and wrk sends searches of random words of the book from 32 connections,
# one session each, for SECONDS (default 5) per round. The reply cache is
# off (VELMORRA_REPLY_CACHE_MB=0): every search walks the book, so that the
# figures measure the hosts' work, not the cache's.
#
# The one-host layout's host is also loaded directly (its own port, bypassing
# nginx), both under load and for one lone reader (the latency nginx adds).
# Three rounds, each running every layout in turn; the report takes each
# layout's median round.
set -e
BUILD=${1:-build-bench}
SECONDS_RUN=${2:-5}
CORES_PER_HOST=${CORES_PER_HOST:-2}
NGINX_CORES=${NGINX_CORES:-2}
CLIENT_CORES=${CLIENT_CORES:-2}
SESSIONS=32
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK="$BUILD/bench-cluster"
for tool in wrk curl node taskset nginx; do
  command -v $tool >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "load_cluster: $tool is missing" >&2; exit 1; }
done
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
CPUS=$(nproc)
FITS=$(( (CPUS - NGINX_CORES - CLIENT_CORES) / CORES_PER_HOST ))
echo "load_cluster: $CPUS cores; $CORES_PER_HOST per host, $NGINX_CORES for nginx, $CLIENT_CORES for wrk: room for $FITS hosts"
LAYOUTS=""
for n in 1 2 4; do
  if [ $n -le $FITS ]; then
    LAYOUTS="$LAYOUTS $n"
  else
    echo "load_cluster: too few cores for $n hosts ($((n * CORES_PER_HOST + NGINX_CORES + CLIENT_CORES)) needed): not measured"
  fi
done
[ -n "$LAYOUTS" ] || { echo "load_cluster: too few cores for even one host" >&2; exit 1; }

# Random words of the demo book (fixed seed), letters only, at least four long.
sh "$ROOT/scripts/stage_site.sh" "$WORK/words-site" "$BUILD/app/Velmorra2009.so" >/dev/null
cat "$WORK/words-site/files/book/txt"/*.txt | LC_ALL=C tr -cs 'A-Za-z' '\n' | awk 'length($0) >= 4' | LC_ALL=C sort -u |
  awk 'BEGIN { srand(9) } { w[NR] = $0 } END { for (i = 0; i < 200; i++) print w[int(rand() * NR) + 1] }' \
  > "$WORK/words.txt"

cat > "$WORK/search.lua" <<LUA
local sessions, cookies, words = {}, {}, {}
for l in io.lines("$WORK/sessions.txt") do
  local id, cookie = l:match("^(%S+) (%S+)$")
  sessions[#sessions + 1] = id
  cookies[#cookies + 1] = cookie
end
for l in io.lines("$WORK/words.txt") do words[#words + 1] = l end
local counter = 0
function setup(thread)
  counter = counter + 1
  thread:set("seed", counter)
  thread:set("sid", sessions[(counter - 1) % #sessions + 1])
  thread:set("cookie", cookies[(counter - 1) % #cookies + 1])
end
function init() math.randomseed(seed) end
function request()
  local w = words[math.random(#words)]
  return wrk.format("GET", "/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=" .. w .. "&IW_SessionID=" .. sid,
                    { Cookie = cookie })
end
LUA

free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

# The cores: hosts from core 0 up, then nginx's, then wrk's, the same for
# every layout (those of the largest layout that fits).
LARGEST=$(echo $LAYOUTS | awk '{ print $NF }')
first=$((LARGEST * CORES_PER_HOST))
NGINX_CPUS="$first-$((first + NGINX_CORES - 1))"
CLIENT_CPUS="$((first + NGINX_CORES))-$((first + NGINX_CORES + CLIENT_CORES - 1))"

# Every layout runs at once (idle hosts cost nothing), so that its rounds
# can alternate with the others': on a shared machine the load drifts from
# minute to minute, and alternate rounds meet the same drift.
PIDS=""
stop_all() {
  for pid in $PIDS; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $PIDS; do wait "$pid" 2>/dev/null || true; done
  PIDS=""
}
trap stop_all EXIT INT TERM
for n in $LAYOUTS; do
  host_cpus=""
  i=0
  while [ $i -lt $n ]; do
    host_cpus="$host_cpus $((i * CORES_PER_HOST))-$((i * CORES_PER_HOST + CORES_PER_HOST - 1))"
    i=$((i + 1))
  done
  port=$(free_port)
  echo "http://127.0.0.1:$port" > "$WORK/base-$n.txt"
  VELMORRA_LISTEN="127.0.0.1:$port" VELMORRA_CLUSTER_DIR="$WORK/cluster-$n" VELMORRA_HOST_CPUS="$host_cpus" \
    VELMORRA_NGINX_CPUS="$NGINX_CPUS" VELMORRA_NGINX_WORKERS="$NGINX_CORES" VELMORRA_REPLY_CACHE_MB=0 \
    VELMORRA_MAX_SESSIONS_PER_CLIENT=0 \
    sh "$ROOT/scripts/cluster.sh" "$n" "$BUILD" > "$WORK/cluster-$n.out" 2>&1 &
  PIDS="$PIDS $!"
  t=0
  until grep -q "Book search: open" "$WORK/cluster-$n.out"; do
    t=$((t + 1))
    [ $t -lt 600 ] || { echo "load_cluster: the cluster of $n did not start" >&2; cat "$WORK/cluster-$n.out" >&2; exit 1; }
    sleep 0.1
  done
  # Sessions through nginx, each with its own route cookie.
  base=$(cat "$WORK/base-$n.txt")
  : > "$WORK/sessions-$n.txt"
  s=0
  while [ $s -lt $SESSIONS ]; do
    curl -s -D "$WORK/head.txt" -o "$WORK/page.html" -A 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120 Safari/537.36' "$base/Velmora2009/"
    id=$(sed -n 's/.*GAppID *= *"\([0-9a-f]*\)".*/\1/p' "$WORK/page.html" | head -n 1)
    cookie=$(sed -n 's/^[Ss]et-[Cc]ookie: *\(velmorra_route=[0-9a-f]*\).*/\1/p' "$WORK/head.txt" | head -n 1)
    [ -n "$id" ] && [ -n "$cookie" ] || { echo "load_cluster: no session through nginx" >&2; exit 1; }
    echo "$id $cookie" >> "$WORK/sessions-$n.txt"
    s=$((s + 1))
  done
  sed "s|$WORK/sessions.txt|$WORK/sessions-$n.txt|" "$WORK/search.lua" > "$WORK/search-$n.lua"
done
DIRECT="http://$(sed -n 's/.*server \([0-9.:]*\) .*/\1/p' "$WORK/cluster-1/nginx/velmorra-hosts.conf" | head -n 1)"

# CPU time (clock ticks, all threads) of the layout's hosts, and of its nginx.
TICK_HZ=$(getconf CLK_TCK)
ticks() {  # pids...
  t=0
  for pid in "$@"; do
    v=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    t=$((t + v))
  done
  echo $t
}
host_pids() { cat "$WORK/cluster-$1"/host-*.pid; }
nginx_pids() { m=$(cat "$WORK/cluster-$1/nginx/nginx.pid"); echo "$m $(pgrep -P "$m" | tr '\n' ' ')"; }

# One wrk round: layout (its sessions), connections, seconds, base URL, output
# file, and whether nginx is in the path; the CPU the hosts and nginx spent
# meanwhile goes beside the output (.cpu: host ticks, nginx ticks, tick rate).
round() {
  h0=$(ticks $(host_pids $1)); n0=0
  [ "$6" = nginx ] && n0=$(ticks $(nginx_pids $1))
  taskset -c "$CLIENT_CPUS" wrk -t "$2" -c "$2" -d "${3}s" --timeout 10s --latency -s "$WORK/search-$1.lua" "$4/" > "$5"
  h1=$(ticks $(host_pids $1)); n1=0
  [ "$6" = nginx ] && n1=$(ticks $(nginx_pids $1))
  echo "$((h1 - h0)) $((n1 - n0)) $TICK_HZ" > "$5.cpu"
}
for r in 1 2 3; do
  round 1 $SESSIONS "$SECONDS_RUN" "$DIRECT" "$WORK/direct-load-$r.txt" direct
  for n in $LAYOUTS; do
    round $n $SESSIONS "$SECONDS_RUN" "$(cat "$WORK/base-$n.txt")" "$WORK/nginx$n-load-$r.txt" nginx
  done
  round 1 1 2 "$DIRECT" "$WORK/direct-lone-$r.txt" direct
  round 1 1 2 "$(cat "$WORK/base-1.txt")" "$WORK/nginx1-lone-$r.txt" nginx
done
LOAD_AVERAGE=$(cut -d' ' -f1-3 /proc/loadavg)
stop_all

node - "$WORK" "$LAYOUTS" "$LOAD_AVERAGE" "$CPUS" <<'JS'
const fs = require("fs");
const [work, layouts, loadAverage, cpus] = process.argv.slice(2);
const ms = t => (t.endsWith("us") ? parseFloat(t) / 1000 : t.endsWith("ms") ? parseFloat(t) : parseFloat(t) * 1000);
function read(file) {
  const w = fs.readFileSync(file, "utf8");
  const pct = {};
  for (const p of ["50", "90", "99"]) pct[p] = ms((new RegExp(`^\\s+${p}(?:\\.000)?%\\s+(\\S+)`, "m").exec(w) || [])[1] || "NaN");
  const errors = Number((/Non-2xx or 3xx responses: (\d+)/.exec(w) || [0, 0])[1]) +
                 Number((/Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(w) || [0, 0, 0, 0, 0])
                   .slice(1).reduce((a, b) => a + Number(b), 0));
  const requests = Number((/(\d+) requests in/.exec(w) || [])[1]);
  const [hostTicks, nginxTicks, hz] = fs.readFileSync(file + ".cpu", "utf8").trim().split(/\s+/).map(Number);
  return { rps: Number((/Requests\/sec:\s+([\d.]+)/.exec(w) || [])[1]), pct, errors,
           hostMs: (hostTicks * 1000) / hz / requests, nginxMs: (nginxTicks * 1000) / hz / requests };
}
// The median of the three rounds by searches per second (the machine is
// shared: a round may meet other work).
function best(name) {
  const rounds = [1, 2, 3].map(r => `${work}/${name}-${r}.txt`).filter(f => fs.existsSync(f)).map(read);
  if (!rounds.length) return null;
  rounds.sort((a, b) => a.rps - b.rps);
  return rounds[Math.floor(rounds.length / 2)];
}
const rows = [];
const row = (label, r) => r && rows.push(`| ${label} | ${r.rps.toFixed(0)} | ${r.pct["50"].toFixed(2)} | ` +
    `${r.pct["90"].toFixed(2)} | ${r.pct["99"].toFixed(2)} | ${(r.hostMs * 1000).toFixed(0)} | ` +
    `${(r.nginxMs * 1000).toFixed(0)} | ${r.errors} |`);
const direct = best("direct-load"), one = best("nginx1-load");
row("1 host, direct, 32 readers", direct);
for (const n of layouts.trim().split(/\s+/)) row(`${n} host${n === "1" ? "" : "s"} through nginx, 32 readers`, best(`nginx${n}-load`));
const lone = best("direct-lone"), loneNginx = best("nginx1-lone");
row("1 host, direct, 1 reader", lone);
row("1 host through nginx, 1 reader", loneNginx);
console.log(`load average at the end: ${loadAverage} on ${cpus} cores (other work shares the pinned cores)`);
console.log("| layout | searches/s | p50 ms | p90 ms | p99 ms | host CPU us/search | nginx CPU us/search | errors |");
console.log("|---|---:|---:|---:|---:|---:|---:|---:|");
for (const r of rows) console.log(r);
if (one && direct) console.log(`1 host through nginx / direct: ${(one.rps / direct.rps).toFixed(2)}x searches/s (target >= 0.9)`);
if (lone && loneNginx)
  console.log(`median added by nginx, 1 reader: ${(loneNginx.pct["50"] - lone.pct["50"]).toFixed(3)} ms; ` +
              `32 readers: ${(one.pct["50"] - direct.pct["50"]).toFixed(3)} ms (target <= 0.2)`);
for (const n of ["2", "4"]) {
  const r = best(`nginx${n}-load`);
  if (r && one) console.log(`${n} hosts / 1 host through nginx: ${(r.rps / one.rps).toFixed(2)}x searches/s` +
                            (n === "4" ? " (target >= 3.2)" : ""));
}
JS
