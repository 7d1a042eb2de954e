#!/bin/sh
# Installs the Debian packages the build needs, when any is missing.
#   install-deps.sh           everything: building, tests, benchmarks, fuzzing, packaging
#   install-deps.sh --build   only what building and installing the programs needs
set -e
BUILD_PKGS="cmake ninja-build g++ pkg-config libboost-json1.81-dev libboost1.81-dev \
libre2-dev nettle-dev libutf8proc-dev libsqlite3-dev libcmark-gfm-dev libcmark-gfm-extensions-dev python3"
PKGS="$BUILD_PKGS libgtest-dev libbenchmark-dev hyperfine \
clang-16 libclang-rt-16-dev wrk nodejs lintian dpkg-dev fakeroot man-db"
PKGS="$PKGS chromium"  # the browser the web view's tests drive (never a downloaded one)
PKGS="$PKGS docker-doc"  # the packaged manual that tests/search_corpus_test.cpp searches
build_only=""
if [ "$1" = "--build" ]; then
  build_only=yes
  PKGS="$BUILD_PKGS"
fi
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Debian's nodejs comes without npm; the NodeSource build holds both.
if [ -z "$build_only" ] && ! command -v npm >/dev/null 2>&1; then missing="$missing npm"; fi
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "installing:$missing" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >&2
fi

[ -n "$build_only" ] && exit 0

# The MCP client test drives dace-mcp with the official SDK, pinned by the
# lock file in tests/mcp; installed again whenever the lock file changes.
mcp="$(dirname "$0")/../tests/mcp"
if [ ! -f "$mcp/node_modules/.package-lock.json" ] || [ "$mcp/package-lock.json" -nt "$mcp/node_modules/.package-lock.json" ]; then
  echo "installing the MCP test client (npm ci in tests/mcp)" >&2
  (cd "$mcp" && npm ci --no-audit --no-fund --loglevel=error) >&2
fi
# The web view's browser test drives Debian's chromium with puppeteer-core
# and checks accessibility with axe-core, pinned in tests/web; puppeteer
# never downloads a browser of its own.
web="$(dirname "$0")/../tests/web"
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  echo "installing the browser test client (npm ci in tests/web)" >&2
  (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error) >&2
fi
