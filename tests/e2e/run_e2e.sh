#!/bin/sh
# Runs the browser test: installs playwright-core into WORK when it is
# missing, stages a site with the fixture book and runs the test on it.
#
#   run_e2e.sh SOURCE_DIR HOST MODULE WORK
set -e
SRC=$1 HOST=$2 MODULE=$3 WORK=$4
E2E="$SRC/tests/e2e"
NPM_DIR="$WORK/npm"
if [ ! -f "$NPM_DIR/node_modules/playwright-core/package.json" ] ||
   ! cmp -s "$E2E/package-lock.json" "$NPM_DIR/package-lock.json"; then
  mkdir -p "$NPM_DIR"
  cp "$E2E/package.json" "$E2E/package-lock.json" "$NPM_DIR/"
  (cd "$NPM_DIR" && npm ci --no-audit --no-fund --loglevel=error)
fi
sh "$SRC/scripts/stage_site.sh" "$WORK/site" "$MODULE" "$E2E/fixture/book"
NODE_PATH="$NPM_DIR/node_modules" exec node "$E2E/book_search.e2e.js" \
  --host "$HOST" --site "$WORK/site" --book "$E2E/fixture/book" --out "$WORK/screenshots"
