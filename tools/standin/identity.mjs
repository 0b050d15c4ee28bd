// The stand-in service's routes for verifying accounts, identity groups and their separation rules,
// browser connections with their pairing codes, the mail findings' status, and Canary aliases with
// their inbox. Accounts and groups live in the user's graph data (`user.data`); browsers and mail in
// `user.mail` (shared with the mailbox routes); Canary in `user.canary`.
// `seed_identity_demo` gives the demo account something of every kind.
import { randomInt, randomUUID } from "node:crypto";
import { PROVIDERS, demo_id } from "./demo.mjs";
import { new_mail_state } from "./mail.mjs";

const MINUTE_MS = 60_000;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;
const CHALLENGE_MINUTES = 30;
const PAIRING_MINUTES = 10;
const SEPARATION_LIMIT = 100;
export const ALIAS_DOMAIN = "alias.lomarin.invalid";
const ALIAS_LIMIT = 10;
const MESSAGE_DAYS = 7;

const PAIRING_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

function mail_of(user) {
  if (!user.mail) user.mail = new_mail_state();
  if (!user.mail.browsers) user.mail.browsers = [];
  if (!user.mail.pairings) user.mail.pairings = [];
  return user.mail;
}

function canary_of(user) {
  if (!user.canary) user.canary = { aliases: [], messages: [], events: [], domain: ALIAS_DOMAIN, limit: ALIAS_LIMIT, receiving: true };
  return user.canary;
}

function pairing_code() {
  let code = "";
  for (let i = 0; i < 8; i += 1) code += PAIRING_ALPHABET[randomInt(PAIRING_ALPHABET.length)];
  return `${code.slice(0, 4)}-${code.slice(4)}`;
}

const bare_code = (code) => String(code).replace(/-/gu, "").toUpperCase();

function profile_url(provider, handle) {
  const hosts = { github: "github.com", gitlab: "gitlab.com", reddit: "www.reddit.com/user", devto: "dev.to", hackernews: "news.ycombinator.com/user?id=" };
  const host = hosts[provider] ?? `${provider}.example`;
  return host.endsWith("=") ? `https://${host}${encodeURIComponent(handle)}` : `https://${host}/${encodeURIComponent(handle)}`;
}

/** Route handlers by route id; `users` finds every account (for the extension's pairing). */
export function identity_handlers({ ProblemError, now_ms, iso, users }) {
  const group_of = (data, id) => data.graph.groups.find((group) => group.id === id);

  function add_account_node(data, account) {
    const at = iso(now_ms());
    data.graph.nodes.push({
      id: randomUUID(),
      kind: "account",
      label: account.profileUrl.replace(/^https:\/\//u, ""),
      sensitivity: 0.2,
      publicity: "public",
      groupId: account.groupId,
      verification: "verified",
      provider: account.provider,
      url: account.profileUrl,
      firstSeenAt: at,
      lastSeenAt: at,
    });
  }

  function pair_browser(user, pairing, browser, version) {
    const mail = mail_of(user);
    mail.pairings = mail.pairings.filter((item) => item !== pairing);
    const label = `${browser[0].toUpperCase()}${browser.slice(1)} on this PC`;
    const connection = {
      id: randomUUID(),
      browser,
      label,
      extensionVersion: version,
      verifiedAt: iso(now_ms()),
      lastSeenAt: iso(now_ms()),
    };
    mail.browsers.push(connection);
    return connection;
  }

  function live_pairing(user) {
    const mail = mail_of(user);
    return mail.pairings.filter((item) => item.expires_ms > now_ms()).at(-1) ?? null;
  }

  const handlers = {
    // ------------------------------------------------------------ verifying accounts
    "accounts.bio-code.start": ({ auth, body }) => {
      const provider = PROVIDERS.find((item) => item.id === body.provider);
      if (!provider || !provider.verifyWith.includes("bio")) throw new ProblemError("VALIDATION_FAILED");
      const data = auth.user.data;
      data.challenges ??= [];
      const challenge = {
        challengeId: randomUUID(),
        code: `lomarin-${randomInt(100000, 999999)}`,
        profileUrl: profile_url(provider.id, body.handle),
        expiresAt: iso(now_ms() + CHALLENGE_MINUTES * MINUTE_MS),
        provider: provider.id,
        handle: body.handle,
        checks: 0,
      };
      data.challenges.push(challenge);
      const { challengeId, code, profileUrl, expiresAt } = challenge;
      return { challengeId, code, profileUrl, expiresAt };
    },

    // The code is "found" on the second check, as if the user saved their profile in between.
    "accounts.bio-code.check": ({ auth, params }) => {
      const data = auth.user.data;
      const challenge = (data.challenges ?? []).find((item) => item.challengeId === params.id);
      if (!challenge || Date.parse(challenge.expiresAt) <= now_ms()) throw new ProblemError("NOT_FOUND");
      challenge.checks += 1;
      if (challenge.checks < 2) throw new ProblemError("VERIFICATION_FAILED");
      data.challenges = data.challenges.filter((item) => item !== challenge);
      if (data.accounts.some((item) => item.provider === challenge.provider && item.handle === challenge.handle)) {
        throw new ProblemError("CONFLICT");
      }
      const account = {
        id: randomUUID(),
        provider: challenge.provider,
        handle: challenge.handle,
        profileUrl: challenge.profileUrl,
        groupId: null,
        verifiedAt: iso(now_ms()),
        verificationMethod: "bio_code",
      };
      data.accounts.push(account);
      add_account_node(data, account);
      return account;
    },

    "accounts.update": ({ auth, params, body }) => {
      const data = auth.user.data;
      const account = data.accounts.find((item) => item.id === params.id);
      if (!account) throw new ProblemError("NOT_FOUND");
      if (body.groupId !== null && !group_of(data, body.groupId)) throw new ProblemError("NOT_FOUND");
      account.groupId = body.groupId;
      return account;
    },

    "accounts.remove": ({ auth, params }) => {
      const data = auth.user.data;
      if (!data.accounts.some((item) => item.id === params.id)) throw new ProblemError("NOT_FOUND");
      data.accounts = data.accounts.filter((item) => item.id !== params.id);
      return null;
    },

    // ------------------------------------------------------------ identity groups
    "groups.list": ({ auth }) => ({ groups: auth.user.data.graph.groups, separations: auth.user.data.graph.separations }),

    "groups.create": ({ auth, body }) => {
      const graph = auth.user.data.graph;
      if (graph.groups.some((group) => group.name.toLowerCase() === body.name.toLowerCase())) throw new ProblemError("CONFLICT");
      const group = { id: randomUUID(), name: body.name, kind: body.kind };
      graph.groups.push(group);
      return group;
    },

    "groups.update": ({ auth, params, body }) => {
      const group = group_of(auth.user.data, params.id);
      if (!group) throw new ProblemError("NOT_FOUND");
      group.name = body.name;
      return group;
    },

    "groups.delete": ({ auth, params }) => {
      const data = auth.user.data;
      if (!group_of(data, params.id)) throw new ProblemError("NOT_FOUND");
      const graph = data.graph;
      graph.groups = graph.groups.filter((group) => group.id !== params.id);
      graph.separations = graph.separations.filter((rule) => rule.a !== params.id && rule.b !== params.id);
      for (const node of graph.nodes) if (node.groupId === params.id) node.groupId = null;
      for (const account of data.accounts) if (account.groupId === params.id) account.groupId = null;
      return null;
    },

    "groups.separations.set": ({ auth, body }) => {
      const data = auth.user.data;
      if (body.rules.length > SEPARATION_LIMIT) throw new ProblemError("VALIDATION_FAILED");
      for (const rule of body.rules) {
        if (rule.a === rule.b) throw new ProblemError("VALIDATION_FAILED");
        if (!group_of(data, rule.a) || !group_of(data, rule.b)) throw new ProblemError("NOT_FOUND");
      }
      data.graph.separations = body.rules.map(({ a, b, intent }) => ({ a, b, intent }));
      return { separations: data.graph.separations };
    },

    // ------------------------------------------------------------ browsers and mail findings
    "connections.list": ({ auth }) => {
      const mail = mail_of(auth.user);
      return {
        browsers: mail.browsers,
        mailboxes: mail.mailboxes.map((m) => ({
          ...m,
          openFindings: mail.findings.filter((f) => f.connectionId === m.id && f.status === "open").length,
        })),
      };
    },

    "connections.remove": ({ auth, params }) => {
      const mail = mail_of(auth.user);
      const known = mail.browsers.some((b) => b.id === params.id) || mail.mailboxes.some((m) => m.id === params.id);
      if (!known) throw new ProblemError("NOT_FOUND");
      mail.browsers = mail.browsers.filter((b) => b.id !== params.id);
      mail.mailboxes = mail.mailboxes.filter((m) => m.id !== params.id);
      mail.findings = mail.findings.filter((f) => f.connectionId !== params.id);
      return null;
    },

    "connections.browser.pairing": ({ auth }) => {
      const mail = mail_of(auth.user);
      const pairing = { code: pairing_code(), expires_ms: now_ms() + PAIRING_MINUTES * MINUTE_MS };
      mail.pairings.push(pairing);
      return { code: pairing.code, expiresAt: iso(pairing.expires_ms) };
    },

    "connections.findings.update": ({ auth, params, body }) => {
      const finding = mail_of(auth.user).findings.find((f) => f.id === params.id);
      if (!finding) throw new ProblemError("NOT_FOUND");
      finding.status = body.status;
      const { id, connectionId, kind, domain, category, firstSeenAt, lastSeenAt, count, status } = finding;
      return { id, connectionId, kind, domain, category, firstSeenAt, lastSeenAt, count, status };
    },

    // What the extension sends with the code the user typed; the code works once.
    "browser.pair": ({ body }) => {
      for (const user of users()) {
        const pairing = mail_of(user).pairings.find(
          (item) => bare_code(item.code) === bare_code(body.code) && item.expires_ms > now_ms(),
        );
        if (pairing) {
          const connection = pair_browser(user, pairing, body.browser, body.extensionVersion || "0.1.0");
          return { token: randomUUID().replace(/-/gu, ""), connectionId: connection.id, email: user.email };
        }
      }
      throw new ProblemError("NOT_FOUND");
    },

    // ------------------------------------------------------------ Canary
    "canary.aliases.list": ({ auth }) => {
      const canary = canary_of(auth.user);
      return { aliases: canary.aliases, domain: canary.domain, limit: canary.limit, receiving: canary.receiving };
    },

    "canary.aliases.create": ({ auth, body }) => {
      const canary = canary_of(auth.user);
      const active = canary.aliases.filter((alias) => alias.status === "active").length;
      if (canary.limit !== null && active >= canary.limit) throw new ProblemError("LIMIT_REACHED");
      const stem = body.label.toLowerCase().replace(/[^a-z0-9]+/gu, "-").replace(/^-|-$/gu, "").slice(0, 20) || "alias";
      const alias = {
        id: randomUUID(),
        address: `${stem}-${randomInt(0x1000, 0xffff).toString(16)}@${canary.domain}`,
        label: body.label,
        serviceDomain: body.serviceDomain,
        status: "active",
        createdAt: iso(now_ms()),
        received: 0,
        unexpected: 0,
        lastReceivedAt: null,
      };
      canary.aliases.unshift(alias);
      return alias;
    },

    "canary.aliases.update": ({ auth, params, body }) => {
      const canary = canary_of(auth.user);
      const alias = canary.aliases.find((item) => item.id === params.id);
      if (!alias) throw new ProblemError("NOT_FOUND");
      if (body.status === "active" && alias.status !== "active" && canary.limit !== null) {
        const active = canary.aliases.filter((item) => item.status === "active").length;
        if (active >= canary.limit) throw new ProblemError("LIMIT_REACHED");
      }
      if (body.label !== undefined) alias.label = body.label;
      if (body.serviceDomain !== undefined) alias.serviceDomain = body.serviceDomain;
      if (body.status !== undefined && body.status !== alias.status) {
        alias.status = body.status;
        if (body.status === "disabled") {
          canary.events.unshift({ id: randomUUID(), aliasId: alias.id, kind: "disabled", senderDomain: null, occurredAt: iso(now_ms()) });
        }
      }
      return alias;
    },

    "canary.aliases.events": ({ auth, params }) => {
      const canary = canary_of(auth.user);
      if (!canary.aliases.some((item) => item.id === params.id)) throw new ProblemError("NOT_FOUND");
      return {
        events: canary.events
          .filter((event) => event.aliasId === params.id)
          .sort((x, y) => Date.parse(y.occurredAt) - Date.parse(x.occurredAt))
          .map(({ id, kind, senderDomain, occurredAt }) => ({ id, kind, senderDomain, occurredAt })),
      };
    },

    "canary.messages.list": ({ auth, query }) => {
      const canary = canary_of(auth.user);
      canary.messages = canary.messages.filter((m) => Date.parse(m.expiresAt) > now_ms());
      return {
        messages: canary.messages
          .filter((m) => !query.aliasId || m.aliasId === query.aliasId)
          .sort((x, y) => Date.parse(y.receivedAt) - Date.parse(x.receivedAt))
          .map(({ text: _text, links: _links, ...summary }) => summary),
      };
    },

    "canary.messages.get": ({ auth, params }) => {
      const message = canary_of(auth.user).messages.find((m) => m.id === params.id);
      if (!message) throw new ProblemError("NOT_FOUND");
      return message;
    },

    "canary.messages.delete": ({ auth, params }) => {
      const canary = canary_of(auth.user);
      if (!canary.messages.some((m) => m.id === params.id)) throw new ProblemError("NOT_FOUND");
      canary.messages = canary.messages.filter((m) => m.id !== params.id);
      return null;
    },
  };

  /** Test route: the extension of the account's user pairs with the live code (as if typed). */
  function pair_with_live_code(user, browser = "chrome") {
    const pairing = live_pairing(user);
    if (!pairing) throw new ProblemError("NOT_FOUND");
    return pair_browser(user, pairing, browser, "0.1.0");
  }

  /** Test route: a message arrives at an alias (from the service, or from someone else). */
  function deliver(user, { aliasId, senderDomain = null, subject = "Hello", text = "", links = [] }) {
    const canary = canary_of(user);
    const alias = canary.aliases.find((item) => item.id === aliasId) ?? canary.aliases[0];
    if (!alias) throw new ProblemError("NOT_FOUND");
    return receive(canary, alias, { senderDomain, subject, text, links, at: now_ms(), iso });
  }

  return { handlers, pair_with_live_code, deliver };
}

function receive(canary, alias, { senderDomain, subject, text, links, at, iso }) {
  const unexpected = Boolean(senderDomain && alias.serviceDomain && senderDomain !== alias.serviceDomain);
  alias.received += 1;
  if (unexpected) alias.unexpected += 1;
  alias.lastReceivedAt = iso(at);
  const message = {
    id: randomUUID(),
    aliasId: alias.id,
    senderDomain,
    senderVerified: Boolean(senderDomain) && !unexpected,
    subject,
    preview: text.slice(0, 120),
    receivedAt: iso(at),
    expiresAt: iso(at + MESSAGE_DAYS * DAY_MS),
    text,
    links,
  };
  canary.messages.unshift(message);
  canary.events.unshift({
    id: randomUUID(),
    aliasId: alias.id,
    kind: unexpected ? "unexpected_sender" : "received",
    senderDomain,
    occurredAt: iso(at),
  });
  return message;
}

/** Browsers, mailboxes, mail findings of every kind and Canary aliases for the demo account. */
export function seed_identity_demo(user, { now_ms, iso }) {
  const now = now_ms();
  const at = (ms) => iso(now - ms);
  const mail = mail_of(user);
  mail.browsers.push({
    id: demo_id(5101),
    browser: "chrome",
    label: "Chrome on this PC",
    extensionVersion: "0.1.0",
    verifiedAt: at(20 * DAY_MS),
    lastSeenAt: at(2 * HOUR_MS),
  });
  const gmail = {
    id: demo_id(5201),
    address: "mira.sails@mailbox.example",
    provider: "gmail",
    authMethod: "app_password",
    deviceId: null,
    verifiedAt: at(14 * DAY_MS),
    lastScanAt: at(5 * HOUR_MS),
    openFindings: 0,
  };
  const outlook = {
    id: demo_id(5202),
    address: "mira.okafor@northwind.dev",
    provider: "outlook",
    authMethod: "microsoft",
    deviceId: null,
    verifiedAt: at(30 * DAY_MS),
    lastScanAt: null,
    openFindings: 0,
  };
  mail.mailboxes.push(gmail, outlook);
  // [n, kind, domain, category, count, last seen days ago, status]
  const rows = [
    [1, "security_alert", "paypal.com", "new_sign_in", 2, 1, "open"],
    [2, "security_alert", "paypal.com", "password_reset", 1, 3, "open"],
    [3, "account", "paypal.com", null, 14, 1, "open"],
    [4, "broker", "spokeo.com", null, 1, 6, "open"],
    [5, "account", "oldforum.example", null, 3, 400, "open"],
    [6, "newsletter", "sailmakers.example", null, 52, 2, "open"],
    [7, "account", "shop.example", null, 9, 12, "done"],
    [8, "newsletter", "shop.example", null, 31, 4, "done"],
    [9, "security_alert", "github.com", "security_notice", 1, 9, "open"],
  ];
  for (const [n, kind, domain, category, count, days, status] of rows) {
    mail.findings.push({
      id: demo_id(5300 + n),
      connectionId: gmail.id,
      kind,
      domain,
      category,
      firstSeenAt: at((days + 200) * DAY_MS),
      lastSeenAt: at(days * DAY_MS),
      count,
      status,
    });
  }

  const canary = canary_of(user);
  const aliases = [
    ["Pizza delivery", "pizzaplace.example", "active", 8],
    ["Sailing club", "sailclub.example", "active", 20],
    ["Old shop", "oldshop.example", "disabled", 60],
  ].map(([label, serviceDomain, status, days], index) => ({
    id: demo_id(5401 + index),
    address: `${label.toLowerCase().replace(/\s+/gu, "-")}-${(0x3a1 + index).toString(16)}@${ALIAS_DOMAIN}`,
    label,
    serviceDomain,
    status,
    createdAt: at(days * DAY_MS),
    received: 0,
    unexpected: 0,
    lastReceivedAt: null,
  }));
  canary.aliases.push(...aliases);
  receive(canary, aliases[0], {
    senderDomain: "pizzaplace.example",
    subject: "Confirm your email",
    text: "Welcome! Confirm your address to finish signing up.\n\nhttps://pizzaplace.example/confirm?t=7Qx2",
    links: ["https://pizzaplace.example/confirm?t=7Qx2", "mailto:help@pizzaplace.example"],
    at: now - 3 * HOUR_MS,
    iso,
  });
  receive(canary, aliases[0], {
    senderDomain: "deals-partner.example",
    subject: "You won a voucher",
    text: "Claim your voucher today.",
    links: ["https://deals-partner.example/claim/this/is/a/very/long/path/that/goes/on/and/on/for/a/while"],
    at: now - 26 * HOUR_MS,
    iso,
  });
  receive(canary, aliases[1], {
    senderDomain: "sailclub.example",
    subject: "Spring regatta",
    text: "",
    links: [],
    at: now - 2 * DAY_MS,
    iso,
  });
}
