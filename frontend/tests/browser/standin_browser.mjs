// The shared set-up of the feature screens' browser tests: the stand-in vendor service on the
// loopback interface, the built page under its real policy, and Chromium, with a fake native
// side that forwards API routes to the stand-in. Call use_standin_browser() at the top of a
// test file: it registers the set-up and clean-up hooks and returns the helpers.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { create_standin } from "../../../tools/standin/app.mjs";
import { load_contract } from "../../../tools/standin/contract.mjs";
import { start_page_server } from "./page_server.mjs";

export const OUTPUT = fileURLToPath(new URL("../../../tests/e2e/output/", import.meta.url));
const FAKE = readFileSync(fileURLToPath(new URL("./standin_native.js", import.meta.url)), "utf8");
export const PASSWORD = "violet tundra marble 42";
export const SIZES = [
  [1360, 860],
  [1100, 720],
];

/** Registers the hooks; `prefix` names the accounts each open_page signs up. */
export function use_standin_browser(prefix) {
  let server;
  let standin;
  let standin_url;
  let contract;
  let browser;
  let profile;
  let users = 0;

  before(async () => {
    mkdirSync(OUTPUT, { recursive: true });
    contract = await load_contract();
    const service = create_standin({ contract });
    standin = createServer((req, res) => void service.handle(req, res));
    await new Promise((resolve) => standin.listen(0, "127.0.0.1", resolve));
    standin_url = `http://127.0.0.1:${standin.address().port}`;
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
        "--no-first-run",
      ],
      env: { ...process.env, TMPDIR: profile },
    });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    await new Promise((resolve) => standin?.close(resolve));
    if (profile) rmSync(profile, { recursive: true, force: true });
  });

  async function service(method, path, body, token, extra_headers = {}) {
    const headers = { ...extra_headers };
    if (body !== undefined) headers["content-type"] = "application/json";
    if (token) headers.authorization = `Bearer ${token}`;
    const response = await fetch(`${standin_url}${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, body: text ? JSON.parse(text) : null };
  }

  /** A demo account on the stand-in service and a page signed in to it. */
  async function open_page(width = 1360, height = 860, { demo = true, before_load } = {}) {
    users += 1;
    const email = `${prefix}${users}@example.com`;
    const seeded = await service("POST", "/__standin/users", { email, password: PASSWORD, demo });
    const login = await service("POST", "/v1/auth/login", { email, password: PASSWORD, client: "desktop" });
    const token = login.body.accessToken;
    const context = await browser.newContext({ viewport: { width, height } });
    await context.addInitScript(`window.__standin_user = ${JSON.stringify({ email, id: seeded.body.id })};`);
    await context.addInitScript(FAKE);
    await context.exposeFunction("__standin", async (route_id, params, query, body) => {
      const route = contract.ROUTES.find((entry) => entry.id === route_id);
      if (!route) return { error: { code: "INTERNAL", retryable: false } };
      const path = route.path.replace(/:([A-Za-z]+)/gu, (_, name) => encodeURIComponent(params?.[name] ?? ""));
      const search = query ? `?${new URLSearchParams(Object.entries(query).map(([k, v]) => [k, String(v)]))}` : "";
      const sent = route.method === "GET" || route.method === "DELETE" ? undefined : (body ?? undefined);
      const reply = await service(route.method, `${path}${search}`, sent, token);
      if (reply.status >= 400) return { error: { code: reply.body.code, retryable: reply.body.retryable } };
      return { value: reply.status === 204 ? null : reply.body };
    });
    const page = await context.newPage();
    if (before_load) await before_load(page);
    const problems = [];
    page.on("console", (message) => {
      if (message.type() === "error" && !message.text().startsWith("Failed to load resource"))
        problems.push(message.text());
    });
    page.on("pageerror", (error) => problems.push(String(error)));
    await page.goto(`${server.url}/`);
    await page.getByRole("navigation", { name: "Main" }).waitFor();
    return { page, context, problems, email, token };
  }

  return { service, open_page };
}

export async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => !document.querySelector("[aria-busy='true']"));
  await page.waitForTimeout(500);
}

/** Nothing on the page is wider than the content area. */
export async function assert_no_sideways_spill(page, name) {
  const spill = await page.evaluate(() => {
    const main = document.getElementById("lx-content");
    return main ? main.scrollWidth - main.clientWidth : 0;
  });
  assert.ok(spill <= 1, `${name} spills ${spill}px sideways`);
}

export async function visit(page, hash, heading) {
  await page.evaluate((h) => {
    window.location.hash = h;
  }, hash);
  await page.getByRole("heading", { name: heading, level: 1 }).waitFor();
  await settle(page);
}
