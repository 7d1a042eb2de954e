#!/usr/bin/env python3
"""Writes a gzipped manual page made from the help texts a program prints.

    gen-man.py OUT.1.gz PROGRAM [--section TITLE ARGS...]...

The page's name line is the first line of `PROGRAM --help`, its version the
output of `PROGRAM --version`. The root help becomes the DESCRIPTION; each
--section adds a section with the text `PROGRAM ARGS...` prints. The help
texts are the only source of what the commands do; the settings the
programs read and the files they use are listed here, in ENVIRONMENT and
FILES, the same for every page.
"""
import gzip
import os
import subprocess
import sys


def run(program, args):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.run([program] + args, check=True, capture_output=True, text=True, env=env).stdout


def escape(line):
    out = []
    for ch in line:
        if ch == "\\":
            out.append("\\e")
        elif ch == "-":
            out.append("\\-")
        elif ord(ch) > 127:
            out.append("\\[u%04X]" % ord(ch))
        else:
            out.append(ch)
    text = "".join(out)
    # A line that starts with a dot or quote would be read as a request.
    if text.startswith(".") or text.startswith("'"):
        text = "\\&" + text
    return text


def preformatted(lines):
    body = [".nf"]
    for line in lines:
        body.append(escape(line) if line.strip() else ".sp")
    body.append(".fi")
    return body


ENVIRONMENT = [
    ("KELP_DATA_DIR", "Data directory of the document store (and of downloaded board profiles). "
     "FENNEL_DATA_DIR, its older name, is read when it is unset."),
    ("KELP_REPO_ROOT", "Tree holding the shipped documents (docs/library) and board packages. When unset, "
     "found from the program's resolved location: a docs/library up to five levels above it, or "
     "../share/dacecli/docs/library beside an installed bin/."),
    ("KELP_DOC_LIB_URL", "Document-library URL of the desktop backend (loopback http only); "
     "document commands are forwarded to it."),
    ("KELP_BACKEND_URL", "Base URL of the desktop backend (loopback http only); derived from "
     "KELP_DOC_LIB_URL when unset."),
    ("KELP_PERSONA, KELP_PROJECT_TYPE, KELP_BOARD_ID, KELP_STACKS, KELP_MODULES",
     "Defaults of the active-project filter (stacks and modules as comma lists); KELP_BOARD_ID is also "
     "the last fallback board of context."),
    ("KELP_CLI_AGENT_MODE", "1 marks the caller as an agent (reported by doc context)."),
    ("KELP_DERIVED_INDEX", "off or 0 turns the derived index (index.sqlite) off."),
    ("XDG_CONFIG_HOME, HOME", "Where the default data directory lies (below)."),
]

FILES = [
    ("$XDG_CONFIG_HOME/Dace/backend, else ~/.config/Dace/backend",
     "Default data directory when KELP_DATA_DIR is unset (an existing Kelp or Fennel folder there is used "
     "instead of Dace)."),
    ("DATA/doc-library/", "The document store: blobs/sha256, manifests, index.json, the seed marker .seeded "
     "and the derived index index.sqlite."),
    ("PREFIX/share/dacecli/docs/library", "The shipped documents and board packages "
     "(boards/ID/board-package.json) of an installed program."),
    ("nuv-deploy.json", "The project manifest, looked for in the working directory and up to two parents."),
]


def tagged(items):
    body = []
    for tag, text in items:
        body += [".TP", "\\fB%s\\fR" % escape(tag), escape(text)]
    return body


def split_title(text):
    lines = text.rstrip("\n").split("\n")
    title = lines[0]
    rest = lines[1:]
    while rest and not rest[0].strip():
        rest = rest[1:]
    return title, rest


def main(argv):
    out, program = argv[0], argv[1]
    sections = []
    i = 2
    while i < len(argv):
        if argv[i] != "--section":
            sys.exit("gen-man.py: expected --section, got " + argv[i])
        title = argv[i + 1]
        j = i + 2
        while j < len(argv) and argv[j] != "--section":
            j += 1
        sections.append((title, argv[i + 2:j]))
        i = j

    name = os.path.basename(program)
    version = run(program, ["--version"]).strip()
    headline, description = split_title(run(program, ["--help"]))
    # "name — what it is" becomes the whatis line "name \- what it is".
    summary = headline.split("—", 1)[1].strip() if "—" in headline else headline
    page = [
        '.TH "%s" "1" "" "%s" "User Commands"' % (name.upper(), escape(version)),
        ".SH NAME",
        "%s \\- %s" % (escape(name), escape(summary)),
        ".SH DESCRIPTION",
    ]
    page += preformatted(description)
    for title, args in sections:
        heading, text = split_title(run(program, args))
        page.append('.SH "%s"' % title.upper())
        page += preformatted([heading, ""] + text)
    page.append(".SH ENVIRONMENT")
    page += tagged(ENVIRONMENT)
    page.append(".SH FILES")
    page += tagged(FILES)
    data = ("\n".join(page) + "\n").encode("utf-8")
    with open(out, "wb") as f:
        # No name or time in the gzip header: the same input gives the same bytes.
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as gz:
            gz.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
