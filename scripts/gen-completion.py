#!/usr/bin/env python3
"""Writes the bash completion of the CLI from the help texts it prints.

    gen-completion.py OUT CLI

Groups come from the "Groups:" list of `CLI --help`. For each group G,
`CLI G --help` names its commands (lines "  command ..." under a heading
that mentions commands) with the flags written on their lines, flags of the
group itself (an "Options:" list) and flags of one command ("flags for
'G command':"). The help texts name only the main flags of each document
command; the others it reads (below) are added to them. Leading "--json"
words, which the CLI drops, are skipped.
"""
import os
import re
import subprocess
import sys

FLAG = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z-]*)")


SCOPE = ["--persona", "--board", "--project-type", "--stack", "--module", "--all"]
FILTERS = ["--kind", "--tag", "--source", "--catalog", "--group", "--q", "--cursor", "--max-bytes"]
# Every flag a document command reads, beyond those its help line names.
DOC_FLAGS = {
    "index-map": ["--intent", "--concept"] + FILTERS + SCOPE,
    "list": FILTERS + ["--limit"] + SCOPE,
    "search": FILTERS + ["--limit"] + SCOPE,
    "read": ["--section", "--file", "--cursor", "--max-bytes"],
    "recommend": ["--limit", "--soc-family", "--include-drafts", "--stdin"] + SCOPE,
    "verify": ["--stdin"],
    "import": ["--overwrite", "--dry-run", "--stdin"],
    "import-tree": ["--prefix", "--version", "--persona", "--tag", "--group", "--dry-run", "--skip-refused",
                    "--cursor", "--max-bytes", "--stdin"],
    "seed": ["--overwrite"],
    "context": SCOPE,
}
EXTRA_FLAGS = {"doc": DOC_FLAGS}


def run(program, args):
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.run([program] + args, capture_output=True, text=True, env=env).stdout


def parse_groups(root_help):
    groups, inside = [], False
    for line in root_help.splitlines():
        if line.strip() == "Groups:":
            inside = True
        elif inside and line.startswith("  ") and not line.startswith("   "):
            groups.append(line.split()[0])
        elif inside and not line.strip():
            break
    return groups


def parse_group(help_text):
    """(commands {name: [flags]}, group flags) of one group's help."""
    commands, group_flags = {}, []
    section, target = None, None
    for line in help_text.splitlines():
        stripped = line.strip()
        if not stripped:
            continue
        if not line.startswith(" ") and stripped.endswith(":"):
            lower = stripped.lower()
            match = re.search(r"flags for '[^ ]+ ([^']+)'", stripped)
            if match:
                section, target = "command-flags", match.group(1)
            elif "commands" in lower:
                section, target = "commands", None
            elif lower.startswith("options"):
                section, target = "options", None
            else:
                section, target = None, None
            continue
        indent = len(line) - len(line.lstrip())
        flags = FLAG.findall(line)
        if section == "commands" and indent == 2 and re.match(r"[a-z][a-z-]*$", stripped.split()[0]):
            commands.setdefault(stripped.split()[0], []).extend(flags)
        elif section == "options":
            group_flags.extend(flags)
        elif section == "command-flags" and target:
            commands.setdefault(target, []).extend(flags)
    return commands, group_flags


def words(items):
    seen = []
    for item in items:
        if item not in seen:
            seen.append(item)
    return " ".join(seen)


def main(out, program):
    cli = os.path.basename(program)
    fn = "_" + re.sub(r"[^A-Za-z0-9_]", "_", cli)
    groups = parse_groups(run(program, ["--help"]))
    cases = []
    for group in groups:
        text = run(program, [group, "--help"])
        commands, group_flags = parse_group(text)
        if not commands and not group_flags:
            continue  # a group that only refuses offline
        for name, flags in EXTRA_FLAGS.get(group, {}).items():
            if name in commands:
                commands[name] = commands[name] + flags
        lines = ["    %s)" % group]
        if commands:
            lines.append('      if [ "$n" -eq 2 ]; then')
            lines.append('        COMPREPLY=($(compgen -W "%s --help" -- "$cur")); return')
            lines[-1] = lines[-1] % words(commands)
            lines.append("      fi")
            lines.append('      case "${COMP_WORDS[first+1]}" in')
            for name, flags in commands.items():
                lines.append('        %s) opts="%s" ;;' % (name, words(flags + group_flags + ["--json", "--help"])))
            lines.append("      esac")
        else:
            lines.append('      opts="%s"' % words(group_flags + ["--json", "--help"]))
        lines.append("      ;;")
        cases.append("\n".join(lines))
    script = """# bash completion of {cli}, generated from its help texts.
{fn}() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" opts="" first=1
  # Leading --json words are dropped by the CLI: the group follows them.
  while [ "$first" -lt "$COMP_CWORD" ] && [ "${{COMP_WORDS[first]}}" = "--json" ]; do first=$((first + 1)); done
  local n=$((COMP_CWORD - first + 1))
  if [ "$n" -eq 1 ]; then
    COMPREPLY=($(compgen -W "{groups} --help --version --json" -- "$cur")); return
  fi
  case "${{COMP_WORDS[first]}}" in
{cases}
  esac
  # Flags when a flag is begun; otherwise file names (ids and paths).
  if [[ "$cur" == -* ]]; then COMPREPLY=($(compgen -W "$opts" -- "$cur")); else COMPREPLY=(); fi
}}
complete -o default -F {fn} {cli}
""".format(cli=cli, fn=fn, groups=" ".join(groups), cases="\n".join(cases))
    with open(out, "w") as f:
        f.write(script)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
