#!/bin/sh
# Serves the book search from N velmorra-host processes behind nginx, on one
# address, as an ordinary user. Stops everything on Ctrl-C or SIGTERM.
#
#   scripts/cluster.sh N [BUILD]
#
# Stages the site once into the cluster folder, starts N hosts on free
# loopback ports (each with --trust-proxy: only nginx reaches them), writes
# nginx's configuration around deploy/nginx/velmorra.conf and runs nginx with
# its own prefix, pid file and logs in that folder. Prints
#   Book search: open http://ADDR/Velmora2009/
# once nginx answers.
#
# Environment:
#   VELMORRA_LISTEN         nginx's address (default 127.0.0.1:8080)
#   VELMORRA_CLUSTER_DIR    the cluster folder (default BUILD/cluster): site/,
#                           host-I.out, host-I.pid, host-I.access.log,
#                           nginx/ (configuration, pid, error and access logs)
#   VELMORRA_BOOK           a book folder to stage instead of the demo book
#   VELMORRA_HOST_CPUS      CPU lists for taskset, one per host, separated by
#                           blanks (e.g. "0-1 2-3"); host I takes the I-th
#   VELMORRA_NGINX_CPUS     a CPU list for nginx
#   VELMORRA_NGINX_WORKERS  nginx's worker processes (default 2)
#   VELMORRA_HOST_THREADS   --threads of each host (default: the host's own)
# and the application's settings (VELMORRA_BACK_BUTTON_URL, ...), which every
# host reads.
set -e
N=${1:?usage: cluster.sh N [BUILD]}
BUILD=${2:-build}
case "$N" in ''|*[!0-9]*) echo "cluster: N must be a number of hosts, not $N" >&2; exit 2 ;; esac
[ "$N" -ge 1 ] || { echo "cluster: N must be at least 1" >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
HOST="$BUILD/host/velmorra-host"
MODULE="$BUILD/app/Velmorra2009.so"
[ -x "$HOST" ] || { echo "cluster: $HOST is not built" >&2; exit 1; }
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "cluster: nginx is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
LISTEN=${VELMORRA_LISTEN:-127.0.0.1:8080}
DIR=${VELMORRA_CLUSTER_DIR:-$BUILD/cluster}
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
HOST=$(cd "$(dirname "$HOST")" && pwd)/$(basename "$HOST")

sh "$ROOT/scripts/stage_site.sh" "$DIR/site" "$MODULE" ${VELMORRA_BOOK:+"$VELMORRA_BOOK"} >/dev/null

PIDS=""
stop() {
  trap - INT TERM EXIT
  [ -f "$DIR/nginx/nginx.pid" ] && kill -TERM "$(cat "$DIR/nginx/nginx.pid")" 2>/dev/null
  for pid in $PIDS; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in $PIDS; do wait "$pid" 2>/dev/null || true; done
  rm -f "$DIR"/host-*.pid
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap stop EXIT

# Runs a command (under taskset when a CPU list is given) in place of the
# background subshell that calls this, so that $! is the command's own pid.
pinned() {
  cpus=$1
  shift
  if [ -n "$cpus" ]; then exec taskset -c "$cpus" "$@"; else exec "$@"; fi
}

rm -f "$DIR"/host-*.out "$DIR"/host-*.pid "$DIR"/host-*.access.log
: > "$DIR/hosts.conf.new"
i=1
while [ $i -le "$N" ]; do
  cpus=$(echo "${VELMORRA_HOST_CPUS:-}" | awk -v i=$i '{ print $i }')
  mkdir -p "$DIR/host-$i"
  VELMORRA_CACHE_DIR=${VELMORRA_CACHE_DIR:-$DIR/host-$i/cache} \
    pinned "$cpus" "$HOST" --listen 127.0.0.1:0 --trust-proxy \
      ${VELMORRA_HOST_THREADS:+--threads "$VELMORRA_HOST_THREADS"} \
      --access-log "$DIR/host-$i.access.log" "$DIR/site/Velmorra2009.so" > "$DIR/host-$i.out" 2>&1 &
  pid=$!
  PIDS="$PIDS $pid"
  echo "$pid" > "$DIR/host-$i.pid"
  # The host prints its address once it listens.
  t=0
  until port=$(sed -n 's|^Listening on http://[^ ]*:\([0-9][0-9]*\)/.*|\1|p' "$DIR/host-$i.out") && [ -n "$port" ]; do
    if ! kill -0 "$pid" 2>/dev/null || [ $t -ge 300 ]; then
      echo "cluster: host $i did not start:" >&2
      cat "$DIR/host-$i.out" >&2
      exit 1
    fi
    t=$((t + 1))
    sleep 0.1
  done
  echo "    server 127.0.0.1:$port max_fails=1 fail_timeout=5s;" >> "$DIR/hosts.conf.new"
  i=$((i + 1))
done

NG="$DIR/nginx"
mkdir -p "$NG/tmp"
cp "$ROOT/deploy/nginx/velmorra.conf" "$NG/velmorra.conf"
mv "$DIR/hosts.conf.new" "$NG/velmorra-hosts.conf"
echo "    listen $LISTEN;" > "$NG/velmorra-listen.conf"
# Started by root, nginx would run its workers as nobody, who may not write
# the temporary files under the prefix: they run as the caller instead.
USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user $(id -un) $(id -gn);"
cat > "$NG/nginx.conf" <<CONF
# Written by scripts/cluster.sh: nginx run by an ordinary user, everything
# under $NG.
$USER_LINE
worker_processes ${VELMORRA_NGINX_WORKERS:-2};
pid $NG/nginx.pid;
error_log $NG/error.log warn;
events {
    worker_connections 4096;
}
http {
    client_body_temp_path $NG/tmp/body;
    proxy_temp_path $NG/tmp/proxy;
    fastcgi_temp_path $NG/tmp/fastcgi;
    uwsgi_temp_path $NG/tmp/uwsgi;
    scgi_temp_path $NG/tmp/scgi;
    include $NG/velmorra.conf;
    access_log $NG/access.log velmorra buffer=64k flush=1s;
}
CONF
rm -f "$NG/nginx.pid"
pinned "${VELMORRA_NGINX_CPUS:-}" "$NGINX" -p "$NG/" -c "$NG/nginx.conf" -e "$NG/error.log" -g "daemon off;" &
NGINX_PID=$!
PIDS="$PIDS $NGINX_PID"
t=0
until curl -s -o /dev/null "http://$LISTEN/"; do
  if ! kill -0 "$NGINX_PID" 2>/dev/null || [ $t -ge 100 ]; then
    echo "cluster: nginx did not start:" >&2
    cat "$NG/error.log" >&2
    exit 1
  fi
  t=$((t + 1))
  sleep 0.1
done
echo "Book search: open http://$LISTEN/Velmora2009/ ($N hosts behind nginx; Ctrl-C stops them all)"
# Waits for a signal; a host or nginx that exits on its own does not end the
# cluster (its sessions move to the other hosts).
while :; do
  sleep 1 &
  wait $! 2>/dev/null || true
done
