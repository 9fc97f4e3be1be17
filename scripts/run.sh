#!/bin/sh
# Stages the book search into $1/site and starts velmorra-host on it.
# VELMORRA_LISTEN (default 127.0.0.1:8080) sets the address; the settings
# VELMORRA_BACK_BUTTON_URL and VELMORRA_CACHE_DIR are read by the application.
# VELMORRA_SITE and VELMORRA_BOOK stage elsewhere or another book folder.
#
# The book's address is printed once the host listens; when it cannot, the
# host says why. A host already running on the same site is left alone.
set -e
BUILD=${1:-build}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SITE=${VELMORRA_SITE:-$BUILD/site}
HOST="$BUILD/host/velmorra-host"
MODULE="$BUILD/app/Velmorra2009.so"
PIDFILE="$SITE/velmorra-host.pid"
[ -x "$HOST" ] || { echo "run: $HOST is not built" >&2; exit 1; }
[ -f "$MODULE" ] || { echo "run: $MODULE is not built" >&2; exit 1; }

if [ -f "$PIDFILE" ] && kill -0 "$(cat "$PIDFILE")" 2>/dev/null; then
  PID=$(cat "$PIDFILE")
  URL=$(cat "$SITE/velmorra-host.url" 2>/dev/null || true)
  if cmp -s "$MODULE" "$SITE/Velmorra2009.so"; then
    echo "Book search is running already (process $PID): open $URL"
    exit 0
  fi
  # The new module is staged beside the one the host has loaded.
  sh "$ROOT/scripts/stage_site.sh" "$SITE" "$MODULE" $VELMORRA_BOOK
  echo "run: the module was rebuilt; the server running now (process $PID, $URL) keeps" >&2
  echo "run: the old one until it stops: stop it (kill $PID) and run make run again" >&2
  exit 1
fi

sh "$ROOT/scripts/stage_site.sh" "$SITE" "$MODULE" $VELMORRA_BOOK
LISTEN=${VELMORRA_LISTEN:-127.0.0.1:8080}
rm -f "$SITE/velmorra-host.url"
# The host keeps the shell's process id (exec), which the pid file records.
sh -c 'echo $$ > "$0"; exec "$@"' "$PIDFILE" "$HOST" --listen "$LISTEN" "$SITE/Velmorra2009.so" |
  {
    listening=0
    while IFS= read -r line; do
      printf '%s\n' "$line"
      case $line in
        "Listening on "*)
          url=${line#Listening on }
          url="${url%% *}Velmora2009/"
          printf '%s\n' "$url" > "$SITE/velmorra-host.url"
          echo "Velmorra book search: open $url (Ctrl-C stops the server)"
          listening=1
          ;;
      esac
    done
    rm -f "$PIDFILE" "$SITE/velmorra-host.url"
    [ "$listening" = 1 ]
  }
