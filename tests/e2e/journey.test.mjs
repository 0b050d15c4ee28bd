// A keyboard user's journey through the Overview in the real program, against the stand-in vendor
// service: sign in, change the observer lens with the arrow keys (the radio keeps the focus while
// the model is built again, the page never goes back to its skeleton), and start the recommended
// fix whose title holds a 300-character label from a public profile (the request stays within
// the record's 200 characters, so the server takes it).
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { withApp } from "./harness/app.mjs";
import { sleep } from "./harness/services.mjs";
import { use_standin } from "./harness/standin.mjs";
import { click, fill, until } from "./harness/page.mjs";

const execFileP = promisify(execFile);
const PASSWORD = "violet tundra marble harbor";
const SIZES = [
  [1360, 860],
  [1100, 720],
];

const standin = use_standin();

/** The focused element is the lens radio named `name`, checked, and no part of the page is updating. */
const LENS_FOCUSED = `
  const radio = document.activeElement;
  return !!radio && radio.getAttribute("role") === "radio" && radio.textContent === arguments[0]
    && radio.getAttribute("aria-checked") === "true"
    && radio.closest('[role="radiogroup"]')?.getAttribute("aria-label") === "Observer lens";`;

const NOT_UPDATING = `return !document.querySelector('.lx-page[aria-busy="true"]');`;

async function press(app, key) {
  await execFileP("xdotool", ["key", key], { env: app.env });
}

async function resize(app, width, height) {
  const id = await app.mainWindow();
  await execFileP("xdotool", ["windowsize", String(id), String(width), String(height)], { env: app.env });
  await until(app, `a ${width}x${height} window`, "return window.innerWidth === arguments[0];", width);
}

test("sign in, change the lens from the keyboard keeping the focus, start a fix with a 300-character label", async () => {
  const email = "keyboard.journey@example.com";
  await standin.call("POST", "/__standin/users", { email, password: PASSWORD, demo: true });
  // A public profile link with a very long address: the recommended fix's title names it.
  const long_label = `linktr.ee/${"mirasails-".repeat(30)}`.slice(0, 300);
  assert.equal(long_label.length, 300);
  await standin.call("POST", "/__standin/node-label", { email, label: "linktr.ee/mirasails", to: long_label });

  await withApp({ settings: { apiBaseUrl: standin.url } }, async (app) => {
    await app.mainWindow();
    await app.pageReady();
    await fill(app, "Email", email);
    await fill(app, "Password", PASSWORD);
    await click(app, "Sign in");
    await until(app, "the gauge", `return !!document.querySelector('[role="img"][aria-label^="Linkability "]');`);
    // Drawn in capitals by the style sheet: look for the page's own text.
    await until(app, "the recommended fix", "return document.body.textContent.includes('Recommended fix');");
    await until(app, "the fix naming the long label", "return document.body.textContent.includes(arguments[0]);", long_label);

    // The lens from the keyboard: focus the checked radio, move right, then back left.
    await app.session.execute(
      `[...document.querySelectorAll('[role="radiogroup"][aria-label="Observer lens"] [role="radio"]')]
         .find((radio) => radio.getAttribute("aria-checked") === "true").focus();`,
    );
    await until(app, "the focus on Persistent", LENS_FOCUSED, "Persistent");
    const gauge_before = await app.session.execute(
      `const gauge = document.querySelector('[role="img"][aria-label^="Linkability "]');
       gauge.dataset.journey = "kept";
       return gauge.dataset.journey;`,
    );
    assert.equal(gauge_before, "kept");

    await press(app, "Right");
    await until(app, "the focus on Data aggregator", LENS_FOCUSED, "Data aggregator");
    await until(app, "the aggregator model", NOT_UPDATING);
    await until(app, "the focus still on Data aggregator", LENS_FOCUSED, "Data aggregator");
    await press(app, "Left");
    await until(app, "the focus back on Persistent", LENS_FOCUSED, "Persistent");
    await until(app, "the persistent model", NOT_UPDATING);
    await until(app, "the focus still on Persistent", LENS_FOCUSED, "Persistent");
    // The gauge is the same element all along: the page never went back to its skeleton.
    const gauge_after = await app.session.execute(
      `return document.querySelector('[role="img"][aria-label^="Linkability "]')?.dataset.journey ?? null;`,
    );
    assert.equal(gauge_after, "kept");

    for (const [width, height] of SIZES) {
      await resize(app, width, height);
      await sleep(900);
      await app.screenshot(`journey-overview-${width}x${height}`);
    }

    // Start the recommended fix: the server takes it.
    await click(app, "Start fix");
    await until(app, "the fix to read Started", `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Started"); return !!b && b.disabled;`);
    assert.equal(await app.session.execute("return document.querySelectorAll('[role=\"alert\"]').length;"), 0);
    const { requests } = await standin.call("GET", "/__standin/requests");
    const started = requests.filter((request) => request.route === "actions.start");
    assert.equal(started.length, 1);
    const { title } = started[0].body;
    assert.ok(title.length <= 200, `a title of ${title.length} characters`);
    assert.ok(title.startsWith("Remove the link between linktr.ee/mirasails-"), title);
    assert.ok(title.endsWith("…"), title);
  });
});
