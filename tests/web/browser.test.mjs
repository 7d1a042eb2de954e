// The web view of dace-backend in a real browser: Debian's chromium, headless,
// driven by puppeteer-core, on a sandbox library. Every page is checked for
// console errors and with axe-core; screenshots go to DACE_SCREENSHOT_DIR.
//
//   node --test browser.test.mjs
//   (DACE_BACKEND, DACE_SOURCE_DIR and DACE_SCREENSHOT_DIR in the environment)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { after, before, describe, test } from "node:test";
import puppeteer from "puppeteer-core";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

const backend = process.env.DACE_BACKEND;
const source = process.env.DACE_SOURCE_DIR;
const shots = process.env.DACE_SCREENSHOT_DIR || join(tmpdir(), "dace-web-screenshots");
assert.ok(backend && source, "DACE_BACKEND and DACE_SOURCE_DIR must be set");
mkdirSync(shots, { recursive: true });

const scratch = mkdtempSync(join(tmpdir(), "dace-web-"));
const env = {
  PATH: process.env.PATH,
  HOME: join(scratch, "home"),
  KELP_DATA_DIR: join(scratch, "data"),
  KELP_REPO_ROOT: source,
};
for (const name of ["ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"]) {
  if (process.env[name]) env[name] = process.env[name];
}

function frontMatter(id, title, extra = "") {
  return `---\nid: ${id}\nversion: 1.0.0\ntitle: ${title}\nsummary: ${title} for the browser test.\nkind: doc\n` +
    `targeting:\n  personas: [kelp-arm]\nguide:\n  when_to_use: When testing the web view.\n${extra}---\n`;
}

const files = join(scratch, "files");
mkdirSync(files);
const goodPath = join(files, "good.md");
writeFileSync(goodPath, frontMatter("web.good", "Good page") + "# Good page\n\nPlain text.\n\n## Second part\n\nMore.\n");
const refusedPath = join(files, "refused.md");
writeFileSync(refusedPath, "---\nid: not a valid id\ntitle: Refused\n---\n# Refused\n");
const hostilePath = join(files, "hostile.md");
writeFileSync(hostilePath, frontMatter("web.hostile", "Hostile markup") + `# Hostile markup

<script>alert("script block"); fetch("/api/doc-library/guide?from=script")</script>

Inline <img src="/static/missing.png" onerror="alert('onerror')"> and <b onclick="alert('click')">bold</b>.

[javascript link](javascript:alert('link')) [tabbed](java\tscript:alert('tab')) [vb](vbscript:msgbox)
![remote image](https://example.com/x.png) <iframe src="https://example.com/"></iframe>

## Safe part

[a web link](https://example.com/page)
`);

let server; // the dace-backend process
let base; // its URL
let log = ""; // its request log
let browser;

async function startBackend() {
  server = spawn(backend, ["--listen", "127.0.0.1:0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  server.stderr.on("data", (d) => (log += d));
  let out = "";
  for await (const chunk of server.stdout) {
    out += chunk;
    if (out.includes("\n")) break;
  }
  return JSON.parse(out.split("\n")[0]).backend_url;
}

// A page that records what must never happen on a page of ours: console
// errors, page errors, dialogs and requests to other origins.
async function openPage() {
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const seen = { errors: [], dialogs: [], foreign: [], requests: [] };
  page.on("console", (m) => {
    if (m.type() === "error") seen.errors.push(m.text());
  });
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  page.on("dialog", async (d) => {
    seen.dialogs.push(d.message());
    await d.dismiss();
  });
  page.on("request", (r) => {
    seen.requests.push(r.url());
    if (!r.url().startsWith(base)) seen.foreign.push(r.url());
  });
  return { page, seen };
}

// No serious or critical accessibility finding.
async function checkAccessibility(page, name) {
  await page.evaluate(axeSource);
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] }));
  const bad = result.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`), [],
    `${name}: accessibility findings`);
}

async function visit(path, name) {
  const { page, seen } = await openPage();
  const response = await page.goto(base + path, { waitUntil: "networkidle0" });
  return { page, seen, response, name };
}

async function finish({ page, seen, name }) {
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
  await checkAccessibility(page, name);
  assert.deepEqual(seen.errors, [], `${name}: console errors`);
  assert.deepEqual(seen.dialogs, [], `${name}: dialogs`);
  assert.deepEqual(seen.foreign, [], `${name}: requests to other origins`);
  await page.close();
}

before(async () => {
  base = await startBackend();
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : []),
      "--disable-gpu",
      "--disable-dev-shm-usage",
      // The foreign site of the cross-site test, on this machine.
      "--host-resolver-rules=MAP attacker.test 127.0.0.1",
    ],
  });
});

after(async () => {
  await browser?.close();
  if (server) {
    server.kill("SIGTERM");
    await once(server, "exit");
  }
  rmSync(scratch, { recursive: true, force: true });
});

describe("web view", () => {
  test("every answer carries the security headers", async () => {
    for (const path of ["/", "/static/app.css", "/static/app.js", "/no-such-page"]) {
      const r = await fetch(base + path);
      const csp = r.headers.get("content-security-policy");
      assert.match(csp, /default-src 'none'/, path);
      assert.match(csp, /script-src 'self'(;|$)/, path);
      assert.match(csp, /frame-ancestors 'none'/, path);
      assert.equal(r.headers.get("x-content-type-options"), "nosniff", path);
      assert.equal(r.headers.get("referrer-policy"), "no-referrer", path);
      assert.equal(r.headers.get("x-frame-options"), "DENY", path);
    }
  });

  test("overview: start-here documents, routes, counts and the graph", async () => {
    const v = await visit("/", "overview");
    const { page } = v;
    assert.equal(v.response.status(), 200);
    assert.equal(await page.$eval("h1", (h) => h.textContent), "What an agent sees first");
    assert.ok((await page.$$(".cards .card a")).length > 0, "start-here cards");
    assert.ok((await page.$$("#routes ~ table tbody tr")).length > 0, "task routes");
    assert.ok((await page.$$(".counts")).length === 3, "counts by kind, source and status");
    assert.ok((await page.$$(".graph svg a rect")).length > 1, "graph nodes");
    assert.ok((await page.$$(".graph svg path.edge")).length > 0, "graph edges");
    // A persona narrows the view; the choice survives the round trip.
    await page.select("#f-persona", "kelp-desktop");
    await Promise.all([page.waitForNavigation(), page.click(".filters button")]);
    assert.equal(await page.$eval("#f-persona", (s) => s.value), "kelp-desktop");
    await finish(v);
  });

  test("search leads to a section of a document", async () => {
    const v = await visit("/", "search");
    const { page } = v;
    await page.type("#top-q", "colour tokens");
    await Promise.all([page.waitForNavigation(), page.keyboard.press("Enter")]);
    const hits = await page.$$eval(".hit > a:first-child", (as) => as.map((a) => a.getAttribute("href")));
    assert.ok(hits.length > 0, "search hits");
    assert.ok((await page.$$(".hit .cmd code")).length === hits.length, "a read command per hit");
    await page.screenshot({ path: join(shots, "search.png"), fullPage: true });
    await checkAccessibility(page, "search results");
    await Promise.all([page.waitForNavigation(), page.click(".hit > a:first-child")]);
    const hash = decodeURIComponent(new URL(page.url()).hash.slice(1));
    assert.ok(hash.length > 0);
    assert.ok(await page.$(`[id="${hash}"]`), `the section ${hash} is on the document page`);
    v.name = "search-target";
    await finish(v);
  });

  test("a document: rendered text, outline with sizes, manifest and files", async () => {
    const v = await visit("/doc/common.ui-style-guide", "document");
    const { page } = v;
    assert.ok((await page.$$(".content table")).length > 0, "Markdown tables rendered");
    const outline = await page.$$eval(".outline a", (as) => as.map((a) => a.getAttribute("href").slice(1)));
    assert.ok(outline.length > 1);
    for (const id of outline) assert.ok(await page.$(`.content [id="${id}"]`), `heading ${id} has its anchor`);
    assert.match(await page.$eval(".outline .size", (s) => s.textContent), /B · ~[\d,]+ tokens/);
    const commands = await page.$$eval(".cmd code", (cs) => cs.map((c) => c.textContent));
    assert.ok(commands.some((c) => c.includes("--section colour-tokens")), "section read commands");
    assert.ok((await page.$eval("dl.meta", (d) => d.textContent)).includes("sha256:"), "digests in the manifest");
    const file = await page.$eval("aside a[download]", (a) => a.href);
    const download = await fetch(file);
    assert.equal(download.status, 200);
    assert.match(download.headers.get("content-disposition"), /^attachment/);
    // Related documents are links between pages.
    const related = await page.$$eval("aside ul a[href^='/doc/']", (as) => as.map((a) => a.getAttribute("href")));
    assert.ok(related.length > 0, "related documents linked");
    // Below 900 px the outline moves above the text.
    await page.setViewport({ width: 600, height: 900 });
    await page.screenshot({ path: join(shots, "document-narrow.png"), fullPage: false });
    const [aside, article] = await Promise.all([page.$eval("aside", (a) => a.getBoundingClientRect().bottom),
      page.$eval("article", (a) => a.getBoundingClientRect().top)]);
    assert.ok(aside <= article, "outline above the text on a narrow window");
    await finish(v);
  });

  test("browse: filters and paging", async () => {
    const v = await visit("/docs?limit=5", "browse");
    const { page } = v;
    assert.equal((await page.$$("tbody tr")).length, 5);
    await Promise.all([page.waitForNavigation(), page.click("a[rel=next]")]);
    assert.match(page.url(), /cursor=/);
    assert.ok((await page.$$("tbody tr")).length > 0);
    await page.goto(base + "/docs?source=bundled&kind=doc", { waitUntil: "networkidle0" });
    const kinds = await page.$$eval("tbody tr td:nth-child(2)", (tds) => tds.map((t) => t.textContent));
    assert.ok(kinds.length > 0 && kinds.every((k) => k === "doc"), "kind filter");
    await finish(v);
  });

  test("import a good file, then remove it with a confirmation", async () => {
    const v = await visit("/manage", "manage");
    const { page } = v;
    await checkAccessibility(page, "manage");
    await page.type("#import-path", goodPath);
    await Promise.all([page.waitForNavigation(), page.click("button.primary")]);
    assert.match(await page.$eval(".notice.ok", (n) => n.textContent), /Imported web\.good version 1\.0\.0/);
    await page.screenshot({ path: join(shots, "import-good.png"), fullPage: true });
    await checkAccessibility(page, "import result");

    await page.goto(base + "/doc/web.good", { waitUntil: "networkidle0" });
    await Promise.all([page.waitForNavigation(), page.click("a[href$='/remove']")]);
    await page.screenshot({ path: join(shots, "remove-confirm.png"), fullPage: true });
    await checkAccessibility(page, "remove confirmation");
    await Promise.all([page.waitForNavigation(), page.click("button.danger")]);
    assert.match(await page.$eval(".notice.ok", (n) => n.textContent), /web\.good is no longer in the library/);
    assert.equal((await fetch(base + "/doc/web.good")).status, 404);
    v.name = "removed";
    await finish(v);
  });

  test("import of a refused file shows every finding", async () => {
    const v = await visit("/manage", "import-refused");
    const { page } = v;
    await page.type("#import-path", refusedPath);
    const [response] = await Promise.all([page.waitForNavigation(), page.click("button.primary")]);
    assert.equal(response.status(), 200);
    const codes = await page.$$eval(".notice.error tbody td:first-child", (tds) => tds.map((t) => t.textContent));
    assert.ok(codes.includes("invalid_doc_id") && codes.includes("invalid_version"), codes.join(","));
    const where = await page.$$eval(".notice.error tbody td:nth-child(2)", (tds) => tds.map((t) => t.textContent));
    assert.ok(where.includes("doc_id"));
    await finish(v);
  });

  test("validation lists every document", async () => {
    const v = await visit("/manage/validate", "validate");
    const { page } = v;
    const summary = await page.$eval("main p", (p) => p.textContent);
    const checked = Number(summary.match(/^(\d+) documents checked/)[1]);
    assert.ok(checked > 0);
    assert.equal((await page.$$("tbody tr")).length, checked);
    await finish(v);
  });

  test("a hostile document renders inert", async () => {
    const v = await visit("/manage", "hostile-import");
    await v.page.type("#import-path", hostilePath);
    await Promise.all([v.page.waitForNavigation(), v.page.click("button.primary")]);
    assert.match(await v.page.$eval(".notice.ok", (n) => n.textContent), /Imported web\.hostile/);
    await v.page.close();

    const { page, seen } = await openPage();
    const requestsBefore = log.split("\n").filter((l) => l.includes("/api/")).length;
    await page.goto(base + "/doc/web.hostile", { waitUntil: "networkidle0" });
    await new Promise((r) => setTimeout(r, 300));
    const text = await page.$eval(".content", (c) => c.textContent);
    assert.ok(text.includes('<script>alert("script block")'), "the script is shown as text");
    assert.ok(text.includes("onerror="), "the attribute is shown as text");
    assert.equal(await page.$$eval(".content script, .content img, .content iframe", (e) => e.length), 0);
    assert.equal(await page.$$eval("[onerror], [onclick]", (e) => e.length), 0);
    const hrefs = await page.$$eval(".content a", (as) => as.map((a) => a.getAttribute("href")));
    assert.ok(hrefs.every((h) => /^(https?:|mailto:|#|\/)/.test(h)), hrefs.join(" "));
    assert.ok(hrefs.includes("https://example.com/page"));
    assert.deepEqual(seen.dialogs, []);
    assert.deepEqual(seen.foreign, []);
    const own = seen.requests.map((u) => new URL(u).pathname);
    const allowed = ["/doc/web.hostile", "/static/app.css", "/static/app.js", "/static/icon.svg", "/favicon.ico"];
    assert.ok(own.includes("/doc/web.hostile") && own.every((p) => allowed.includes(p)), own.join(" "));
    assert.equal(log.split("\n").filter((l) => l.includes("/api/")).length, requestsBefore, "no API request");
    await finish({ page, seen, name: "hostile" });
  });

  test("another origin can neither read a view nor make a write succeed", async () => {
    const logBefore = log.length;
    const attacker = createServer((req, res) => {
      res.setHeader("Content-Type", "text/html");
      res.end(`<!doctype html><html lang="en"><title>elsewhere</title><body>
<iframe name="sink" title="sink"></iframe>
<form id="remove" method="post" target="sink" action="${base}/manage/remove">
<input name="token" value="guessed"><input name="doc_id" value="common.agent-workflow"></form>
<form id="notoken" method="post" target="sink" action="${base}/manage/remove">
<input name="doc_id" value="common.agent-workflow"></form></body></html>`);
    });
    attacker.listen(0, "127.0.0.1");
    await once(attacker, "listening");
    const port = attacker.address().port;
    try {
      // A loopback origin on another port passes the Origin rule and is
      // stopped by the browser's same-origin policy and the token; a named
      // foreign origin is refused outright.
      for (const origin of [`http://127.0.0.1:${port}`, `http://attacker.test:${port}`]) {
        const page = await browser.newPage();
        await page.goto(origin + "/", { waitUntil: "load" });
        const reads = await page.evaluate(async (target) => {
          const out = {};
          for (const path of ["/manage", "/doc/common.agent-workflow", "/"]) {
            try {
              const r = await fetch(target + path);
              out[path] = "read: " + (await r.text()).slice(0, 40);
            } catch (e) {
              out[path] = "blocked";
            }
            const opaque = await fetch(target + path, { mode: "no-cors" }).catch(() => null);
            if (opaque && (opaque.type !== "opaque" || (await opaque.text()) !== "")) out[path] += " leaked";
          }
          try {
            const frame = document.querySelector("iframe");
            const loaded = new Promise((r) => frame.addEventListener("load", r, { once: true }));
            frame.src = target + "/manage";
            await Promise.race([loaded, new Promise((r) => setTimeout(r, 10000))]);
            out.frame = frame.contentDocument ? frame.contentDocument.body.innerHTML.slice(0, 40) : "blocked";
          } catch (e) {
            out.frame = "blocked";
          }
          await fetch(target + "/manage/remove", {
            method: "POST", mode: "no-cors", headers: { "Content-Type": "application/x-www-form-urlencoded" },
            body: "token=guessed&doc_id=common.agent-workflow",
          }).catch(() => null);
          return out;
        }, base);
        assert.deepEqual(reads, { "/manage": "blocked", "/doc/common.agent-workflow": "blocked", "/": "blocked",
          frame: "blocked" }, origin);
        for (const form of ["#remove", "#notoken"]) {
          const answered = page.waitForResponse((r) => r.url().endsWith("/manage/remove"));
          await page.$eval(form, (f) => f.submit());
          await answered;
        }
        await page.close();
      }
    } finally {
      attacker.close();
    }
    // The service logs each request once answered, from a thread of its own.
    const removals = () => log.slice(logBefore).split("\n").filter((l) => l.includes(" POST /manage/remove "));
    for (let i = 0; i < 100 && removals().length < 6; ++i) await new Promise((r) => setTimeout(r, 100));
    const still = await fetch(base + "/api/doc-library/resources/common.agent-workflow/manifest");
    assert.equal(still.status, 200, "the document is still there");
    const posts = removals();
    assert.equal(posts.length, 6, posts.join("\n"));
    assert.ok(posts.every((l) => / 403 /.test(l)), posts.join("\n"));
  });
});
