#!/bin/sh
# Writes the seed inputs of the table-files fuzz target: small tables made by
# the vdb tool, each packed as three lengths and the three files' bytes, plus
# two damaged tables kept as regression cases.
#
#   make_table_seeds.sh VDB OUT_DIR
set -e
VDB=$1 OUT=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

pack() {  # pack DIR NAME
  python3 - "$1" "$OUT/$2" <<'PY'
import os, struct, sys
d, out = sys.argv[1], sys.argv[2]
parts = []
for ext in ("DAT", "IDX", "BLB"):
    p = os.path.join(d, "f." + ext)
    parts.append(open(p, "rb").read() if os.path.exists(p) else b"")
open(out, "wb").write(struct.pack("<III", *map(len, parts)) + b"".join(parts))
PY
}

rows() {  # rows COUNT: JSON Lines with memos of 0, 1, 46, 47, 64 and longer
  python3 - "$1" <<'PY'
import json, sys
words = "the river runs past old stone mills and quiet fields toward the sea".split()
for i in range(int(sys.argv[1])):
    size = [0, 1, 46, 47, 64, 600, 1500][i % 7]
    text = " ".join(words[(i + k) % len(words)] for k in range(size))[:size]
    print(json.dumps({"s": "name %d" % (i % 9), "n": i % 13, "m": text}))
PY
}

mkdir "$WORK/memo"
"$VDB" create "$WORK/memo" f --field id:autoinc --field s:string:20 --field n:integer \
  --field m:memo --primary id --index bys:s --index byn:n --text-index m
rows 40 | "$VDB" insert "$WORK/memo" f >/dev/null
"$VDB" delete "$WORK/memo" f --filter "id > 30 AND id < 34" >/dev/null
pack "$WORK/memo" memo_table

mkdir "$WORK/plain"
"$VDB" create "$WORK/plain" f --field id:autoinc --field s:string:20 --field n:integer \
  --primary id --index bys:s:ci --index byn:n:desc,compress=full
rows 600 | python3 -c "
import json, sys
for l in sys.stdin:
    r = json.loads(l); del r['m']; print(json.dumps(r))" | "$VDB" insert "$WORK/plain" f >/dev/null
pack "$WORK/plain" plain_table

# The secondary index count and slot 1's flag of a valid index header changed.
cp -r "$WORK/memo" "$WORK/header"
printf '\262' | dd of="$WORK/header/f.IDX" bs=1 seek=13 conv=notrunc 2>/dev/null
printf 'X' | dd of="$WORK/header/f.IDX" bs=1 seek=235 conv=notrunc 2>/dev/null
pack "$WORK/header" regression_index_header
# A zeroed index page after the header.
cp -r "$WORK/memo" "$WORK/zeroed"
dd if=/dev/zero of="$WORK/zeroed/f.IDX" bs=4096 seek=1 count=1 conv=notrunc 2>/dev/null
pack "$WORK/zeroed" regression_zeroed_page
ls -l "$OUT"
