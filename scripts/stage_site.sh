#!/bin/sh
# Stages an application directory for velmorra-host: the module, the page
# templates, the internal files folder and a book.
#
#   scripts/stage_site.sh SITE MODULE [BOOK]
#
# BOOK is a folder copied as files/book/txt; without it the demo book (the
# Debian Reference, one PDF and one text file per chapter) is staged there.
#
# The module is copied to a new file and renamed into place, never written
# over: a host running from SITE keeps the file it has loaded. An unchanged
# module is left as it is.
set -e
SITE=${1:?usage: stage_site.sh SITE MODULE [BOOK]}
MODULE=${2:?usage: stage_site.sh SITE MODULE [BOOK]}
BOOK=$3
ROOT=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$MODULE" ] || { echo "stage_site: module $MODULE not built" >&2; exit 1; }
mkdir -p "$SITE/Templates" "$SITE/Files" "$SITE/files/book/txt"
TARGET="$SITE/$(basename "$MODULE")"
if ! cmp -s "$MODULE" "$TARGET"; then
  cp "$MODULE" "$TARGET.new.$$"
  mv -f "$TARGET.new.$$" "$TARGET"
fi
cp -R "$ROOT/app/Templates/." "$SITE/Templates/"
[ -d "$ROOT/app/Files" ] && cp -R "$ROOT/app/Files/." "$SITE/Files/"
if [ -n "$BOOK" ]; then
  rm -rf "$SITE/files/book/txt"
  mkdir -p "$SITE/files/book/txt"
  cp -R "$BOOK/." "$SITE/files/book/txt/"
else
  sh "$ROOT/scripts/stage_book.sh" "$SITE/files/book/txt"
fi
