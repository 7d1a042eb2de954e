#!/bin/sh
# Times process start-up: `dacecli --version` and `dacecli doc context` (no
# backend configured) against a C program that only returns 0, in one run.
set -e
cd "$(dirname "$0")/../.."
BIN=${BIN:-build/dacecli}
OUT=${OUT:-build/bench-startup}
mkdir -p "$OUT"
cc -O2 -o "$OUT/true" bench/startup/true.c
DATA=$(mktemp -d)
trap 'rm -rf "$DATA"' EXIT
env -i PATH=/usr/bin:/bin HOME="$DATA" KELP_DATA_DIR="$DATA" \
  hyperfine -N --warmup 50 --runs ${RUNS:-1000} \
  --export-json "$OUT/startup.json" \
  -n true "$OUT/true" \
  -n version "$BIN --version" \
  -n doc-context "$BIN doc context"
python3 - "$OUT/startup.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
floor = r["true"]["median"]
for name in ("version", "doc-context"):
    m = r[name]["median"]
    print(f"{name}: median {m*1e3:.3f} ms, {m/floor:.2f}x the floor ({floor*1e3:.3f} ms)")
PY
