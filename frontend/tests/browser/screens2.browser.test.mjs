// The Watch, Reborn, Mirror, Lock, Relay, Settings and Ledger screens in Chromium under the real
// policy, reading the stand-in vendor service's demo account through a fake native side: every
// screen and tab at the window's default and minimum sizes (screenshots in tests/e2e/output/),
// with checks that nothing spills sideways and that the flows work.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { OUTPUT, PASSWORD, SIZES, assert_no_sideways_spill, use_standin_browser, visit } from "./standin_browser.mjs";

const { service, open_page } = use_standin_browser("screens");

const SCREENS = [
  ["#/watch", "Watch", "watch"],
  ["#/reborn", "Reborn", "reborn"],
  ["#/mirror", "Mirror", "mirror"],
  ["#/lock", "Lock", "lock"],
  ["#/relay", "Relay and routes", "relay"],
  ["#/settings?tab=account", "Settings", "settings-account"],
  ["#/settings?tab=security", "Settings", "settings-security"],
  ["#/settings?tab=notifications", "Settings", "settings-notifications"],
  ["#/settings?tab=app", "Settings", "settings-app"],
  ["#/ledger", "Ledger", "ledger"],
];

describe("feature screens on the demo account", () => {
  for (const [width, height] of SIZES) {
    test(`every screen and tab at ${width}x${height}`, async () => {
      const { page, context, problems } = await open_page(width, height);
      for (const [hash, heading, name] of SCREENS) {
        await visit(page, hash, heading);
        await assert_no_sideways_spill(page, name);
        await page.screenshot({ path: join(OUTPUT, `screens2-${name}-${width}x${height}.png`) });
        // The content area scrolls on its own: a second picture shows the end of the page.
        const scrolled = await page.evaluate(() => {
          const main = document.getElementById("lx-content");
          if (!main || main.scrollHeight <= main.clientHeight) return false;
          main.scrollTo({ top: main.scrollHeight });
          return true;
        });
        if (scrolled) {
          await page.waitForTimeout(200);
          await page.screenshot({ path: join(OUTPUT, `screens2-${name}-${width}x${height}-end.png`) });
        }
      }
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe("requests while hidden", () => {
  test("ten minutes with the window hidden: only the alert poll reads the server", async () => {
    const { page, context, problems } = await open_page(1360, 860, {
      before_load: async (p) => {
        await p.clock.install();
        await p.addInitScript(() => {
          let hidden = false;
          Object.defineProperty(document, "visibilityState", { get: () => (hidden ? "hidden" : "visible") });
          Object.defineProperty(document, "hidden", { get: () => hidden });
          window.__hide = () => {
            hidden = true;
            document.dispatchEvent(new Event("visibilitychange"));
          };
        });
      },
    });
    // The Relay screen polls its server every 30 s while shown; hidden, it must stop.
    await visit(page, "#/relay", "Relay and routes");
    await page.evaluate(() => {
      window.__hide();
      window.__calls.length = 0;
    });
    for (let minute = 0; minute < 10; minute += 1) {
      await page.clock.runFor(60_000);
      await page.waitForTimeout(50);
    }
    const routes = (await page.evaluate(() => window.__calls))
      .filter((call) => call.name === "api_request")
      .map((call) => call.args.route);
    const counted = Object.fromEntries(
      [...new Set(routes)].map((route) => [route, routes.filter((r) => r === route).length]),
    );
    console.log(`requests in 10 hidden minutes: ${JSON.stringify(counted)}`);
    assert.deepEqual(counted, { "watch.events.list": 2 });
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("flows", () => {
  test("Watch: the feed shows every kind, marking all read clears the count, and a new event becomes one notification", async () => {
    const { page, context, problems, email } = await open_page();
    await visit(page, "#/watch", "Watch");
    await page.getByText("Boosted by Lock").waitFor();
    const feed = page.getByRole("list", { name: "What changed" });
    assert.equal(await feed.getByRole("listitem").count(), 9);
    // The first poll only records the watermark.
    assert.deepEqual(await page.evaluate(() => window.__notices), []);
    await page.getByRole("button", { name: /^Mark all as read \(4\)$/u }).click();
    await page.getByRole("button", { name: /^Mark all as read/u }).waitFor({ state: "detached" });

    await service("POST", "/__standin/watch-event", { email, title: "New account found: ren on Codeberg" });
    // "Scan now" refreshes the shared events query, which feeds the alerts too.
    await page.getByRole("button", { name: "Scan now" }).click();
    await page.waitForFunction(() => window.__notices.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__notices), [
      { title: "Lomarin Watch", body: "New account found: ren on Codeberg" },
    ]);
    // Two quick interval changes: both reach the server in order and the last one sticks.
    await page.getByRole("radio", { name: "Weekly" }).click();
    await page.getByRole("radio", { name: "Hourly" }).click();
    await page.getByRole("radio", { name: "Hourly" }).and(page.locator("[aria-checked='true']")).waitFor();
    await page.waitForTimeout(300);
    const reply = await service(
      "GET",
      "/v1/watch/settings",
      undefined,
      (await service("POST", "/v1/auth/login", { email, password: PASSWORD, client: "desktop" })).body.accessToken,
    );
    assert.equal(reply.body.intervalHours, 1);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Relay: a new connection is listed; a write the server cannot complete leaves none", async () => {
    const { page, context, problems } = await open_page(1100, 720);
    await visit(page, "#/relay", "Relay and routes");
    await page.getByText("Relay uses the official WireGuard app to create the tunnel.").waitFor();
    await page.getByLabel("Name for this connection").fill("My Laptop!");
    await page.getByRole("button", { name: "Create connection" }).click();
    await page.getByText("Saved your connection file.").waitFor();
    const list = page.getByRole("list", { name: "Your connections" });
    await list.getByText("My Laptop!").waitFor();
    const dialog = (await page.evaluate(() => window.__calls)).find((c) => c.name === "plugin:dialog|save");
    assert.deepEqual(dialog.args.options.defaultPath, "lomarin-my-laptop.conf");
    await page.screenshot({ path: join(OUTPUT, "screens2-relay-created-1100x720.png"), fullPage: true });

    await page.evaluate(() => {
      const invoke = window.__LOMARIN__.invoke;
      window.__LOMARIN__.invoke = (name, args) =>
        name === "relay_write_config" ? Promise.reject({ code: "SAVE_FAILED", retryable: false }) : invoke(name, args);
    });
    await page.getByLabel("Name for this connection").fill("Broken");
    await page.getByRole("button", { name: "Create connection" }).click();
    await page.getByRole("alert").filter({ hasText: "Lomarin couldn’t save the file there." }).waitFor();
    await page.waitForTimeout(500);
    assert.equal(await list.getByText("Broken").count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Lock: a step done and undone, then Lock ends", async () => {
    const { page, context, problems } = await open_page();
    await visit(page, "#/lock", "Lock");
    await page.getByRole("heading", { name: "3 of 8 steps handled" }).waitFor();
    await page.getByRole("button", { name: "Done" }).first().click();
    await page.getByRole("heading", { name: "4 of 8 steps handled" }).waitFor();
    await page.getByRole("button", { name: "Undo" }).nth(2).click();
    await page.getByRole("heading", { name: "3 of 8 steps handled" }).waitFor();
    await page.getByRole("button", { name: "I’m safe again — end Lock" }).click();
    await page.getByRole("button", { name: "Something went wrong" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Reborn: add a removal, submit it, and the figures follow", async () => {
    const { page, context, problems } = await open_page(1360, 860, { demo: false });
    await visit(page, "#/reborn", "Reborn");
    await page.getByText("No removals yet").waitFor();
    await page.getByLabel("Where").selectOption({ label: "Spokeo" });
    await page.getByLabel("What should be removed").fill("Name and phone number");
    await page.getByRole("button", { name: "Add removal" }).click();
    await page.getByText("Name and phone number").waitFor();
    await page.getByRole("button", { name: "I submitted it" }).click();
    await page.getByText(/^Submitted .*Check in 2 weeks whether it is gone\.$/u).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
