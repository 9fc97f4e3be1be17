#!/bin/sh
# Checks that the files of the table cursor (engine/table: data_cursor.h, the
# cursor_* parts, visible_key_list, fetch_result) depend on one another
# one way only. A file can call only what it includes, so the includes between
# them are the file-level call graph. A part's .cpp and its header are one
# node; the .cpp files that define TDataCursor methods belong to the cursor
# itself (node data_cursor). Prints the graph as "from -> to" lines and fails
# when it has a circle.
#
#   check_cursor_calls.sh SOURCE_DIR
set -e
cd "$1/engine/table"
FILES=$(ls data_cursor.h cursor_*.h cursor_*.cpp visible_key_list.h fetch_result.h |
  grep -v -e '_test\.cpp$' -e '^cursor_test_table\.h$')
NODES=$(for F in $FILES; do echo "${F%.*}"; done | sort -u)

node() {
  case "$1" in
    *.cpp) if grep -q 'TDataCursor::' "$1"; then echo data_cursor; return; fi ;;
  esac
  echo "${1%.*}"
}

EDGES=$(for F in $FILES; do
  FROM=$(node "$F")
  sed -n 's|^#include "engine/table/\([a-z_]*\)\.h".*|\1|p' "$F" | while read -r TO; do
    if [ "$TO" != "$FROM" ] && printf '%s\n' "$NODES" | grep -qx "$TO"; then echo "$FROM $TO"; fi
  done
done | sort -u)

printf '%s\n' "$EDGES" | sed 's/ / -> /'
if ! printf '%s\n' "$EDGES" | tsort >/dev/null 2>/tmp/cursor_calls.$$; then
  cat /tmp/cursor_calls.$$
  rm -f /tmp/cursor_calls.$$
  echo "check_cursor_calls: the cursor's files call each other in a circle" >&2
  exit 1
fi
rm -f /tmp/cursor_calls.$$
