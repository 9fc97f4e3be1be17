#!/bin/sh
# Runs every benchmark binary built under $1/bench.
BUILD=${1:-build-bench}
status=0
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" || status=1
done
exit $status
