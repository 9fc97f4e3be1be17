#!/bin/sh
# Checks that the files of the table cursor (engine/table: data_cursor.h, the
# cursor_* parts, visible_key_list, fetch_result) depend on one another
# one way only. A file can call only what it includes, so the includes between
# them are the file-level call graph. A part's .cpp and its header are one
# node; the .cpp files that define TDataCursor methods belong to the cursor
# itself (node data_cursor). Prints the graph as "from -> to" lines and fails
# when it has a circle, or when a file calls one on its own floor or above
# (the floors below; a file missing from them fails too).
#
#   check_cursor_calls.sh SOURCE_DIR
set -e
cd "$1/engine/table"
# node: floor, bottom up. The view and the writer share a floor and so may
# not call each other.
FLOORS='
cursor_context: 0
cursor_sync: 0
cursor_blobs: 0
cursor_range: 0
visible_key_list: 0
fetch_result: 0
cursor_values: 1
cursor_index: 1
cursor_text: 2
cursor_eval: 3
cursor_view: 4
cursor_writer: 4
cursor_position: 5
data_cursor: 6
'
floor() { printf '%s\n' "$FLOORS" | sed -n "s/^$1: //p"; }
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
BAD=0
for N in $(for F in $FILES; do node "$F"; done | sort -u); do
  [ -n "$(floor "$N")" ] || { echo "check_cursor_calls: $N has no floor" >&2; BAD=1; }
done
printf '%s\n' "$EDGES" | { while read -r FROM TO; do
  if [ -n "$(floor "$FROM")" ] && [ -n "$(floor "$TO")" ] && [ "$(floor "$FROM")" -le "$(floor "$TO")" ]; then
    echo "check_cursor_calls: $FROM (floor $(floor "$FROM")) calls $TO (floor $(floor "$TO"))" >&2
    exit 1
  fi
done; } || BAD=1
[ "$BAD" = 0 ] || exit 1
if ! printf '%s\n' "$EDGES" | tsort >/dev/null 2>/tmp/cursor_calls.$$; then
  cat /tmp/cursor_calls.$$
  rm -f /tmp/cursor_calls.$$
  echo "check_cursor_calls: the cursor's files call each other in a circle" >&2
  exit 1
fi
rm -f /tmp/cursor_calls.$$
