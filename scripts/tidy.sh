#!/bin/sh
# Runs clang-tidy with the project's .clang-tidy (naming and unused code)
# over every source file of the build's compile database, or over the files
# named on the command line.
#
#   tidy.sh BUILD_DIR [FILE...]
set -e
BUILD=$1
shift
[ -f "$BUILD/compile_commands.json" ] || { echo "tidy.sh: no $BUILD/compile_commands.json; build first"; exit 2; }
# The compile database holds the compiler's flags: clang does not know some of
# them, and -Werror would turn every compiler warning into an error that no
# check list filters. The checks below .clang-tidy decide what is reported.
EXTRA="-extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error"
if [ $# -gt 0 ]; then
  exec run-clang-tidy -quiet $EXTRA -p "$BUILD" "$@"
fi
exec run-clang-tidy -quiet $EXTRA -p "$BUILD" '^'"$(pwd)"'/(app|common|engine|framework|host|platform|tests|tools|webhost)/'
