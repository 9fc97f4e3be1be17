#!/bin/sh
# Load test of the host's serving, on loopback only and bounded in time
# (with a before build, 47 runs of SECONDS each, 2 s by default: about two
# minutes).
#
#   bench/load_host.sh BUILD [BEFORE_BUILD] [SECONDS]
#
# Runs wrk at 1, 64 and 1,000 connections against:
#   - the trivial request: GET / of the host (a 302 the host answers itself,
#     without the module), beside nginx serving a static file of the same
#     size from the same machine (its own prefix under BUILD/bench-nginx);
#   - searches of random words of the demo book over 64 sessions (each
#     request picks one at random), which go through the module;
#   - searches from one connection while 500 slow clients (trickling a header
#     byte every half second) and 500 idle keep-alive connections are held.
# BEFORE_BUILD, when given, is a build of an earlier host; both hosts serve
# the module of BUILD (the module interface is the same), so that only the
# serving differs. Each run is made three times against every server in
# turn, and each row shows the round with the median requests/s, so that the
# figures beside each other come from the same minute of this shared
# machine. Like for like: the trivial
# request and nginx's file are both a reply of about 70 bytes with no work
# behind it, but the host's is a redirect computed per request and nginx's a
# cached file; nginx runs one worker per CPU, the host one event loop per CPU.
# Prints one table row per run and the ratios beside their targets.
set -e
BUILD=${1:?usage: load_host.sh BUILD [BEFORE_BUILD] [SECONDS]}
BEFORE=${2:-}
SECONDS_RUN=${3:-2}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$BUILD/bench-host"
WORK=$(cd "$BUILD/bench-host" && pwd)
for tool in wrk curl node nginx; do
  command -v $tool >/dev/null || [ -x "/usr/sbin/$tool" ] ||
    { echo "load_host: $tool is missing" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
mkdir -p "$WORK"
free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}
PIDS=""
trap 'for p in $PIDS; do kill $p 2>/dev/null; done; wait 2>/dev/null' EXIT INT TERM

# Starts the host of build $2 as server $1; sets PORT_<name>.
start_host() {
  name=$1 build=$2
  site="$WORK/site-$name"
  sh "$ROOT/scripts/stage_site.sh" "$site" "$BUILD/app/Velmorra2009.so" > /dev/null
  port=$(free_port)
  extra=""
  # One address sends every connection here: lift the per-client limit
  # where the host has one.
  "$build/host/velmorra-host" --help 2>&1 | grep -q -- --max-connections-per-client &&
    extra="--max-connections-per-client 0"
  VELMORRA_CACHE_DIR="$WORK/cache-$name" "$build/host/velmorra-host" --listen "127.0.0.1:$port" --threads 64 \
    $extra "$site/Velmorra2009.so" > "$WORK/$name.log" 2>&1 &
  PIDS="$PIDS $!"
  eval "PORT_$name=$port"
  i=0
  until curl -s -o /dev/null "http://127.0.0.1:$port/"; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "load_host: host $name did not start" >&2; cat "$WORK/$name.log" >&2; exit 1; }
    sleep 0.1
  done
}

start_nginx() {
  prefix="$WORK/nginx"
  mkdir -p "$prefix/html" "$prefix/logs" "$prefix/tmp"
  # The host's redirect reply is about this long.
  printf '<html><body><h1>Velmorra</h1><p>static file</p></body></html>\n' > "$prefix/html/index.html"
  PORT_nginx=$(free_port)
  cat > "$prefix/nginx.conf" <<EOF
worker_processes auto;
error_log $prefix/logs/error.log;
pid $prefix/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $prefix/tmp; proxy_temp_path $prefix/tmp; fastcgi_temp_path $prefix/tmp;
  uwsgi_temp_path $prefix/tmp; scgi_temp_path $prefix/tmp;
  keepalive_requests 1000;
  open_file_cache max=100;
  server { listen 127.0.0.1:$PORT_nginx; root $prefix/html; }
}
EOF
  "$NGINX" -p "$prefix" -c "$prefix/nginx.conf" -g 'daemon off;' > "$WORK/nginx.log" 2>&1 &
  PIDS="$PIDS $!"
  i=0
  until curl -s -o /dev/null "http://127.0.0.1:$PORT_nginx/index.html"; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "load_host: nginx did not start" >&2; cat "$WORK/nginx.log" >&2; exit 1; }
    sleep 0.1
  done
}

SERVERS="after"
start_host after "$BUILD"
if [ -n "$BEFORE" ]; then
  start_host before "$BEFORE"
  SERVERS="after before"
fi
start_nginx

# Random words of the demo book (fixed seed), and 64 sessions per host, each
# opened from its own loopback address (a host may cap sessions per client).
BOOK="$WORK/site-after/files/book/txt"
cat "$BOOK"/*.txt | LC_ALL=C tr -cs 'A-Za-z' '\n' | awk 'length($0) >= 4' | LC_ALL=C sort -u |
  awk 'BEGIN { srand(9) } { w[NR] = $0 } END { for (i = 0; i < 200; i++) print w[int(rand() * NR) + 1] }' \
  > "$WORK/words.txt"
for s in $SERVERS; do
  eval "port=\$PORT_$s"
  : > "$WORK/sessions-$s.txt"
  n=0
  while [ $n -lt 64 ]; do
    curl -s -L --interface "127.0.0.$((n + 2))" -o "$WORK/page.html" \
      -A 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120 Safari/537.36' "http://127.0.0.1:$port/Velmora2009/"
    id=$(sed -n 's/.*GAppID *= *"\([0-9A-Za-z]*\)".*/\1/p' "$WORK/page.html" | head -n 1)
    [ -n "$id" ] || { echo "load_host: no GAppID from host $s" >&2; exit 1; }
    echo "$id" >> "$WORK/sessions-$s.txt"
    n=$((n + 1))
  done
  cat > "$WORK/search-$s.lua" <<EOF
local sessions, words = {}, {}
for l in io.lines("$WORK/sessions-$s.txt") do sessions[#sessions + 1] = l end
for l in io.lines("$WORK/words.txt") do words[#words + 1] = l end
local counter = 0
function setup(thread) counter = counter + 1; thread:set("seed", counter) end
function init() math.randomseed(seed) end
function request()
  return wrk.format("GET", "/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=" .. words[math.random(#words)] ..
    "&IW_SessionID=" .. sessions[math.random(#sessions)])
end
EOF
done

# wrk's summary as one table row: req/s p50 p90 p99 errors, of the round
# (file) with the median requests/s.
row() {  # load connections server file...
  node - "$@" <<'EOF'
const fs = require("fs");
const [load, conns, server, ...files] = process.argv.slice(2);
const rpsOf = t => Number((/Requests\/sec:\s+([\d.]+)/.exec(t) || [0, 0])[1]);
const texts = files.map(f => fs.readFileSync(f, "utf8")).sort((a, b) => rpsOf(a) - rpsOf(b));
const t = texts[Math.floor((texts.length - 1) / 2)];
const ms = s => { const m = /([\d.]+)(us|ms|s)\b/.exec(s || ""); return m ? Number(m[1]) * { us: 1e-3, ms: 1, s: 1e3 }[m[2]] : NaN; };
const pct = p => ms((new RegExp(`^\\s+${p}(?:\\.000)?%\\s+(\\S+)`, "m").exec(t) || [])[1]);
const rps = Number((/Requests\/sec:\s+([\d.]+)/.exec(t) || [0, NaN])[1]);
const sock = /Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)/.exec(t);
const non2xx = Number((/Non-2xx or 3xx responses: (\d+)/.exec(t) || [0, 0])[1]);
const errors = sock ? `connect ${sock[1]}, read ${sock[2]}, write ${sock[3]}, timeout ${sock[4]}` : "none";
const f = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : "n/a");
console.log(`| ${load} | ${conns} | ${server} | ${f(rps, 0)} | ${f(pct(50))} | ${f(pct(90))} | ${f(pct(99))} | ${errors}${non2xx ? `, non-2xx/3xx ${non2xx}` : ""} |`);
fs.appendFileSync(process.env.RESULTS, JSON.stringify({ load, conns: Number(conns), server, rps, p50: pct(50) }) + "\n");
EOF
}
RESULTS="$WORK/results.jsonl"
export RESULTS
: > "$RESULTS"
run_wrk() {  # out connections url [script]
  out=$1 c=$2 url=$3 script=$4
  t=$((c < 8 ? c : 8))
  if [ -n "$script" ]; then
    wrk -t $t -c $c -d "${SECONDS_RUN}s" --timeout 5s --latency -s "$script" "$url" > "$out" 2>&1 || true
  else
    wrk -t $t -c $c -d "${SECONDS_RUN}s" --timeout 5s --latency "$url" > "$out" 2>&1 || true
  fi
}

echo "| load | connections | server | requests/s | p50 ms | p90 ms | p99 ms | errors |"
echo "|---|---|---|---|---|---|---|---|"
ROUNDS="1 2 3"
for c in 1 64 1000; do
  for r in $ROUNDS; do
    run_wrk "$WORK/wrk-trivial-nginx-$c-$r.txt" $c "http://127.0.0.1:$PORT_nginx/index.html"
    for s in $SERVERS; do
      eval "port=\$PORT_$s"
      run_wrk "$WORK/wrk-trivial-$s-$c-$r.txt" $c "http://127.0.0.1:$port/"
    done
  done
  row trivial $c nginx "$WORK"/wrk-trivial-nginx-$c-?.txt
  for s in $SERVERS; do row trivial $c "host $s" "$WORK"/wrk-trivial-$s-$c-?.txt; done
done
for c in 1 64 1000; do
  for r in $ROUNDS; do
    for s in $SERVERS; do
      eval "port=\$PORT_$s"
      run_wrk "$WORK/wrk-search-$s-$c-$r.txt" $c "http://127.0.0.1:$port/" "$WORK/search-$s.lua"
    done
  done
  for s in $SERVERS; do row search $c "host $s" "$WORK"/wrk-search-$s-$c-?.txt; done
done

# One reader's searches while 500 slow and 500 idle connections are held.
for s in $SERVERS; do
  eval "port=\$PORT_$s"
  node - "$port" "$WORK/held-$s.txt" "$((SECONDS_RUN + 3))" <<'EOF' &
const net = require("net");
const [port, out, seconds] = process.argv.slice(2);
const idle = [], slow = [];
let idleOpen = 0, slowOpen = 0;
const open = (list, onConnect) => {
  const s = net.connect(Number(port), "127.0.0.1");
  s.on("error", () => {});
  s.on("connect", () => onConnect(s));
  list.push(s);
};
for (let i = 0; i < 500; i++) open(idle, s => s.write("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
for (let i = 0; i < 500; i++) open(slow, s => s.write("GET /Velmora2009/ HTTP/1.1\r\nHost: x\r\nX-Slow: "));
const tick = setInterval(() => { for (const s of slow) if (!s.destroyed) s.write("a"); }, 500);
setTimeout(() => {
  idleOpen = idle.filter(s => !s.destroyed).length;
  slowOpen = slow.filter(s => !s.destroyed).length;
  require("fs").writeFileSync(out, `${idleOpen} ${slowOpen}\n`);
  clearInterval(tick);
  for (const s of [...idle, ...slow]) s.destroy();
}, Number(seconds) * 1000 - 500);
EOF
  holder=$!
  sleep 1.5
  run_wrk "$WORK/wrk-held-$s.txt" 1 "http://127.0.0.1:$port/" "$WORK/search-$s.lua"
  wait $holder || true
  row "search, 500 slow + 500 idle held" 1 "host $s" "$WORK/wrk-held-$s.txt"
  echo "  host $s still held (idle, slow) after the run: $(cat "$WORK/held-$s.txt" 2>/dev/null || echo 'n/a')"
done

node - "$RESULTS" <<'EOF'
const rows = require("fs").readFileSync(process.argv[2], "utf8").trim().split("\n").map(JSON.parse);
const get = (load, conns, server) => rows.find(r => r.load === load && r.conns === conns && r.server === server);
const f = x => (Number.isFinite(x) ? x.toFixed(2) : "n/a");
const t = get("trivial", 64, "host after"), n = get("trivial", 64, "nginx");
console.log(`ratio trivial request/s host / nginx at 64 connections: ${f(t.rps / n.rps)} (target >= 0.9)`);
for (const c of [1, 64, 1000]) {
  const a = get("search", c, "host after"), b = get("search", c, "host before");
  if (b) console.log(`ratio searches at ${c} connections, after / before: requests/s ${f(a.rps / b.rps)} (target >= 1), p50 ${f(a.p50 / b.p50)} (target <= 1)`);
}
EOF
