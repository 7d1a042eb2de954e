#!/usr/bin/env python3
"""Writes the intake benchmark's inputs.

  gen_docs.py big PATH MIB SECTION_BYTES   one Markdown document of MIB MiB
                                           with a heading about every
                                           SECTION_BYTES bytes
  gen_docs.py package DIR COUNT            a package of COUNT small files
"""
import os
import sys

HEAD = ("---\ndoc_id: bench.{id}\nversion: 1.0.0\ntitle: Benchmark {id}\n"
        "summary: A generated document for the intake benchmark.\n"
        "targeting:\n  personas: [kelp-desktop]\nguide:\n  when_to_use: Benchmarks.\n---\n# Benchmark\n\n")


def big(path, mib, section_bytes):
    target = mib << 20
    paragraph = ("The quick brown fox jumps over the lazy dog; see https://example.com/page and `inline code`.\n"
                 "A second line of ordinary prose, with numbers and words that a manual would hold.\n\n")
    with open(path, "w") as out:
        size = 0
        text = HEAD.format(id="big")
        i = 0
        while size < target:
            section = [f"## Section {i}\n\n"]
            length = len(section[0])
            while length < section_bytes:
                section.append(paragraph)
                length += len(paragraph)
            if i % 10 == 0:
                section.append(f"```sh\necho step {i}\n```\n\n")
            text += "".join(section)
            if len(text) > 1 << 20 or size + len(text) >= target:
                text = text[: target - size]
                out.write(text)
                size += len(text)
                text = ""
            i += 1


def package(directory, count):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "doc.md"), "w") as out:
        out.write(HEAD.format(id="package") + "Files of the package.\n")
    for i in range(count - 1):
        sub = os.path.join(directory, f"part{i // 100:02d}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"file{i:04d}.txt"), "w") as out:
            out.write(f"File {i}\n" + "x" * 1000 + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "big":
        big(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        package(sys.argv[2], int(sys.argv[3]))
