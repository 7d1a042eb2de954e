#!/bin/sh
# Per-call cost of `dacecli doc manifests` (the seeding check plus loading
# and printing every manifest) against the floor of reading the same
# manifest files with cat, for stores of 1,000 and 10,000 documents; and of
# reading one document, with the derived index and without it
# (KELP_DERIVED_INDEX=off), which should not grow with the store.
#
#   bench/store/run.sh [BUILD_DIR] [WORK_DIR]
#
# Each store holds COUNT imported documents and a shipped library of 20.
# Stores are generated once (every file is flushed to disk, so that takes a
# while) and reused until the generator is rebuilt. With STORE_BENCH_SHIPPED=1
# a second pair of stores is made whose COUNT documents are all shipped ones,
# seeded by the tool itself; the seeding time is printed.
set -eu

BUILD=${1:-build-store-rel}
WORK=${2:-/tmp/dace-store-bench}
GEN=$BUILD/bench/store/store_bench_gen
CLI=$(cd "$BUILD" && pwd)/dacecli
SIZES="1000 10000"

generate() { # name count [shipped]
  dir=$WORK/$1
  if [ -f "$dir/.complete" ] && [ "$dir/.complete" -nt "$GEN" ]; then
    return
  fi
  echo "generating $dir ..."
  "$GEN" "$dir" "$2" ${3:-}
  start=$(date +%s.%N)
  KELP_DATA_DIR=$dir/data KELP_REPO_ROOT=$dir/repo "$CLI" doc seed >/dev/null
  end=$(date +%s.%N)
  echo "  first seeding took $(echo "$end - $start" | bc) s"
  touch "$dir/.complete"
}

set --
for n in $SIZES; do
  generate "lib$n" "$n"
  set -- "$@" -n "manifests $n" "KELP_DATA_DIR=$WORK/lib$n/data KELP_REPO_ROOT=$WORK/lib$n/repo $CLI doc manifests >/dev/null"
  set -- "$@" -n "cat $n" "cat $WORK/lib$n/data/doc-library/manifests/*.json >/dev/null"
  set -- "$@" -n "read $n" "KELP_DATA_DIR=$WORK/lib$n/data KELP_REPO_ROOT=$WORK/lib$n/repo $CLI doc read bench.doc42 >/dev/null"
  set -- "$@" -n "read $n, index off" "KELP_DERIVED_INDEX=off KELP_DATA_DIR=$WORK/lib$n/data KELP_REPO_ROOT=$WORK/lib$n/repo $CLI doc read bench.doc42 >/dev/null"
done
if [ "${STORE_BENCH_SHIPPED:-0}" = 1 ]; then
  for n in $SIZES; do
    generate "shipped$n" "$n" shipped
    set -- "$@" -n "manifests $n shipped" "KELP_DATA_DIR=$WORK/shipped$n/data KELP_REPO_ROOT=$WORK/shipped$n/repo $CLI doc manifests >/dev/null"
    set -- "$@" -n "cat $n shipped" "cat $WORK/shipped$n/data/doc-library/manifests/*.json >/dev/null"
  done
fi

hyperfine --shell=bash --warmup 3 --runs "${RUNS:-20}" --export-markdown "$WORK/results.md" "$@"
echo "results: $WORK/results.md"
