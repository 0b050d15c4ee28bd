// @vitest-environment node
// The stand-in service's routes for verifying accounts, groups, browsers, mail findings and Canary,
// called in memory (every request and reply still goes through the contract's records).
import { beforeAll, describe, expect, it } from "vitest";
import * as contract from "../../src/contract";
import { create_standin } from "../../../tools/standin/app.mjs";

const PASSWORD = "violet tundra marble 42";
let service: ReturnType<typeof create_standin>;

beforeAll(() => {
  service = create_standin({ contract });
});

/** Calls the service without a socket: a request is a readable stream of its body. */
async function call(method: string, path: string, body?: unknown, token?: string) {
  const { Readable } = await import("node:stream");
  const text = body === undefined ? "" : JSON.stringify(body);
  const req = Object.assign(Readable.from(text ? [Buffer.from(text)] : []), {
    method,
    url: path,
    headers: {
      ...(text ? { "content-type": "application/json" } : {}),
      ...(token ? { authorization: `Bearer ${token}` } : {}),
    } as Record<string, string>,
  });
  let status = 0;
  let out = "";
  const res = {
    headersSent: false,
    setHeader: () => undefined,
    writeHead: (code: number) => {
      status = code;
    },
    end: (chunk?: string) => {
      out = chunk ?? "";
    },
  };
  await service.handle(req as never, res as never);
  return { status, body: out ? JSON.parse(out) : null };
}

async function signed_in(email: string, demo = false) {
  await call("POST", "/__standin/users", { email, password: PASSWORD, demo });
  const login = await call("POST", "/v1/auth/login", { email, password: PASSWORD, client: "desktop" });
  return contract.TokenGrant.parse(login.body).accessToken;
}

const code_of = (reply: { body: unknown }) => contract.Problem.parse(reply.body).code;

describe("stand-in identity routes", () => {
  it("finds a bio code on the second check, lists the account and refuses a browser-only provider", async () => {
    const token = await signed_in("bio.code@example.com");
    expect(code_of(await call("POST", "/v1/accounts/bio-code", { provider: "steam", handle: "ana" }, token))).toBe(
      "VALIDATION_FAILED",
    );
    const started = await call("POST", "/v1/accounts/bio-code", { provider: "github", handle: "ana" }, token);
    expect(started.status).toBe(201);
    const id = started.body.challengeId as string;
    expect(code_of(await call("POST", `/v1/accounts/bio-code/${id}/check`, undefined, token))).toBe(
      "VERIFICATION_FAILED",
    );
    const verified = await call("POST", `/v1/accounts/bio-code/${id}/check`, undefined, token);
    expect(verified.body).toMatchObject({ provider: "github", handle: "ana", verificationMethod: "bio_code" });
    expect((await call("GET", "/v1/accounts", undefined, token)).body.accounts).toHaveLength(1);
    // A first scan may start now that a seed is verified.
    expect((await call("POST", "/v1/scans", undefined, token)).status).toBe(202);
  });

  it("pairs a browser with the code typed in lower case without its hyphen, once", async () => {
    const token = await signed_in("pairing@example.com");
    const pairing = await call("POST", "/v1/connections/browser/pairing", undefined, token);
    const typed = (pairing.body.code as string).replace("-", "").toLowerCase();
    const body = { code: typed, browser: "edge", browserVersion: "131", os: "Linux", extensionVersion: "0.1.0" };
    const paired = await call("POST", "/v1/browser/pair", body);
    expect(paired.body).toMatchObject({ email: "pairing@example.com" });
    expect(code_of(await call("POST", "/v1/browser/pair", body))).toBe("NOT_FOUND");
    const listed = await call("GET", "/v1/connections", undefined, token);
    expect(listed.body.browsers.map((b: { browser: string }) => b.browser)).toEqual(["edge"]);
    expect((await call("DELETE", `/v1/connections/${paired.body.connectionId}`, undefined, token)).status).toBe(204);
  });

  it("keeps separation rules only between groups that exist, and drops a deleted group's rules", async () => {
    const token = await signed_in("groups@example.com");
    const a = (await call("POST", "/v1/identity-groups", { name: "Work", kind: "custom" }, token)).body.id as string;
    const b = (await call("POST", "/v1/identity-groups", { name: "Games", kind: "custom" }, token)).body.id as string;
    expect(code_of(await call("POST", "/v1/identity-groups", { name: "work", kind: "custom" }, token))).toBe(
      "CONFLICT",
    );
    const ghost = "00000000-0000-4000-8000-000000000000";
    expect(
      code_of(
        await call("PUT", "/v1/identity-groups/separations", { rules: [{ a, b: ghost, intent: "linking_ok" }] }, token),
      ),
    ).toBe("NOT_FOUND");
    const set = await call(
      "PUT",
      "/v1/identity-groups/separations",
      { rules: [{ a, b, intent: "linking_ok" }] },
      token,
    );
    expect(set.body.separations).toEqual([{ a, b, intent: "linking_ok" }]);
    expect((await call("DELETE", `/v1/identity-groups/${b}`, undefined, token)).status).toBe(204);
    expect((await call("GET", "/v1/identity-groups", undefined, token)).body).toMatchObject({ separations: [] });
  });

  it("limits active aliases, records unexpected senders and lists the inbox newest first", async () => {
    const email = "canary@example.com";
    const token = await signed_in(email, true);
    const listed = await call("GET", "/v1/aliases", undefined, token);
    expect(listed.body).toMatchObject({ limit: 10, receiving: true });
    const active = listed.body.aliases.filter((a: { status: string }) => a.status === "active").length;
    for (let i = active; i < 10; i += 1) {
      expect((await call("POST", "/v1/aliases", { label: `A${i}`, serviceDomain: null }, token)).status).toBe(201);
    }
    expect(code_of(await call("POST", "/v1/aliases", { label: "One more", serviceDomain: null }, token))).toBe(
      "LIMIT_REACHED",
    );
    const pizza = listed.body.aliases.find((a: { label: string }) => a.label === "Pizza delivery");
    await call("POST", "/__standin/canary-message", {
      email,
      aliasId: pizza.id,
      senderDomain: "spam.example",
      subject: "Hi",
    });
    const events = await call("GET", `/v1/aliases/${pizza.id}/events`, undefined, token);
    expect(events.body.events[0]).toMatchObject({ kind: "unexpected_sender", senderDomain: "spam.example" });
    const inbox = (await call("GET", "/v1/aliases/messages", undefined, token)).body.messages as {
      receivedAt: string;
      subject: string;
    }[];
    expect(inbox[0]!.subject).toBe("Hi");
    const times = inbox.map((m) => Date.parse(m.receivedAt));
    expect([...times].sort((x, y) => y - x)).toEqual(times);
  });

  it("seeds the demo with a browser, two mailboxes and findings of every kind", async () => {
    const token = await signed_in("demo.mail@example.com", true);
    const connections = await call("GET", "/v1/connections", undefined, token);
    expect(connections.body.browsers).toHaveLength(1);
    expect(connections.body.mailboxes.map((m: { authMethod: string }) => m.authMethod)).toEqual([
      "app_password",
      "microsoft",
    ]);
    const findings = (await call("GET", "/v1/connections/findings", undefined, token)).body.findings as {
      kind: string;
      id: string;
    }[];
    expect(new Set(findings.map((f) => f.kind))).toEqual(
      new Set(["account", "newsletter", "security_alert", "broker"]),
    );
    const done = await call("PATCH", `/v1/connections/findings/${findings[0]!.id}`, { status: "done" }, token);
    expect(done.body.status).toBe("done");
  });
});
