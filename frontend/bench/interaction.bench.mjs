// How long the page's thread is blocked while a user works with the Overview, Identity graph,
// Exposure paths and Fixes screens on large generated graphs (300, 1,000 and 3,000 items), in
// Chromium with the built page and a fake native side. A long-task observer records every task
// over 50 ms; the report gives the longest task of each interaction (0 when none was long).
// Usage: npm run bench:interaction [-- sizes...]   (needs `npm run build` first)
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { start_page_server } from "../tests/browser/page_server.mjs";
import { import_typescript } from "../tests/browser/typescript_modules.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const FAKE = readFileSync(path.join(root, "tests/browser/fake_native.js"), "utf8");

const work = mkdtempSync(path.join(tmpdir(), "lomarin-bench-"));
const { generate_record } = await import_typescript(
  `export { generate_record } from "./tests/model/fixtures.ts";`,
  work,
);

const sizes = process.argv
  .slice(2)
  .map(Number)
  .filter((n) => n > 0);
const server = await start_page_server();
const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"],
  env: { ...process.env, TMPDIR: work },
});

async function measure(size) {
  const record = { ...generate_record(size, 4242 + size, 4), lastScan: null };
  const replies = {
    "graph.get": record,
    "scans.latest": { scan: null },
    "actions.list": { actions: [] },
    "accounts.list": { accounts: [] },
    "accounts.providers": { providers: [] },
    "connections.list": { browsers: [], mailboxes: [] },
    "connections.findings.list": { findings: [] },
    "graph.snapshots": { snapshots: [] },
    "watch.settings.get": {
      enabled: true,
      intervalHours: 24,
      minIntervalHours: 6,
      nextRunAt: null,
      lastRunAt: null,
      boosted: false,
    },
    "relay.peers.list": { peers: [], limit: 5 },
  };
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  await context.addInitScript(FAKE);
  // Replies cross as JSON text, as the program's do (its bridge parses the native side's reply). They
  // are handed to the page with the page itself and answered from there a task later, much as the
  // program's web view hands over its native side's reply. A function exposed by the harness would
  // carry a 1 MB reply through the browser's debugging channel, which takes 300 ms and more, part of
  // it on the page's thread: the harness's cost, not the page's.
  const texts = Object.fromEntries(Object.entries(replies).map(([id, body]) => [id, JSON.stringify(body)]));
  await context.addInitScript((texts) => {
    window.__standin_api = (id) =>
      new Promise((resolve) =>
        setTimeout(() =>
          resolve(id in texts ? { json: texts[id] } : { error: { code: "NOT_FOUND", retryable: false } }),
        ),
      );
  }, texts);
  await context.addInitScript(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__long.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.getByLabel("Email").fill("ana@example.com");
  await page.getByLabel("Password", { exact: true }).fill("correct horse violet 9");
  // The clock starts when the user can click: once the sign-in form's entrance animation is over
  // (the harness would otherwise wait for the button to stop moving inside the measured step).
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)));
  const row = { nodes: size };
  // The harness's own look-ups run on the page's thread too, so they stay cheap: CSS selectors, and
  // role queries only inside small regions (a role query over the whole page walks every node of
  // the drawing and would be counted as the page's work).
  async function step(name, work) {
    await page.evaluate(() => (window.__long = []));
    const t0 = Date.now();
    await work();
    await page.waitForTimeout(400);
    const longest = await page.evaluate(() => Math.max(0, ...window.__long));
    row[name] = `${longest.toFixed(0)} ms`;
    row[`${name} (wall)`] = `${Date.now() - t0} ms`;
  }
  // What a step waits for is watched inside the page at every frame. A locator's `waitFor` asks
  // from outside, at pauses that grow to half a second, so up to 500 ms of the harness's own waiting
  // would be counted as the page's time. `text` is a part of the element's text, when given.
  const shown = (selector, text = "") =>
    page.waitForFunction(
      ([selector, text]) =>
        [...document.querySelectorAll(selector)].some((element) => {
          if (!(element.textContent ?? "").includes(text)) return false;
          const box = element.getBoundingClientRect();
          return box.width > 0 && box.height > 0;
        }),
      [selector, text],
      { polling: "raf", timeout: 120000 },
    );
  const rail = () => page.locator('nav[aria-label="Main"]');
  await step("sign in to overview", async () => {
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await shown('svg[aria-label="Identity graph preview"] [data-node]');
  });
  await step("change lens", async () => {
    const lenses = page.locator('[role="radiogroup"][aria-label="Observer lens"]');
    await lenses.getByRole("radio", { name: "Data aggregator" }).click();
    await shown(
      '[role="radiogroup"][aria-label="Observer lens"] [role="radio"][aria-checked="true"]',
      "Data aggregator",
    );
    await shown("h1");
  });
  await step("open graph", async () => {
    await rail().getByRole("link", { name: "Identity graph" }).click();
    await shown('svg[aria-label="Identity graph"] [data-node]');
  });
  await step("hover a node", async () => {
    await page.locator("[data-node]").nth(3).hover({ force: true });
  });
  await step("select a node", async () => {
    await page.locator("[data-node]").nth(3).dispatchEvent("click");
    await shown('aside[aria-label="Selected item"]');
  });
  // Measured in the screen's two columns: the inspector beside the drawing, not over it.
  const drawing = await page.locator('svg[aria-label="Identity graph"]').locator("xpath=../..").boundingBox();
  const inspector = await page.locator('aside[aria-label="Selected item"]').boundingBox();
  if (!drawing || !inspector || drawing.x + drawing.width > inspector.x) {
    throw new Error("the inspector is not beside the drawing");
  }
  await step("open paths", async () => {
    await rail().getByRole("link", { name: "Exposure paths" }).click();
    await shown("h1", "Exposure paths");
  });
  await step("open fixes, tick two", async () => {
    await rail().getByRole("link", { name: "Fixes and simulator" }).click();
    const boxes = page.locator('ol[aria-label="Fixes"] input[type="checkbox"]');
    await shown('ol[aria-label="Fixes"] input[type="checkbox"]');
    await boxes.nth(0).check();
    await boxes.nth(1).check();
  });
  await context.close();
  return row;
}

const rows = [];
for (const size of sizes.length ? sizes : [300, 1000, 3000]) rows.push(await measure(size));
await browser.close();
await server.close();
rmSync(work, { recursive: true, force: true });
const longest = rows.map((row) => Object.fromEntries(Object.entries(row).filter(([key]) => !key.endsWith("(wall)"))));
console.log("Longest task on the page's thread per interaction (tasks under 50 ms count as 0):");
console.table(longest);
console.log("Wall time per interaction:");
console.table(
  rows.map((row) =>
    Object.fromEntries(Object.entries(row).filter(([key]) => key === "nodes" || key.endsWith("(wall)"))),
  ),
);
