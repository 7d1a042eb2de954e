#!/bin/sh
# The offline `context` call, side by side in one hyperfine run with a C
# program that only returns 0: a project with a manifest whose default board
# is the shipped phyboard-am64x package (goal: median at most 1.5x).
#
#   bench/project/run.sh [BUILD_DIR] [WORK_DIR]
set -eu
cd "$(dirname "$0")/../.."

BUILD=${1:-build}
WORK=${2:-/tmp/dace-project-bench}
CLI=$(cd "$BUILD" && pwd)/dacecli
REPO=$(pwd)
mkdir -p "$WORK"
cc -O2 -o "$WORK/true" bench/startup/true.c

# A small project: a manifest with three targets and the usual files.
PROJ=$WORK/project
rm -rf "$PROJ" "$WORK/data"
mkdir -p "$PROJ/src" "$PROJ/.git" "$WORK/data"
cat >"$PROJ/nuv-deploy.json" <<'JSON'
{
  "schema_version": "2.0.0",
  "project_id": "blink",
  "project_type": "arm-embedded-app",
  "default_target_profile": "phyboard-am64x",
  "targets": [
    {"id": "blink", "lang": "rust", "mode": "service", "abi": "musl", "cwd": "."},
    {"id": "probe", "lang": "c", "mode": "oneshot", "abi": "gnu.2.35", "web_port": 8080},
    {"id": "host", "target_profile": "desktop.host-os.native", "lang": "rust", "abi": "host-native"}
  ]
}
JSON
touch "$PROJ/Cargo.toml" "$PROJ/src/main.rs" "$PROJ/README.md"

# Check once that the answer really carries the shipped board.
cd "$PROJ"
env -i PATH=/usr/bin:/bin HOME="$WORK" KELP_DATA_DIR="$WORK/data" KELP_REPO_ROOT="$REPO" \
  "$CLI" context --json | grep -q '"profile_id":"phyboard-am64x"' || {
  echo "context did not find the shipped board profile" >&2
  exit 1
}

env -i PATH=/usr/bin:/bin HOME="$WORK" KELP_DATA_DIR="$WORK/data" KELP_REPO_ROOT="$REPO" \
  hyperfine -N --warmup 50 --runs "${RUNS:-1000}" --export-json "$WORK/context.json" \
  -n true "$WORK/true" \
  -n context "$CLI context"
python3 - "$WORK/context.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
floor = r["true"]["median"]
m = r["context"]["median"]
print(f"context: median {m*1e3:.3f} ms, {m/floor:.2f}x true ({floor*1e3:.3f} ms)")
PY
