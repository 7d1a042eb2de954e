#!/bin/sh
# The per-call cost of `dacecli doc search` on a store of 10,000 documents,
# side by side in one hyperfine run each:
#
#  1. a two-word search against `doc read ONE_DOC` (goal: at most 1.5x), with
#     `doc list --limit 1` beside them: answered from a remembered answer,
#     it costs what naming the library's state costs (the seeding
#     fingerprint and a stat of every manifest file), which an unchanged
#     library's search pays too before it searches the index alone;
#  2. the first search after importing one document against a search on an
#     unchanged library (goal: at most 2x). Each run of the first removes and
#     imports the document again before it is timed, so the index has one
#     document to drop and one to add.
#
#   bench/search/run.sh [BUILD_DIR] [WORK_DIR]
#
# Then search_stages (Google Benchmark) times the catalogue load and the
# search itself apart.
#
# The store comes from the store benchmark's generator and is reused until
# the generator is rebuilt. QUERY sets the two words (default "guide 4242":
# one word every document holds, one only a few do); the generated documents
# share their body text, so "configuration logs" matches every section.
set -eu
cd "$(dirname "$0")/../.."

BUILD=${1:-build-bench}
WORK=${2:-/tmp/dace-search-bench}
CLI=$(cd "$BUILD" && pwd)/dacecli
GEN=$BUILD/bench/store/store_bench_gen
QUERY=${QUERY:-guide 4242}
DOC=${DOC:-bench.doc42}
mkdir -p "$WORK"

STORE=$WORK/lib10000
if [ ! -f "$STORE/.complete" ] || [ "$GEN" -nt "$STORE/.complete" ]; then
  echo "generating $STORE (10,000 documents) ..."
  "$GEN" "$STORE" 10000
  KELP_DATA_DIR=$STORE/data KELP_REPO_ROOT=$STORE/repo "$CLI" doc seed >/dev/null
  touch "$STORE/.complete"
fi
ENVS="env -i PATH=/usr/bin:/bin HOME=$WORK KELP_DATA_DIR=$STORE/data KELP_REPO_ROOT=$STORE/repo"

# The index is built by the first search; time that once.
rm -f "$STORE/data/doc-library/index.sqlite"
start=$(date +%s.%N)
$ENVS "$CLI" doc search $QUERY >/dev/null
end=$(date +%s.%N)
echo "first search (builds the index of 10,020 documents): $(echo "$end - $start" | bc) s"
ls -l "$STORE/data/doc-library/index.sqlite"

report() { # json-file base-name name...
  python3 - "$@" <<'PY'
import json, sys
path, base_name, names = sys.argv[1], sys.argv[2], sys.argv[3:]
r = {x["command"]: x for x in json.load(open(path))["results"]}
base = r[base_name]["median"]
for name in names:
    m = r[name]["median"]
    print(f"{name}: median {m*1e3:.2f} ms, {m/base:.2f}x {base_name} ({base*1e3:.2f} ms)")
PY
}

hyperfine --shell=bash --warmup 3 --runs "${RUNS:-20}" --export-json "$WORK/search.json" \
  -n read "$ENVS $CLI doc read $DOC >/dev/null" \
  -n search "$ENVS $CLI doc search $QUERY >/dev/null" \
  -n search-every-section "$ENVS $CLI doc search configuration logs >/dev/null" \
  -n list-1 "$ENVS $CLI doc list --limit 1 >/dev/null" \
  -n search-index-off "$ENVS KELP_DERIVED_INDEX=off $CLI doc search $QUERY >/dev/null"
report "$WORK/search.json" read search search-every-section list-1 search-index-off

cat >"$WORK/extra.md" <<'MD'
---
doc_id: bench.extra
version: 1.0.0
title: One more document
summary: Imported between searches.
targeting:
  personas: [kelp-desktop]
guide:
  when_to_use: Always.
---
# One more document

## Details

Check the configuration of guide 4242 once more.
MD
$ENVS "$CLI" doc import "$WORK/extra.md" --overwrite >/dev/null
# One --prepare per command, in order.
hyperfine --shell=bash --warmup 3 --runs "${RUNS:-20}" --export-json "$WORK/update.json" \
  --prepare "true" \
  --prepare "$ENVS $CLI doc remove bench.extra >/dev/null; $ENVS $CLI doc import $WORK/extra.md >/dev/null" \
  -n unchanged "$ENVS $CLI doc search $QUERY >/dev/null" \
  -n after-import "$ENVS $CLI doc search $QUERY >/dev/null"
report "$WORK/update.json" unchanged after-import

# The same call taken apart: the catalogue load against the search itself.
# The import above must settle, and a search bring the index up to it,
# before the index can answer for the library alone.
if [ -x "$BUILD/bench/search/search_stages" ]; then
  sleep 1.1
  $ENVS "$CLI" doc search $QUERY >/dev/null
  SEARCH_BENCH_DATA=$STORE/data SEARCH_BENCH_REPO=$STORE/repo SEARCH_BENCH_QUERY="$QUERY" \
    "$BUILD/bench/search/search_stages"
fi
