// A change the server refuses, in Chromium at the window's default and minimum sizes: signing out
// one other session (Settings → Security) and marking one fix done (Fixes). The failure shows in
// the row it belongs to and in no other, nothing spills sideways, the rest of the screen stays as
// it was and the keyboard focus stays on the button that was pressed (screenshots in
// tests/e2e/output/).
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  OUTPUT,
  PASSWORD,
  SIZES,
  assert_no_sideways_spill,
  settle,
  use_standin_browser,
  visit,
} from "./standin_browser.mjs";

const { service, open_page } = use_standin_browser("rowfail");

const UNAVAILABLE = "Lomarin’s server is temporarily unavailable. Try again in a moment.";

/** The fake native side answers `route` with SERVICE_UNAVAILABLE; every other call goes through. */
async function refuse_route(page, route) {
  await page.evaluate((refused) => {
    const invoke = window.__LOMARIN__.invoke;
    window.__LOMARIN__.invoke = (name, args) => {
      if (name !== "api_request" || args?.route !== refused) return invoke(name, args);
      window.__calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      return Promise.reject({ code: "SERVICE_UNAVAILABLE", retryable: true });
    };
  }, route);
}

async function api_requests(page, route) {
  return (await page.evaluate(() => window.__calls)).filter(
    (call) => call.name === "api_request" && call.args.route === route,
  );
}

/** Per row of `list`: its text and the alerts inside it. */
function rows_of(list) {
  return list.evaluate((ul) =>
    [...ul.children].map((li) => ({
      text: li.textContent,
      alerts: [...li.querySelectorAll("[role='alert']")].map((alert) => alert.textContent),
    })),
  );
}

/** Where the focus is: "body", or whether it is `target`. */
function focus_of(target) {
  return target.evaluate((element) => {
    const active = document.activeElement;
    if (!active || active === document.body) return "body";
    return active === element ? "pressed" : `${active.tagName} ${active.textContent}`;
  });
}

/** The message sits inside the row's box and clear of the row's buttons. */
async function assert_inside_row(row, name) {
  const boxes = await row.evaluate((li) => {
    const box = (element) => {
      const r = element.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    };
    const alert = li.querySelector("[role='alert']");
    return {
      row: box(li),
      alert: box(alert),
      scroll: alert.scrollWidth - alert.clientWidth,
      buttons: [...li.querySelectorAll("button")].map(box),
    };
  });
  const { row: r, alert: a } = boxes;
  assert.ok(
    a.left >= r.left - 1 && a.right <= r.right + 1 && a.top >= r.top - 1 && a.bottom <= r.bottom + 1,
    `${name}: the message ${JSON.stringify(a)} leaves its row ${JSON.stringify(r)}`,
  );
  assert.ok(boxes.scroll <= 1, `${name}: the message is clipped by ${boxes.scroll}px`);
  for (const b of boxes.buttons) {
    const overlaps = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    assert.ok(!overlaps, `${name}: the message ${JSON.stringify(a)} overlaps a button ${JSON.stringify(b)}`);
  }
}

describe("a refused change shows in its own row", () => {
  for (const [width, height] of SIZES) {
    test(`one session sign-out and one "Mark done" at ${width}x${height}`, async () => {
      const { page, context, problems, email, token } = await open_page(width, height);
      // Two more places signed in, so the refused row has a neighbour that must stay clean.
      for (const agent of ["Firefox 131 on Linux", "Safari 18 on macOS"]) {
        const login = await service("POST", "/v1/auth/login", { email, password: PASSWORD, client: "web" }, undefined, {
          "user-agent": agent,
        });
        assert.equal(login.status, 200);
      }
      // And a second fix in progress beside the demo's one.
      const started = await service(
        "POST",
        "/v1/actions",
        {
          fixId: "make_private:row-failure",
          kind: "make_private",
          title: "Hide the old forum profile",
          estimatedDelta: 2,
        },
        token,
      );
      assert.equal(started.status, 201);
      // The page read the account as it opened: it reads it again with these in it.
      await page.reload();
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      await refuse_route(page, "auth.sessions.revoke");
      await refuse_route(page, "actions.update");

      // Settings → Security: sign out the Firefox session.
      await visit(page, "#/settings?tab=security", "Settings");
      const sessions = page.getByRole("list", { name: "Where you’re signed in" });
      await sessions.getByText("Safari 18 on macOS").waitFor();
      const sessions_before = await rows_of(sessions);
      assert.equal(sessions_before.length, 3);
      const session_row = sessions.getByRole("listitem").filter({ hasText: "Firefox 131 on Linux" });
      const sign_out = session_row.getByRole("button", { name: "Sign out" });
      const sign_out_height = (await sign_out.boundingBox()).height;
      await sign_out.focus();
      await page.keyboard.press("Enter");
      await session_row.getByRole("alert").filter({ hasText: UNAVAILABLE }).waitFor();
      await settle(page);
      assert.equal((await api_requests(page, "auth.sessions.revoke")).length, 1);
      const sessions_after = await rows_of(sessions);
      assert.deepEqual(
        sessions_after.map((row) => row.alerts),
        sessions_before.map((row) => (row.text.includes("Firefox 131 on Linux") ? [UNAVAILABLE] : [])),
      );
      // The session is still listed, and every row says what it said before.
      assert.deepEqual(
        sessions_after.map((row) => row.text.replace(UNAVAILABLE, "")),
        sessions_before.map((row) => row.text),
      );
      assert.equal(await page.getByRole("alert").count(), 1);
      assert.equal(await focus_of(sign_out), "pressed");
      // The button keeps its height beside the taller row.
      assert.ok(
        Math.abs((await sign_out.boundingBox()).height - sign_out_height) <= 1,
        `session row at ${width}x${height}: the button grew from ${sign_out_height}px to ${(await sign_out.boundingBox()).height}px`,
      );
      await assert_inside_row(session_row, `session row at ${width}x${height}`);
      await assert_no_sideways_spill(page, `security tab at ${width}x${height}`);
      await page.screenshot({ path: join(OUTPUT, `row-failure-session-${width}x${height}.png`) });
      await session_row.screenshot({ path: join(OUTPUT, `row-failure-session-row-${width}x${height}.png`) });

      // Fixes: mark the demo's fix in progress done.
      await visit(page, "#/fixes", "Fixes and simulator");
      const in_progress = page.getByRole("region", { name: "In progress" }).getByRole("list");
      const done = page.getByRole("region", { name: "Done" }).getByRole("list");
      await in_progress.getByText("Hide the old forum profile").waitFor();
      const progress_before = await rows_of(in_progress);
      const done_before = await rows_of(done);
      assert.equal(progress_before.length, 2);
      const fix_title = "Request removal of PeopleFinder listing";
      const fix_row = in_progress.getByRole("listitem").filter({ hasText: fix_title });
      const mark_done = fix_row.getByRole("button", { name: "Mark done" });
      const mark_done_height = (await mark_done.boundingBox()).height;
      await mark_done.focus();
      await page.keyboard.press("Enter");
      await fix_row.getByRole("alert").filter({ hasText: UNAVAILABLE }).waitFor();
      await settle(page);
      assert.equal((await api_requests(page, "actions.update")).length, 1);
      const progress_after = await rows_of(in_progress);
      assert.deepEqual(
        progress_after.map((row) => row.alerts),
        progress_before.map((row) => (row.text.includes(fix_title) ? [UNAVAILABLE] : [])),
      );
      // The fix stays in progress and the done list is unchanged.
      assert.deepEqual(
        progress_after.map((row) => row.text.replace(UNAVAILABLE, "")),
        progress_before.map((row) => row.text),
      );
      assert.deepEqual(await rows_of(done), done_before);
      assert.equal(await page.getByRole("alert").count(), 1);
      assert.equal(await focus_of(mark_done), "pressed");
      // The button keeps its height beside the taller row.
      assert.ok(
        Math.abs((await mark_done.boundingBox()).height - mark_done_height) <= 1,
        `fix row at ${width}x${height}: the button grew from ${mark_done_height}px to ${(await mark_done.boundingBox()).height}px`,
      );
      await assert_inside_row(fix_row, `fix row at ${width}x${height}`);
      await assert_no_sideways_spill(page, `fixes at ${width}x${height}`);
      await page.screenshot({ path: join(OUTPUT, `row-failure-fix-${width}x${height}.png`) });
      await fix_row.screenshot({ path: join(OUTPUT, `row-failure-fix-row-${width}x${height}.png`) });

      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
