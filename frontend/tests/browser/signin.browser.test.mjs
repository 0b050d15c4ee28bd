// The built page in Chromium, served with the program's content-security policy and a fake
// native side: the sign-in flows, the server address form, the error page, and a screenshot of
// each sign-in mode at the window's default and minimum sizes (tests/e2e/output/).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { start_page_server } from "./page_server.mjs";

const OUTPUT = fileURLToPath(new URL("../../../tests/e2e/output/", import.meta.url));
const FAKE = readFileSync(fileURLToPath(new URL("./fake_native.js", import.meta.url)), "utf8");
const SIZES = [
  [1360, 860],
  [1100, 720],
];

let server;
let browser;
let profile;

before(async () => {
  mkdirSync(OUTPUT, { recursive: true });
  server = await start_page_server();
  profile = mkdtempSync(join(tmpdir(), "lomarin-chromium-"));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--no-first-run",
      "--disable-sync",
    ],
    // Playwright gives every launch a fresh --user-data-dir of its own under this folder.
    env: { ...process.env, TMPDIR: profile },
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

/** A fresh page with the fake native side; policy violations and page errors are collected. */
async function open_page(width = 1360, height = 860) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(FAKE);
  const page = await context.newPage();
  const problems = [];
  page.on("console", (message) => {
    // Missing files are reported below with their address.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      problems.push(message.text());
    }
  });
  page.on("response", (response) => {
    // The browser asks for a favicon on its own; the program's webview does not.
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) {
      problems.push(`${response.status()} ${response.url()}`);
    }
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.goto(`${server.url}/`);
  await page.getByRole("heading", { name: "Sign in", level: 1 }).waitFor();
  return { page, context, problems };
}

async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(800);
}

async function shoot(page, name) {
  await settle(page);
  await page.screenshot({ path: join(OUTPUT, name) });
}

const calls = (page) => page.evaluate(() => window.__calls);

describe("sign-in screens in the browser", () => {
  test("signs in, and a wrong password shows the message table's text", async () => {
    const { page, context, problems } = await open_page();
    const submit = page.getByRole("button", { name: "Sign in", exact: true });
    assert.equal(await submit.isDisabled(), true);
    await page.getByLabel("Email").fill("  Ana@Example.com ");
    await page.getByLabel("Password", { exact: true }).fill("not it");
    await submit.click();
    await page.getByRole("alert").filter({ hasText: "That email and password don’t match an account." }).waitFor();
    assert.equal(await page.getByLabel("Email").inputValue(), "Ana@Example.com");

    await page.getByLabel("Password", { exact: true }).fill("correct horse violet 9");
    await page.keyboard.press("Enter");
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    await page.getByRole("heading", { name: "Overview" }).waitFor();
    // This fake side has no graph: the Overview shows the message table's text for it.
    await page.getByRole("alert").filter({ hasText: "That item no longer exists." }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("lomarin.lastEmail")), "ana@example.com");
    await page.getByRole("list", { name: "Status" }).getByText("Watch is on").waitFor();
    await page.getByText("Relay is not set up").waitFor();
    const names = (await calls(page)).map((call) => call.name);
    assert.equal(names.filter((name) => name === "app_ready").length, 1);
    await shoot(page, "shell-overview-1360x860.png");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("asks for the second factor, then signs in with it", async () => {
    const { page, context, problems } = await open_page();
    await page.getByLabel("Email").fill("bo@example.com");
    await page.getByLabel("Password", { exact: true }).fill("amber glacier violin 7");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByRole("heading", { name: "Two-step sign-in" }).waitFor();
    const code = page.getByLabel("Authenticator code");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("autocomplete")), "one-time-code");
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shoot(page, `signin-code-${width}x${height}.png`);
    }
    await code.fill("654321");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByRole("alert").filter({ hasText: "That code didn’t work." }).waitFor();
    await code.fill("123 456");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("creates an account only with a strong, repeated password, and shows a taken address", async () => {
    const { page, context, problems } = await open_page();
    await page.getByRole("button", { name: "Create an account" }).click();
    await page.getByRole("heading", { name: "Create your account" }).waitFor();
    const submit = page.getByRole("button", { name: "Create account" });
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByLabel("New password").fill("short1");
    await page.getByText("Use at least 12 characters.").waitFor();
    assert.equal(await submit.isDisabled(), true);

    await page.getByLabel("New password").fill("tundra marble quietly orbits");
    await page.getByLabel("Repeat password").fill("tundra marble quietly orbit");
    await page.getByText("The passwords don’t match.").waitFor();
    assert.equal(await submit.isDisabled(), true);
    await page.getByLabel("Repeat password").fill("tundra marble quietly orbits");
    await page.getByText(/^(Strong|Very strong)/).waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shoot(page, `signin-create-${width}x${height}.png`);
    }
    await submit.click();
    await page.getByRole("alert").filter({ hasText: "An account with this email already exists. Sign in instead." }).waitFor();

    await page.getByLabel("Email").fill("new.person@example.com");
    await submit.click();
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("sets a new password with a reset code and returns to sign-in with a notice", async () => {
    const { page, context, problems } = await open_page();
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByRole("heading", { name: "Reset your password" }).waitFor();
    await page.getByLabel("Reset code").fill("R".repeat(43));
    await page.getByLabel("New password").fill("glacier lantern pebble music");
    await page.getByLabel("Repeat password").fill("glacier lantern pebble music");
    await page.getByText(/^(Strong|Very strong)/).waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shoot(page, `signin-reset-${width}x${height}.png`);
    }
    await page.getByRole("button", { name: "Set new password" }).click();
    await page.getByText("Password changed. Sign in with your new password.").waitFor();
    await page.getByRole("heading", { name: "Sign in", level: 1 }).waitFor();
    assert.equal(await page.getByLabel("Password", { exact: true }).inputValue(), "");
    assert.equal(await page.getByLabel("Email").inputValue(), "ana@example.com");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("shows the sign-in mode and the server address form at both sizes", async () => {
    const { page, context, problems } = await open_page();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await shoot(page, `signin-${width}x${height}.png`);
    }
    await page.keyboard.press("Control+s");
    assert.equal(await page.getByText(/^Server /).count(), 0);
    await page.keyboard.press("Control+Shift+S");
    await page.getByText("Server api.lomarin.app").waitFor();
    await page.getByRole("button", { name: "Change" }).click();
    const field = page.getByLabel("Server address");
    assert.equal(await field.inputValue(), "https://api.lomarin.app");
    await field.fill("http://example.com");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Some details aren’t valid. Check them and try again.").waitFor();
    await shoot(page, "signin-server-1100x720.png");
    await field.fill("http://127.0.0.1:8787");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Server 127.0.0.1:8787").waitFor();
    await page.keyboard.press("Control+Shift+S");
    assert.equal(await page.getByText(/^Server /).count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("an unknown page shows the error page and reports it once", async () => {
    const { page, context } = await open_page();
    await page.getByLabel("Email").fill("ana@example.com");
    await page.getByLabel("Password", { exact: true }).fill("correct horse violet 9");
    await page.keyboard.press("Enter");
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    await page.evaluate(() => {
      window.location.hash = "#/no-such-page";
    });
    await page.getByRole("heading", { name: "This page couldn’t be shown" }).waitFor();
    const logged = (await calls(page)).filter((call) => call.name === "log_event");
    assert.deepEqual(logged.map((call) => call.args), [
      { level: "error", event: "ui.page_failed", fields: { kind: "unknown" } },
    ]);
    await shoot(page, "error-page-1100x720.png");
    await page.getByRole("button", { name: "Go to overview" }).click();
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    await context.close();
  });

  test("the policy refuses an injected inline style and a fetch to the web", async () => {
    const { page, context } = await open_page();
    const result = await page.evaluate(async () => {
      const probe = document.createElement("div");
      probe.setAttribute("style", "width: 123px");
      document.body.append(probe);
      const styled = probe.getBoundingClientRect().width === 123;
      let fetched = true;
      try {
        await fetch("https://example.com/");
      } catch {
        fetched = false;
      }
      return { styled, fetched };
    });
    assert.deepEqual(result, { styled: false, fetched: false });
    await context.close();
  });
});
