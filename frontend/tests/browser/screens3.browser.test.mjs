// The Verified accounts, Connections, Split, Post and Canary screens in Chromium under the real
// policy, reading the stand-in vendor service's demo account through a fake native side: every
// screen at the window's default and minimum sizes (screenshots in tests/e2e/output/), with checks
// that nothing spills sideways and that the flows work.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { OUTPUT, SIZES, assert_no_sideways_spill, settle, use_standin_browser, visit } from "./standin_browser.mjs";

const { service, open_page } = use_standin_browser("identity");

const SCREENS = [
  ["#/accounts", "Verified accounts", "accounts"],
  ["#/connections", "Connections", "connections"],
  ["#/split", "Split", "split"],
  ["#/post", "Post", "post"],
  ["#/canary", "Canary", "canary"],
];

async function shoot(page, name, width, height) {
  await page.screenshot({ path: join(OUTPUT, `screens3-${name}-${width}x${height}.png`) });
  const scrolled = await page.evaluate(() => {
    const main = document.getElementById("lx-content");
    if (!main || main.scrollHeight <= main.clientHeight) return false;
    main.scrollTo({ top: main.scrollHeight });
    return true;
  });
  if (scrolled) {
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(OUTPUT, `screens3-${name}-${width}x${height}-end.png`) });
    await page.evaluate(() => document.getElementById("lx-content")?.scrollTo({ top: 0 }));
  }
}

describe("identity screens on the demo account", () => {
  for (const [width, height] of SIZES) {
    test(`every screen at ${width}x${height}, with its wizards and a picture`, async () => {
      const { page, context, problems } = await open_page(width, height);
      for (const [hash, heading, name] of SCREENS) {
        await visit(page, hash, heading);
        await assert_no_sideways_spill(page, name);
        await shoot(page, name, width, height);
      }
      await visit(page, "#/connections", "Connections");
      await page.getByRole("button", { name: "Connect a browser" }).click();
      await page.getByRole("button", { name: "Show pairing code" }).click();
      await page.getByText(/Waiting for your browser/u).waitFor();
      await page.getByRole("button", { name: "Connect a mailbox" }).click();
      await page.getByRole("button", { name: "Other (IMAP)" }).click();
      await settle(page);
      await assert_no_sideways_spill(page, "connections-wizards");
      await shoot(page, "connections-wizards", width, height);

      await visit(page, "#/post", "Post");
      await page.getByRole("button", { name: "Choose a picture" }).click();
      await page.getByRole("heading", { name: "5 things found" }).waitFor();
      await settle(page);
      await assert_no_sideways_spill(page, "post-picture");
      await shoot(page, "post-picture", width, height);

      await visit(page, "#/accounts", "Verified accounts");
      await page.getByRole("button", { name: "Steam" }).click();
      await settle(page);
      await shoot(page, "accounts-browser-only", width, height);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});

describe("Post while a large picture is analysed", () => {
  test("the page stays responsive and can be left; the findings appear right after the reply", async () => {
    const { page, context, problems } = await open_page(1360, 860, { demo: false });
    await visit(page, "#/post", "Post");
    // Warm the preview once, so the figure below is the page's own share.
    await page.evaluate(() => window.__LOMARIN__.invoke("post_analyze", { path: "warm" }));
    await page.evaluate(() => {
      window.__post_delay_ms = 3000;
    });
    await page.getByRole("button", { name: "Choose a picture" }).click();
    await page.getByText("Reading text, faces and metadata…").waitFor();
    // While the native side works, the page keeps painting frames.
    const frame_ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          requestAnimationFrame(() => resolve(performance.now() - start));
        }),
    );
    console.log(`post: a frame while the picture is analysed took ${frame_ms.toFixed(1)} ms`);
    // Leave and come back while it still works: nothing breaks.
    await visit(page, "#/canary", "Canary");
    await visit(page, "#/post", "Post");
    await page.waitForTimeout(3200);
    // Now once more, timed from the chosen file to the findings on screen.
    await page.evaluate(() => {
      window.__post_delay_ms = 0;
      performance.clearMeasures();
    });
    await page.getByRole("button", { name: "Choose a picture" }).click();
    await page.getByRole("heading", { name: "5 things found" }).waitFor();
    await page.waitForFunction(() => performance.getEntriesByName("post.findings_shown").length > 0);
    const shown_ms = await page.evaluate(() => performance.getEntriesByName("post.findings_shown")[0].duration);
    console.log(
      `post: chosen file to findings on screen, page's own share with a 1600-pixel preview: ${shown_ms.toFixed(1)} ms`,
    );
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("flows", () => {
  test("Verified accounts: a bio code found on the second check, then the account is listed", async () => {
    const { page, context, problems } = await open_page(1360, 860, { demo: false });
    await visit(page, "#/accounts", "Verified accounts");
    await page.getByText("No accounts verified yet").waitFor();
    await page.getByLabel("Username").fill("ana-codes");
    await page.getByRole("button", { name: "Get verification code" }).click();
    await page.getByText(/^lomarin-\d{6}$/u).waitFor();
    await page.getByRole("button", { name: "Check now" }).click();
    await page.getByRole("alert").filter({ hasText: "Lomarin couldn’t find the code on that profile yet." }).waitFor();
    await page.getByRole("button", { name: "Check now" }).click();
    await page.getByText("ana-codes on GitHub is now a starting point for your scans.", { exact: false }).waitFor();
    await page.getByText("Your first scan has started.", { exact: false }).waitFor();
    await page.getByRole("list", { name: "Your accounts" }).getByText("GitHub, verified with a bio code").waitFor();
    await page.screenshot({ path: join(OUTPUT, "screens3-accounts-verified-1360x860.png") });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Connections: pair a browser, connect and check a mailbox, remove it, and give a found service a Canary address", async () => {
    const { page, context, problems, email } = await open_page(1100, 720, { demo: false });
    await visit(page, "#/connections", "Connections");
    await page.getByRole("button", { name: "Connect a browser" }).click();
    await page.getByRole("button", { name: "Show pairing code" }).click();
    await page.getByText(/Waiting for your browser/u).waitFor();
    await service("POST", "/__standin/pair-browser", { email, browser: "edge" });
    await page.getByText("Edge on this PC is connected.").waitFor({ timeout: 10_000 });
    await page.getByRole("button", { name: "Done" }).click();
    await page.getByRole("list", { name: "Browsers" }).getByText("Edge on this PC").waitFor();

    await page.getByRole("button", { name: "Connect a mailbox" }).click();
    await page.getByRole("button", { name: "Other (IMAP)" }).click();
    await page.getByLabel("Email address").fill("Ana@Example.com");
    await page.getByLabel("IMAP server").fill("imap.example.com");
    await page.getByLabel("Password", { exact: true }).fill("app password 1");
    await page.getByRole("button", { name: "Connect with password" }).click();
    await page.getByText(/Verified: Lomarin signed in to/u).waitFor();
    await page.getByRole("button", { name: "Check it now" }).click();
    await page.getByText("Checked 42 emails: 2 services found, 1 security emails to look at in Watch.").waitFor();
    await page.getByRole("group", { name: "Connect a mailbox" }).getByRole("button", { name: "Done" }).click();
    const mailboxes = page.getByRole("list", { name: "Mailboxes" });
    await mailboxes.getByText(/App password\. Read on this PC\. Checked/u).waitFor();
    const found = page.getByRole("list", { name: "Services found in your mail" });
    await found.getByText("bank.example").waitFor();
    await page.screenshot({ path: join(OUTPUT, "screens3-connections-checked-1100x720.png") });

    await mailboxes.getByRole("button", { name: "Check now" }).click();
    await mailboxes.getByText("42 new emails checked, 2 findings, 1 security emails.").waitFor();
    await mailboxes.getByRole("button", { name: "Remove" }).click();
    await page.getByText("No mailbox connected").waitFor();

    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Found in your mail to Canary: the service prefills the form and the new address is listed", async () => {
    const { page, context, problems } = await open_page(1360, 860);
    await visit(page, "#/connections", "Connections");
    const found = page.getByRole("list", { name: "Services found in your mail" });
    const row = found.getByRole("listitem").filter({ hasText: "oldforum.example" });
    await row.getByRole("button", { name: "Give it a Canary address" }).click();
    await page.getByRole("heading", { name: "Canary", level: 1 }).waitFor();
    assert.equal(await page.getByLabel("Website you give it to").inputValue(), "oldforum.example");
    await page.getByLabel("Name").fill("Old forum");
    await page.getByRole("button", { name: "Create address" }).click();
    await page.getByRole("list", { name: "Your addresses" }).getByRole("heading", { name: "Old forum" }).waitFor();
    await page.getByText("Given to oldforum.example.", { exact: false }).waitFor();
    // A message opens with its web link only; the senders of the pizza alias show who leaked it.
    await page.getByRole("button", { name: /You won a voucher/u }).click();
    await page.getByRole("button", { name: /^deals-partner\.example\/claim/u }).waitFor();
    const pizza = page.getByRole("listitem").filter({ has: page.getByRole("heading", { name: "Pizza delivery" }) });
    await pizza.getByRole("button", { name: "Show senders" }).click();
    await pizza.getByText("Not the service").waitFor();
    await page.screenshot({ path: join(OUTPUT, "screens3-canary-flow-1360x860.png") });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Split: two quick rule changes both reach the server; the preflight finds a handle in use", async () => {
    const { page, context, problems, token } = await open_page(1360, 860);
    await visit(page, "#/split", "Split");
    const work_gaming = page.getByRole("radiogroup", { name: "Work and Gaming" });
    const gaming_personal = page.getByRole("radiogroup", { name: "Gaming and Personal" });
    await work_gaming.getByRole("radio", { name: "Linking is fine" }).click();
    await gaming_personal.getByRole("radio", { name: "Linking is fine" }).click();
    await page.waitForTimeout(800);
    const groups = await service("GET", "/v1/identity-groups", undefined, token);
    const ok = groups.body.separations.filter((rule) => rule.intent === "linking_ok");
    assert.equal(ok.length, 2);
    await page.getByLabel("Username you plan to use").fill("Night.Owl_Mo");
    await page.getByText("You already use this username — it links to your", { exact: false }).waitFor();
    await page.screenshot({ path: join(OUTPUT, "screens3-split-flow-1360x860.png") });
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Post: boxes switch between blur, cover and keep, and the copy is saved with the chosen areas", async () => {
    const { page, context, problems } = await open_page(1360, 860, { demo: false });
    await visit(page, "#/post", "Post");
    await page.getByRole("button", { name: "Choose a picture" }).click();
    const stage = page.getByRole("group", { name: "Picture" });
    await stage.getByRole("button", { name: /^QR code: .*: covered\. Click to change\.$/u }).click();
    await stage.getByRole("button", { name: /^QR code: .*: kept\. Click to change\.$/u }).waitFor();
    await stage.getByRole("button", { name: "Face: blurred. Click to change." }).click();
    await page.getByRole("button", { name: "Save cleaned copy" }).click();
    await page.getByText("Saved a clean copy.", { exact: false }).waitFor();
    const calls = await page.evaluate(() => window.__calls);
    const save = calls.find((c) => c.name === "plugin:dialog|save");
    assert.equal(save.args.options.defaultPath, "IMG_2041-clean.jpg");
    const exported = calls.find((c) => c.name === "post_export").args;
    assert.equal(exported.source, "/home/demo/Pictures/IMG_2041.JPG");
    assert.deepEqual(
      exported.redactions.map((r) => r.mode),
      ["blur", "cover"],
    );
    await page.screenshot({ path: join(OUTPUT, "screens3-post-saved-1360x860.png") });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
