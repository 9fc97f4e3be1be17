#!/bin/sh
# Checks that every #include "…" of the project points down the floors of the
# layout (README.md, "Layout"): a folder includes itself and the folders
# listed for it below, nothing else. Prints each include that points up or
# sideways and fails when there is one.
#
#   check_floors.sh SOURCE_DIR
set -e
cd "$1"
# folder: the folders it may include besides itself (* for any).
FLOORS='
platform:
common: platform
extension: platform
framework: common platform
engine/base: common platform
engine/storage: engine/base common platform
engine/index: engine/storage engine/base common platform
engine/expr: engine/index engine/storage engine/base common platform
engine/table: engine/expr engine/index engine/storage engine/base common platform
engine/components: engine/table engine/expr engine/index engine/storage engine/base framework common platform
webhost: engine/components engine/table engine/expr engine/index engine/storage engine/base framework common extension platform
host: engine/components engine/table engine/expr engine/index engine/storage engine/base framework common extension platform
host/testdata: *
app: webhost host engine/components engine/table engine/expr engine/index engine/storage engine/base framework common extension platform
tools/vdb: engine/components engine/table engine/expr engine/index engine/storage engine/base framework common platform
bench: *
tests: *
'
FOLDERS=$(printf '%s\n' "$FLOORS" | sed -n 's/^\([a-z_/]*\):.*/\1/p')

# The floor of a path: the longest listed folder it lies in.
floor_of() {
  best=""
  for f in $FOLDERS; do
    case "$1" in
      "$f"/*) [ ${#f} -gt ${#best} ] && best=$f ;;
    esac
  done
  printf '%s' "$best"
}

bad=0
sources() {
  if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard '*.h' '*.cpp' '*.c'
  else
    find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print | sed 's|^\./||'
  fi
}

for file in $(sources); do
  [ -f "$file" ] || continue
  from=$(floor_of "$file")
  [ -z "$from" ] && continue
  allowed=$(printf '%s\n' "$FLOORS" | sed -n "s|^$from: *||p")
  [ "$allowed" = "*" ] && continue
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    to=$(floor_of "$inc")
    [ -z "$to" ] || [ "$to" = "$from" ] && continue
    ok=0
    for a in $allowed; do [ "$a" = "$to" ] && ok=1; done
    if [ $ok -eq 0 ]; then
      echo "$file: includes \"$inc\" ($to is not below $from)"
      bad=1
    fi
  done
done
[ $bad -eq 0 ] && echo "floors: every include points down"
exit $bad
