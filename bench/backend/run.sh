#!/bin/sh
# The backend service under load, and attached reads against offline ones.
#
#  1. wrk, 64 connections for DURATION seconds (default 30) on
#     GET .../resources/ID/content and on GET .../index-map of the 10,000-
#     document store: requests per second, p99 latency, errors.
#     Goal: at least 5,000 content reads per second, p99 under 20 ms.
#  2. hyperfine, one run: `dacecli doc read ID` attached to the running
#     service against the same command offline. Goal: attached is faster.
#  3. The web view: each page's server time (median and p90 of PAGE_RUNS
#     sequential requests, default 50, from the service's request log) and
#     its weight with the stylesheet and script. Goals: every page under
#     20 ms at the median, the document page under 5 ms, every page under
#     100 KB before compression. Each page also after a change: the first
#     request after one manifest is rewritten in place, CHANGE_RUNS times,
#     and each page not drawn yet: every timed request asks an address not
#     asked before (a query parameter the pages ignore), so that the page is
#     drawn in full from an unchanged library.
#     PAGES_ONLY=1 runs this section alone.
#  4. With SOAK_SECONDS set (300 for the full soak): content reads for that
#     long, and the service's resident memory before and after
#     (goal: growth under 10%).
#
#   bench/backend/run.sh [BUILD_DIR] [WORK_DIR]
set -eu
cd "$(dirname "$0")/../.."

BUILD=${1:-build-bench}
WORK=${2:-/tmp/dace-backend-bench}
BIN=$(cd "$BUILD" && pwd)
GEN=$BUILD/bench/store/store_bench_gen
DURATION=${DURATION:-30}
mkdir -p "$WORK"
command -v wrk >/dev/null || { echo "wrk is missing: run scripts/install-deps.sh" >&2; exit 1; }

STORE=$WORK/lib10000
if [ ! -f "$STORE/.complete" ] || [ "$GEN" -nt "$STORE/.complete" ]; then
  echo "generating $STORE (10,000 documents) ..."
  rm -rf "$STORE"
  "$GEN" "$STORE" 10000
  KELP_DATA_DIR=$STORE/data KELP_REPO_ROOT=$STORE/repo "$BIN/dacecli" doc seed >/dev/null
  touch "$STORE/.complete"
fi
export KELP_DATA_DIR="$STORE/data" KELP_REPO_ROOT="$STORE/repo"
unset KELP_DOC_LIB_URL KELP_BACKEND_URL
DOC=${DOC:-$("$BIN/dacecli" doc list --all --limit 1 | python3 -c 'import json,sys; print(json.load(sys.stdin)["items"][0]["doc_id"])')}

"$BIN/dace-backend" --listen 127.0.0.1:0 >"$WORK/urls" 2>"$WORK/requests.log" &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null || true' EXIT
while [ ! -s "$WORK/urls" ]; do sleep 0.05; done
URL=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["doc_lib_url"])' "$WORK/urls")
echo "service at $URL, document $DOC"

rss() { awk '/^VmRSS/ {print $2}' "/proc/$PID/status"; }

load() { # name path seconds
  wrk -t2 -c64 -d"$3"s --latency "$URL$2" >"$WORK/$1.wrk"
  python3 - "$1" "$WORK/$1.wrk" <<'PY'
import re, sys
name, text = sys.argv[1], open(sys.argv[2]).read()
rps = re.search(r"Requests/sec:\s+([\d.]+)", text).group(1)
p99 = re.search(r"99%\s+([\d.]+\w+)", text).group(1)
errors = re.search(r"Socket errors:.*", text)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
print(f"{name}: {float(rps):.0f} requests/s, p99 {p99}, "
      f"{errors.group(0) if errors else 'no socket errors'}, {non2xx.group(1) if non2xx else 0} non-2xx")
PY
}

# Both commands go through env(1), so that its start-up counts on both sides.
# Warm the page cache and the store's first-use check.
KELP_DOC_LIB_URL=$URL "$BIN/dacecli" doc read "$DOC" >/dev/null
KELP_DOC_LIB_URL=$URL "$BIN/dacecli" doc index-map >/dev/null
if [ -z "${PAGES_ONLY:-}" ]; then
load content "/resources/$DOC/content" "$DURATION"
load index-map "/index-map" "$DURATION"
fi

if [ -z "${PAGES_ONLY:-}" ]; then
hyperfine -N --warmup 10 --runs "${RUNS:-200}" --export-json "$WORK/read.json" \
  -n offline "env KELP_DOC_LIB_URL= $BIN/dacecli doc read $DOC" \
  -n attached "env KELP_DOC_LIB_URL=$URL $BIN/dacecli doc read $DOC" >/dev/null
python3 - "$WORK/read.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
off, att = r["offline"]["median"], r["attached"]["median"]
print(f"doc read: offline median {off*1e3:.2f} ms, attached {att*1e3:.2f} ms ({off/att:.2f}x)")
PY
fi

# The web view's pages, one connection, one request at a time: the median
# with nothing changed between requests, then the first request after a
# change (one manifest rewritten in place with the same bytes, as an editor
# saving it would) over CHANGE_RUNS changes (default 5).
BASE=${URL%/api/doc-library}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$BASE" "$DOC" "$WORK/requests.log" "${PAGE_RUNS:-50}" "${CHANGE_RUNS:-5}" \
  "$KELP_DATA_DIR/doc-library/manifests" <<'PY'
import http.client, os, statistics, sys, time, urllib.parse
base, doc, log, runs, changes, manifests = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
host = urllib.parse.urlparse(base).netloc
pages = [("overview", "/"), ("overview (persona)", "/?persona=kelp-arm"), ("browse", "/docs"),
         ("browse (filtered)", "/docs?kind=doc&source=bundled"),
         # A word of one generated document, and two words of every one.
         ("search (one document)", "/search?q=1414"), ("search (every document)", "/search?q=configuration+logs"),
         ("document", "/doc/" + urllib.parse.quote(doc)), ("manage", "/manage"),
         ("validate", "/manage/validate"),
         # The JSON answers the pages are drawn from, for comparison.
         ("api list (reference)", "/api/doc-library/resources"),
         ("api search (reference)", "/api/doc-library/search?q=configuration+logs")]
# The manifest that changes: not the one the document page shows.
edited = os.path.join(manifests, sorted(n for n in os.listdir(manifests) if n.endswith(".json") and n != doc + ".json")[0])
conn = http.client.HTTPConnection(host)
def get(path):
    conn.request("GET", path)
    r = conn.getresponse()
    body = r.read()
    if r.status != 200:
        raise SystemExit(f"{path}: status {r.status}")
    return body
def rewrite():
    data = open(edited, "rb").read()
    with open(edited, "r+b") as f:
        f.truncate(0)
        f.write(data)
fresh = 0
def timed(path, n, between=None, new_address=False):
    global fresh
    time.sleep(0.2)  # its log line is written by the log's own thread
    start = len(open(log).read().splitlines())
    asked = set()
    for _ in range(n):
        if between:
            between()
        target = path
        if new_address:
            fresh += 1
            target = f"{path}{'&' if '?' in path else '?'}unseen={fresh}"
        asked.add(target)
        size = len(get(target))
    time.sleep(0.2)
    lines = open(log).read().splitlines()[start:]
    took = [l.rsplit(" ", 1)[1] for l in lines if " 200 " in l and l.split(" GET ", 1)[-1].split(" ", 1)[0] in asked]
    return sorted(float(t.rstrip("ms")) for t in took), size
assets = sum(len(get(p)) for p in ("/static/app.css", "/static/app.js"))
for name, path in pages:
    n = 3 if name == "validate" else runs
    get(path)  # warm
    took, size = timed(path, n)
    p90 = took[int(len(took) * 0.9) - 1] if len(took) >= 10 else took[-1]
    timing = f"median {statistics.median(took):.2f} ms, p90 {p90:.2f} ms (server, {len(took)} runs)"
    after, _ = timed(path, changes, rewrite)
    timing += f"; after a change median {statistics.median(after):.2f} ms, worst {after[-1]:.2f} ms ({len(after)} runs)"
    if not path.startswith("/api/"):
        unseen, _ = timed(path, n, new_address=True)
        timing += f"; not drawn yet median {statistics.median(unseen):.2f} ms, worst {unseen[-1]:.2f} ms ({len(unseen)} runs)"
    if path.startswith("/api/"):
        print(f"{name}: {timing}, {size / 1024:.1f} KB")
    else:
        print(f"page {name}: {timing}, {size / 1024:.1f} KB + {assets / 1024:.1f} KB stylesheet and script = "
              f"{(size + assets) / 1024:.1f} KB")
PY

if [ -n "${SOAK_SECONDS:-}" ]; then
  before=$(rss)
  load soak "/resources/$DOC/content" "$SOAK_SECONDS"
  after=$(rss)
  python3 -c "import sys; b,a=int(sys.argv[1]),int(sys.argv[2]); print(f'soak: RSS {b} kB -> {a} kB ({(a-b)*100/b:+.1f}%)')" "$before" "$after"
fi
