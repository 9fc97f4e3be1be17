#!/bin/sh
# Stages the book search into $1/site and starts velmorra-host on it.
# VELMORRA_LISTEN (default 127.0.0.1:8080) sets the address; the settings
# VELMORRA_BACK_BUTTON_URL and VELMORRA_CACHE_DIR are read by the application.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SITE="$BUILD/site"
HOST="$BUILD/host/velmorra-host"
[ -x "$HOST" ] || { echo "run: $HOST is not built" >&2; exit 1; }
sh "$ROOT/scripts/stage_site.sh" "$SITE" "$BUILD/app/Velmorra2009.so"
LISTEN=${VELMORRA_LISTEN:-127.0.0.1:8080}
echo "Book search: open http://$LISTEN/Velmora2009/ (Ctrl-C stops the server)"
exec "$HOST" --listen "$LISTEN" "$SITE/Velmorra2009.so"
