// The Overview, Identity graph, Exposure paths and Fixes screens in the real program, against the
// stand-in vendor service's demo account on the loopback interface: the score and the recommended
// fix, starting it, confirming a possible match in the graph, replaying an earlier scan, starting
// two fixes from the simulator and marking one done. Screenshots of each screen at the window's
// default and minimum sizes go to tests/e2e/output/.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { withApp } from "./harness/app.mjs";
import { sleep } from "./harness/services.mjs";
import { use_standin } from "./harness/standin.mjs";
import { PAGE_HELPERS, click, fill, until } from "./harness/page.mjs";

const execFileP = promisify(execFile);
const SIZES = [
  [1360, 860],
  [1100, 720],
];

const standin = use_standin({ demo: true });

// Section labels here are drawn in capitals by the style sheet, so look for the page's own
// text rather than the rendered text.
const see = (app, text) =>
  until(app, `the text "${text}"`, "return document.body.textContent.includes(arguments[0]);", text);

// ---- driving the page the way a user does: by labels, names and visible texts ----

// Text content, not the rendered text: some headings are drawn in capitals.

async function go(app, label) {
  await app.session.execute(`${PAGE_HELPERS} byName(arguments[0]).click();`, label);
  await until(app, `the page "${label}"`, "return document.title === arguments[0] + ' · Lomarin';", label);
}

async function resize(app, width, height) {
  const id = await app.mainWindow();
  await execFileP("xdotool", ["windowsize", String(id), String(width), String(height)], { env: app.env });
  await until(app, `a ${width}x${height} window`, "return window.innerWidth === arguments[0];", width);
}

async function shoot_sizes(app, name) {
  for (const [width, height] of SIZES) {
    await resize(app, width, height);
    await sleep(900);
    await app.screenshot(`program-${name}-${width}x${height}`);
  }
  await resize(app, SIZES[0][0], SIZES[0][1]);
}

test("the demo account's overview, graph, paths and fixes", async () => {
  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    await app.mainWindow();
    await app.pageReady();
    await see(app, "Continue to your privacy overview.");
    await fill(app, "Email", standin.demo.email);
    await fill(app, "Password", standin.demo.password);
    await click(app, "Sign in");

    // Overview: the score, the headline and the recommended fix; start it.
    await until(app, "the gauge", `return !!document.querySelector('[role="img"][aria-label^="Linkability "]');`);
    await see(app, "linkability out of 100");
    await see(app, "Recommended fix");
    await shoot_sizes(app, "overview");
    await click(app, "Start fix");
    await until(app, "the fix to read Started", `${PAGE_HELPERS} const b = byButton("Started"); return !!b && b.disabled;`);

    // The graph: select a possible match and confirm it.
    await go(app, "Identity graph");
    await until(app, "the drawing", `${PAGE_HELPERS} return !!byName("dev.to/mira_codes, account, unverified");`);
    await app.session.execute(`${PAGE_HELPERS} byName("dev.to/mira_codes, account, unverified").dispatchEvent(new MouseEvent("click", { bubbles: true }));`);
    await see(app, "Possible match — not confirmed");
    await shoot_sizes(app, "graph");
    await click(app, "This is mine");
    await see(app, "Confirmed as yours");
    await until(app, "the confirmed node", `${PAGE_HELPERS} return !!byName("dev.to/mira_codes, account");`);

    // Replay the oldest scan, then come back to now.
    await app.session.execute(
      `const slider = document.querySelector('input[type="range"]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(slider, "0");
       slider.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await see(app, "Viewing an earlier scan");
    await app.screenshot("program-graph-replay");
    await click(app, "Back to now");
    await until(app, "the live graph", "return !document.body.textContent.includes('Viewing an earlier scan');");

    // Exposure paths.
    await go(app, "Exposure paths");
    await see(app, "Breaks with:");
    await shoot_sizes(app, "paths");

    // Fixes: tick two, start them, mark one done.
    await go(app, "Fixes and simulator");
    await see(app, "Simulation");
    await app.session.execute(
      `const boxes = document.querySelectorAll('ol[aria-label="Fixes"] input[type="checkbox"]');
       boxes[2].click(); boxes[3].click();`,
    );
    await see(app, "Start 2 fixes");
    await shoot_sizes(app, "fixes");
    const before = await app.session.execute(
      "return document.querySelectorAll(\"section[aria-labelledby='in-progress'] li\").length;",
    );
    await click(app, "Start 2 fixes");
    await until(
      app,
      "two more fixes in progress",
      "return document.querySelectorAll(\"section[aria-labelledby='in-progress'] li\").length === arguments[0] + 2;",
      before,
    );
    await click(app, "Mark done");
    await until(
      app,
      "one fix done",
      "return document.querySelectorAll(\"section[aria-labelledby='in-progress'] li\").length === arguments[0] + 1;",
      before,
    );
    await see(app, "Waiting for the next scan");
    await app.screenshot("program-fixes-progress");

    // A new scan moves through queued and running to completed and changes the graph.
    await go(app, "Overview");
    await click(app, "Scan again");
    await see(app, "Checking your verified profiles…");
    await until(app, "the scan to finish", "return document.body.textContent.includes('Last scan');");
  });
});
