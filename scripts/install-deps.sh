#!/bin/sh
# Installs the Debian packages the build needs, when any is missing.
set -e
PKGS="cmake ninja-build g++ pkg-config libboost-json1.81-dev libboost1.81-dev \
libre2-dev nettle-dev libutf8proc-dev libsqlite3-dev libgtest-dev libbenchmark-dev hyperfine \
clang-14 libclang-rt-14-dev python3 wrk nodejs lintian dpkg-dev fakeroot man-db"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
echo "installing:$missing" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >&2
