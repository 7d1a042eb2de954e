#!/usr/bin/env python3
"""Checks the include structure of src/.

A unit is a header and its source file taken together (foo.h, foo.cpp;
foo_test.cpp is a unit of its own). The check fails when
  - two or more units depend on each other, directly or through a circle;
  - a face (cli, service, mcp, web) includes another face's headers;
  - a file outside src/cli and src/main.cpp includes a cli/ header;
  - a layer includes one above it (doclib and project never include core or
    a face; core never includes a face; doclib never includes project).

    scripts/check-layers.py [SRC_DIR]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
FACES = ("cli", "service", "mcp", "web")
# What each top-level folder may include, besides itself.
ALLOWED = {
    "base": set(),
    "doclib": {"base"},
    "project": {"base", "doclib"},
    "core": {"base", "doclib", "project"},
    "cli": {"base", "doclib", "project", "core"},
    "service": {"base", "doclib", "project", "core"},
    "mcp": {"base", "doclib", "project", "core"},
    "web": {"base", "doclib", "project", "core"},
}


def unit_of(rel):
    stem, _ = os.path.splitext(rel)
    return stem


def layer_of(rel):
    return rel.split("/", 1)[0] if "/" in rel else rel


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    edges = {}
    problems = []
    for root, _, names in os.walk(src):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            unit = unit_of(rel)
            edges.setdefault(unit, set())
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, inc)):
                    continue  # a test harness header or a generated one
                target = unit_of(inc)
                if target != unit:
                    edges[unit].add(target)
                here, there = layer_of(rel), layer_of(inc)
                if there == "cli" and not (here == "cli" or rel == "main.cpp"):
                    problems.append(f"{rel} includes {inc}: only the command line includes cli/")
                elif here in ALLOWED and there != here and there not in ALLOWED[here]:
                    problems.append(f"{rel} includes {inc}: {here} may not include {there}")
    for scc in strongly_connected(edges):
        if len(scc) > 1:
            problems.append("circle between units: " + ", ".join(sorted(scc)))
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(edges)} units, no circle, layers respected")
    return 0


def strongly_connected(edges):
    """Tarjan's algorithm, iterative."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, it = work[-1]
            advanced = False
            for nxt in it:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                scc = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    scc.append(w)
                    if w == node:
                        break
                out.append(scc)
    return out


if __name__ == "__main__":
    sys.exit(main())
