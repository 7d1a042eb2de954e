#!/bin/sh
# Installs the Debian packages the build needs, when any is missing.
set -e
PKGS="cmake ninja-build g++ pkg-config libboost-json1.81-dev libboost1.81-dev \
libre2-dev nettle-dev libutf8proc-dev libsqlite3-dev libgtest-dev libbenchmark-dev hyperfine \
clang-16 libclang-rt-16-dev python3 wrk nodejs lintian dpkg-dev fakeroot man-db"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
# Debian's nodejs comes without npm; the NodeSource build holds both.
if ! command -v npm >/dev/null 2>&1; then missing="$missing npm"; fi
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "installing:$missing" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >&2
fi

# The MCP client test drives dace-mcp with the official SDK, pinned by the
# lock file in tests/mcp; installed again whenever the lock file changes.
mcp="$(dirname "$0")/../tests/mcp"
if [ ! -f "$mcp/node_modules/.package-lock.json" ] || [ "$mcp/package-lock.json" -nt "$mcp/node_modules/.package-lock.json" ]; then
  echo "installing the MCP test client (npm ci in tests/mcp)" >&2
  (cd "$mcp" && npm ci --no-audit --no-fund --loglevel=error) >&2
fi
