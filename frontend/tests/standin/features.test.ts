// @vitest-environment node
// The stand-in service's feature and account-management routes, served in this process.
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import * as contract from "../../src/contract";
import { create_standin } from "../../../tools/standin/app.mjs";
import { totp_now } from "../../../tools/standin/totp.mjs";

const PASSWORD = "violet tundra marble 42";
let server: Server;
let base = "";

beforeAll(async () => {
  const service = create_standin({ contract });
  server = createServer((req, res) => void service.handle(req, res));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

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

async function sign_up(email: string, extra: Record<string, unknown> = {}) {
  const seeded = await call("POST", "/__standin/users", { email, password: PASSWORD, ...extra });
  const login = await call("POST", "/v1/auth/login", { email, password: PASSWORD, client: "desktop" });
  return { token: (login.body as { accessToken?: string }).accessToken ?? "", seeded: seeded.body, login: login.body };
}

describe("stand-in feature routes", () => {
  it("seeds the demo account with every kind and state the screens show", async () => {
    const { token } = await sign_up("demo.features@example.com", { demo: true });
    const events = contract.FEATURE_ROUTES.watchEvents.response.parse(
      (await call("GET", "/v1/watch/events?limit=100", undefined, token)).body,
    );
    expect(new Set(events.events.map((e) => e.kind)).size).toBe(9);
    expect(events.unread).toBeGreaterThan(0);
    const removals = contract.FEATURE_ROUTES.removals.response.parse(
      (await call("GET", "/v1/removals", undefined, token)).body,
    );
    expect(new Set(removals.removals.map((r) => r.status))).toEqual(
      new Set(["queued", "submitted", "confirmed_removed", "reappeared", "failed"]),
    );
    expect(removals.stats.dueForRecheck).toBe(1);
    const lock = contract.FEATURE_ROUTES.lockActive.response.parse(
      (await call("GET", "/v1/lock/incidents/active", undefined, token)).body,
    );
    expect(lock.incident?.steps).toHaveLength(8);
    const settings = contract.FEATURE_ROUTES.watchSettings.response.parse(
      (await call("GET", "/v1/watch/settings", undefined, token)).body,
    );
    expect(settings.boosted).toBe(true);
    const mirror = contract.FEATURE_ROUTES.mirrorCandidates.response.parse(
      (await call("GET", "/v1/mirror/candidates", undefined, token)).body,
    );
    expect(new Set(mirror.candidates.map((c) => c.status)).size).toBeGreaterThanOrEqual(3);
  });

  it("creates a relay connection, breaks the next file on request and revokes", async () => {
    const { token } = await sign_up("relay.features@example.com");
    const servers = (await call("GET", "/v1/relay/servers", undefined, token)).body as {
      servers: { id: string; online: boolean }[];
    };
    const serverId = servers.servers[0]!.id;
    const key = Buffer.alloc(32, 7).toString("base64");
    const created = await call(
      "POST",
      "/v1/relay/peers",
      { serverId, label: "This PC", clientPublicKey: key, profile: "standard" },
      token,
    );
    expect(created.status).toBe(201);
    const reply = contract.FEATURE_ROUTES.createRelayPeer.response.parse(created.body);
    expect(reply.config.peer.persistentKeepalive).toBeLessThan(65536);

    await call("POST", "/__standin/relay", { breakNextConfig: true });
    const broken = await call(
      "POST",
      "/v1/relay/peers",
      { serverId, label: "Broken", clientPublicKey: Buffer.alloc(32, 8).toString("base64"), profile: "standard" },
      token,
    );
    expect(
      (broken.body as { config: { peer: { persistentKeepalive: number } } }).config.peer.persistentKeepalive,
    ).toBeGreaterThan(65535);

    expect((await call("DELETE", `/v1/relay/peers/${reply.peer.id}`, undefined, token)).status).toBe(204);
    const peers = (await call("GET", "/v1/relay/peers", undefined, token)).body as { peers: { label: string }[] };
    expect(peers.peers.map((p) => p.label)).toEqual(["Broken"]);

    await call("POST", "/__standin/relay", { serverOffline: true });
    const offline = await call(
      "POST",
      "/v1/relay/peers",
      { serverId, label: "X", clientPublicKey: Buffer.alloc(32, 9).toString("base64"), profile: "standard" },
      token,
    );
    expect((offline.body as { code: string }).code).toBe("SERVICE_UNAVAILABLE");
    await call("POST", "/__standin/relay", { serverOffline: false });
  });

  it("turns on two-step sign-in, replaces and uses backup codes, and turns it off", async () => {
    const email = "two.features@example.com";
    const { token } = await sign_up(email);
    const setup = (await call("POST", "/v1/auth/2fa/setup", { password: PASSWORD }, token)).body as {
      secret: string;
      otpauthUri: string;
    };
    expect(setup.otpauthUri).toContain(`secret=${setup.secret}`);
    const enabled = await call("POST", "/v1/auth/2fa/enable", { code: totp_now(setup.secret, Date.now()) }, token);
    const codes = (enabled.body as { recoveryCodes: string[] }).recoveryCodes;
    expect(codes).toHaveLength(10);
    const fresh = await call("POST", "/v1/auth/2fa/recovery-codes", { password: PASSWORD, code: codes[0] }, token);
    const replaced = (fresh.body as { recoveryCodes: string[] }).recoveryCodes;
    expect(replaced).not.toContain(codes[1]);
    const status = (await call("GET", "/v1/auth/2fa", undefined, token)).body as { recoveryCodesLeft: number };
    expect(status.recoveryCodesLeft).toBe(10);
    const wrong = await call("POST", "/v1/auth/2fa/disable", { password: PASSWORD, code: codes[1] }, token);
    expect((wrong.body as { code: string }).code).toBe("TWO_FACTOR_INVALID");
    expect((await call("POST", "/v1/auth/2fa/disable", { password: PASSWORD, code: replaced[0] }, token)).status).toBe(
      204,
    );
    const events = (await call("GET", "/v1/auth/security-events", undefined, token)).body as {
      events: { kind: string }[];
    };
    expect(events.events.map((e) => e.kind)).toEqual(
      expect.arrayContaining([
        "auth.2fa_enabled",
        "auth.recovery_codes_replaced",
        "auth.2fa_failed",
        "auth.2fa_disabled",
      ]),
    );
  });

  it("lists and revokes sessions, changes the password and deletes the account", async () => {
    const email = "sessions.features@example.com";
    const first = await sign_up(email);
    const second = await call("POST", "/v1/auth/login", { email, password: PASSWORD, client: "desktop" });
    const other = (second.body as { accessToken: string }).accessToken;
    const list = contract.AUTH_ROUTES.listSessions.response.parse(
      (await call("GET", "/v1/auth/sessions", undefined, first.token)).body,
    );
    expect(list.sessions).toHaveLength(2);
    expect(list.sessions.filter((s) => s.current)).toHaveLength(1);
    expect(
      (
        await call(
          "POST",
          "/v1/auth/password/change",
          { currentPassword: PASSWORD, newPassword: "quiet harbour lantern 7" },
          first.token,
        )
      ).status,
    ).toBe(204);
    expect((await call("GET", "/v1/me", undefined, other)).status).toBe(401);
    expect((await call("POST", "/v1/me/delete", { password: "quiet harbour lantern 7" }, first.token)).status).toBe(
      204,
    );
    expect(
      (await call("POST", "/v1/auth/login", { email, password: "quiet harbour lantern 7", client: "desktop" })).status,
    ).toBe(401);
  });

  it("fails a route on request and heals it", async () => {
    const { token } = await sign_up("fail.features@example.com");
    await call("POST", "/__standin/fail-route", { route: "lock.active", code: "SERVICE_UNAVAILABLE" });
    expect((await call("GET", "/v1/lock/incidents/active", undefined, token)).status).toBe(503);
    await call("POST", "/__standin/fail-route", { route: "lock.active", code: null });
    expect((await call("GET", "/v1/lock/incidents/active", undefined, token)).body).toEqual({ incident: null });
  });
});
