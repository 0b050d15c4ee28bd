// The stand-in service's feature routes: Watch, Reborn, Mirror, Lock, Relay and route profiles.
// Each user carries a `features` record (made by `new_feature_state`); `seed_feature_demo` fills it
// with something of every kind for the demo account.
import { randomBytes, randomUUID } from "node:crypto";

const HOUR_MS = 3600 * 1000;
const DAY_MS = 24 * HOUR_MS;
const PEER_LIMIT = 5;
const REMOVAL_LIMIT = 200;
const LOCK_BOOST_DAYS = 7;

const LOCK_STEP_KEYS = [
  "review_exposure",
  "account_security",
  "active_sessions",
  "recovery_settings",
  "public_links",
  "removal_requests",
  "enhanced_monitoring",
  "relay_status",
];

export const BROKERS = [
  {
    id: "spokeo",
    name: "Spokeo",
    domain: "spokeo.com",
    optOutUrl: "https://www.spokeo.com/optout",
    optOutMethod: "web_form",
    jurisdictions: ["US"],
    recheckDays: 30,
    instructions: "Find your listing, paste its address into the form and confirm the email they send.",
  },
  {
    id: "whitepages",
    name: "Whitepages",
    domain: "whitepages.com",
    optOutUrl: "https://www.whitepages.com/suppression-requests",
    optOutMethod: "web_form",
    jurisdictions: ["US"],
    recheckDays: 45,
    instructions: "Paste the listing address, then confirm with the phone call they place.",
  },
  {
    id: "radaris",
    name: "Radaris",
    domain: "radaris.com",
    optOutUrl: "https://radaris.com/control/privacy",
    optOutMethod: "account_required",
    jurisdictions: ["US", "CA"],
    recheckDays: 60,
    instructions: "Needs a free account. Choose the listing and ask for it to be hidden.",
  },
  {
    id: "192com",
    name: "192.com",
    domain: "192.com",
    optOutUrl: "https://www.192.com/misc/contact/",
    optOutMethod: "email",
    jurisdictions: ["GB"],
    recheckDays: 90,
    instructions: "Write to their privacy address with the listing links and ask for erasure under the UK GDPR.",
  },
  {
    id: "peoplelooker",
    name: "PeopleLooker",
    domain: "peoplelooker.com",
    optOutUrl: "https://www.peoplelooker.com/f/optout/search",
    optOutMethod: "web_form",
    jurisdictions: ["GLOBAL"],
    recheckDays: 30,
    instructions: "Search your name, choose the record and confirm by email.",
  },
];

const DEFAULT_PROFILES = [
  ["standard", "Standard", "Everything through Relay, malware-blocking DNS.", { tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: false, keepalive: 25 }],
  ["public_wifi", "Public Wi-Fi", "For cafés, trains and hotels: nothing leaves outside the tunnel.", { tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: true, keepalive: 25 }],
  ["creator", "Creator", "Uploads and streams through Relay, your local devices stay reachable.", { tunnel: "split", dns: "plain", ipv6: "block", killSwitch: false, keepalive: 25 }],
  ["low_latency", "Low latency", "For calls and games: fast DNS, local network kept.", { tunnel: "split", dns: "plain", ipv6: "allow", killSwitch: false, keepalive: 15 }],
  ["private_session", "Private session", "Everything through Relay for one sitting, kill switch on.", { tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: true, keepalive: 25 }],
  ["max_privacy", "Maximum privacy", "The strictest settings: no IPv6, filtered DNS, kill switch.", { tunnel: "full", dns: "filtered", ipv6: "block", killSwitch: true, keepalive: 10 }],
];

const SERVER = {
  id: "6c0a3d0e-52a1-4c6b-9a57-0b1f4f3c2a10",
  region: "Europe",
  countryCode: "DE",
  city: "Frankfurt",
  online: true,
  load: "low",
  endpoint: "relay-fra.lomarin.invalid:51820",
  publicKey: "",
};

function wireguard_key() {
  return randomBytes(32).toString("base64");
}

SERVER.publicKey = wireguard_key();

/** The relay server's key and address, as a connection file names them. */
export function relay_server_identity() {
  return { publicKey: SERVER.publicKey, endpoint: SERVER.endpoint };
}

export function new_feature_state(now_iso) {
  return {
    watch: { enabled: false, intervalHours: 24, minIntervalHours: 1, nextRunAt: null, lastRunAt: null, boosted: false },
    events: [],
    removals: [],
    candidates: [],
    mirrorLastCheckedAt: null,
    incident: null,
    profiles: new Map(DEFAULT_PROFILES.map(([key, , , settings]) => [key, { ...settings, customized: false }])),
    peers: [],
    createdAt: now_iso,
  };
}

/**
 * The feature handlers by route id. `ctx` gives the clock (`now_ms`, `iso`), `ProblemError`, the
 * shared service flags (`flags`) and `start_scan(user, trigger)`, which answers a Scan record.
 */
export function feature_handlers(ctx) {
  const { now_ms, iso, ProblemError, flags } = ctx;

  const features = (auth) => auth.user.features;

  function fail_if_asked(route_id) {
    const code = flags.failing_routes.get(route_id);
    if (code) throw new ProblemError(code);
  }

  function watch_reply(f) {
    return { ...f.watch, boosted: Boolean(f.incident && f.incident.status === "active") || f.watch.boosted };
  }

  function schedule_next(f) {
    if (!f.watch.enabled) {
      f.watch.nextRunAt = null;
      return;
    }
    const hours = Math.max(f.watch.intervalHours, f.watch.minIntervalHours);
    f.watch.nextRunAt = iso(now_ms() + hours * HOUR_MS);
  }

  function add_event(f, fields) {
    const event = {
      id: randomUUID(),
      estimatedImpact: null,
      discoveredAt: iso(now_ms()),
      read: false,
      ...fields,
    };
    f.events.unshift(event);
    return event;
  }

  function removal_stats(f) {
    const now = now_ms();
    return {
      active: f.removals.filter((r) => r.status === "queued" || r.status === "submitted").length,
      removed: f.removals.filter((r) => r.status === "confirmed_removed").length,
      reappeared: f.removals.filter((r) => r.status === "reappeared").length,
      dueForRecheck: f.removals.filter((r) => r.nextCheckAt && Date.parse(r.nextCheckAt) <= now).length,
    };
  }

  function find(list, id) {
    const item = list.find((entry) => entry.id === id);
    if (!item) throw new ProblemError("NOT_FOUND");
    return item;
  }

  function profile_record(f, key) {
    const [, name, description, defaults] = DEFAULT_PROFILES.find(([k]) => k === key);
    const stored = f.profiles.get(key) ?? { ...defaults, customized: false };
    const { customized, ...settings } = stored;
    return { key, name, description, settings, customized };
  }

  function peer_reply(peer) {
    const { serverId, id, label, ipv4, profile, createdAt } = peer;
    return { id, serverId, label, ipv4, profile, createdAt };
  }

  return {
    // ------------------------------------------------------------ Watch
    "watch.settings.get": ({ auth }) => {
      fail_if_asked("watch.settings.get");
      return watch_reply(features(auth));
    },
    "watch.settings.update": ({ auth, body }) => {
      fail_if_asked("watch.settings.update");
      const f = features(auth);
      if (body.enabled !== undefined) f.watch.enabled = body.enabled;
      if (body.intervalHours !== undefined) {
        if (body.intervalHours < f.watch.minIntervalHours) {
          throw new ProblemError("VALIDATION_FAILED", { issues: [{ path: "intervalHours", code: "too_small" }] });
        }
        f.watch.intervalHours = body.intervalHours;
      }
      schedule_next(f);
      return watch_reply(f);
    },
    "watch.events.list": ({ auth, query }) => {
      fail_if_asked("watch.events.list");
      const f = features(auth);
      const events = [...f.events]
        .sort((a, b) => Date.parse(b.discoveredAt) - Date.parse(a.discoveredAt))
        .slice(0, query.limit);
      return { events, unread: f.events.filter((e) => !e.read).length };
    },
    "watch.events.read": ({ auth, body }) => {
      const ids = body?.ids ? new Set(body.ids) : null;
      for (const event of features(auth).events) if (!ids || ids.has(event.id)) event.read = true;
      return null;
    },
    "watch.run": ({ auth }) => {
      fail_if_asked("watch.run");
      const f = features(auth);
      f.watch.lastRunAt = iso(now_ms());
      schedule_next(f);
      return ctx.start_scan(auth.user, "manual");
    },

    // ------------------------------------------------------------ Reborn
    "reborn.brokers": () => {
      fail_if_asked("reborn.brokers");
      return { brokers: BROKERS };
    },
    "reborn.removals.list": ({ auth }) => {
      fail_if_asked("reborn.removals.list");
      const f = features(auth);
      return { removals: f.removals, stats: removal_stats(f) };
    },
    "reborn.removals.create": ({ auth, body }) => {
      const f = features(auth);
      if (f.removals.length >= REMOVAL_LIMIT) throw new ProblemError("LIMIT_REACHED");
      let broker = null;
      if (body.brokerId !== null) {
        const found = BROKERS.find((b) => b.id === body.brokerId);
        if (!found) throw new ProblemError("NOT_FOUND");
        broker = { id: found.id, name: found.name, domain: found.domain, optOutUrl: found.optOutUrl };
      }
      const removal = {
        id: randomUUID(),
        broker,
        label: body.label,
        status: "queued",
        submittedAt: null,
        removedAt: null,
        lastCheckedAt: null,
        nextCheckAt: null,
        recurrenceCount: 0,
        createdAt: iso(now_ms()),
      };
      f.removals.unshift(removal);
      return removal;
    },
    "reborn.removals.update": ({ auth, params, body }) => {
      const f = features(auth);
      const removal = find(f.removals, params.id);
      const recheck = BROKERS.find((b) => b.id === removal.broker?.id)?.recheckDays ?? 30;
      const now = iso(now_ms());
      removal.lastCheckedAt = now;
      if (body.status === "submitted") {
        removal.submittedAt = now;
        removal.nextCheckAt = iso(now_ms() + 14 * DAY_MS);
      } else if (body.status === "confirmed_removed") {
        removal.removedAt = now;
        removal.nextCheckAt = iso(now_ms() + recheck * DAY_MS);
      } else if (body.status === "reappeared") {
        removal.recurrenceCount += 1;
        removal.nextCheckAt = null;
        add_event(f, {
          kind: "reappearance",
          severity: "exposed",
          title: `${removal.broker?.name ?? "A listing"} lists you again`,
          detail: removal.label,
        });
      } else {
        removal.nextCheckAt = null;
      }
      removal.status = body.status;
      return removal;
    },
    "reborn.removals.delete": ({ auth, params }) => {
      const f = features(auth);
      find(f.removals, params.id);
      f.removals = f.removals.filter((r) => r.id !== params.id);
      return null;
    },

    // ------------------------------------------------------------ Mirror
    "mirror.candidates.list": ({ auth }) => {
      fail_if_asked("mirror.candidates.list");
      const f = features(auth);
      return { candidates: f.candidates, lastCheckedAt: f.mirrorLastCheckedAt };
    },
    "mirror.check": ({ auth }) => {
      fail_if_asked("mirror.check");
      const f = features(auth);
      f.mirrorLastCheckedAt = iso(now_ms());
      return { checked: 24, found: f.candidates.filter((c) => c.status === "open").length };
    },
    "mirror.candidates.update": ({ auth, params, body }) => {
      const candidate = find(features(auth).candidates, params.id);
      candidate.status = body.status;
      return candidate;
    },

    // ------------------------------------------------------------ Lock
    "lock.active": ({ auth }) => {
      fail_if_asked("lock.active");
      const incident = features(auth).incident;
      return { incident: incident && incident.status === "active" ? incident : null };
    },
    "lock.start": ({ auth }) => {
      const f = features(auth);
      if (f.incident && f.incident.status === "active") throw new ProblemError("CONFLICT");
      f.incident = {
        id: randomUUID(),
        status: "active",
        startedAt: iso(now_ms()),
        completedAt: null,
        monitoringBoostUntil: iso(now_ms() + LOCK_BOOST_DAYS * DAY_MS),
        steps: LOCK_STEP_KEYS.map((key) => ({ key, status: "pending", completedAt: null })),
      };
      f.watch.nextRunAt = iso(now_ms() + HOUR_MS);
      ctx.start_scan(auth.user, "lock");
      return f.incident;
    },
    "lock.steps.update": ({ auth, params, body }) => {
      const incident = features(auth).incident;
      if (!incident || incident.id !== params.id) throw new ProblemError("NOT_FOUND");
      const step = incident.steps.find((s) => s.key === params.key);
      if (!step) throw new ProblemError("NOT_FOUND");
      step.status = body.status;
      step.completedAt = body.status === "pending" ? null : iso(now_ms());
      return incident;
    },
    "lock.finish": ({ auth, params, body }) => {
      const f = features(auth);
      const incident = f.incident;
      if (!incident || incident.id !== params.id || incident.status !== "active") throw new ProblemError("NOT_FOUND");
      incident.status = body.outcome;
      incident.completedAt = iso(now_ms());
      incident.monitoringBoostUntil = null;
      schedule_next(f);
      return incident;
    },

    // ------------------------------------------------------------ Relay and route profiles
    "relay.servers": () => {
      fail_if_asked("relay.servers");
      const { endpoint, publicKey, ...server } = SERVER;
      return { servers: flags.relay_server_offline ? [{ ...server, online: false }] : [server] };
    },
    "relay.peers.list": ({ auth }) => {
      fail_if_asked("relay.peers.list");
      return { peers: features(auth).peers.map(peer_reply), limit: PEER_LIMIT };
    },
    "relay.peers.create": ({ auth, body }) => {
      const f = features(auth);
      if (body.serverId !== SERVER.id) throw new ProblemError("NOT_FOUND");
      if (flags.relay_server_offline) throw new ProblemError("SERVICE_UNAVAILABLE");
      if (f.peers.length >= PEER_LIMIT) throw new ProblemError("LIMIT_REACHED");
      if (f.peers.some((p) => p.clientPublicKey === body.clientPublicKey)) throw new ProblemError("CONFLICT");
      const used = new Set(f.peers.map((p) => p.ipv4));
      let host = 2;
      while (used.has(`10.64.0.${host}`)) host += 1;
      const peer = {
        id: randomUUID(),
        serverId: SERVER.id,
        label: body.label,
        ipv4: `10.64.0.${host}`,
        profile: body.profile,
        createdAt: iso(now_ms()),
        clientPublicKey: body.clientPublicKey,
      };
      f.peers.push(peer);
      const profile = profile_record(f, body.profile).settings;
      const config = {
        address: `${peer.ipv4}/32`,
        dns: profile.dns === "filtered" ? ["10.64.0.1"] : ["9.9.9.9"],
        peer: {
          publicKey: SERVER.publicKey,
          endpoint: SERVER.endpoint,
          allowedIps: profile.tunnel === "full" ? ["0.0.0.0/0", "::/0"] : ["0.0.0.0/1", "128.0.0.0/1"],
          // A keep-alive no WireGuard file can hold makes this PC's write fail after the server
          // created the connection (asked for by the tests through "/__standin/relay").
          persistentKeepalive: flags.relay_break_next_config ? 70_000 : profile.keepalive,
        },
        killSwitch: profile.killSwitch,
      };
      flags.relay_break_next_config = false;
      return { peer: peer_reply(peer), config };
    },
    "relay.peers.revoke": ({ auth, params }) => {
      const f = features(auth);
      find(f.peers, params.id);
      f.peers = f.peers.filter((p) => p.id !== params.id);
      return null;
    },
    "routes.profiles.list": ({ auth }) => {
      fail_if_asked("routes.profiles.list");
      const f = features(auth);
      return { profiles: DEFAULT_PROFILES.map(([key]) => profile_record(f, key)), customizable: true };
    },
    "routes.profiles.update": ({ auth, params, body }) => {
      const f = features(auth);
      if (body.settings === null) f.profiles.delete(params.key);
      else f.profiles.set(params.key, { ...body.settings, customized: true });
      return profile_record(f, params.key);
    },
  };
}

/** Fills a user's features with something of every kind, as the demo account shows them. */
export function seed_feature_demo(user, { now_ms, iso }) {
  const f = user.features;
  const at = (offset_ms) => iso(now_ms() + offset_ms);
  f.watch = {
    enabled: true,
    intervalHours: 24,
    minIntervalHours: 1,
    nextRunAt: at(9 * HOUR_MS),
    lastRunAt: at(-15 * HOUR_MS),
    boosted: false,
  };
  const events = [
    ["new_account", "attention", "New account found: ren-codes on GitLab", "Same username and avatar as your GitHub.", 6, -2 * HOUR_MS],
    ["new_relationship", "exposed", "Your Reddit now links to your work site", "A new link in your Reddit profile points at a page with your full name.", 12, -5 * HOUR_MS],
    ["removed_relationship", "info", "A link between two accounts is gone", "Your DEV profile no longer links to your personal blog.", -4, -26 * HOUR_MS],
    ["score_change", "attention", "Your exposure rose by 7 points", "Two new links connect your gaming and work identities.", 7, -30 * HOUR_MS],
    ["reappearance", "exposed", "Whitepages lists you again", "Listing with my old address", null, -50 * HOUR_MS],
    ["impersonation_signal", "exposed", "An account may imitate you on GitHub", "ren-c0des uses your picture and bio.", null, -3 * DAY_MS],
    ["alias_exposure", "exposed", "A Canary address reached someone new", "shop-7x2@alias.lomarin.invalid got mail from a marketing firm.", null, -4 * DAY_MS],
    ["removal_recheck_due", "info", "Time to check Spokeo again", "Brokers often relist people; check whether your listing is still gone.", null, -5 * DAY_MS],
    ["mail_security_alert", "attention", "Password reset email from a shop", "Your mailbox received a password reset you may not have asked for.", null, -6 * DAY_MS],
  ];
  f.events = events.map(([kind, severity, title, detail, impact, offset], index) => ({
    id: randomUUID(),
    kind,
    severity,
    title,
    detail,
    estimatedImpact: impact,
    discoveredAt: at(offset),
    read: index >= 4,
  }));

  const broker = (id) => {
    const b = BROKERS.find((entry) => entry.id === id);
    return { id: b.id, name: b.name, domain: b.domain, optOutUrl: b.optOutUrl };
  };
  const removal = (fields) => ({
    id: randomUUID(),
    broker: null,
    submittedAt: null,
    removedAt: null,
    lastCheckedAt: null,
    nextCheckAt: null,
    recurrenceCount: 0,
    createdAt: at(-40 * DAY_MS),
    ...fields,
  });
  f.removals = [
    removal({ broker: broker("radaris"), label: "Listing with my old address", status: "queued", createdAt: at(-1 * DAY_MS) }),
    removal({ broker: broker("spokeo"), label: "Name, age and phone number", status: "submitted", submittedAt: at(-6 * DAY_MS), nextCheckAt: at(8 * DAY_MS) }),
    removal({ broker: broker("192com"), label: "Electoral roll entry", status: "confirmed_removed", submittedAt: at(-60 * DAY_MS), removedAt: at(-35 * DAY_MS), nextCheckAt: at(-1 * DAY_MS) }),
    removal({ broker: broker("whitepages"), label: "Listing with my old address", status: "reappeared", submittedAt: at(-80 * DAY_MS), removedAt: at(-70 * DAY_MS), recurrenceCount: 1 }),
    removal({ broker: null, label: "Old forum profile with my full name", status: "failed", submittedAt: at(-20 * DAY_MS) }),
  ];

  const account = { id: randomUUID(), provider: "github", handle: "ren-codes" };
  const candidate = (fields) => ({
    id: randomUUID(),
    reportUrl: "https://support.github.com/contact/report-abuse",
    detectedAt: at(-3 * DAY_MS),
    forAccount: account,
    ...fields,
  });
  f.candidates = [
    candidate({ provider: "github", handle: "ren-c0des", profileUrl: "https://github.com/ren-c0des", signals: { username: 0.92, avatar: 0.97, bio: 0.81 }, score: 0.91, label: "possible_impersonation", status: "open" }),
    candidate({ provider: "gitlab", handle: "rencodes", profileUrl: "https://gitlab.com/rencodes", reportUrl: "https://gitlab.com/-/abuse_reports", signals: { username: 0.88, displayName: 0.7 }, score: 0.74, label: "high_similarity", status: "reported", detectedAt: at(-9 * DAY_MS) }),
    candidate({ provider: "reddit", handle: "ren_codes_", profileUrl: "https://www.reddit.com/user/ren_codes_", reportUrl: "https://www.reddit.com/report", signals: { username: 0.85 }, score: 0.52, label: "review_recommended", status: "dismissed", detectedAt: at(-20 * DAY_MS) }),
  ];
  f.mirrorLastCheckedAt = at(-3 * DAY_MS);

  f.incident = {
    id: randomUUID(),
    status: "active",
    startedAt: at(-2 * DAY_MS),
    completedAt: null,
    monitoringBoostUntil: at(5 * DAY_MS),
    steps: LOCK_STEP_KEYS.map((key, index) => ({
      key,
      status: index < 2 ? "done" : index === 3 ? "skipped" : "pending",
      completedAt: index < 2 || index === 3 ? at(-1 * DAY_MS) : null,
    })),
  };

  f.profiles.set("creator", { tunnel: "split", dns: "filtered", ipv6: "block", killSwitch: true, keepalive: 25, customized: true });
  f.peers = [
    { id: randomUUID(), serverId: SERVER.id, label: "Phone", ipv4: "10.64.0.2", profile: "public_wifi", createdAt: at(-12 * DAY_MS), clientPublicKey: wireguard_key() },
  ];
}
