/*
 * Holds the fixed table of task routes and the filter over it. Each route pairs an intent name and
 * match terms with personas, an ordered list of documents to read (each with its reason) and
 * pitfalls. makeRoutes builds the table once, through the function-local static in
 * builtinTaskRoutes, so every caller shares one read-only vector. routeMatchesIntent selects
 * routes by substring tests on an intent the caller has already lowered, and toJson serializes a
 * route with its steps nested.
 */
#include "doclib/disclosure/task_routes.h"

#include "base/brand.h"
#include "base/utf8.h"

namespace doclib {

json::Object TaskRouteStep::toJson() const {
  return json::makeRecord({{"id", id}, {"why", why}});
}

json::Object TaskRoute::toJson() const {
  json::Array steps;
  // Steps are appended in read_order order, so the JSON array keeps the reading sequence the route
  // prescribes.
  for (const TaskRouteStep& step : read_order) steps.emplace_back(step.toJson());
  // The local steps array is moved into the record because it is not used afterwards; the three
  // string lists become JSON string arrays.
  return json::makeRecord({{"intent", intent},
                           {"match_terms", json::stringArray(match_terms)},
                           {"personas", json::stringArray(personas)},
                           {"read_order", std::move(steps)},
                           {"pitfalls", json::stringArray(pitfalls)}});
}

namespace {

// Each brace group initializes a TaskRoute in field order: intent, match_terms, personas,
// read_order as {doc id, reason} pairs, then pitfalls. The vector keeps the order listed here,
// seven routes in all, and that is the order builtinTaskRoutes exposes.
std::vector<TaskRoute> makeRoutes() {
  // Copied once into a std::string so that it can be concatenated into the reason text of the
  // getting-started route's first step.
  const std::string product(brand::productName());
  return {
      {"arm-embedded-bringup",
       {"arm", "board", "embedded", "cross-compile", "deploy", "gpio", "led", "phyboard", "ma35d1"},
       {"kelp-arm"},
       {{"common.agent-workflow", "Follow non-destructive harness rules and verification discipline"},
        {"type.arm-embedded-app", "Understand ARM cross-build, deploy, and hardware observation loop"},
        {"type.arm-nuv-deploy-spec", "Check nuv-deploy.json v2.0.0 targets and rollback rules"},
        {"board.phyboard-am64x.manual", "Read board-specific pinout, DIP switches, and sysfs paths"}},
       {"Never cross-compile for wrong glibc version; prefer static musl or match board glibc.",
        "Never overwrite /boot without backup and silicon-variant checks."}},
      {"bsp-kernel-dts",
       {"bsp", "dts", "dtbo", "overlay", "kernel", "module", "kbuild", "driver", "bootloader"},
       {"kelp-arm"},
       {{"type.bsp-driver-dts", "Review DTS overlay, Kbuild, and 5-layer anti-brick rules"},
        {"stack.kernel", "Check dtc and vermagic verification requirements"},
        {"board.phyboard-am64x.bsp-dts", "Inspect board-specific DTB/kernel/bootloader layout"}},
       {"Never deploy bootloader binaries with raw scp; always use anti-brick boot-backup/boot-deploy."}},
      {"desktop-gui-development",
       {"desktop", "electron", "tauri", "egui", "react", "web", "ui", "preview", "inspect"},
       {"kelp-desktop"},
       {{"common.agent-workflow", "Follow non-destructive harness rules and definition of done"},
        {"type.desktop-app", "Check desktop stacks, execution modes, and Electron live inspection"},
        {"common.ui-style-guide", "Apply Zed Ayu Light & GPUI Workbench design tokens and layout"},
        {"target.desktop", "Confirm host ABI and native verification expectations"}},
       {"Never set oneshot mode for a GUI window stack; use gui mode so it is launched detached."}},
      {"backend-api-service",
       {"backend", "api", "http", "service", "server", "go", "python", "rust", "node"},
       {"kelp-desktop", "kelp-arm"},
       {{"common.agent-workflow", "Follow non-destructive workflow and evidence standards"},
        {"type.backend-service", "Check readiness checks, daemon lifecycle, and API verification"}},
       {"A compile pass alone does not verify a service; start it and probe a real endpoint."}},
      {"harness-docs-hygiene",
       {"docs", "cleanup", "archive", "hygiene", "agents.md", "context", "tokens"},
       {"kelp-desktop", "kelp-arm"},
       {{"common.harness-docs-hygiene", "Classify, archive, repair links, and condense agent docs"}},
       {"Never delete history or move files referenced by code/skills without updating links."}},
      {"kelp-ui-guide",
       {"kelp", "ui", "guide", "component", "panel", "button", "shortcut", "dock", "sidebar",
        "dashboard", "settings", "highlight", "notes"},
       {"kelp-desktop", "kelp-arm"},
       {{"kelp.manual.workspace",
         "Look up workbench terminals, layouts, sidebar, launch dialog, and shortcuts"},
        {"kelp.manual.corvale", "Check Corvale actions and project creation/import"},
        {"kelp.manual.dashboard", "Check the Mirelight and AI summaries"},
        {"kelp.manual.notes", "Check Quillet, reply capture, and the Notes assistant"},
        {"kelp.manual.desktop-docks", "Check Run / Logs / Inspect docks (kelp-desktop only)"},
        {"kelp.manual.arm-board", "Check Tessarine, deploy and board docks (kelp-arm only)"}},
       {"Never claim ARM-only panels (Tessarine, boardvex) exist inside a kelp-desktop window, or "
        "invent nonexistent features."}},
      {"kelp-getting-started",
       {"quickstart", "quick-start", "first-project", "first-board", "onboarding", "tutorial",
        "sundrift", "goal-run", "worktree"},
       {"kelp-desktop", "kelp-arm"},
       {{"kelp.manual.getting-started",
         "Start here: what " + product + " is, workbench layout, Settings, and the chapter map"},
        {"kelp.manual.sundrift", "Review Sundrift Goal Runs, autonomy levels, worktrees, and limits"},
        {"kelp.manual.arm-board",
         "Follow ARM board bring-up, cross-build, and deployment (kelp-arm only)"}},
       {"Always distinguish the top-bar New Terminal quick launcher from the sidebar New Agent "
        "Terminal Session worktree launcher."}},
  };
}

}  // namespace

// The static is initialized on the first call only, and C++ makes that initialization thread-safe.
// Later calls return a reference to the same vector for the life of the program, so the reference
// never dangles.
const std::vector<TaskRoute>& builtinTaskRoutes() {
  static const std::vector<TaskRoute> routes = makeRoutes();
  return routes;
}

bool routeMatchesIntent(const TaskRoute& route, const std::string& intent) {
  // An empty intent is treated as "no filter", so a caller passing "" gets every route.
  if (intent.empty()) return true;
  // Only the route's intent is lowered here; the caller's intent is compared as given, so an
  // uppercase letter in it never matches. For example, "dts" is found inside "bsp-kernel-dts".
  if (utf8::toLower(route.intent).find(intent) != std::string::npos) return true;
  // Containment is tested in both directions. A short intent such as "gpio" matches the term
  // "gpio", and a longer phrase such as "flash the board" matches because it contains the term
  // "board". Two-letter terms match any intent containing those letters: "build" contains "ui".
  for (const std::string& term : route.match_terms) {
    std::string lower = utf8::toLower(term);
    if (lower.find(intent) != std::string::npos || intent.find(lower) != std::string::npos)
      return true;
  }
  // The route is reached only when neither the intent name nor any term matched in either
  // direction.
  return false;
}

}  // namespace doclib
