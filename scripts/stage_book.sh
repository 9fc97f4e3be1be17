#!/bin/sh
# Stages the demo book into DIR: the Debian Reference split into one PDF per
# chapter by the PDF's top-level outline, each beside a text file with the
# chapter's text in Windows-1252 (what the application's book loader reads).
#
#   scripts/stage_book.sh DIR [SOURCE.pdf]
#
# Needs qpdf, pdftotext (poppler-utils), iconv and node (to read the outline
# that qpdf prints as JSON). Does nothing when DIR already holds the chapters
# of the same source.
set -e
DIR=${1:?usage: stage_book.sh DIR [SOURCE.pdf]}
SRC=${2:-/usr/share/debian-reference/debian-reference.en.pdf}
[ -r "$SRC" ] || { echo "stage_book: $SRC not found (package debian-reference-en)" >&2; exit 1; }
mkdir -p "$DIR"
STAMP="$DIR/.staged"
# Raised whenever the staged text changes, so that older stagings are redone.
FORMAT=3
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$SRC $FORMAT" ] && [ "$STAMP" -nt "$SRC" ]; then
  exit 0
fi
rm -f "$DIR"/*.pdf "$DIR"/*.txt "$STAMP"

PAGES=$(qpdf --show-npages "$SRC")
TITLE=$(pdfinfo "$SRC" 2>/dev/null | sed -n 's/^Title: *//p')
# One line per top-level outline entry: first page, tab, title.
CHAPTERS=$(qpdf --json --json-key=outlines "$SRC" | node -e '
  let s = "";
  process.stdin.on("data", d => s += d).on("end", () => {
    for (const o of JSON.parse(s).outlines || [])
      if (o.destpageposfrom1) console.log(o.destpageposfrom1 + "\t" + o.title);
  });')
[ -n "$CHAPTERS" ] || { echo "stage_book: $SRC has no outline" >&2; exit 1; }

# Pair each chapter with the first page of the next one.
echo "$CHAPTERS" | sort -n -k1,1 | awk -F '\t' -v last="$PAGES" '
  { first[NR] = $1; title[NR] = $2 }
  END { for (i = 1; i <= NR; i++) {
          end = (i < NR) ? first[i + 1] - 1 : last
          if (end < first[i]) end = first[i]
          printf "%d\t%d\t%02d\t%s\n", first[i], end, i, title[i] } }' |
while IFS="$(printf '\t')" read -r from to num title; do
  slug=$(printf '%s' "$title" | tr 'A-Z' 'a-z' | tr -cs 'a-z0-9' '-' | sed 's/^-*//; s/-*$//')
  name="$num-$slug"
  qpdf --empty --pages "$SRC" "$from-$to" -- "$DIR/$name.pdf"
  # Form feeds between pages become line breaks and the running page header
  # ("135 / 233", the book's title) goes. Typographic quotes (« » too),
  # dashes, the ellipsis and bullets become ASCII: in Windows-1252 they would
  # be codes above 127, which the book table counts as letters, so that
  # “apt” would be one word with its quotes and a search for apt would miss
  # it. What Windows-1252 lacks is transliterated, and anything still
  # unconvertible is dropped.
  pdftotext -q -f "$from" -l "$to" -enc UTF-8 "$SRC" - | tr '\f' '\n' |
    awk -v title="$TITLE" '/^[0-9]+ \/ [0-9]+$/ || (title != "" && $0 == title) { next } { print }' |
    LC_ALL=C sed -e "s/‘/'/g; s/’/'/g; s/‚/'/g; s/‛/'/g; s/‹/'/g; s/›/'/g" \
      -e 's/“/"/g; s/”/"/g; s/„/"/g; s/‟/"/g; s/«/"/g; s/»/"/g' \
      -e 's/‐/-/g; s/‑/-/g; s/‒/-/g; s/–/-/g; s/—/--/g; s/―/--/g; s/−/-/g' \
      -e 's/…/.../g; s/•/*/g; s/‣/*/g; s/™/(TM)/g' |
    iconv -c -f UTF-8 -t WINDOWS-1252//TRANSLIT > "$DIR/$name.txt"
done
printf '%s' "$SRC $FORMAT" > "$STAMP"
echo "Staged $(ls "$DIR"/*.txt | wc -l) chapters into $DIR"
