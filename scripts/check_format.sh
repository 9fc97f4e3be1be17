#!/bin/sh
# Checks that every C++ source of the project is formatted by .clang-format
# (`make format` rewrites them). Prints the files that are not and fails when
# there is one; skipped (exit 77) where clang-format is not installed.
#
#   check_format.sh SOURCE_DIR
cd "$1" || exit 1
FORMAT=$(command -v clang-format || command -v clang-format-14) || { echo "clang-format not found: skipped"; exit 77; }
BAD=$(git ls-files '*.cpp' '*.h' | while read -r f; do
  "$FORMAT" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$BAD" ]; then
  echo "not formatted (run 'make format'):"
  echo "$BAD"
  exit 1
fi
