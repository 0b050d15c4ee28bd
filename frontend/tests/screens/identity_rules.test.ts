import { describe, expect, it } from "vitest";
import type { Alias, ConnectionFinding } from "../../src/contract/feature_records";
import type { GraphRecord } from "../../src/contract/records";
import {
  alias_line,
  create_body,
  create_error_text,
  form_full,
  message_line,
  message_links,
  toggled_status,
  usage_badge,
} from "../../src/screens/canary/canary_rules";
import {
  check_line,
  connect_input,
  first_check_line,
  format_countdown,
  group_findings,
  is_valid_address,
  mailbox_line,
  newly_connected,
  oauth_buttons,
  offered_browsers,
  port_from_text,
  seconds_left,
  service_line,
} from "../../src/screens/connections/connections_rules";
import {
  box_name,
  clean_copy_name,
  default_treatment,
  findings_heading,
  next_treatment,
  redactions_for,
  region_rect,
  type PostFinding,
} from "../../src/screens/post/post_rules";
import {
  delete_question,
  edit_distance,
  group_pairs,
  normalize_handle,
  pair_badge,
  preflight_username,
  preflight_verdict,
  with_intent,
} from "../../src/screens/split/split_rules";
import {
  account_line,
  browser_only,
  code_instruction,
  provider_groups,
} from "../../src/screens/accounts/accounts_rules";
import { CommandError } from "../../src/data/command";

const NOW = Date.parse("2026-12-14T12:00:00Z");
const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;

// ---------------------------------------------------------------- Split

function node(
  n: number,
  label: string,
  kind = "username",
  groupId: string | null = null,
  verification = "confirmed_by_user",
) {
  return {
    id: id(n),
    kind,
    label,
    sensitivity: 0.3,
    publicity: "public",
    groupId,
    verification,
    provider: null,
    url: null,
    firstSeenAt: "2026-01-01T00:00:00Z",
    lastSeenAt: "2026-01-01T00:00:00Z",
  } as GraphRecord["nodes"][number];
}

const G = { work: id(901), gaming: id(902), home: id(903) };
const GRAPH: GraphRecord = {
  nodes: [
    node(1, "alice", "username", G.work),
    node(2, "github.com/alice", "account", G.work),
    node(3, "night0wl", "username", G.gaming),
    node(4, "nightowl99", "username", null, "dismissed"),
    node(5, "Mira Okafor", "real_name", G.home),
    node(6, "bobby", "username", null),
  ],
  edges: [
    {
      id: id(100),
      from: id(1),
      to: id(2),
      relation: "same_username",
      confidence: 0.9,
      firstSeenAt: "2026-01-01T00:00:00Z",
    },
    {
      id: id(101),
      from: id(5),
      to: id(1),
      relation: "bio_mentions",
      confidence: 0.5,
      firstSeenAt: "2026-01-01T00:00:00Z",
    },
  ],
  groups: [
    { id: G.work, name: "Work", kind: "work" },
    { id: G.gaming, name: "Gaming", kind: "gaming" },
    { id: G.home, name: "Home", kind: "personal" },
  ],
  separations: [{ a: G.work, b: G.gaming, intent: "keep_separate" }],
  lastScan: null,
};

describe("Split preflight", () => {
  it.each([
    ["Al.ice_", "alice"],
    ["ＡＬＩＣＥ", "alice"],
    ["  Mira-Okafor 2 ", "miraokafor2"],
    ["ñandú", "and"],
  ])("normalises %j to %j", (input, output) => {
    expect(normalize_handle(input)).toBe(output);
  });

  it.each([
    ["kitten", "sitting", 3],
    ["alice", "alicee", 1],
    ["", "abc", 3],
    ["night0wl", "nightowl", 1],
  ])("measures the edit distance of %j and %j as %i", (a, b, distance) => {
    expect(edit_distance(a, b)).toBe(distance);
    expect(edit_distance(b, a)).toBe(distance);
  });

  it("matches Al.ice_ exactly and names the groups the match links to, in group order", () => {
    const result = preflight_username("Al.ice_", GRAPH)!;
    expect(result.exact?.label).toBe("alice");
    expect(result.linkedGroups.map((group) => group.name)).toEqual(["Work", "Home"]);
    expect(preflight_verdict(result)).toEqual({
      tone: "attention",
      text: "You already use this username — it links to your Work and Home identity.",
    });
  });

  it("finds similar handles only from five characters, never dismissed ones, and not the exact one again", () => {
    expect(preflight_username("alic", GRAPH)!.similar).toEqual([]);
    expect(preflight_username("alicee", GRAPH)!.similar.map((n) => n.label)).toEqual(["alice"]);
    expect(preflight_username("nightowl", GRAPH)!.similar.map((n) => n.label)).toEqual(["night0wl"]);
    expect(preflight_verdict(preflight_username("alicee", GRAPH)!).text).toBe(
      "Close to “alice”, which you already use. A very similar handle is easy to connect.",
    );
  });

  it("waits for two characters and calls a fresh name separate", () => {
    expect(preflight_username(" a ", GRAPH)).toBeNull();
    const fresh = preflight_username("zebra-crossing", GRAPH)!;
    expect(preflight_verdict(fresh)).toEqual({
      tone: "verified",
      text: "Not connected to anything in your graph. A fresh username keeps this identity separate.",
    });
    expect(preflight_verdict(preflight_username("bobby", GRAPH)!).text).toBe("You already use this username.");
  });
});

describe("Split rules and pairs", () => {
  it("pairs every group with every later one", () => {
    expect(group_pairs(["a", "b", "c"])).toEqual([
      ["a", "b"],
      ["a", "c"],
      ["b", "c"],
    ]);
    expect(group_pairs(["a"])).toEqual([]);
  });

  it("replaces a rule stored in the other order and keeps the rest", () => {
    const rules = [
      { a: G.work, b: G.gaming, intent: "keep_separate" as const },
      { a: G.home, b: G.work, intent: "keep_separate" as const },
    ];
    expect(with_intent(rules, G.gaming, G.work, "linking_ok")).toEqual([
      { a: G.home, b: G.work, intent: "keep_separate" },
      { a: G.gaming, b: G.work, intent: "linking_ok" },
    ]);
  });

  it.each([
    [
      "linking is fine wins over paths",
      [{ a: G.work, b: G.gaming, intent: "linking_ok" as const }],
      0.9,
      2,
      { text: "Linking is fine", tone: "neutral" },
    ],
    ["paths at a high value are exposed", [], 0.45, 2, { text: "2 paths", tone: "exposed" }],
    ["one path below the bar is attention", [], 0.44, 1, { text: "1 path", tone: "attention" }],
    ["no paths is separate", [], 0.9, 0, { text: "Separate", tone: "verified" }],
  ])("badge: %s", (_name, rules, value, paths, badge) => {
    const breakdown = {
      pairs: [{ a: G.gaming, b: G.work, value }],
      paths: Array.from({ length: paths }, (_, i) => ({
        id: `p${i}`,
        kind: "cross_group" as const,
        nodeIds: [],
        edgeIds: [],
        strength: 0.5,
        severity: "high" as const,
        groupPair: [G.gaming, G.work] as const,
      })),
    };
    expect(pair_badge(breakdown, rules, G.work, G.gaming)).toEqual(badge);
  });

  it("words the delete question by the member count", () => {
    expect(delete_question("Work", 1)).toBe(
      "Delete “Work”? Its 1 item stays in your graph without a group, and its separation choices are removed.",
    );
    expect(delete_question("Work", 3)).toContain("Its 3 items stay in your graph");
    expect(delete_question("Empty", 0)).toBe("Delete “Empty”? Its separation choices are removed.");
  });
});

// ---------------------------------------------------------------- Post

function finding(over: Partial<PostFinding>): PostFinding {
  return {
    id: "f0",
    kind: "face",
    label: "Face",
    detail: "",
    severity: "attention",
    region: { x: 0.1, y: 0.1, w: 0.2, h: 0.2 },
    ...over,
  };
}

describe("Post treatments and saving", () => {
  it.each([
    [{ region: null, kind: "gps", severity: "exposed" as const }, "keep"],
    [{ kind: "qr" }, "cover"],
    [{ kind: "iban", severity: "exposed" as const }, "cover"],
    [{ kind: "url", severity: "info" as const }, "keep"],
    [{ kind: "face" }, "blur"],
    [{ kind: "email", severity: "exposed" as const }, "blur"],
  ])("a finding %j starts as %s", (over, treatment) => {
    expect(default_treatment(finding(over))).toBe(treatment);
  });

  it("cycles a QR code from covered to kept to blurred", () => {
    const start = default_treatment(finding({ kind: "qr" }));
    expect([start, next_treatment(start), next_treatment(next_treatment(start))]).toEqual(["cover", "keep", "blur"]);
  });

  it.each([
    ["C:\\Users\\me\\IMG_2041.JPEG", "IMG_2041-clean.jpg"],
    ["/home/me/scan.PNG", "scan-clean.png"],
    ["/home/me/photo", "photo-clean.jpg"],
    ["/home/me/.hidden", ".hidden-clean.jpg"],
    ["/home/me/archive.tar.webp", "archive.tar-clean.jpg"],
    ["/home/me/", "image-clean.jpg"],
  ])("suggests a clean name for %s", (path, name) => {
    expect(clean_copy_name(path)).toBe(name);
  });

  it("sends only areas that are not kept, with their treatment; metadata-only pictures send none", () => {
    const findings = [
      finding({ id: "f0", kind: "gps", region: null, severity: "exposed" }),
      finding({ id: "f1", kind: "face", region: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 } }),
      finding({ id: "f2", kind: "qr", region: { x: 0.5, y: 0.5, w: 0.1, h: 0.1 } }),
      finding({ id: "f3", kind: "url", region: { x: 0, y: 0, w: 1, h: 0.1 }, severity: "info" }),
    ];
    expect(redactions_for(findings, { f0: "blur", f1: "blur", f2: "cover", f3: "keep" })).toEqual([
      { x: 0.1, y: 0.2, w: 0.3, h: 0.4, mode: "blur" },
      { x: 0.5, y: 0.5, w: 0.1, h: 0.1, mode: "cover" },
    ]);
    expect(redactions_for([findings[0]!], { f0: "blur" })).toEqual([]);
  });

  it.each([
    ["inside", { x: 0.25, y: 0.5, w: 0.5, h: 0.25 }, { x: 100, y: 100, w: 200, h: 50 }],
    ["partly left of the picture", { x: -0.1, y: 0, w: 0.2, h: 0.5 }, { x: 0, y: 0, w: 40, h: 100 }],
    ["partly past the right edge", { x: 0.9, y: 0.9, w: 0.5, h: 0.5 }, { x: 360, y: 180, w: 40, h: 20 }],
    ["wholly outside", { x: 1.2, y: 0, w: 0.1, h: 0.1 }, null],
    ["empty", { x: 0.5, y: 0.5, w: 0, h: 0.1 }, null],
  ])("draws a region %s in a 400 × 200 frame", (_name, region, rect) => {
    const drawn = region_rect(region, 400, 200);
    if (rect === null) expect(drawn).toBeNull();
    else for (const key of ["x", "y", "w", "h"] as const) expect(drawn![key]).toBeCloseTo(rect[key], 6);
  });

  it("names boxes and the findings heading", () => {
    expect(box_name(finding({ label: "QR code: hello" }), "cover")).toBe("QR code: hello: covered. Click to change.");
    expect(
      findings_heading({ findings: [finding({})], textScanned: false, facesScanned: false, qrScanned: false }),
    ).toBe("1 things found");
    expect(findings_heading({ findings: [], textScanned: true, facesScanned: true, qrScanned: true })).toBe(
      "Nothing found",
    );
    for (const missing of ["textScanned", "facesScanned", "qrScanned"] as const) {
      const scanned = { textScanned: true, facesScanned: true, qrScanned: true, [missing]: false };
      expect(findings_heading({ findings: [], ...scanned })).toBe("Nothing found in what Lomarin could check");
    }
  });
});

// ---------------------------------------------------------------- Canary

function alias(over: Partial<Alias>): Alias {
  return {
    id: id(1),
    address: "pizza-3a1@alias.lomarin.invalid",
    label: "Pizza",
    serviceDomain: "pizza.example",
    status: "active",
    createdAt: "2026-12-01T00:00:00Z",
    received: 0,
    unexpected: 0,
    lastReceivedAt: null,
    ...over,
  };
}

describe("Canary rules", () => {
  it("is full at the limit and free again after one is disabled", () => {
    const ten = Array.from({ length: 10 }, (_, i) => alias({ id: id(i) }));
    expect(form_full(ten, 10)).toBe(true);
    expect(usage_badge(ten, 10)).toBe("10 of 10 in use");
    const one_off = ten.map((a, i) => (i === 0 ? { ...a, status: "disabled" as const } : a));
    expect(form_full(one_off, 10)).toBe(false);
    expect(form_full(ten, null)).toBe(false);
    expect(usage_badge([alias({})], null)).toBe("1 address in use");
    expect(usage_badge([], null)).toBe("0 addresses in use");
  });

  it("sends the name as typed and the website trimmed or null", () => {
    expect(create_body(" Pizza ", "  pizza.example ")).toEqual({ label: " Pizza ", serviceDomain: "pizza.example" });
    expect(create_body("Pizza", "   ")).toEqual({ label: "Pizza", serviceDomain: null });
    expect(toggled_status({ status: "active" })).toBe("disabled");
    expect(toggled_status({ status: "disabled" })).toBe("active");
  });

  it.each([
    ["LIMIT_REACHED", "You have reached the most addresses one account can have. Disable one you no longer need."],
    ["VALIDATION_FAILED", "Enter the website as a domain, for example shop.example.com."],
    ["RATE_LIMITED", "Too many attempts. Wait a moment, then try again."],
  ])("words a creation failing with %s", (code, text) => {
    expect(create_error_text(new CommandError({ code, retryable: false }))).toBe(text);
  });

  it("offers only web links with a host, labelled by host and a path cut at 40 characters", () => {
    const long = `https://deals.example/${"a".repeat(60)}`;
    expect(
      message_links([
        "https://pizza.example/confirm?t=1",
        "http://pizza.example/",
        "mailto:help@pizza.example",
        "javascript:alert(1)",
        "https:///nohost",
        "not a url",
        long,
      ]),
    ).toEqual([
      { href: "https://pizza.example/confirm?t=1", label: "pizza.example/confirm" },
      { href: "http://pizza.example/", label: "pizza.example" },
      { href: long, label: `deals.example/${"a".repeat(39)}…` },
    ]);
  });

  it("describes an alias and an inbox row", () => {
    expect(alias_line(alias({ serviceDomain: null }), NOW)).toBe("For any sender. 0 messages received.");
    expect(
      alias_line(
        alias({ received: 3, unexpected: 1, lastReceivedAt: new Date(NOW - 2 * 3_600_000).toISOString() }),
        NOW,
      ),
    ).toBe("Given to pizza.example. 3 messages received, 1 from someone else, last 2 hours ago.");
    const at = new Date(NOW - 5 * 60_000).toISOString();
    expect(message_line({ senderDomain: "x.example", senderVerified: false, receivedAt: at }, "Pizza", NOW)).toBe(
      "To Pizza, from x.example (sender not verified), 5 minutes ago",
    );
    expect(message_line({ senderDomain: null, senderVerified: false, receivedAt: at }, null, NOW)).toBe(
      "To a Canary address, from an unknown sender, 5 minutes ago",
    );
  });
});

// ---------------------------------------------------------------- Connections

function mail_finding(
  n: number,
  domain: string,
  kind: ConnectionFinding["kind"],
  over: Partial<ConnectionFinding> = {},
): ConnectionFinding {
  return {
    id: id(n),
    connectionId: id(500),
    kind,
    domain,
    category: null,
    firstSeenAt: "2026-01-01T00:00:00Z",
    lastSeenAt: "2026-12-01T00:00:00Z",
    count: 1,
    status: "open",
    ...over,
  };
}

describe("Found in your mail", () => {
  const findings = [
    mail_finding(1, "paypal.com", "account", { count: 10, lastSeenAt: "2026-12-10T00:00:00Z" }),
    mail_finding(2, "paypal.com", "security_alert", { category: "new_sign_in", count: 2 }),
    mail_finding(3, "paypal.com", "security_alert", {
      category: "password_reset",
      count: 1,
      lastSeenAt: "2026-12-12T00:00:00Z",
    }),
    mail_finding(4, "news.example", "newsletter", { count: 40, lastSeenAt: "2026-12-13T00:00:00Z" }),
    mail_finding(5, "spokeo.com", "broker", { lastSeenAt: "2026-11-01T00:00:00Z" }),
    mail_finding(6, "old.example", "account", { status: "done", lastSeenAt: "2026-12-13T12:00:00Z" }),
    mail_finding(7, "shop.example", "account", { lastSeenAt: "2026-12-11T00:00:00Z" }),
  ];

  it("groups by domain and orders open rows by kind, then newest", () => {
    const rows = group_findings(findings, "all");
    expect(rows.map((row) => row.domain)).toEqual([
      "paypal.com",
      "spokeo.com",
      "shop.example",
      "news.example",
      "old.example",
    ]);
    const paypal = rows[0]!;
    expect(paypal.kinds).toEqual(["security_alert", "account"]);
    expect(paypal.count).toBe(13);
    expect(paypal.lastSeenAt).toBe("2026-12-12T00:00:00Z");
    expect(paypal.securityCategories).toEqual(["new_sign_in", "password_reset"]);
    expect(service_line(paypal, Date.parse("2026-12-13T00:00:00Z"))).toBe(
      "13 emails, the latest yesterday. Security: new sign-in, password reset.",
    );
  });

  it("holds only the filter's findings in a row, so Done under Security marks only those", () => {
    const rows = group_findings(findings, "security_alert");
    expect(rows).toHaveLength(1);
    expect(rows[0]!.findings.map((f) => f.id)).toEqual([id(2), id(3)]);
    expect(group_findings(findings, "all")[0]!.findings).toHaveLength(3);
  });
});

describe("Mailbox wizard and rows", () => {
  it.each([
    ["ann@example.com", true],
    ["  ann@example.com  ", true],
    ["ann@localhost", false],
    ["ann@.example", false],
    ["ann@example.", false],
    ["ann@@example.com", false],
    ["an n@example.com", false],
    ["@example.com", false],
  ])("address %j valid: %s", (text, valid) => {
    expect(is_valid_address(text)).toBe(valid);
  });

  it.each([
    ["993", 993],
    ["", 0],
    ["  ", 0],
    ["abc", null],
    ["143", 143],
    ["99.5", 99.5],
  ])("port text %j is sent as %j", (text, port) => {
    expect(port_from_text(text)).toBe(port);
  });

  const imap = {
    id: "imap",
    name: "Other (IMAP)",
    note: null,
    methods: ["app_password" as const],
    appPasswordUrl: null,
  };
  const gmail = {
    id: "gmail",
    name: "Gmail",
    note: "n",
    methods: ["google" as const, "app_password" as const],
    appPasswordUrl: "https://x",
  };
  const outlook = { id: "outlook", name: "Outlook", note: null, methods: ["microsoft" as const], appPasswordUrl: null };

  it("sends host and port only for the custom server, the password only for app passwords", () => {
    const form = { address: "Ann@Example.com ", password: "secret", host: " IMAP.example.com", port: "abc" };
    expect(connect_input(imap, form, "app_password")).toEqual({
      provider: "imap",
      address: "Ann@Example.com ",
      method: "app_password",
      password: "secret",
      host: " IMAP.example.com",
      port: null,
    });
    expect(connect_input(gmail, { ...form, port: "" }, "google")).toEqual({
      provider: "gmail",
      address: "Ann@Example.com ",
      method: "google",
      password: null,
      host: null,
      port: null,
    });
    expect(connect_input(imap, { ...form, port: "" }, "app_password").port).toBe(0);
  });

  it("offers browser sign-in only when the preset lists it and it is set up", () => {
    expect(oauth_buttons(outlook, { google: false, microsoft: false })).toEqual([]);
    expect(oauth_buttons(outlook, { google: true, microsoft: true })).toEqual(["microsoft"]);
    expect(oauth_buttons(gmail, { google: true, microsoft: true })).toEqual(["google"]);
  });

  it("says what a check found", () => {
    expect(first_check_line({ messages: 120, findings: 9, alerts: 0 })).toBe("Checked 120 emails: 9 services found.");
    expect(first_check_line({ messages: 120, findings: 9, alerts: 2 })).toBe(
      "Checked 120 emails: 9 services found, 2 security emails to look at in Watch.",
    );
    expect(check_line({ messages: 4, findings: 1, alerts: 0 })).toBe("4 new emails checked, 1 findings.");
    expect(check_line({ messages: 4, findings: 1, alerts: 3 })).toBe(
      "4 new emails checked, 1 findings, 3 security emails.",
    );
  });

  it("describes a mailbox read here or elsewhere", () => {
    const mailbox = {
      id: id(1),
      address: "ann@example.com",
      provider: "gmail" as const,
      authMethod: "microsoft" as const,
      deviceId: null,
      verifiedAt: "2026-12-01T00:00:00Z",
      lastScanAt: null,
      openFindings: 0,
    };
    expect(mailbox_line(mailbox, false, NOW)).toBe("Signed in with Microsoft. Read on another PC. Not checked yet.");
    expect(
      mailbox_line(
        {
          ...mailbox,
          authMethod: "app_password",
          lastScanAt: new Date(NOW - 3_600_000).toISOString(),
          openFindings: 4,
        },
        true,
        NOW,
      ),
    ).toBe("App password. Read on this PC. Checked 1 hour ago. 4 things to look at.");
  });
});

describe("Browser pairing", () => {
  it.each([
    [300_400, 300],
    [299_600, 300],
    [1_499, 1],
    [400, 0],
    [-5_000, 0],
  ])("a code %i ms from expiry has %i seconds left", (ms, seconds) => {
    expect(seconds_left(new Date(NOW + ms).toISOString(), NOW)).toBe(seconds);
  });

  it.each([
    [600, "10:00"],
    [65, "1:05"],
    [9, "0:09"],
    [0, "0:00"],
  ])("counts %i seconds down as %s", (seconds, text) => {
    expect(format_countdown(seconds)).toBe(text);
  });

  it("offers the installed browsers, or all three when none is found", () => {
    expect(offered_browsers(["edge"])).toEqual(["edge"]);
    expect(offered_browsers([])).toEqual(["chrome", "edge", "brave"]);
    expect(offered_browsers(undefined)).toEqual(["chrome", "edge", "brave"]);
  });

  it("recognises any browser that was not there when the wizard opened", () => {
    const browser = (n: number) => ({
      id: id(n),
      browser: "chrome" as const,
      label: `B${n}`,
      extensionVersion: "1",
      verifiedAt: "2026-12-01T00:00:00Z",
      lastSeenAt: null,
    });
    expect(newly_connected([browser(1), browser(2)], new Set([id(1)]))?.label).toBe("B2");
    expect(newly_connected([browser(1)], new Set([id(1)]))).toBeNull();
  });
});

describe("Verified accounts", () => {
  const provider = (id: string, name: string, verifyWith: ("bio" | "browser")[]) => ({
    id: id as "github",
    name,
    category: "work" as const,
    handleHint: "your handle",
    bioField: "bio",
    available: true,
    verifyWith,
    scannedBy: verifyWith.includes("bio") ? ("lomarin" as const) : ("browser" as const),
  });
  const providers = [provider("github", "GitHub", ["bio"]), provider("steam", "Steam", ["browser"])];

  it("groups providers by who reads them and sends browser-only ones to the browser steps", () => {
    expect(provider_groups(providers).map((group) => group.providers.map((p) => p.id))).toEqual([
      ["github"],
      ["steam"],
    ]);
    expect(browser_only(providers[1])).toBe(true);
    expect(browser_only(providers[0])).toBe(false);
  });

  it("shows an unknown provider by its id and words the method", () => {
    const account = {
      id: id(1),
      provider: "reddit" as const,
      handle: "ann",
      profileUrl: "https://www.reddit.com/user/ann",
      groupId: null,
      verifiedAt: "2026-12-01T00:00:00Z",
      verificationMethod: "bio_code" as const,
    };
    expect(account_line(account, providers)).toBe("reddit, verified with a bio code");
    expect(account_line({ ...account, provider: "steam", verificationMethod: "browser" }, providers)).toBe(
      "Steam, verified in your browser",
    );
    expect(code_instruction(providers[0])).toBe(
      "Add this code anywhere in your bio on GitHub, save your profile, then check.",
    );
  });
});
