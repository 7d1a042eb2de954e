#!/bin/sh
# One `read` on the shipped library, side by side: an MCP tool call round
# trip on a running dace-mcp (a client that keeps the server open and times
# each call) against one `dacecli doc read` process (hyperfine). Goal: the
# MCP call is faster.
#
#   bench/mcp/run.sh [BUILD_DIR] [WORK_DIR]
set -eu
cd "$(dirname "$0")/../.."

BUILD=${1:-build}
WORK=${2:-/tmp/dace-mcp-bench}
CLI=$(cd "$BUILD" && pwd)/dacecli
MCP=$(cd "$BUILD" && pwd)/dace-mcp
DOC=${DOC:-common.agent-workflow}
SECTION=${SECTION:-verification-discipline}
CALLS=${CALLS:-500}
mkdir -p "$WORK"

# Seeded once, so that every timed call is a plain read in both modes.
export KELP_DATA_DIR="$WORK/data" KELP_REPO_ROOT="$(pwd)"
rm -rf "$KELP_DATA_DIR"
"$CLI" doc read "$DOC" --section "$SECTION" >/dev/null
# File times less than a second old are never trusted to skip the seeding
# check (in either mode): measure the steady state.
sleep 2

echo "MCP read round trip ($CALLS calls on one server):"
python3 bench/mcp/roundtrip.py "$MCP" "$DOC" "$SECTION" "$CALLS"
echo "dacecli doc read (one process per call):"
hyperfine -N --warmup 20 --runs "$CALLS" --export-json "$WORK/cli.json" \
  "$CLI doc read $DOC --section $SECTION" >/dev/null
python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print(json.dumps({"runs": len(r["times"]), "mean_ms": round(r["mean"]*1000,3), "median_ms": round(r["median"]*1000,3), "min_ms": round(r["min"]*1000,3)}))' "$WORK/cli.json"
