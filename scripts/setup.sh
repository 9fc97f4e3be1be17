#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when any
# of them is missing. Runs apt-get as root, or through sudo otherwise.
set -e
PACKAGES="cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
libicu-dev libcpp-httplib-dev libmicrohttpd-dev libboost-dev nlohmann-json3-dev libcli11-dev libsimdjson-dev libsqlite3-dev \
libreadline-dev \
poppler-utils qpdf debian-reference-en chromium wrk clang clang-format clang-tidy nginx curl"
# Node.js may come from another packaging that bundles npm: install Debian's
# only when there is none.
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES nodejs npm"
[ -n "$EXTRA_PACKAGES" ] && PACKAGES="$PACKAGES $EXTRA_PACKAGES"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
