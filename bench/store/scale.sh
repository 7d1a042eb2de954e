#!/bin/sh
# Per-call cost against the size of the library, side by side in one run:
#
#  1. `doc read ONE_DOC --max-bytes 512` on the 10,000-document store against
#     the same call on a store of the shipped library alone (goal: at most
#     1.3x: reading one document does not depend on how many others exist).
#  2. `doc read ID --section S` on the product's shipped library against a C
#     program that only returns 0 (goal: at most 1.8x).
#  3. `doc list --limit 50` and `doc index-map` on stores of 1,000, 10,000
#     and 50,000 documents against cat of their manifest files (goal: at
#     most 0.15x at 10,000, and growth from 10,000 to 50,000 well below
#     linear), with `find -newer` over the manifests (one stat per file, the
#     least any call that must see an edit in place can do) for scale.
#  4. The first `doc list --limit 50` after 1,000 manifests were replaced,
#     against the same call with the derived index off (goal: at most 1.5x).
#  5. `doc manifests` at 10,000 documents with and without the index.
#
#   bench/store/scale.sh [BUILD_DIR] [WORK_DIR]
#
# Stores come from the store benchmark's generator and are reused until it
# is rebuilt. RUNS sets the runs of each comparison.
set -eu
cd "$(dirname "$0")/../.."

BUILD=${1:-build-bench}
WORK=${2:-/tmp/dace-store-scale}
CLI=$(cd "$BUILD" && pwd)/dacecli
GEN=$BUILD/bench/store/store_bench_gen
REPO=$(pwd)
RUNS=${RUNS:-20}
mkdir -p "$WORK"
cc -O2 -o "$WORK/true" bench/startup/true.c

generate() { # count
  dir=$WORK/lib$1
  if [ -f "$dir/.complete" ] && [ "$dir/.complete" -nt "$GEN" ]; then return; fi
  echo "generating $dir ($1 documents) ..."
  "$GEN" "$dir" "$1"
  KELP_DATA_DIR=$dir/data KELP_REPO_ROOT=$dir/repo "$CLI" doc seed >/dev/null
  touch "$dir/.complete"
}
for n in 1000 10000 50000; do generate $n; done

# Only the 20 shipped documents of the generated repository.
SHIPPED_ONLY=$WORK/shipped-only
rm -rf "$SHIPPED_ONLY"
KELP_DATA_DIR=$SHIPPED_ONLY KELP_REPO_ROOT=$WORK/lib10000/repo "$CLI" doc seed >/dev/null
# The product's own shipped library.
PRODUCT=$WORK/product-data
rm -rf "$PRODUCT"
KELP_DATA_DIR=$PRODUCT KELP_REPO_ROOT=$REPO "$CLI" doc seed >/dev/null
# File times younger than a second are never trusted; let the index fill.
sleep 1.2

envs() { # data-dir repo-root
  echo "env -i PATH=/usr/bin:/bin HOME=$WORK KELP_DATA_DIR=$1 KELP_REPO_ROOT=$2"
}
report() { # json-file floor-name name...
  python3 - "$@" <<'PY'
import json, sys
path, floor_name, names = sys.argv[1], sys.argv[2], sys.argv[3:]
r = {x["command"]: x for x in json.load(open(path))["results"]}
floor = r[floor_name]["median"]
for name in names:
    m = r[name]["median"]
    print(f"  {name}: median {m*1e3:.2f} ms, {m/floor:.3f}x {floor_name} ({floor*1e3:.2f} ms)")
PY
}

echo "== 1. read one document: 10,000 documents against the shipped library alone"
hyperfine -N --warmup 10 --runs $((RUNS * 5)) --export-json "$WORK/read.json" \
  -n shipped-only "$(envs "$SHIPPED_ONLY" "$WORK/lib10000/repo") $CLI doc read shipped.doc7 --max-bytes 512" \
  -n lib10000 "$(envs "$WORK/lib10000/data" "$WORK/lib10000/repo") $CLI doc read shipped.doc7 --max-bytes 512" \
  -n lib50000 "$(envs "$WORK/lib50000/data" "$WORK/lib50000/repo") $CLI doc read shipped.doc7 --max-bytes 512" \
  >/dev/null
report "$WORK/read.json" shipped-only lib10000 lib50000

echo "== 2. read --section on the product's shipped library against a bare C program"
hyperfine -N --warmup 20 --runs $((RUNS * 10)) --export-json "$WORK/section.json" \
  -n true "$WORK/true" \
  -n read-section "$(envs "$PRODUCT" "$REPO") $CLI doc read common.agent-workflow --section verification-discipline" \
  >/dev/null
report "$WORK/section.json" true read-section

echo "== 3. list and index-map against cat of every manifest"
for n in 1000 10000 50000; do
  M=$WORK/lib$n/data/doc-library/manifests
  E=$(envs "$WORK/lib$n/data" "$WORK/lib$n/repo")
  hyperfine --shell=bash --warmup 3 --runs "$RUNS" --export-json "$WORK/views$n.json" \
    -n "cat $n" "find $M -name '*.json' -exec cat {} + >/dev/null" \
    -n "stat $n" "find $M -newer $M/../.seeded >/dev/null" \
    -n "list-50 $n" "$E $CLI doc list --limit 50 >/dev/null" \
    -n "index-map $n" "$E $CLI doc index-map >/dev/null" \
    >/dev/null
  report "$WORK/views$n.json" "cat $n" "stat $n" "list-50 $n" "index-map $n"
done

echo "== 4. first list after 1,000 of 10,000 manifests were replaced"
M=$WORK/lib10000/data/doc-library/manifests
E=$(envs "$WORK/lib10000/data" "$WORK/lib10000/repo")
# Rewrites the first 1,000 manifests the way the store writes (a new file
# renamed over the old one), with the same content.
REPLACE="python3 -c \"import os,sys; d=sys.argv[1]; names=sorted(n for n in os.listdir(d) if n.endswith('.json'))[:1000]
for n in names:
    p=os.path.join(d,n); b=open(p,'rb').read(); t=p+'.tmp'; open(t,'wb').write(b); os.rename(t,p)\" $M"
hyperfine --shell=bash --warmup 1 --runs "$RUNS" --export-json "$WORK/bulk.json" \
  --prepare "$REPLACE" \
  -n "index off" "KELP_DERIVED_INDEX=off $E $CLI doc list --limit 50 >/dev/null" \
  -n "index on" "$E $CLI doc list --limit 50 >/dev/null" \
  >/dev/null
report "$WORK/bulk.json" "index off" "index on"

echo "== 5. doc manifests at 10,000 documents"
sleep 1.2
hyperfine --shell=bash --warmup 2 --runs "$RUNS" --export-json "$WORK/manifests.json" \
  -n "cat" "find $M -name '*.json' -exec cat {} + >/dev/null" \
  -n "index off" "KELP_DERIVED_INDEX=off $E $CLI doc manifests >/dev/null" \
  -n "index on" "$E $CLI doc manifests >/dev/null" \
  >/dev/null
report "$WORK/manifests.json" "cat" "index off" "index on"
