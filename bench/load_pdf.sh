#!/bin/sh
# The PDF route at 64 connections, on loopback and bounded in time:
#
#   bench/load_pdf.sh BUILD [BEFORE_BUILD] [SECONDS]
#
# wrk asks for one chapter's PDF of the demo book again and again, from the
# host of BUILD (and of BEFORE_BUILD, an earlier build, when given) and from
# a bare libmicrohttpd server that reads the same file from the same folder
# for each request (bench/bare_pdf_server.c, epoll with one thread per CPU).
# The servers run one after the other, three rounds each, so that a row's
# figures come from the same minutes; the best round of each is reported,
# with the host's ratio to the bare server (target >= 0.9).
set -e
BUILD=${1:?usage: load_pdf.sh BUILD [BEFORE_BUILD] [SECONDS]}
BEFORE=${2:-}
SECONDS_RUN=${3:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$BUILD/bench-pdf"
WORK=$(cd "$BUILD/bench-pdf" && pwd)
cc -O2 -o "$WORK/bare_pdf_server" "$ROOT/bench/bare_pdf_server.c" -lmicrohttpd
free_port() {
  node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}
PIDS=""
trap 'for p in $PIDS; do kill $p 2>/dev/null; done; wait 2>/dev/null' EXIT INT TERM
wait_up() {  # url
  i=0
  until curl -s -o /dev/null "$1"; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "load_pdf: $1 did not come up" >&2; exit 1; }
    sleep 0.1
  done
}
start_host() {  # build, label
  site="$WORK/site-$2"
  sh "$ROOT/scripts/stage_site.sh" "$site" "$1/app/Velmorra2009.so" > /dev/null
  port=$(free_port)
  VELMORRA_CACHE_DIR="$WORK/cache-$2" "$1/host/velmorra-host" --listen "127.0.0.1:$port" \
    "$site/Velmorra2009.so" > "$WORK/host-$2.log" 2>&1 &
  PIDS="$PIDS $!"
  SITE_DIR="$site"
  URL="http://127.0.0.1:$port/Velmora2009/book/"
}
start_host "$BUILD" after
AFTER_URL=$URL
BOOK="$SITE_DIR/files/book/txt"
PDF=$(cd "$BOOK" && ls *.pdf | head -n 1)
wait_up "$AFTER_URL$PDF"
BEFORE_URL=""
if [ -n "$BEFORE" ]; then
  start_host "$BEFORE" before
  BEFORE_URL=$URL
  wait_up "$BEFORE_URL$PDF"
fi
port=$(free_port)
"$WORK/bare_pdf_server" "$port" "$BOOK" &
PIDS="$PIDS $!"
BARE_URL="http://127.0.0.1:$port/"
wait_up "$BARE_URL$PDF"
echo "PDF $PDF, $(wc -c < "$BOOK/$PDF") bytes, 64 connections, ${SECONDS_RUN}s a round"
best() {  # label url
  top=0
  for round in 1 2 3; do
    r=$(wrk -t 8 -c 64 -d "${SECONDS_RUN}s" --latency "$2$PDF" | awk '/Requests\/sec/ { print $2 }')
    top=$(echo "$r $top" | awk '{ print ($1 > $2) ? $1 : $2 }')
  done
  echo "$1 $top"
}
{
  best host "$AFTER_URL"
  [ -n "$BEFORE_URL" ] && best before "$BEFORE_URL"
  best bare "$BARE_URL"
} > "$WORK/results.txt"
cat "$WORK/results.txt"
awk '{ v[$1] = $2 } END {
  printf "ratio host / bare server: %.2f (target >= 0.9)\n", v["host"] / v["bare"]
  if (v["before"]) printf "ratio before / bare server: %.2f; host after / before: %.2f\n", v["before"] / v["bare"], v["host"] / v["before"] }' \
  "$WORK/results.txt"
