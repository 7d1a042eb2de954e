#!/bin/sh
# doc import-tree on a generated tree of 10,000 pages (TREE_PAGES): the first
# import (pages per second and peak memory), and a re-run on the unchanged
# tree against a plain `find` of the same tree.
#
#   bench/import-tree/run.sh [BUILD_DIR] [WORK_DIR]
#
# Goals: at least 2,000 pages/s on the first import; the unchanged re-run at
# most 3x the find.
set -eu

BUILD=${1:-build}
WORK=${2:-/tmp/dace-tree-bench}
PAGES=${TREE_PAGES:-10000}
CLI=$(cd "$BUILD" && pwd)/dacecli
HERE=$(cd "$(dirname "$0")" && pwd)
TREE=$WORK/tree-$PAGES

mkdir -p "$WORK"
[ -d "$TREE" ] || python3 "$HERE/gen_tree.py" "$TREE" "$PAGES"
# A tree is trusted by the identities of its files once they are a second
# old (a change within the same clock tick could hide); a tree that was just
# generated is read in full on the next run.
sleep 1.1
export KELP_DATA_DIR=$WORK/data KELP_REPO_ROOT=$WORK/no-repo

echo "== first import of $PAGES pages"
hyperfine --runs 3 --export-json "$WORK/first.json" \
  --prepare "rm -rf $WORK/data" \
  -n first "$CLI doc import-tree $TREE --prefix bench >/dev/null"
python3 - "$WORK/first.json" "$PAGES" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"first import: median {r['median']:.3f} s, {int(sys.argv[2]) / r['median']:.0f} pages/s (goal >= 2000)")
PY

echo "== peak memory of the first import"
rm -rf "$WORK/data"
/usr/bin/time -v "$CLI" doc import-tree "$TREE" --prefix bench 2>"$WORK/time.txt" >/dev/null
sed -n 's/.*Maximum resident set size (kbytes): /max RSS KiB: /p' "$WORK/time.txt"

echo "== unchanged re-run against find"
# The manifests folder the import just wrote is trusted once it is a second
# old, as the pages are; a re-run before that checks each page's manifest.
# The import's writes are flushed first, so that the kernel writing them
# back does not land in the timed runs of either command.
sync
sleep 1.1
# hyperfine times one command's runs after the other's, so a change in the
# machine's load between them moves the ratio: five short rounds, each
# timing both, give five ratios, and their median is the figure.
for round in 1 2 3 4 5; do
  hyperfine --warmup 2 --runs 10 --export-json "$WORK/rerun-$round.json" \
    -n find "find $TREE -name '*.md' >/dev/null" \
    -n rerun "$CLI doc import-tree $TREE --prefix bench >/dev/null" >/dev/null
done
python3 - "$WORK" <<'PY'
import json, statistics, sys
ratios = []
for round in range(1, 6):
    runs = {r["command"]: r for r in json.load(open(f"{sys.argv[1]}/rerun-{round}.json"))["results"]}
    f, r = runs["find"]["median"], runs["rerun"]["median"]
    ratios.append(r / f)
    print(f"round {round}: find {f * 1e3:.1f} ms, re-run {r * 1e3:.1f} ms: {r / f:.2f}x")
print(f"re-run against find: median of the rounds {statistics.median(ratios):.2f}x (goal <= 3x)")
PY
"$CLI" doc import-tree "$TREE" --prefix bench | python3 -c 'import json,sys; print("re-run counts:", json.load(sys.stdin)["counts"])'
