// The help texts of the project groups, line for line.
#pragma once

namespace cli {

// Passed through the brand substitution when printed.
inline constexpr const char* kContextHelpLines[] = {
    "kelpcli context — Inspect project, target board hardware capabilities, host toolchains, and docs",
    "",
    "Usage: kelpcli context [options]",
    "",
    "Options:",
    "  -p, --project <dir>   Project directory (defaults to current working directory)",
    "  --board <profile_id>  Optional fallback board profile ID if no nuv-deploy.json exists",
    "  --json                Output JSON (default)",
    "",
    "Notes:",
    "  • Non-blocking (<200ms): reads local manifest, board profile, and host toolchain presence only.",
    "  • Works attached to {product} Desktop and in offline read-only fallback mode.",
};

// Printed as it stands.
inline constexpr const char* kTargetHelpLines[] = {
    "kelpcli target — Manage and validate project targets in nuv-deploy.json",
    "",
    "Usage: kelpcli target <command> [options]",
    "",
    "Commands:",
    "  init --board <profile_id> [--project <dir>] [--force]",
    "      Create a minimal nuv-deploy.json manifest (ask the user for permission first if missing)",
    "  set <id> [options]",
    "      Create or update a target entry with board-aware defaults and strict validation",
    "  remove <id> [--project <dir>]",
    "      Remove a target entry from nuv-deploy.json",
    "  list [--project <dir>]",
    "      List configured targets for the project (online & offline)",
    "  validate [--project <dir>]",
    "      Validate nuv-deploy.json targets against installed board capabilities (online & offline)",
    "",
    "Common flags for 'target set':",
    "  -p, --project <dir>          Project root directory (defaults to CWD)",
    "  --board, --profile <id>      Target board profile ID",
    "  --lang <stack>               Target language/stack (e.g. rust, go, c, cpp, ts-react-web)",
    "  --type <project_type>        Project type (e.g. arm-embedded-app, desktop-app)",
    "  --mode <mode>                Execution mode (service, one-shot, host-run, etc.)",
    "  --abi <abi>                  Target ABI (e.g. musl, gnu.2.30, host-native)",
    "  --cwd <rel_dir>              Target working directory relative to project root (default '.')",
    "  --build-cmd <cmd>            Build command override",
    "  --run-cmd <cmd>              Host run command override",
    "  --artifact <rel_path>        Host build artifact relative path",
    "  --target-bin-path <path>     Remote deploy binary path on target board",
    "  --framebuffer <dev>          Framebuffer device (e.g. /dev/fb0) if board has fbdev module",
    "  --web-port <port>            HTTP preview port (1024-65535)",
    "  --safe-state-cmd <cmd>       Safe-state shutdown command on board",
    "  --create-manifest            Allow creating nuv-deploy.json if missing (after user approval)",
};

}  // namespace cli
