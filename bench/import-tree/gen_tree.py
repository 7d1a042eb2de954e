#!/usr/bin/env python3
"""A documentation tree of N Markdown pages for the tree-import benchmark.

    gen_tree.py DIR N

Pages sit 100 to a folder, each with a heading, two short sections of prose
and a link to the next page; every tenth page links to an image beside it.
The same N always gives the same bytes.
"""
import os
import random
import sys

WORDS = ("widget queue parser render layout signal buffer socket kernel driver "
         "cache thread sensor motor panel button slider palette manifest route").split()


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(count)
    os.makedirs(root, exist_ok=True)
    for i in range(count):
        folder = os.path.join(root, f"part{i // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        words = lambda n: " ".join(rng.choice(WORDS) for _ in range(n))
        nxt = f"../part{(i + 1) // 100:03d}/page{i + 1:05d}.md" if i + 1 < count else "page00000.md"
        body = [f"# Page {i}: {words(3)}", "", words(40) + ".", "", "## Details", "", words(60) + ".",
                "", f"Next: [page {i + 1}]({nxt})."]
        if i % 10 == 0:
            with open(os.path.join(folder, f"figure{i:05d}.png"), "wb") as f:
                f.write(bytes(rng.getrandbits(8) for _ in range(256)))
            body.append(f"![figure](figure{i:05d}.png)")
        with open(os.path.join(folder, f"page{i:05d}.md"), "w") as f:
            f.write("\n".join(body) + "\n")


if __name__ == "__main__":
    main()
