#!/bin/sh
# Runs every benchmark binary built under $1/bench, then the HTTP load test of
# the book search (bench/load_search.sh) when the host and module are built.
BUILD=${1:-build-bench}
status=0
for b in "$BUILD"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" || status=1
done
if [ -x "$BUILD/host/velmorra-host" ] && [ -f "$BUILD/app/Velmorra2009.so" ]; then
  echo "== bench/load_search.sh"
  sh "$(dirname "$0")/../bench/load_search.sh" "$BUILD" || status=1
  # The serving model beside nginx (an earlier build to compare with: HOST_BEFORE=BUILD_DIR).
  echo "== bench/load_host.sh"
  sh "$(dirname "$0")/../bench/load_host.sh" "$BUILD" "${HOST_BEFORE:-}" || status=1
  # Several hosts behind nginx, each pinned to cores of its own.
  echo "== bench/load_cluster.sh"
  sh "$(dirname "$0")/../bench/load_cluster.sh" "$BUILD" || status=1
fi
exit $status
