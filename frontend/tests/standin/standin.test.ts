// @vitest-environment node
// The stand-in vendor service, run as its own process on the loopback interface.
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { z } from "zod";
import * as contract from "../../src/contract";
import { create_standin } from "../../../tools/standin/app.mjs";

const SERVER = fileURLToPath(new URL("../../../tools/standin/server.mjs", import.meta.url));
const PASSWORD = "violet tundra marble 42";

let child: ChildProcess;
let base = "";

beforeAll(async () => {
  child = spawn(process.execPath, [SERVER, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout! });
  base = await new Promise<string>((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`stand-in exited with ${code}`)));
    lines.on("line", (line) => {
      const record = JSON.parse(line) as { event: string; url?: string };
      if (record.event === "standin.listening") resolve(record.url!);
    });
  });
});

afterAll(() => {
  child?.kill("SIGTERM");
});

async function call(method: string, path: string, body?: unknown, token?: string) {
  const headers: Record<string, string> = {};
  if (body !== undefined) headers["content-type"] = "application/json";
  if (token) headers.authorization = `Bearer ${token}`;
  const response = await fetch(`${base}${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

function expect_problem(reply: { status: number; body: unknown }, code: string, status: number) {
  expect(reply.status).toBe(status);
  const problem = contract.Problem.parse(reply.body);
  expect(problem.code).toBe(code);
  return problem;
}

describe("stand-in vendor service", () => {
  it("registers, reads the profile, refreshes with rotation and signs out", async () => {
    const email = "  Ana.Register@Example.COM ";
    const grant = await call("POST", "/v1/auth/register", { email, password: PASSWORD, client: "desktop" });
    expect(grant.status).toBe(201);
    const tokens = contract.TokenGrant.parse(grant.body);

    const me = await call("GET", "/v1/me", undefined, tokens.accessToken);
    expect(me.status).toBe(200);
    expect(contract.UserProfile.parse(me.body).email).toBe("ana.register@example.com");

    const refreshed = await call("POST", "/v1/auth/refresh", { refreshToken: tokens.refreshToken });
    expect(refreshed.status).toBe(200);
    const next = contract.TokenGrant.parse(refreshed.body);
    expect(next.refreshToken).not.toBe(tokens.refreshToken);
    expect_problem(
      await call("POST", "/v1/auth/refresh", { refreshToken: tokens.refreshToken }),
      "UNAUTHENTICATED",
      401,
    );

    const out = await call("POST", "/v1/auth/logout", undefined, next.accessToken);
    expect(out).toEqual({ status: 204, body: null });
    expect_problem(await call("GET", "/v1/me", undefined, next.accessToken), "UNAUTHENTICATED", 401);
    expect_problem(await call("POST", "/v1/auth/refresh", { refreshToken: next.refreshToken }), "UNAUTHENTICATED", 401);
  });

  it.each([
    ["a taken address", { email: "taken@example.com", password: PASSWORD }, "EMAIL_TAKEN", 409],
    ["a breached password", { email: "weak@example.com", password: "password1234" }, "PASSWORD_TOO_WEAK", 422],
    ["a short password", { email: "short@example.com", password: "eleven char" }, "VALIDATION_FAILED", 400],
    ["no address", { email: "nobody", password: PASSWORD }, "VALIDATION_FAILED", 400],
  ])("refuses a registration with %s", async (_name, input, code, status) => {
    await call("POST", "/v1/auth/register", { email: "taken@example.com", password: PASSWORD, client: "desktop" });
    expect_problem(await call("POST", "/v1/auth/register", { ...input, client: "desktop" }), code, status);
  });

  it("answers a wrong password with INVALID_CREDENTIALS and names bad fields", async () => {
    await call("POST", "/__standin/users", { email: "wrong@example.com", password: PASSWORD });
    const reply = { email: "wrong@example.com", password: "not the password", client: "desktop" };
    expect_problem(await call("POST", "/v1/auth/login", reply), "INVALID_CREDENTIALS", 401);
    const bad = expect_problem(
      await call("POST", "/v1/auth/login", { email: "x", client: "phone" }),
      "VALIDATION_FAILED",
      400,
    );
    expect(bad.issues?.map((issue) => issue.path).sort()).toEqual(["client", "email", "password"]);
  });

  it("signs in with a second factor, once per challenge, and takes each backup code once", async () => {
    const seeded = await call("POST", "/__standin/users", {
      email: "two@example.com",
      password: PASSWORD,
      twoFactor: true,
    });
    const backup = (seeded.body as { recoveryCodes: string[] }).recoveryCodes[0]!;
    const login = async () => {
      const reply = await call("POST", "/v1/auth/login", {
        email: "two@example.com",
        password: PASSWORD,
        client: "desktop",
      });
      return contract.TwoFactorChallenge.parse(reply.body).challenge;
    };

    const challenge = await login();
    expect_problem(
      await call("POST", "/v1/auth/login/2fa", { challenge, code: "000000", client: "desktop" }),
      "TWO_FACTOR_INVALID",
      401,
    );
    const { code } = (await call("GET", "/__standin/totp?email=two@example.com")).body as { code: string };
    const grant = await call("POST", "/v1/auth/login/2fa", { challenge, code, client: "desktop" });
    expect(grant.status).toBe(200);
    contract.TokenGrant.parse(grant.body);
    expect_problem(
      await call("POST", "/v1/auth/login/2fa", { challenge, code, client: "desktop" }),
      "CHALLENGE_INVALID",
      400,
    );

    const lower = backup.toLowerCase();
    expect(
      (await call("POST", "/v1/auth/login/2fa", { challenge: await login(), code: lower, client: "desktop" })).status,
    ).toBe(200);
    expect_problem(
      await call("POST", "/v1/auth/login/2fa", { challenge: await login(), code: backup, client: "desktop" }),
      "TWO_FACTOR_INVALID",
      401,
    );
  });

  it("resets a password with the issued token once, and ends the old sessions", async () => {
    const grant = contract.TokenGrant.parse(
      (await call("POST", "/v1/auth/register", { email: "reset@example.com", password: PASSWORD, client: "desktop" }))
        .body,
    );
    const forgot = await call("POST", "/v1/auth/password/forgot", { email: "reset@example.com" });
    expect(forgot).toEqual({ status: 202, body: { status: "check_email" } });
    const unknown = await call("POST", "/v1/auth/password/forgot", { email: "nobody@example.com" });
    expect(unknown).toEqual(forgot);

    const { messages } = (await call("GET", "/__standin/outbox")).body as {
      messages: { email: string; token: string }[];
    };
    const token = messages.filter((m) => m.email === "reset@example.com").at(-1)!.token;
    const fresh = "amber glacier violin 7";
    expect((await call("POST", "/v1/auth/password/reset", { token, password: fresh })).status).toBe(204);
    expect_problem(await call("POST", "/v1/auth/password/reset", { token, password: fresh }), "TOKEN_INVALID", 400);
    expect_problem(await call("GET", "/v1/me", undefined, grant.accessToken), "UNAUTHENTICATED", 401);

    expect_problem(
      await call("POST", "/v1/auth/login", { email: "reset@example.com", password: PASSWORD, client: "desktop" }),
      "INVALID_CREDENTIALS",
      401,
    );
    expect(
      (await call("POST", "/v1/auth/login", { email: "reset@example.com", password: fresh, client: "desktop" })).status,
    ).toBe(200);
  });

  it("refuses bodies that are not JSON", async () => {
    const response = await fetch(`${base}/v1/auth/login`, {
      method: "POST",
      headers: { "content-type": "text/plain" },
      body: "x",
    });
    expect_problem({ status: response.status, body: await response.json() }, "UNSUPPORTED_MEDIA_TYPE", 415);
    const broken = await fetch(`${base}/v1/auth/login`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: "{",
    });
    expect_problem({ status: broken.status, body: await broken.json() }, "MALFORMED_REQUEST", 400);
  });

  it("never sends a reply that breaks its route's record", async () => {
    const strict_me = z.object({ id: z.number() });
    const broken = {
      ...contract,
      ROUTES: contract.ROUTES.map((route) => (route.id === "users.me" ? { ...route, response: strict_me } : route)),
    };
    const events: { event: string }[] = [];
    const service = create_standin({ contract: broken, log: (record: { event: string }) => events.push(record) });
    const send = async (method: string, url: string, body?: unknown, token?: string) => {
      const chunks = body === undefined ? [] : [Buffer.from(JSON.stringify(body))];
      const req = Object.assign(
        (async function* () {
          yield* chunks;
        })(),
        {
          method,
          url,
          headers: {
            ...(body === undefined ? {} : { "content-type": "application/json" }),
            ...(token ? { authorization: `Bearer ${token}` } : {}),
          },
          resume: () => {},
        },
      );
      let status = 0;
      let text = "";
      const res = {
        headersSent: false,
        setHeader: () => {},
        writeHead: (code: number) => (status = code),
        end: (chunk?: string) => (text = chunk ?? ""),
      };
      await service.handle(req, res);
      return { status, body: text ? JSON.parse(text) : null };
    };
    const grant = await send("POST", "/v1/auth/register", {
      email: "c@example.com",
      password: PASSWORD,
      client: "desktop",
    });
    const me = await send("GET", "/v1/me", undefined, grant.body.accessToken);
    expect_problem(me, "INTERNAL", 500);
    expect(events.map((e) => e.event)).toContain("standin.reply_breaks_contract");
  });

  it("serves the demo account's graph, runs a scan from queued to completed and keeps fixes", async () => {
    const demo = await call("POST", "/__standin/demo");
    expect(demo.status).toBe(200);
    const login = await call("POST", "/v1/auth/login", {
      email: demo.body.email,
      password: demo.body.password,
      client: "desktop",
    });
    const token = contract.TokenGrant.parse(login.body).accessToken;
    const get = (path: string) => call("GET", path, undefined, token);

    const graph = contract.GraphRecord.parse((await get("/v1/graph")).body);
    expect(graph.nodes.length).toBeGreaterThanOrEqual(40);
    expect(graph.groups.map((g) => g.name)).toEqual(["Work", "Gaming", "Personal"]);
    expect(graph.nodes.some((n) => n.kind === "account" && n.verification === "verified")).toBe(true);
    expect(graph.nodes.some((n) => n.verification === "discovered")).toBe(true);
    const before = z
      .object({ snapshots: z.array(contract.GraphSnapshotSummary) })
      .parse((await get("/v1/graph/snapshots")).body);
    expect(before.snapshots.length).toBeGreaterThanOrEqual(3);
    // Newest first, and the earlier scans scored lower than the latest.
    const scores = before.snapshots.map((snap) => snap.score);
    expect(scores[0]).toBeGreaterThan(scores[scores.length - 1]!);
    const old = await get(`/v1/graph/snapshots/${before.snapshots[before.snapshots.length - 1]!.id}`);
    expect(contract.GraphSnapshotRecord.parse(old.body).nodes.length).toBeLessThan(graph.nodes.length);

    const started = await call("POST", "/v1/scans", undefined, token);
    expect(started.status).toBe(202);
    expect(started.body.status).toBe("queued");
    expect_problem(await call("POST", "/v1/scans", undefined, token), "SCAN_IN_PROGRESS", 409);
    await call("POST", "/__standin/clock", { advanceSeconds: 2 });
    expect((await get("/v1/scans/latest")).body.scan.status).toBe("running");
    await call("POST", "/__standin/clock", { advanceSeconds: 5 });
    const done = (await get("/v1/scans/latest")).body.scan;
    expect(done.status).toBe("completed");
    expect(typeof done.score).toBe("number");
    const after = contract.GraphRecord.parse((await get("/v1/graph")).body);
    expect(after.nodes.length).toBe(graph.nodes.length + 1);
    expect((await get("/v1/graph/snapshots")).body.snapshots.length).toBe(before.snapshots.length + 1);

    const possible = graph.nodes.find((n) => n.verification === "discovered")!;
    const confirmed = await call(
      "PATCH",
      `/v1/graph/nodes/${possible.id}`,
      { verification: "confirmed_by_user" },
      token,
    );
    expect(confirmed.body.verification).toBe("confirmed_by_user");
    const unknown_group = await call(
      "PATCH",
      `/v1/graph/nodes/${possible.id}`,
      { groupId: "00000000-0000-4000-8000-00000000abcd" },
      token,
    );
    expect_problem(unknown_group, "NOT_FOUND", 404);

    const action = await call(
      "POST",
      "/v1/actions",
      { fixId: "make_private:x", kind: "make_private", title: "Hide x", estimatedDelta: 4 },
      token,
    );
    expect(action.status).toBe(201);
    const marked = await call("PATCH", `/v1/actions/${action.body.id}`, { status: "completed" }, token);
    expect(marked.body.status).toBe("completed");
    const actions = (await get("/v1/actions")).body.actions as { id: string; status: string }[];
    expect(actions.find((a) => a.id === action.body.id)?.status).toBe("completed");
    expect(actions.some((a) => a.status === "in_progress")).toBe(true);
  });

  it("renames a graph node by its label for tests; a fix title over 200 characters is refused", async () => {
    const email = "long.label@example.com";
    await call("POST", "/__standin/users", { email, password: PASSWORD, demo: true });
    const long = "x".repeat(300);
    const renamed = await call("POST", "/__standin/node-label", { email, label: "linktr.ee/mirasails", to: long });
    expect(renamed.status).toBe(200);
    expect((await call("POST", "/__standin/node-label", { email, label: "no such label", to: "y" })).status).toBe(404);
    const login = await call("POST", "/v1/auth/login", { email, password: PASSWORD, client: "desktop" });
    const token = contract.TokenGrant.parse(login.body).accessToken;
    const graph = contract.GraphRecord.parse((await call("GET", "/v1/graph", undefined, token)).body);
    expect(graph.nodes.find((node) => node.id === renamed.body.id)?.label).toBe(long);
    const body = { fixId: "remove_profile:1", kind: "remove_profile", title: `Remove ${long}`, estimatedDelta: 3 };
    expect_problem(await call("POST", "/v1/actions", body, token), "VALIDATION_FAILED", 400);
  });

  it("gives a new account an empty graph and refuses a scan without a verified account", async () => {
    const grant = await call("POST", "/v1/auth/register", {
      email: "empty@example.com",
      password: PASSWORD,
      client: "desktop",
    });
    const token = grant.body.accessToken;
    const graph = contract.GraphRecord.parse((await call("GET", "/v1/graph", undefined, token)).body);
    expect(graph.nodes).toEqual([]);
    expect((await call("GET", "/v1/scans/latest", undefined, token)).body).toEqual({ scan: null });
    expect_problem(await call("POST", "/v1/scans", undefined, token), "SEED_NOT_VERIFIED", 403);
  });
});

describe("stand-in mailbox routes", () => {
  async function signed_in(email: string) {
    const grant = await call("POST", "/v1/auth/register", { email, password: PASSWORD, client: "desktop" });
    return contract.TokenGrant.parse(grant.body).accessToken;
  }
  const mailbox = { address: "ann@example.net", provider: "imap", authMethod: "app_password", deviceId: null };
  const finding = (domain: string, kind: string, count: number, category: string | null = null) => ({
    kind,
    domain,
    category,
    firstSeenAt: "2026-01-02T03:04:05Z",
    lastSeenAt: "2026-02-02T03:04:05Z",
    count,
  });

  it("registers a mailbox once, takes its findings and lists them", async () => {
    const token = await signed_in("mail.routes@example.com");
    const added = await call("POST", "/v1/connections/mailboxes", mailbox, token);
    expect(added.status).toBe(201);
    const id = (added.body as { id: string }).id;
    expect_problem(await call("POST", "/v1/connections/mailboxes", mailbox, token), "CONFLICT", 409);

    const body = {
      scannedAt: "2026-03-01T00:00:00Z",
      findings: [finding("shop.example", "account", 1), finding("bank.example", "security_alert", 2, "new_sign_in")],
    };
    const first = await call("POST", `/v1/connections/mailboxes/${id}/findings`, body, token);
    expect(first).toEqual({ status: 200, body: { added: 2, updated: 0, alerts: 2 } });
    const again = await call("POST", `/v1/connections/mailboxes/${id}/findings`, body, token);
    expect(again.body).toEqual({ added: 0, updated: 2, alerts: 2 });

    const listed = await call("GET", "/v1/connections", undefined, token);
    expect(listed.body.mailboxes).toHaveLength(1);
    expect(listed.body.mailboxes[0]).toMatchObject({ id, lastScanAt: "2026-03-01T00:00:00Z", openFindings: 2 });
    const findings = await call("GET", "/v1/connections/findings", undefined, token);
    expect(findings.body.findings.map((f: { domain: string; count: number }) => [f.domain, f.count])).toEqual([
      ["shop.example", 2],
      ["bank.example", 4],
    ]);
  });

  it("refuses findings with an offset time or a domain it cannot take, and unknown mailboxes", async () => {
    const token = await signed_in("mail.refusals@example.com");
    const id = (await call("POST", "/v1/connections/mailboxes", mailbox, token)).body.id as string;
    const offset = { scannedAt: "2026-03-01T00:00:00+00:00", findings: [] };
    expect_problem(
      await call("POST", `/v1/connections/mailboxes/${id}/findings`, offset, token),
      "VALIDATION_FAILED",
      400,
    );
    const bad_domain = { scannedAt: "2026-03-01T00:00:00Z", findings: [finding("under_score.example", "account", 1)] };
    expect_problem(
      await call("POST", `/v1/connections/mailboxes/${id}/findings`, bad_domain, token),
      "VALIDATION_FAILED",
      400,
    );
    const other = "00000000-0000-4000-8000-000000000000";
    const empty = { scannedAt: "2026-03-01T00:00:00Z", findings: [] };
    expect_problem(await call("POST", `/v1/connections/mailboxes/${other}/findings`, empty, token), "NOT_FOUND", 404);
    expect((await call("DELETE", `/v1/connections/${id}`, undefined, token)).status).toBe(204);
    expect_problem(await call("POST", `/v1/connections/mailboxes/${id}/findings`, empty, token), "NOT_FOUND", 404);
  });
});
