#!/bin/sh
# The read path's per-call cost, side by side in one hyperfine run each:
#
#  1. `dacecli doc read ID --section S` on the shipped library against a C
#     program that only returns 0 (goal: median at most 2.5x).
#  2. `dacecli doc list --limit 50` and `dacecli doc index-map` on a store of
#     10,000 documents against cat of its manifest files (goal: at most 2x).
#
#   bench/disclosure/run.sh [BUILD_DIR] [WORK_DIR]
#
# The 10,000-document store comes from the store benchmark's generator and is
# reused until the generator is rebuilt.
set -eu
cd "$(dirname "$0")/../.."

BUILD=${1:-build-disc-rel}
WORK=${2:-/tmp/dace-disclosure-bench}
CLI=$(cd "$BUILD" && pwd)/dacecli
GEN=$BUILD/bench/store/store_bench_gen
REPO=$(pwd)
DOC=${DOC:-common.agent-workflow}
SECTION=${SECTION:-verification-discipline}
mkdir -p "$WORK"

cc -O2 -o "$WORK/true" bench/startup/true.c

# The shipped library, seeded once so that every timed call is a plain read.
SHIPPED=$WORK/shipped-data
rm -rf "$SHIPPED"
KELP_DATA_DIR=$SHIPPED KELP_REPO_ROOT=$REPO "$CLI" doc read "$DOC" --section "$SECTION" >/dev/null

STORE=$WORK/lib10000
if [ ! -f "$STORE/.complete" ] || [ "$GEN" -nt "$STORE/.complete" ]; then
  echo "generating $STORE (10,000 documents) ..."
  "$GEN" "$STORE" 10000
  KELP_DATA_DIR=$STORE/data KELP_REPO_ROOT=$STORE/repo "$CLI" doc seed >/dev/null
  touch "$STORE/.complete"
fi

report() { # json-file floor-name name...
  python3 - "$@" <<'PY'
import json, sys
path, floor_name, names = sys.argv[1], sys.argv[2], sys.argv[3:]
r = {x["command"]: x for x in json.load(open(path))["results"]}
floor = r[floor_name]["median"]
for name in names:
    m = r[name]["median"]
    print(f"{name}: median {m*1e3:.2f} ms, {m/floor:.2f}x {floor_name} ({floor*1e3:.2f} ms)")
PY
}

env -i PATH=/usr/bin:/bin HOME="$WORK" KELP_DATA_DIR="$SHIPPED" KELP_REPO_ROOT="$REPO" \
  hyperfine -N --warmup 20 --runs "${RUNS_READ:-300}" --export-json "$WORK/read.json" \
  -n true "$WORK/true" \
  -n read-section "$CLI doc read $DOC --section $SECTION"
report "$WORK/read.json" true read-section

ENVS="env -i PATH=/usr/bin:/bin HOME=$WORK KELP_DATA_DIR=$STORE/data KELP_REPO_ROOT=$STORE/repo"
hyperfine --shell=bash --warmup 3 --runs "${RUNS_STORE:-20}" --export-json "$WORK/store.json" \
  -n cat "cat $STORE/data/doc-library/manifests/*.json >/dev/null" \
  -n list-50 "$ENVS $CLI doc list --limit 50 >/dev/null" \
  -n index-map "$ENVS $CLI doc index-map >/dev/null"
report "$WORK/store.json" cat list-50 index-map
