// The help texts, line for line. "{product}" and "{cli}" are replaced when printed.
#pragma once

namespace cli {

// The root help, printed line by line with "{product}" and "{cli}" substituted. The twelve groups
// listed should match what run dispatches: context, target and doc are handled, and the other nine
// are the workbench groups it refuses. The exit codes match run's refusals: 2 for unknown or
// unsupported names and 3 when the desktop is not running.
inline constexpr const char* kRootHelpLines[] = {
    "{cli} — Environment-independent static CLI for the {product} workbench",
    "",
    "Usage: {cli} <group> <command> [options]",
    "",
    "Execution modes:",
    "  • {product} Desktop running (attached): full workbench command set",
    "  • {product} Desktop closed  (offline) : '{cli} doc', '{cli} context', and '{cli} target list|validate'",
    "",
    "Groups:",
    "  context    Inspect project, target board hardware capabilities, host toolchains, and docs (online & offline)",
    "  target     Initialize, configure, list, validate, and remove targets in nuv-deploy.json",
    "  doc        Query, outline, read (L0-L3), import, and validate Local Document Library (online & offline)",
    "  config     Read, write, reset, and inspect workbench settings (requires {product} Desktop)",
    "  project    Create, import, inspect, configure, sync, and delete projects (requires {product} Desktop)",
    "  agent      Spawn, message, await, read answers, approve, or stop coding agents (requires {product} Desktop)",
    "  hardware   Query board connection, toolchains, digital twin, and boot state (requires {product} Desktop)",
    "  app        Build, deploy, control services, diagnose crashes, and inspect UI (requires {product} Desktop)",
    "  git        Inspect and clean merged branches, worktrees, and debug files (requires {product} Desktop)",
    "  provider   Check model providers, manage API keys, and inspect OAuth status (requires {product} Desktop)",
    "  schema     Print JSON Schema and valid enum values for commands/settings (requires {product} Desktop)",
    "  skill      Print or install the progressive {product} CLI agent skill (requires {product} Desktop)",
    "",
    "Exit codes: 0 ok | 1 op failed | 2 invalid args/policy | 3 {product} Desktop offline",
    "",
    "Next steps for agents:",
    "  • Doc commands & examples : {cli} doc --help",
    "  • L0 project doc map      : {cli} doc index-map",
};

// The doc group help. It is printed for "doc" alone, for "doc help", "-h" or "--help", and
// whenever --help or -h appears among a doc command's flags. The listed commands are a subset of
// what isDocCommand accepts: guide, blob, save-download and manifests are accepted but not listed
// here.
inline constexpr const char* kDocHelpLines[] = {
    "{cli} doc — Shared Local Document Library (L0-L3 Progressive Disclosure)",
    "",
    "Usage: {cli} doc <command> [options]",
    "",
    "Read commands (auto-scoped to active project persona & board; work online & offline):",
    "  context                                              Show active auto-detected project filter & mode",
    "  index-map [--intent <q>] [--concept <c>] [--all]     L0: document graph, task routes & concepts",
    "  list [--q <text>] [--kind doc|skill] [--all]         L1: filtered resource list",
    "  search <words...> [--limit <n>] [--all]              L1: ranked sections answering the words",
    "  outline <doc_id>                                     L2: Markdown heading TOC & token sizes",
    "  manifest <doc_id>                                    L2: full manifest & SHA-256 blob digests",
    "  read <doc_id> [--section <id>] [--cursor <b_N>] [--max-bytes <n>]  L3: budgeted content slice",
    "  recommend                                            Ranked docs for the active project",
    "  validate                                             Validate bundled library documents",
    "",
    "Local management commands:",
    "  verify <file_or_dir>                                 Dry-run validation, overwrite & certification check (zero disk writes)",
    "  import <file_or_dir> [--overwrite] [--dry-run]       Import a .md or kelp-doc.json bundle locally",
    "  import-tree <dir> --prefix <id_prefix> [--version <v>] [--persona <p>]... [--tag <t>]... [--group <g>] [--dry-run] [--skip-refused]  Import or sync a whole Markdown tree",
    "  remove <doc_id>                                      Remove a document from the local library",
    "  seed [--overwrite]                                   Seed initial repository docs into the local library",
};

}  // namespace cli
