// The Exposure paths screen on a generated graph with hundreds of paths, in Chromium with the built
// page and a fake native side: every path is listed, entries out of view cost no drawing, and
// entries and ribbons look and behave as before once in view (staggered lines, a chip that takes
// the keyboard focus, no animation under reduced motion). The Overview's preview of the same graph,
// drawn a run per frame, ends with every node and link drawn.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { start_page_server } from "./page_server.mjs";
import { import_typescript } from "./typescript_modules.mjs";

const FAKE = readFileSync(fileURLToPath(new URL("./fake_native.js", import.meta.url)), "utf8");

let server;
let browser;
let work;
let record;
let path_count;
let drawn_counts;

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), "lomarin-lists-"));
  const { generate_record, build_graph_model, to_canvas_items } = await import_typescript(
    `export { generate_record } from "./tests/model/fixtures.ts";
      export { build_graph_model } from "./src/model/linkability.ts";
      export { to_canvas_items } from "./src/screens/graph/canvas_items.ts";`,
    work,
  );
  record = { ...generate_record(300, 4542, 4), lastScan: null };
  path_count = build_graph_model(record, "persistent").breakdown.paths.length;
  const { nodes, edges } = to_canvas_items(record, []);
  drawn_counts = { nodes: nodes.length, links: edges.length };
  server = await start_page_server();
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
    env: { ...process.env, TMPDIR: work },
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** Signed in with the generated graph, on the Overview. */
async function sign_in({ reduced = false } = {}) {
  const replies = {
    "graph.get": record,
    "scans.latest": { scan: null },
    "actions.list": { actions: [] },
    "accounts.list": { accounts: [] },
    "accounts.providers": { providers: [] },
    "connections.list": { browsers: [], mailboxes: [] },
    "connections.findings.list": { findings: [] },
    "graph.snapshots": { snapshots: [] },
  };
  const texts = Object.fromEntries(Object.entries(replies).map(([id, body]) => [id, JSON.stringify(body)]));
  const context = await browser.newContext({
    viewport: { width: 1360, height: 860 },
    reducedMotion: reduced ? "reduce" : "no-preference",
  });
  await context.addInitScript(FAKE);
  await context.exposeFunction("__standin_api", async (id) =>
    id in texts ? { json: texts[id] } : { error: { code: "NOT_FOUND", retryable: false } },
  );
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(`${server.url}/`);
  await page.getByLabel("Email").fill("ana@example.com");
  await page.getByLabel("Password", { exact: true }).fill("correct horse violet 9");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  return { page, context, problems };
}

/** Signed in with the generated graph, on the Exposure paths screen with every entry listed. */
async function open_paths(options = {}) {
  const { page, context, problems } = await sign_in(options);
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Exposure paths" }).click();
  await page.getByRole("heading", { level: 1, name: "Exposure paths" }).waitFor();
  await page.getByText("Breaks with:").first().waitFor();
  await page.waitForFunction((count) => document.querySelector("main ol")?.children.length === count, path_count, {
    polling: 100,
    timeout: 120_000,
  });
  return { page, context, problems };
}

/** What an entry of the list shows the engine: drawn or skipped, and its ribbon lines' animations. */
function entry_state(page, index) {
  return page.evaluate((n) => {
    const entry = document.querySelector("main ol").children[n];
    const lines = [...entry.querySelectorAll(":scope ol span[aria-hidden='true']")];
    return {
      drawn: entry.firstElementChild.checkVisibility({ contentVisibilityAuto: true }),
      lines: lines.length,
      running: lines.flatMap((line) => line.getAnimations()).length,
      delays: lines.map((line) => getComputedStyle(line).animationDelay),
      names: lines.map((line) => getComputedStyle(line).animationName),
    };
  }, index);
}

/**
 * Waits until an entry out of view is skipped by the engine. Whether an entry is near the view is
 * only worked out when the page is next rendered, so an entry just added or moved may still show as
 * drawn for a frame or two on a busy machine; one that stays drawn fails the test.
 */
async function until_skipped(page, index) {
  await page.waitForFunction(
    (n) =>
      !document.querySelector("main ol").children[n].firstElementChild.checkVisibility({ contentVisibilityAuto: true }),
    index,
    { polling: "raf", timeout: 20_000 },
  );
}

/** Scrolls an entry into view and waits until it is drawn. */
async function bring_into_view(page, index) {
  await page.evaluate((n) => document.querySelector("main ol").children[n].scrollIntoView(), index);
  await page.waitForFunction(
    (n) =>
      document.querySelector("main ol").children[n].firstElementChild.checkVisibility({ contentVisibilityAuto: true }),
    index,
  );
}

/** The first and the last entry whose path has steps (drawn as a ribbon). */
function ribbon_entries(page) {
  return page.evaluate(() => {
    const entries = [...document.querySelector("main ol").children];
    const with_ribbon = entries.map((entry, n) => (entry.querySelector(":scope ol") ? n : -1)).filter((n) => n >= 0);
    return [with_ribbon[0], with_ribbon[with_ribbon.length - 1]];
  });
}

describe("the Overview's preview of a large graph", () => {
  test("ends with every node and every link drawn", async () => {
    const { page, context, problems } = await sign_in();
    assert.ok(drawn_counts.nodes > 200 && drawn_counts.links > 300, JSON.stringify(drawn_counts));
    await page.waitForFunction(
      ({ nodes, links }) => {
        const drawing = document.querySelector('svg[aria-label="Identity graph preview"]')?.parentElement;
        if (!drawing) return false;
        const drawn_links = new Set([...drawing.querySelectorAll("[data-edge]")].map((line) => line.dataset.edge));
        return drawing.querySelectorAll("svg[aria-label] [data-node]").length === nodes && drawn_links.size === links;
      },
      drawn_counts,
      { polling: 100, timeout: 60_000 },
    );
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("a long list of exposure paths", () => {
  test("every path is listed; entries out of view are not drawn until they come into view", async () => {
    const { page, context, problems } = await open_paths();
    assert.ok(path_count > 100, `a long list, saw ${path_count} paths`);
    const [first_index, last_index] = await ribbon_entries(page);
    assert.ok(
      last_index > path_count - 10 && last_index - first_index > 100,
      `ribbons at ${first_index}, ${last_index}`,
    );
    // The entry at the top of the view is drawn.
    assert.equal((await entry_state(page, 0)).drawn, true);
    // The last entry is far below the view: in the document and the list, but neither laid out
    // inside nor painted while out there.
    await until_skipped(page, last_index);
    // In view, a ribbon's lines are drawn one after another, each step 0.12 s after the one before.
    await bring_into_view(page, first_index);
    const first = await entry_state(page, first_index);
    assert.ok(first.lines >= 1);
    for (const name of first.names) assert.match(name, /draw/u);
    assert.deepEqual(
      first.delays,
      first.delays.map((_, index) => `${[0, 0.12, 0.24, 0.36, 0.48, 0.6, 0.72, 0.84][index]}s`),
    );

    // Scrolled into view, the last entry is drawn like any other.
    await bring_into_view(page, last_index);
    const shown = await entry_state(page, last_index);
    assert.equal(shown.drawn, true);
    assert.ok(shown.lines >= 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a chip of an entry out of view takes the keyboard focus, and the entry is drawn around it", async () => {
    const { page, context, problems } = await open_paths();
    const index = await page.evaluate(() => {
      const entries = [...document.querySelector("main ol").children];
      for (let n = entries.length - 1; n > 20; n -= 1) if (entries[n].querySelector("a")) return n;
      return -1;
    });
    assert.ok(index > 20, "an entry with chips far down the list");
    await until_skipped(page, index);
    await page.evaluate((n) => document.querySelector("main ol").children[n].querySelector("a").focus(), index);
    assert.equal(
      await page.evaluate(
        (n) => document.activeElement === document.querySelector("main ol").children[n].querySelector("a"),
        index,
      ),
      true,
    );
    await page.waitForFunction(
      (n) =>
        document
          .querySelector("main ol")
          .children[n].querySelector("ol")
          .checkVisibility({ contentVisibilityAuto: true }),
      index,
    );
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("with reduced motion no ribbon line animates", async () => {
    const { page, context, problems } = await open_paths({ reduced: true });
    const [first_index] = await ribbon_entries(page);
    await bring_into_view(page, first_index);
    const first = await entry_state(page, first_index);
    assert.equal(first.drawn, true);
    assert.deepEqual(
      first.names,
      first.names.map(() => "none"),
    );
    assert.equal(first.running, 0);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
