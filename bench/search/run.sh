#!/bin/sh
# The per-call cost of `dacecli doc search` on a store of 10,000 imported
# documents plus the shipped library (docs/library and docs/design of this
# tree), settled, against `doc read` of one section, side by side in one
# hyperfine run each. Goals (medians):
#
#  1. two rare words, found only in the shipped documents: at most 2x the read;
#  2. two words found in every generated section: at most 5x;
#  3. queries of 20 common words and of 32 one-letter prefixes: at most 10x;
#  4. the first read and the first search after importing one document: at
#     most 1.5x the same call settled (each timed run imports it anew);
#  5. read, list and search while another process holds the index's write
#     lock: readers must not wait for it (reported against the same calls
#     unlocked).
#
#   bench/search/run.sh [BUILD_DIR] [WORK_DIR]
#
# CLI overrides the binary (to measure an older build on the same machine),
# DOCS the store's size (default 10000; SCALE=1 also reports the rare-word
# search at 50,000 against its figure at 10,000), RUNS the runs per command.
# The generated documents share their body text, so "configuration logs"
# matches every section; "emmc recovery" only shipped board documents.
set -eu
cd "$(dirname "$0")/../.."

BUILD=${1:-build-bench}
WORK=${2:-/tmp/dace-search-bench}
CLI=${CLI:-$(cd "$BUILD" && pwd)/dacecli}
GEN=$BUILD/bench/store/store_bench_gen
RUNS=${RUNS:-10}
RARE=${RARE:-emmc recovery}
COMMON=${COMMON:-configuration logs}
WORDS20="check the configuration run tests and read logs before you change step generated guide number section topic agent should know"
PREFIX32="a* b* c* d* e* f* g* h* i* j* k* l* m* n* o* p* q* r* s* t* u* v* w* x* y* z* 0* 1* 2* 3* 4* 5*"
READ="doc read common.agent-workflow --section definition-of-done"
mkdir -p "$WORK"

# The commands timed run the binary itself with the store's settings in the
# environment, not through env(1): a wrapper's own start (about 2 ms here)
# would count in every figure, the read's too, and shrink every ratio. The
# caller's own settings of the tool are dropped.
for v in $(env | sed -n 's/^\(KELP_[A-Za-z0-9_]*\)=.*/\1/p'); do unset "$v"; done
use_store() { # store dir
  export HOME="$WORK" KELP_DATA_DIR="$1/data" KELP_REPO_ROOT="$1/repo"
}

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

# A store of $1 generated documents with this tree's shipped library beside
# the generator's own, seeded and settled.
make_store() {
  store=$WORK/lib$1
  if [ ! -f "$store/.complete" ] || [ "$GEN" -nt "$store/.complete" ]; then
    echo "generating $store ($1 documents) ..."
    rm -rf "$store"
    "$GEN" "$store" "$1"
    cp -r docs/library "$store/repo/docs/"
    mkdir -p "$store/repo/docs/design" && cp docs/design/ui-style-guide.md "$store/repo/docs/design/"
    touch "$store/.complete"
  fi
  rm -f "$store"/data/doc-library/index.sqlite*
}

measure() { # docs
  make_store "$1"
  STORE=$WORK/lib$1
  use_store "$STORE"
  start=$(date +%s.%N)
  "$CLI" doc search $RARE >/dev/null
  end=$(date +%s.%N)
  echo "first search on $1 documents (builds the index): $(echo "$end - $start" | bc) s"
  sleep 1.1
  "$CLI" doc list >/dev/null
  "$CLI" doc search $RARE >/dev/null

  hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$WORK/search$1.json" \
    -n read "$CLI $READ" \
    -n rare "$CLI doc search $RARE" \
    -n common "$CLI doc search $COMMON" \
    -n words-20 "$CLI doc search $WORDS20" \
    -n prefixes-32 "$CLI doc search $PREFIX32" >/dev/null
  echo "settled, $1 documents:"
  report "$WORK/search$1.json" read rare common words-20 prefixes-32
}

measure "${DOCS:-10000}"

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

Check the emmc recovery once more.
MD
IMPORT="$CLI doc remove bench.extra >/dev/null; $CLI doc import $WORK/extra.md >/dev/null"
"$CLI" doc import "$WORK/extra.md" --overwrite >/dev/null
sleep 1.1
"$CLI" doc search $RARE >/dev/null
# One --prepare per command, in order.
hyperfine --shell=bash --warmup 2 --runs "$RUNS" --export-json "$WORK/update.json" \
  --prepare "true" --prepare "$IMPORT" --prepare "true" --prepare "$IMPORT" \
  -n read "$CLI $READ >/dev/null" \
  -n read-after-import "$CLI $READ >/dev/null" \
  -n search "$CLI doc search $RARE >/dev/null" \
  -n search-after-import "$CLI doc search $RARE >/dev/null" >/dev/null
echo "first calls after an import:"
report "$WORK/update.json" read read-after-import
report "$WORK/update.json" search search-after-import

# Another process holds the write lock (an open write transaction) while
# the same calls run.
sleep 1.1
"$CLI" doc search $RARE >/dev/null
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$WORK/free.json" \
  -n read "$CLI $READ" -n list "$CLI doc list" -n search "$CLI doc search $RARE" >/dev/null
python3 - "$STORE/data/doc-library/index.sqlite" <<'PY' &
import sqlite3, sys, time
c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=5)
c.execute("BEGIN EXCLUSIVE")
c.execute("CREATE TABLE IF NOT EXISTS bench_lock(x)")
c.execute("INSERT INTO bench_lock VALUES(1)")
time.sleep(120)
PY
LOCKER=$!
sleep 1
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$WORK/locked.json" \
  -n read-locked "$CLI $READ" -n list-locked "$CLI doc list" \
  -n search-locked "$CLI doc search $RARE" >/dev/null
kill "$LOCKER" 2>/dev/null || true
wait "$LOCKER" 2>/dev/null || true
python3 - "$WORK/free.json" "$WORK/locked.json" <<'PY'
import json, sys
free = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
locked = {x["command"]: x["median"] for x in json.load(open(sys.argv[2]))["results"]}
print("while another process holds the write lock:")
for name in ("read", "list", "search"):
    m, base = locked[name + "-locked"], free[name]
    print(f"{name}: median {m*1e3:.2f} ms locked, {base*1e3:.2f} ms free ({m/base:.2f}x)")
PY

if [ "${SCALE:-0}" = 1 ]; then
  R10=$(python3 -c "import json;print({x['command']:x['median'] for x in json.load(open('$WORK/search${DOCS:-10000}.json'))['results']}['rare'])")
  measure 50000
  python3 -c "import json;m={x['command']:x['median'] for x in json.load(open('$WORK/search50000.json'))['results']}['rare'];print(f'rare at 50,000: {m*1e3:.2f} ms, {m/$R10:.2f}x its figure at ${DOCS:-10000}')"
fi
