#!/bin/sh
# Runs a browser test: installs playwright-core into WORK when it is
# missing, stages a site with the fixture book and runs the test on it.
#
#   run_e2e.sh SOURCE_DIR HOST MODULE WORK            the book search on one host
#   run_e2e.sh SOURCE_DIR HOST MODULE WORK BUILD      the same behind nginx, on
#                                                     three hosts of BUILD (cluster.sh)
set -e
SRC=$1 HOST=$2 MODULE=$3 WORK=$4 BUILD=$5
E2E="$SRC/tests/e2e"
NPM_DIR="$WORK/npm"
if [ ! -f "$NPM_DIR/node_modules/playwright-core/package.json" ] ||
   ! cmp -s "$E2E/package-lock.json" "$NPM_DIR/package-lock.json"; then
  mkdir -p "$NPM_DIR"
  cp "$E2E/package.json" "$E2E/package-lock.json" "$NPM_DIR/"
  (cd "$NPM_DIR" && npm ci --no-audit --no-fund --loglevel=error)
fi
export NODE_PATH="$NPM_DIR/node_modules"
if [ -n "$BUILD" ]; then
  exec node "$E2E/cluster.e2e.js" --src "$SRC" --build "$BUILD" --book "$E2E/fixture/book" \
    --out "$WORK/cluster-run"
fi
sh "$SRC/scripts/stage_site.sh" "$WORK/site" "$MODULE" "$E2E/fixture/book"
exec node "$E2E/book_search.e2e.js" \
  --host "$HOST" --site "$WORK/site" --book "$E2E/fixture/book" --out "$WORK/screenshots"
