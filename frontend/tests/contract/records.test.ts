import { describe, expect, it } from "vitest";
import type { z } from "zod";
import {
  BrowserPairBody,
  CurrentPassword,
  EmailAddress,
  ERROR_TABLE,
  GRAPH_ROUTES,
  FEATURE_ROUTES,
  GraphRecord,
  GraphSnapshotRecord,
  LoginReply,
  NewPassword,
  OpaqueToken,
  OtpCode,
  PairingCode,
  Problem,
  RouteSettings,
  ServiceDomain,
  SiteDomain,
  UpdateNodeBody,
  UpdateWatchSettingsBody,
  WatchEventsQuery,
  WatchEventsReply,
  WireGuardPublicKey,
  integer,
  timestamp,
  unit,
  uuid,
} from "../../src/contract";

const ok = (schema: z.ZodType, value: unknown) => schema.safeParse(value).success;

describe.each([
  [
    "UUID",
    uuid,
    [
      "123e4567-e89b-12d3-a456-426614174000",
      "123E4567-E89B-42D3-B456-426614174000",
      "00000000-0000-0000-0000-000000000000",
      "ffffffff-ffff-ffff-ffff-ffffffffffff",
      "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
      "123e4567-e89b-82d3-a456-426614174000",
    ],
    [
      "123e4567-e89b-02d3-a456-426614174000",
      "123e4567-e89b-92d3-a456-426614174000",
      "123e4567-e89b-12d3-c456-426614174000",
      "123e4567e89b12d3a456426614174000",
      "123e4567-e89b-12d3-a456-42661417400g",
      "",
    ],
  ],
  [
    "timestamp",
    timestamp,
    ["2024-03-01T12:00:00Z", "2024-03-01T12:00:00.1Z", "2024-03-01T12:00:00.123456789Z"],
    [
      "2024-03-01T12:00:00+02:00",
      "2024-03-01T12:00Z",
      "2024-03-01 12:00:00Z",
      "2024-03-01T12:00:00.Z",
      "2024-03-01T12:00:00z",
      "2024-03-01",
    ],
  ],
  ["integer", integer, [0, -3, 1e6], [1.5, Number.NaN, "1"]],
  ["number from 0 to 1", unit, [0, 0.5, 1], [1.2, -0.0001, "0.5"]],
  [
    "OpaqueToken",
    OpaqueToken,
    ["a".repeat(32), "A-_9".repeat(32)],
    ["a".repeat(31), "a".repeat(129), `${"a".repeat(31)}=`, `${"a".repeat(31)} `],
  ],
  ["OtpCode", OtpCode, ["123456", " 123456 ", "abcd-efgh-ij", "1".repeat(16)], ["12345", " 12345 ", "1".repeat(17)]],
  [
    "ServiceDomain",
    ServiceDomain,
    ["example.com", " Shop.Example.CO ", "a-b.example.travel", "x.io"],
    ["localhost", "-a.com", "a-.com", "exa_mple.com", "example.c0m", "example.c", `${"a".repeat(64)}.com`],
  ],
  [
    "SiteDomain",
    SiteDomain,
    ["example.com", "Sub.Example.COM", "a-.b", "192.168.0.1"],
    ["-example.com", "example", "a..com", "ex ample.com", "ab"],
  ],
  [
    "WireGuardPublicKey",
    WireGuardPublicKey,
    [`${"A".repeat(42)}E=`, `${"a+/9".repeat(10)}xy0=`],
    [`${"A".repeat(42)}B=`, `${"A".repeat(44)}`, `${"A".repeat(43)}E=`, `${"A".repeat(42)}E`, `${"A".repeat(41)}-E=`],
  ],
] as const)("%s", (_name, schema, valid, invalid) => {
  it.each(valid.map((v) => [v]))("accepts %j", (value) => expect(ok(schema, value)).toBe(true));
  it.each(invalid.map((v) => [v]))("refuses %j", (value) => expect(ok(schema, value)).toBe(false));
});

describe("cleaning rules", () => {
  it.each([
    ["  Jane.Doe+news@Example.COM ", "jane.doe+news@example.com"],
    ["o'brien@mail.example.org", "o'brien@mail.example.org"],
  ])("EmailAddress reads %j as %j", (input, output) => {
    expect(EmailAddress.parse(input)).toBe(output);
  });

  it.each([
    "o'@example.com",
    "a..b@example.com",
    ".a@example.com",
    "a@example",
    "a@-example.com",
    "a@example.c",
    "a b@example.com",
    `${"a".repeat(243)}@example.com`,
  ])("EmailAddress refuses %j", (input) => {
    expect(ok(EmailAddress, input)).toBe(false);
  });

  it("NewPassword counts characters as typed, then normalises to NFKC", () => {
    expect(ok(NewPassword, "a".repeat(12))).toBe(true);
    expect(ok(NewPassword, "a".repeat(11))).toBe(false);
    expect(ok(NewPassword, "a".repeat(257))).toBe(false);
    // Eleven letters and one ligature: 12 as typed, 13 after NFKC.
    expect(NewPassword.parse(`${"a".repeat(11)}\uFB01`)).toBe(`${"a".repeat(11)}fi`);
    // Six ligatures would be 12 letters after NFKC, but are 6 as typed.
    expect(ok(NewPassword, "\uFB00".repeat(6))).toBe(false);
    // 256 ligatures pass and become 512 letters.
    expect(NewPassword.parse("\uFB00".repeat(256))).toHaveLength(512);
  });

  it("CurrentPassword takes 1 to 256 characters and normalises", () => {
    expect(CurrentPassword.parse("\u212B")).toBe("\u00C5");
    expect(ok(CurrentPassword, "")).toBe(false);
  });

  it.each([
    ["ab12-cd34", "AB12-CD34"],
    [" ab12cd34 ", "AB12CD34"],
  ])("a pairing code %j is read as %j", (input, output) => {
    expect(PairingCode.parse(input)).toBe(output);
  });

  it.each(["ab12-cd3", "ab12cd345", "ab12--cd34", "ab1-2cd34"])("a pairing code %j is refused", (input) => {
    expect(ok(PairingCode, input)).toBe(false);
  });

  it("browser pairing body takes the pairing code rule", () => {
    const body = { code: "ab12-cd34", browser: "brave", browserVersion: "1", os: "linux", extensionVersion: "0.1" };
    expect(BrowserPairBody.parse(body).code).toBe("AB12-CD34");
  });
});

describe("request bodies with rules across fields", () => {
  it.each([
    [{}, false],
    [{ groupId: null }, true],
    [{ verification: "dismissed" }, true],
    [{ verification: "verified" }, false],
    [{ sensitivity: 1.2 }, false],
  ])("graph.nodes.update body %j valid: %s", (body, valid) => {
    expect(ok(UpdateNodeBody, body)).toBe(valid);
  });

  it("an empty node update is refused with the issue text 'nothing to update'", () => {
    const result = UpdateNodeBody.safeParse({});
    expect(result.success).toBe(false);
    expect(result.error?.issues.map((i) => i.message)).toEqual(["nothing to update"]);
  });

  it.each([
    [{}, false],
    [{ intervalHours: 0 }, false],
    [{ intervalHours: 721 }, false],
    [{ intervalHours: 720 }, true],
    [{ enabled: false }, true],
  ])("watch.settings.update body %j valid: %s", (body, valid) => {
    expect(ok(UpdateWatchSettingsBody, body)).toBe(valid);
  });

  it.each([
    [{}, 50],
    [{ limit: "20" }, 20],
    [{ limit: 200 }, 200],
  ])("watch.events.list query %j gives limit %s", (query, limit) => {
    expect(WatchEventsQuery.parse(query).limit).toBe(limit);
  });

  it.each([{ limit: 0 }, { limit: "201" }, { limit: "2.5" }, { limit: "x" }])(
    "watch.events.list query %j is refused",
    (q) => {
      expect(ok(WatchEventsQuery, q)).toBe(false);
    },
  );

  it("RouteSettings refuses keepalive 61", () => {
    const settings = { dns: "filtered", tunnel: "full", ipv6: "block", killSwitch: true, keepalive: 60 };
    expect(ok(RouteSettings, settings)).toBe(true);
    expect(ok(RouteSettings, { ...settings, keepalive: 61 })).toBe(false);
  });
});

const stamp = "2024-05-01T10:00:00Z";
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const nodeRecord = (n: number, extra: Record<string, unknown> = {}) => ({
  id: id(n),
  kind: "account",
  label: `Node ${n}`,
  sensitivity: 0.2,
  publicity: "public",
  groupId: null,
  verification: "discovered",
  provider: null,
  url: null,
  firstSeenAt: stamp,
  lastSeenAt: stamp,
  ...extra,
});
const graphReply = (nodes: unknown[]) => ({
  nodes,
  edges: [{ id: id(90), from: id(1), to: id(2), relation: "links_to", confidence: 0.5, firstSeenAt: stamp }],
  groups: [{ id: id(80), name: "Work", kind: "work" }],
  separations: [],
  lastScan: null,
});

describe("replies are checked whole", () => {
  it("accepts a valid graph and drops fields the contract does not list, at every depth", () => {
    const reply = { ...graphReply([nodeRecord(1, { avatarHash: "x" }), nodeRecord(2)]), serverVersion: 3 };
    const parsed = GraphRecord.parse(reply);
    expect("serverVersion" in parsed).toBe(false);
    expect("avatarHash" in parsed.nodes[0]!).toBe(false);
    expect(parsed.nodes).toHaveLength(2);
  });

  it.each([
    ["an unknown node kind", graphReply([nodeRecord(1), nodeRecord(2, { kind: "fingerprint" })])],
    ["a sensitivity of 1.2", graphReply([nodeRecord(1, { sensitivity: 1.2 })])],
    ["a missing label", graphReply([{ ...nodeRecord(1), label: undefined }])],
    ["a timestamp with an offset", graphReply([nodeRecord(1, { lastSeenAt: "2024-05-01T10:00:00+02:00" })])],
    ["a bad group id", graphReply([nodeRecord(1, { groupId: "g1" })])],
    [
      "a negative confidence",
      {
        ...graphReply([nodeRecord(1)]),
        edges: [{ id: id(9), from: id(1), to: id(1), relation: "links_to", confidence: -0.1, firstSeenAt: stamp }],
      },
    ],
    ["no lastScan", (({ lastScan: _, ...rest }) => rest)(graphReply([nodeRecord(1)]))],
  ])("fails the whole graph reply for %s", (_name, reply) => {
    expect(ok(GraphRecord, reply)).toBe(false);
  });

  it("a snapshot reply needs no lastScan", () => {
    const { lastScan: _, ...snapshot } = graphReply([nodeRecord(1)]);
    expect(ok(GraphSnapshotRecord, snapshot)).toBe(true);
    expect(GRAPH_ROUTES.snapshot.response).toBe(GraphSnapshotRecord);
  });

  it("one Watch event of an unknown kind fails the whole list", () => {
    const event = (kind: string) => ({
      id: id(5),
      kind,
      severity: "info",
      title: "t",
      detail: "d",
      estimatedImpact: null,
      discoveredAt: stamp,
      read: false,
    });
    expect(ok(WatchEventsReply, { events: [event("score_change")], unread: 1 })).toBe(true);
    expect(ok(WatchEventsReply, { events: [event("score_change"), event("solar_flare")], unread: 1 })).toBe(false);
    expect(FEATURE_ROUTES.watchEvents.response).toBe(WatchEventsReply);
  });

  it("a sign-in reply is a grant when it fits one, else a challenge", () => {
    const grant = { accessToken: "t", accessTokenExpiresAt: stamp, sessionId: id(3), twoFactorRequired: true };
    expect(LoginReply.parse(grant)).toEqual({ accessToken: "t", accessTokenExpiresAt: stamp, sessionId: id(3) });
    const challenge = { twoFactorRequired: true, challenge: "c".repeat(40), expiresAt: stamp };
    expect(LoginReply.parse(challenge)).toEqual(challenge);
    expect(ok(LoginReply, { ...challenge, twoFactorRequired: false })).toBe(false);
  });
});

describe("error table and Problem", () => {
  it("has 25 distinct codes", () => {
    expect(new Set(ERROR_TABLE.map((r) => r.code)).size).toBe(25);
  });

  it.each([
    [{}, true],
    [{ retryAfterSeconds: 30, issues: [{ path: "email", code: "invalid_email" }] }, true],
    [{ retryAfterSeconds: 0 }, false],
    [{ retryAfterSeconds: 1.5 }, false],
    [{ code: "TEAPOT" }, false],
    [{ issues: [{ path: "email" }] }, false],
  ])("Problem with %j valid: %s", (extra, valid) => {
    const base = { type: "about:blank", code: "RATE_LIMITED", status: 429, retryable: true, requestId: "r1" };
    expect(ok(Problem, { ...base, ...extra })).toBe(valid);
  });
});
