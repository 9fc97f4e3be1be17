#!/bin/sh
# Runs every fuzz target under libFuzzer for FUZZ_TIME seconds each (default
# 60), each on a scratch copy of its committed seed corpus, so that new inputs
# the fuzzer keeps never land in the source tree. A crash leaves its input in
# BUILD/fuzz-out/ and makes the script fail.
#
#   fuzz.sh SOURCE_DIR BUILD_DIR
set -e
SRC=$1 BUILD=$2
TIME=${FUZZ_TIME:-60}
OUT="$BUILD/fuzz-out"
mkdir -p "$OUT"
run() {  # run TARGET CORPUS [OPTIONS...]
  target=$1 corpus=$2
  shift 2
  work="$OUT/$(basename "$target")-corpus"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$corpus"/* "$work"/
  echo "== $(basename "$target"): ${TIME}s on $corpus"
  "$target" -max_total_time="$TIME" -print_final_stats=1 -artifact_prefix="$OUT/" "$@" "$work" 2>&1 |
    grep -E "^(stat::number_of_executed_units|==|SUMMARY|artifact_prefix)|ERROR|crash" || true
  if ls "$OUT"/crash-* "$OUT"/leak-* "$OUT"/timeout-* >/dev/null 2>&1; then
    echo "fuzz.sh: $(basename "$target") found a fault; inputs in $OUT"
    exit 1
  fi
}
E="$SRC/engine/expr/fuzz_corpus"
run "$BUILD/engine/expr/expr_lexer_fuzz" "$E/lexer"
run "$BUILD/engine/expr/expr_parser_fuzz" "$E/parser"
run "$BUILD/engine/expr/expr_check_fuzz" "$E/check"
run "$BUILD/engine/expr/expr_textsearch_fuzz" "$E/textsearch"
run "$BUILD/tools/vdb/table_files_fuzz" "$SRC/tools/vdb/fuzz_corpus/table_files" -max_len=200000 -rss_limit_mb=4096 -timeout=20
