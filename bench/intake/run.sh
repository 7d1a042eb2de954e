#!/bin/sh
# Importing a 64 MiB Markdown file end to end (validation, hashing, blobs,
# flushes, manifest, index) against the floor of sha256sum of the file plus
# two cp of it, its peak memory, the stages apart, and a package of 1,000
# small files.
#
#   bench/intake/run.sh [BUILD_DIR] [WORK_DIR]
#
# INTAKE_BENCH_SECTION sets the bytes between headings of the large file
# (default 4096); a small value (200) gives the outline the most work.
set -eu

BUILD=${1:-build-bench}
WORK=${2:-/tmp/dace-intake-bench}
SECTION=${INTAKE_BENCH_SECTION:-4096}
CLI=$(cd "$BUILD" && pwd)/dacecli
STAGES=$(cd "$BUILD" && pwd)/bench/intake/intake_stages
HERE=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$WORK"
BIG=$WORK/big-$SECTION.md
PKG=$WORK/package
[ -f "$BIG" ] || python3 "$HERE/gen_docs.py" big "$BIG" 64 "$SECTION"
[ -d "$PKG" ] || python3 "$HERE/gen_docs.py" package "$PKG" 1000
BYTES=$(stat -c %s "$BIG")
export KELP_DATA_DIR=$WORK/data KELP_REPO_ROOT=$WORK/no-repo

echo "== 64 MiB import ($BYTES bytes, a heading every ~$SECTION bytes) against the floor"
hyperfine --warmup 1 --runs 5 --export-json "$WORK/big.json" \
  --prepare "rm -rf $WORK/data $WORK/copy1 $WORK/copy2" \
  -n floor "sha256sum $BIG >/dev/null && cp $BIG $WORK/copy1 && cp $BIG $WORK/copy2" \
  -n import "$CLI doc import $BIG >/dev/null"
python3 - "$WORK/big.json" "$BYTES" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
size = int(sys.argv[2])
for name, r in runs.items():
    print(f"{name}: median {r['median']:.3f} s, {size / r['median'] / 1e6:.1f} MB/s")
PY

echo "== peak memory of the import"
rm -rf "$WORK/data"
/usr/bin/time -v "$CLI" doc import "$BIG" 2>"$WORK/time.txt" >/dev/null
RSS=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
echo "max RSS $RSS KiB = $(python3 -c "print(f'{$RSS*1024/$BYTES:.2f}')") x the file size"

echo "== stages apart"
INTAKE_BENCH_FILE=$BIG INTAKE_BENCH_DIR=$WORK/stages "$STAGES"

echo "== package of 1,000 small files"
hyperfine --warmup 1 --runs 5 --export-json "$WORK/package.json" \
  --prepare "rm -rf $WORK/data" -n package "$CLI doc import $PKG >/dev/null"
python3 - "$WORK/package.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"package: median {r['median']:.3f} s, {r['median'] / 1000 * 1e3:.2f} ms per file")
PY
