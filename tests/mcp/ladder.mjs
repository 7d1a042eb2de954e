// Drives dace-mcp with the MCP TypeScript SDK client: initialize, list the
// tools, walk the ladder on the shipped library, hit an error, and check
// every structured result against what dacecli prints for the same call.
//
//   node ladder.mjs   (DACE_MCP, DACECLI and DACE_SOURCE_DIR in the environment)
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const server = process.env.DACE_MCP;
const cli = process.env.DACECLI;
const source = process.env.DACE_SOURCE_DIR;
assert.ok(server && cli && source, "DACE_MCP, DACECLI and DACE_SOURCE_DIR must be set");

const scratch = mkdtempSync(join(tmpdir(), "dace-mcp-"));
const env = {
  PATH: process.env.PATH,
  HOME: join(scratch, "home"),
  KELP_DATA_DIR: join(scratch, "data"),
  KELP_REPO_ROOT: source,
};
for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
  if (process.env[name]) env[name] = process.env[name];
}
const project = mkdtempSync(join(scratch, "project-"));

// What dacecli prints for a command line: the answer object, from standard
// output or (a front-end refusal) standard error.
function cliAnswer(args) {
  const run = spawnSync(cli, args, { env, cwd: project, encoding: "utf8" });
  return JSON.parse(run.stdout.trim() || run.stderr.trim());
}

const client = new Client({ name: "dace-ladder-test", version: "1.0.0" });
const transport = new StdioClientTransport({ command: server, args: [], env, cwd: project, stderr: "inherit" });
let failed = false;

async function call(name, args, cliArgs) {
  const result = await client.callTool({ name, arguments: args });
  const expected = cliAnswer(cliArgs);
  assert.deepEqual(result.structuredContent, expected, `${name} ${JSON.stringify(args)} differs from dacecli`);
  assert.deepEqual(JSON.parse(result.content[0].text), expected, `${name}: text content differs from dacecli`);
  assert.equal(result.isError, expected.ok === false, `${name}: isError does not match ok`);
  return result.structuredContent;
}

try {
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "dacecli-mcp");

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name).sort();
  assert.deepEqual(names, ["context", "index_map", "list", "outline", "read", "recommend", "search",
    "target_list", "target_validate", "verify"]);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.type, "object", tool.name);
    assert.equal(tool.outputSchema.type, "object", tool.name);
    assert.ok(tool.description.length > 40, tool.name);
  }

  // L0: the index map.
  const map = await call("index_map", { all: true }, ["doc", "index-map", "--all"]);
  assert.equal(map.level, "L0");
  assert.ok(map.nodes.length > 0);

  // L1: search for where the library explains something, and a list.
  const found = await call("search", { words: ["agent", "workflow"], limit: 3 },
    ["doc", "search", "agent", "workflow", "--limit", "3"]);
  assert.equal(found.level, "L1");
  assert.ok(found.hits.length > 0, "search finds the workflow document");
  assert.ok(found.hits.some((h) => h.doc_id === "common.agent-workflow"));
  const listed = await call("list", { all: true, limit: 5 }, ["doc", "list", "--all", "--limit", "5"]);
  assert.ok(listed.ok);

  // L2: the outline of a document the map names.
  const docId = "common.agent-workflow";
  assert.ok(JSON.stringify(map).includes(docId));
  const outline = await call("outline", { doc_id: docId }, ["doc", "outline", docId]);
  const section = outline.sections.filter((s) => s.level >= 2).sort((a, b) => b.byte_size - a.byte_size)[0];
  assert.ok(section.byte_size > 600, "a section long enough for several slices");

  // L3: the section in slices of 256 bytes, following the cursors.
  let cursor = "";
  let text = "";
  let slices = 0;
  for (;;) {
    const args = { doc_id: docId, section: section.section_id, max_bytes: 256 };
    const cliArgs = ["doc", "read", docId, "--section", section.section_id, "--max-bytes", "256"];
    if (cursor) {
      args.cursor = cursor;
      cliArgs.push("--cursor", cursor);
    }
    const slice = await call("read", args, cliArgs);
    text += slice.content;
    slices += 1;
    assert.ok(slices < 100, "the cursors end");
    if (!slice.continuation?.next?.cursor) break;
    cursor = slice.continuation.next.cursor;
  }
  assert.ok(slices >= 3, `read ${slices} slices`);
  const whole = await call("read", { doc_id: docId, section: section.section_id },
    ["doc", "read", docId, "--section", section.section_id]);
  assert.equal(text, whole.content, "the slices make up the section");

  // An error is a tool result with the envelope, not a protocol error.
  const missing = await call("read", { doc_id: "no.such.doc" }, ["doc", "read", "no.such.doc"]);
  assert.equal(missing.error_code, "document_not_found");

  // Invalid arguments are a protocol error (-32602).
  await assert.rejects(client.callTool({ name: "read", arguments: { doc_id: 5 } }), (e) => e.code === -32602);

  // The project tools, on a directory without a manifest.
  await call("context", { project }, ["context", "--project", project]);
  await call("target_list", { project }, ["target", "list", "--project", project]);
  await call("target_validate", { project }, ["target", "validate", "--project", project]);
  await call("recommend", { limit: 3 }, ["doc", "recommend", "--limit", "3"]);
  console.log(`ok: ${tools.length} tools, ladder walked with ${slices} slices`);
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await client.close();
  rmSync(scratch, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
