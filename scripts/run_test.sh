#!/bin/sh
# What `make run` promises, on a small site: the book's address only once the
# host listens, the system's reason when it cannot, a running server left
# alone by a second run, and a module staged by rename so that a running
# host keeps the file it loaded.
#
#   scripts/run_test.sh BUILD
set -eu
BUILD=${1:?usage: run_test.sh BUILD}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d)
PID=""
HOSTPID=""
cleanup() {
  # The host first: it is a child of the run's pipeline, not of the run's shell.
  if [ -z "$HOSTPID" ] && [ -f "$WORK/site/velmorra-host.pid" ]; then
    HOSTPID=$(cat "$WORK/site/velmorra-host.pid")
  fi
  if [ -n "$HOSTPID" ]; then kill "$HOSTPID" 2>/dev/null || true; fi
  if [ -n "$PID" ]; then
    [ -n "$HOSTPID" ] || kill "$PID" 2>/dev/null || true
    wait "$PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "run_test: $*" >&2; exit 1; }

mkdir -p "$WORK/book"
echo "the reef and the pilot" > "$WORK/book/one.txt"
export VELMORRA_BOOK="$WORK/book"

# Staging renames a new file into place: an open copy keeps its bytes.
printf 'old module' > "$WORK/old.so"
printf 'new module' > "$WORK/new.so"
mkdir -p "$WORK/stage"
cp "$WORK/old.so" "$WORK/stage/m.so"
exec 3< "$WORK/stage/m.so"
cp "$WORK/new.so" "$WORK/m.so"
sh "$ROOT/scripts/stage_site.sh" "$WORK/stage" "$WORK/m.so" "$WORK/book"
cmp -s "$WORK/stage/m.so" "$WORK/new.so" || fail "the new module was not staged"
[ "$(cat <&3)" = "old module" ] || fail "the module a running host holds was written over"
exec 3<&-

# First run: the address comes from the host once it listens (port 0: any free port).
VELMORRA_SITE="$WORK/site" VELMORRA_LISTEN=127.0.0.1:0 sh "$ROOT/scripts/run.sh" "$BUILD" \
  > "$WORK/first.log" 2>&1 &
PID=$!
for _ in $(seq 1 200); do
  grep -q "^Velmorra book search: open http://127.0.0.1:[0-9]*/Velmora2009/" "$WORK/first.log" && break
  kill -0 "$PID" 2>/dev/null || fail "the first run ended: $(cat "$WORK/first.log")"
  sleep 0.1
done
grep -q "(Velmorra2009)" "$WORK/first.log" || fail "the start line does not name the application: $(cat "$WORK/first.log")"
URL=$(sed -n 's/^Velmorra book search: open \([^ ]*\).*/\1/p' "$WORK/first.log")
[ -n "$URL" ] || fail "no address printed: $(cat "$WORK/first.log")"
PORT=$(echo "$URL" | sed 's|http://127.0.0.1:\([0-9]*\)/.*|\1|')
HOSTPID=$(cat "$WORK/site/velmorra-host.pid")

# Second run on the same site: the running server is left alone.
OUT=$(VELMORRA_SITE="$WORK/site" sh "$ROOT/scripts/run.sh" "$BUILD" 2>&1) ||
  fail "a second run failed: $OUT"
echo "$OUT" | grep -q "running already (process $HOSTPID): open $URL" || fail "second run said: $OUT"
kill -0 "$HOSTPID" || fail "the second run stopped the running server"

# A busy port and a malformed address: the reason, and no address.
if OUT=$(VELMORRA_SITE="$WORK/site2" VELMORRA_LISTEN="127.0.0.1:$PORT" sh "$ROOT/scripts/run.sh" "$BUILD" 2>&1); then
  fail "a run on a busy port succeeded"
fi
echo "$OUT" | grep -q "cannot listen on 127.0.0.1:$PORT: Address already in use" || fail "busy port said: $OUT"
echo "$OUT" | grep -q "open http" && fail "an address was printed for a busy port: $OUT"
if OUT=$(VELMORRA_SITE="$WORK/site2" VELMORRA_LISTEN="localhost" sh "$ROOT/scripts/run.sh" "$BUILD" 2>&1); then
  fail "a run on a malformed address succeeded"
fi
echo "$OUT" | grep -q "wants ADDR:PORT" || fail "malformed address said: $OUT"
echo "$OUT" | grep -q "open http" && fail "an address was printed for a malformed address: $OUT"
kill -0 "$HOSTPID" || fail "the running server died"
echo "run_test: ok"
exit 0
