// The stand-in vendor service: an in-memory implementation of the vendor API's routes, as the front
// end's contract describes them. Every request body is read with the route's body record and every
// reply is checked against the route's reply record (and every error body against `Problem`) before
// it is sent, so a reply that the real page would refuse never leaves this service.
//
// Test-only routes live under "/__standin/": they seed accounts, read what the service issued
// (reset tokens, current second-factor codes) and shift its clock.
import { randomBytes, randomUUID, scryptSync, timingSafeEqual } from "node:crypto";
import { feature_handlers, new_feature_state, relay_server_identity, seed_feature_demo } from "./features.mjs";
import { identity_handlers, seed_identity_demo } from "./identity.mjs";
import { mail_handlers } from "./mail.mjs";
import { new_totp_secret, totp_matches, totp_now } from "./totp.mjs";
import {
  DEMO_EMAIL,
  DEMO_PASSWORD,
  PROVIDERS,
  demo_accounts,
  demo_actions,
  demo_graph,
  demo_id,
  earlier_graph,
  later_finding,
} from "./demo.mjs";

const ACCESS_TOKEN_SECONDS = 900;
const CHALLENGE_SECONDS = 300;
const CHALLENGE_ATTEMPTS = 5;
const RESET_TOKEN_SECONDS = 3600;
const LOGIN_FAILURES_ALLOWED = 10;
const LOGIN_FAILURE_WINDOW_SECONDS = 300;
const MAX_BODY_BYTES = 1024 * 1024;
const RECOVERY_CODE_COUNT = 10;
/** A scan waits this long in "queued", then runs this long before it completes. */
const SCAN_QUEUED_MS = 1_000;
const SCAN_RUNNING_MS = 3_500;
const LENSES = ["casual", "persistent", "aggregator"];

/** Passwords found in known breaches; the service refuses them like the real one does. */
const BREACHED_PASSWORDS = new Set([
  "123456789012",
  "password1234",
  "password12345",
  "passwordpassword",
  "qwertyuiop12",
  "qwertyuiopasdf",
  "iloveyou1234",
  "letmein12345",
  "correcthorsebatterystaple",
  "lomarinlomarin",
]);

/** Fields whose values never appear in the received-request log. */
const SECRET_FIELDS = new Set(["password", "newPassword", "currentPassword", "code", "refreshToken", "token", "challenge"]);

export class ProblemError extends Error {
  constructor(code, { issues, retryAfterSeconds } = {}) {
    super(code);
    this.code = code;
    this.issues = issues;
    this.retryAfterSeconds = retryAfterSeconds;
  }
}

function opaque_token() {
  return randomBytes(32).toString("base64url"); // 43 characters of A-Z a-z 0-9 _ -
}

function hash_password(password) {
  const salt = randomBytes(16);
  return { salt, hash: scryptSync(password, salt, 32) };
}

function password_matches(stored, password) {
  return timingSafeEqual(stored.hash, scryptSync(password, stored.salt, 32));
}

function new_recovery_codes() {
  const alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  const codes = [];
  for (let i = 0; i < RECOVERY_CODE_COUNT; i += 1) {
    const bytes = randomBytes(10);
    let code = "";
    for (const byte of bytes) code += alphabet[byte % alphabet.length];
    codes.push(`${code.slice(0, 5)}-${code.slice(5)}`);
  }
  return codes;
}

function normal_recovery_code(code) {
  return code.replace(/[\s-]/gu, "").toUpperCase();
}

function redact(value) {
  if (Array.isArray(value)) return value.map(redact);
  if (value && typeof value === "object") {
    return Object.fromEntries(
      Object.entries(value).map(([key, inner]) => [key, SECRET_FIELDS.has(key) ? "(hidden)" : redact(inner)]),
    );
  }
  return value;
}

/** Turns a path template such as "/v1/graph/nodes/:id" into a matcher that yields the parameters. */
function path_matcher(template) {
  const names = [];
  const pattern = template
    .split("/")
    .map((segment) => {
      if (/^:[A-Za-z][A-Za-z0-9]*$/u.test(segment)) {
        names.push(segment.slice(1));
        return "([^/]+)";
      }
      return segment.replace(/[.*+?^${}()|[\]\\]/gu, "\\$&");
    })
    .join("/");
  const regex = new RegExp(`^${pattern}$`, "u");
  return (path) => {
    const match = regex.exec(path);
    if (!match) return null;
    return Object.fromEntries(names.map((name, i) => [name, decodeURIComponent(match[i + 1])]));
  };
}

function zod_issues(error) {
  return error.issues.map((issue) => ({
    path: issue.path.length ? issue.path.join(".") : "body",
    code: /^[a-z_]+$/u.test(issue.message) ? issue.message : issue.code,
  }));
}

/**
 * Creates the service. `contract` is the loaded contract module; `log` receives one object per
 * notable event (the server prints them as JSON lines).
 */
export function create_standin({ contract, model = null, log = () => {} }) {
  const error_table = new Map(contract.ERROR_TABLE.map((row) => [row.code, row]));
  const routes = contract.ROUTES.map((route) => ({ route, match: path_matcher(route.path) }));

  let clock_offset_ms = 0;
  const now_ms = () => Date.now() + clock_offset_ms;
  const iso = (ms) => new Date(ms).toISOString();

  const state = {
    users: new Map(), // id -> user
    users_by_email: new Map(), // email -> id
    sessions: new Map(), // id -> session
    access_tokens: new Map(), // token -> { sessionId, expiresAt }
    refresh_tokens: new Map(), // token -> sessionId
    challenges: new Map(), // challenge -> { userId, expiresAt, attemptsLeft, client }
    reset_tokens: new Map(), // token -> { userId, expiresAt }
    login_failures: new Map(), // email -> [ms, ...]
    outbox: [], // what the service "sent": reset tokens
    received: [], // every request, secrets hidden
    // Failures the tests ask for: route id -> error code; relay switches.
    flags: { failing_routes: new Map(), relay_break_next_config: false, relay_server_offline: false },
  };

  // ---------------------------------------------------------------- accounts and sessions

  function create_user(email, password) {
    if (state.users_by_email.has(email)) throw new ProblemError("EMAIL_TAKEN");
    check_password_strength(password, email);
    const user = {
      id: randomUUID(),
      email,
      displayName: null,
      createdAt: iso(now_ms()),
      password: hash_password(password),
      totp_secret: null,
      pending_totp_secret: null,
      two_factor_enabled_at: null,
      recovery_codes: [],
      events: [],
      data: empty_data(),
      features: new_feature_state(iso(now_ms())),
    };
    state.users.set(user.id, user);
    state.users_by_email.set(email, user.id);
    record_event(user, "auth.account_created", "info");
    return user;
  }

  function check_password_strength(password, email) {
    const lowered = password.toLowerCase();
    const local = email.split("@")[0] ?? "";
    if (BREACHED_PASSWORDS.has(lowered) || new Set(password).size < 4 || (local.length >= 4 && lowered.includes(local))) {
      throw new ProblemError("PASSWORD_TOO_WEAK", { issues: [{ path: "password", code: "too_weak" }] });
    }
  }

  function record_event(user, kind, severity) {
    user.events.unshift({ kind, severity, createdAt: iso(now_ms()), network: "127.0.0.0/8" });
  }

  function open_session(user, client, user_agent) {
    const session = {
      id: randomUUID(),
      userId: user.id,
      clientKind: client,
      userAgentSummary: user_agent || "Unknown client",
      createdAt: iso(now_ms()),
      lastUsedAt: iso(now_ms()),
      refresh_token: opaque_token(),
    };
    state.sessions.set(session.id, session);
    state.refresh_tokens.set(session.refresh_token, session.id);
    return grant_for(session);
  }

  function grant_for(session) {
    const access = opaque_token();
    const expires = now_ms() + ACCESS_TOKEN_SECONDS * 1000;
    state.access_tokens.set(access, { sessionId: session.id, expiresAt: expires });
    return {
      accessToken: access,
      accessTokenExpiresAt: iso(expires),
      refreshToken: session.refresh_token,
      sessionId: session.id,
    };
  }

  function close_session(session_id) {
    const session = state.sessions.get(session_id);
    if (!session) return;
    state.sessions.delete(session_id);
    state.refresh_tokens.delete(session.refresh_token);
    for (const [token, entry] of state.access_tokens) {
      if (entry.sessionId === session_id) state.access_tokens.delete(token);
    }
  }

  function close_all_sessions(user_id) {
    for (const session of [...state.sessions.values()]) {
      if (session.userId === user_id) close_session(session.id);
    }
  }

  function authenticate(headers) {
    const header = headers.authorization ?? "";
    const match = /^Bearer ([A-Za-z0-9_-]+)$/u.exec(header);
    const entry = match ? state.access_tokens.get(match[1]) : undefined;
    if (!entry || entry.expiresAt <= now_ms()) throw new ProblemError("UNAUTHENTICATED");
    const session = state.sessions.get(entry.sessionId);
    const user = session && state.users.get(session.userId);
    if (!user) throw new ProblemError("UNAUTHENTICATED");
    session.lastUsedAt = iso(now_ms());
    return { session, user };
  }

  function note_login_failure(email) {
    const list = (state.login_failures.get(email) ?? []).filter(
      (at) => at > now_ms() - LOGIN_FAILURE_WINDOW_SECONDS * 1000,
    );
    list.push(now_ms());
    state.login_failures.set(email, list);
  }

  function check_login_rate(email) {
    const list = (state.login_failures.get(email) ?? []).filter(
      (at) => at > now_ms() - LOGIN_FAILURE_WINDOW_SECONDS * 1000,
    );
    if (list.length >= LOGIN_FAILURES_ALLOWED) {
      const wait = Math.ceil((list[0] + LOGIN_FAILURE_WINDOW_SECONDS * 1000 - now_ms()) / 1000);
      throw new ProblemError("RATE_LIMITED", { retryAfterSeconds: Math.max(1, wait) });
    }
  }

  function second_factor_matches(user, code) {
    const digits = code.replace(/[\s-]/gu, "");
    if (/^\d{6}$/u.test(digits)) return totp_matches(user.totp_secret, digits, now_ms());
    const wanted = normal_recovery_code(code);
    const entry = user.recovery_codes.find((item) => !item.used && item.code === wanted);
    if (!entry) return false;
    entry.used = true;
    record_event(user, "auth.recovery_code_used", "warn");
    return true;
  }

  function check_password(user, password) {
    if (!password_matches(user.password, password)) throw new ProblemError("INVALID_CREDENTIALS");
  }

  function check_second_factor(user, code) {
    if (!second_factor_matches(user, code)) {
      record_event(user, "auth.2fa_failed", "warn");
      throw new ProblemError("TWO_FACTOR_INVALID");
    }
  }

  function delete_user(user) {
    close_all_sessions(user.id);
    state.users.delete(user.id);
    state.users_by_email.delete(user.email);
  }

  /**
   * The scan a Watch run ("manual") or Lock starts, through the same queue as "scans.start". A
   * Watch run while a scan works is refused; Lock keeps the scan that is already working.
   */
  function start_scan(user, trigger) {
    const data = user.data;
    const latest = latest_scan(data);
    if (latest && (latest.status === "queued" || latest.status === "running")) {
      if (trigger === "lock") return latest;
      throw new ProblemError("SCAN_IN_PROGRESS");
    }
    const seeded = data.graph.nodes.some((node) => node.kind === "account" && node.verification === "verified");
    if (trigger !== "lock" && !seeded && data.accounts.length === 0) throw new ProblemError("SEED_NOT_VERIFIED");
    const scan = { id: randomUUID(), status: "queued", trigger, startedAt: null, finishedAt: null, score: null, errorCode: null };
    data.scans.push({ record: scan, started_ms: now_ms() });
    return scan;
  }

  function issue_reset_token(user) {
    const token = opaque_token();
    state.reset_tokens.set(token, { userId: user.id, expiresAt: now_ms() + RESET_TOKEN_SECONDS * 1000 });
    const message = { kind: "password_reset", email: user.email, token, sentAt: iso(now_ms()) };
    state.outbox.push(message);
    log({ event: "standin.reset_token_issued", email: user.email, token });
    return token;
  }

  function enable_two_factor(user) {
    user.totp_secret = user.pending_totp_secret ?? new_totp_secret();
    user.pending_totp_secret = null;
    user.two_factor_enabled_at = iso(now_ms());
    const codes = new_recovery_codes();
    user.recovery_codes = codes.map((code) => ({ code: normal_recovery_code(code), used: false }));
    record_event(user, "auth.2fa_enabled", "warn");
    return codes;
  }

  // ---------------------------------------------------------------- route handlers by route id

  const handlers = {
    "health.live": () => ({ status: "ok" }),
    "health.ready": () => ({ status: "ready", components: { database: "up", queue: "up" } }),

    "auth.register": ({ body, headers }) => {
      const user = create_user(body.email, body.password);
      return open_session(user, body.client, headers["user-agent"]);
    },

    "auth.login": ({ body, headers }) => {
      check_login_rate(body.email);
      const id = state.users_by_email.get(body.email);
      const user = id && state.users.get(id);
      if (!user || !password_matches(user.password, body.password)) {
        note_login_failure(body.email);
        if (user) record_event(user, "auth.login_failed", "warn");
        throw new ProblemError("INVALID_CREDENTIALS");
      }
      state.login_failures.delete(body.email);
      if (user.totp_secret) {
        const challenge = opaque_token();
        const expires = now_ms() + CHALLENGE_SECONDS * 1000;
        state.challenges.set(challenge, {
          userId: user.id,
          expiresAt: expires,
          attemptsLeft: CHALLENGE_ATTEMPTS,
          client: body.client,
          userAgent: headers["user-agent"],
        });
        return { twoFactorRequired: true, challenge, expiresAt: iso(expires) };
      }
      return open_session(user, body.client, headers["user-agent"]);
    },

    "auth.login.2fa": ({ body }) => {
      const pending = state.challenges.get(body.challenge);
      if (!pending || pending.expiresAt <= now_ms()) {
        state.challenges.delete(body.challenge);
        throw new ProblemError("CHALLENGE_INVALID");
      }
      const user = state.users.get(pending.userId);
      if (!user || !second_factor_matches(user, body.code)) {
        pending.attemptsLeft -= 1;
        if (pending.attemptsLeft <= 0) state.challenges.delete(body.challenge);
        throw new ProblemError("TWO_FACTOR_INVALID");
      }
      state.challenges.delete(body.challenge);
      return open_session(user, pending.client, pending.userAgent);
    },

    "auth.refresh": ({ body }) => {
      const session_id = body.refreshToken ? state.refresh_tokens.get(body.refreshToken) : undefined;
      const session = session_id && state.sessions.get(session_id);
      if (!session) throw new ProblemError("UNAUTHENTICATED");
      // Rotate: the old refresh token stops working.
      state.refresh_tokens.delete(session.refresh_token);
      session.refresh_token = opaque_token();
      state.refresh_tokens.set(session.refresh_token, session.id);
      session.lastUsedAt = iso(now_ms());
      return grant_for(session);
    },

    "auth.logout": ({ auth }) => {
      close_session(auth.session.id);
      return null;
    },

    "auth.password.forgot": ({ body }) => {
      const id = state.users_by_email.get(body.email);
      const user = id && state.users.get(id);
      if (user) issue_reset_token(user);
      // The same reply whether or not the address has an account.
      return { status: "check_email" };
    },

    "auth.password.reset": ({ body }) => {
      const entry = state.reset_tokens.get(body.token);
      state.reset_tokens.delete(body.token);
      const user = entry && entry.expiresAt > now_ms() && state.users.get(entry.userId);
      if (!user) throw new ProblemError("TOKEN_INVALID");
      check_password_strength(body.password, user.email);
      user.password = hash_password(body.password);
      close_all_sessions(user.id);
      record_event(user, "auth.password_reset", "high");
      return null;
    },

    "auth.2fa.status": ({ auth }) => ({
      enabled: Boolean(auth.user.totp_secret),
      enabledAt: auth.user.two_factor_enabled_at,
      recoveryCodesLeft: auth.user.recovery_codes.filter((item) => !item.used).length,
    }),

    "auth.2fa.setup": ({ auth, body }) => {
      if (!password_matches(auth.user.password, body.password)) throw new ProblemError("INVALID_CREDENTIALS");
      if (auth.user.totp_secret) throw new ProblemError("CONFLICT");
      auth.user.pending_totp_secret = new_totp_secret();
      const label = encodeURIComponent(`Lomarin:${auth.user.email}`);
      return {
        secret: auth.user.pending_totp_secret,
        otpauthUri: `otpauth://totp/${label}?secret=${auth.user.pending_totp_secret}&issuer=Lomarin`,
      };
    },

    "auth.2fa.enable": ({ auth, body }) => {
      if (auth.user.totp_secret) throw new ProblemError("CONFLICT");
      if (!auth.user.pending_totp_secret) throw new ProblemError("NOT_FOUND");
      if (!totp_matches(auth.user.pending_totp_secret, body.code.replace(/[\s-]/gu, ""), now_ms())) {
        throw new ProblemError("TWO_FACTOR_INVALID");
      }
      return { recoveryCodes: enable_two_factor(auth.user) };
    },

    "auth.2fa.disable": ({ auth, body }) => {
      check_password(auth.user, body.password);
      if (!auth.user.totp_secret) throw new ProblemError("NOT_FOUND");
      check_second_factor(auth.user, body.code);
      auth.user.totp_secret = null;
      auth.user.two_factor_enabled_at = null;
      auth.user.recovery_codes = [];
      record_event(auth.user, "auth.2fa_disabled", "high");
      return null;
    },

    "auth.2fa.recovery-codes": ({ auth, body }) => {
      check_password(auth.user, body.password);
      if (!auth.user.totp_secret) throw new ProblemError("NOT_FOUND");
      check_second_factor(auth.user, body.code);
      const codes = new_recovery_codes();
      auth.user.recovery_codes = codes.map((code) => ({ code: normal_recovery_code(code), used: false }));
      record_event(auth.user, "auth.recovery_codes_replaced", "warn");
      return { recoveryCodes: codes };
    },

    "auth.password.change": ({ auth, body }) => {
      check_password(auth.user, body.currentPassword);
      check_password_strength(body.newPassword, auth.user.email);
      auth.user.password = hash_password(body.newPassword);
      // Every other session ends; this one stays.
      for (const session of [...state.sessions.values()]) {
        if (session.userId === auth.user.id && session.id !== auth.session.id) close_session(session.id);
      }
      record_event(auth.user, "auth.password_changed", "high");
      return null;
    },

    "auth.sessions.list": ({ auth }) => {
      const failing = state.flags.failing_routes.get("auth.sessions.list");
      if (failing) throw new ProblemError(failing);
      const sessions = [...state.sessions.values()]
        .filter((session) => session.userId === auth.user.id)
        .map((session) => ({
          id: session.id,
          clientKind: session.clientKind,
          userAgentSummary: session.userAgentSummary,
          approximateNetwork: session.approximateNetwork ?? "127.0.0.0/24",
          createdAt: session.createdAt,
          lastUsedAt: session.lastUsedAt,
          current: session.id === auth.session.id,
        }));
      return { sessions };
    },

    "auth.sessions.revoke": ({ auth, params }) => {
      const session = state.sessions.get(params.id);
      if (!session || session.userId !== auth.user.id) throw new ProblemError("NOT_FOUND");
      close_session(session.id);
      return null;
    },

    "auth.sessions.revoke-others": ({ auth }) => {
      for (const session of [...state.sessions.values()]) {
        if (session.userId === auth.user.id && session.id !== auth.session.id) close_session(session.id);
      }
      return null;
    },

    "auth.security-events": ({ auth }) => {
      const failing = state.flags.failing_routes.get("auth.security-events");
      if (failing) throw new ProblemError(failing);
      return { events: auth.user.events.slice(0, 30) };
    },

    "users.delete": ({ auth, body }) => {
      const failing = state.flags.failing_routes.get("users.delete");
      if (failing) throw new ProblemError(failing);
      check_password(auth.user, body.password);
      if (auth.user.totp_secret) {
        if (!body.code) throw new ProblemError("TWO_FACTOR_INVALID");
        check_second_factor(auth.user, body.code);
      }
      delete_user(auth.user);
      return null;
    },

    "users.me": ({ auth }) => ({
      id: auth.user.id,
      email: auth.user.email,
      displayName: auth.user.displayName,
      createdAt: auth.user.createdAt,
    }),

    ...mail_handlers({ ProblemError, now_ms, iso }),
  };


  // ---------------------------------------------------------------- the identity graph

  function empty_data() {
    return {
      graph: { nodes: [], edges: [], groups: [], separations: [] },
      accounts: [],
      scans: [], // newest last; each { record, started_ms }
      snapshots: [], // newest first; each { summary, graph }
      actions: [],
      completed_scans: 0,
    };
  }

  /** The linkability score of a graph under each lens (0 when the model is not loaded). */
  function lens_scores(graph) {
    const scores = {};
    for (const lens of LENSES) {
      scores[lens] = model ? Math.round(model.score_linkability(model.to_identity_graph(graph), lens).score) : 0;
    }
    return scores;
  }

  function copy_graph(graph) {
    return JSON.parse(JSON.stringify({ nodes: graph.nodes, edges: graph.edges, groups: graph.groups, separations: graph.separations }));
  }

  function save_snapshot(data, graph, created_ms) {
    const scores = lens_scores(graph);
    data.snapshots.unshift({
      summary: { id: randomUUID(), createdAt: iso(created_ms), score: scores.persistent, lensScores: scores },
      graph: copy_graph(graph),
    });
    return scores.persistent;
  }

  /** Moves scans on by the clock: queued, running, then completed with what the scan found. */
  function advance_scans(data) {
    const now = now_ms();
    for (const entry of data.scans) {
      const scan = entry.record;
      if (scan.status === "queued" && now >= entry.started_ms + SCAN_QUEUED_MS) {
        scan.status = "running";
        scan.startedAt = iso(entry.started_ms + SCAN_QUEUED_MS);
      }
      if (scan.status === "running" && now >= entry.started_ms + SCAN_QUEUED_MS + SCAN_RUNNING_MS) {
        const finished = entry.started_ms + SCAN_QUEUED_MS + SCAN_RUNNING_MS;
        const found = later_finding(data.completed_scans, finished);
        data.completed_scans += 1;
        if (found) {
          data.graph.nodes.push(found.node);
          data.graph.edges.push(...found.edges);
        }
        for (const node of data.graph.nodes) if (node.verification !== "dismissed") node.lastSeenAt = iso(finished);
        scan.status = "completed";
        scan.finishedAt = iso(finished);
        scan.score = save_snapshot(data, data.graph, finished);
      }
    }
  }

  function latest_scan(data) {
    advance_scans(data);
    return data.scans.length ? data.scans[data.scans.length - 1].record : null;
  }

  function find_action(data, id) {
    const action = data.actions.find((item) => item.id === id);
    if (!action) throw new ProblemError("NOT_FOUND");
    return action;
  }

  /** Gives an account the demo data: a graph, earlier scans, verified accounts and fixes. */
  function seed_demo_data(user) {
    const now = now_ms();
    const data = empty_data();
    data.graph = demo_graph(now);
    data.accounts = demo_accounts(now);
    data.actions = demo_actions(now);
    for (const days of [21, 14, 7]) save_snapshot(data, earlier_graph(data.graph, days, now), now - days * 86_400_000);
    const finished = now - 26 * 3_600_000;
    const scan = {
      id: demo_id(6001),
      status: "completed",
      trigger: "scheduled",
      startedAt: iso(finished - 60_000),
      finishedAt: iso(finished),
      score: 0,
      errorCode: null,
    };
    scan.score = save_snapshot(data, earlier_graph(data.graph, 26 / 24, now), finished);
    data.scans.push({ record: scan, started_ms: finished - 60_000 - SCAN_QUEUED_MS });
    user.data = data;
  }

  /** The demo account, created once; its password is the demo's known one. */
  function ensure_demo_user() {
    const id = state.users_by_email.get(DEMO_EMAIL);
    let user = id && state.users.get(id);
    if (!user) {
      user = create_user(DEMO_EMAIL, DEMO_PASSWORD);
      seed_demo_data(user);
      seed_feature_demo(user, { now_ms, iso });
      seed_identity_demo(user, { now_ms, iso });
    }
    return { email: DEMO_EMAIL, password: DEMO_PASSWORD, id: user.id };
  }

  Object.assign(handlers, {
    "accounts.providers": () => ({ providers: PROVIDERS }),
    "accounts.list": ({ auth }) => ({ accounts: auth.user.data.accounts }),

    "scans.latest": ({ auth }) => ({ scan: latest_scan(auth.user.data) }),
    "scans.start": ({ auth }) => {
      const data = auth.user.data;
      const latest = latest_scan(data);
      if (latest && (latest.status === "queued" || latest.status === "running")) throw new ProblemError("SCAN_IN_PROGRESS");
      const seeded = data.graph.nodes.some((node) => node.kind === "account" && node.verification === "verified");
      if (!seeded && data.accounts.length === 0) throw new ProblemError("SEED_NOT_VERIFIED");
      const scan = {
        id: randomUUID(),
        status: "queued",
        trigger: "manual",
        startedAt: null,
        finishedAt: null,
        score: null,
        errorCode: null,
      };
      data.scans.push({ record: scan, started_ms: now_ms() });
      return scan;
    },

    "graph.get": ({ auth }) => {
      const data = auth.user.data;
      const lastScan = latest_scan(data);
      return { ...copy_graph(data.graph), lastScan };
    },
    "graph.nodes.update": ({ auth, params, body }) => {
      const data = auth.user.data;
      const node = data.graph.nodes.find((item) => item.id === params.id);
      if (!node) throw new ProblemError("NOT_FOUND");
      if (body.groupId !== undefined && body.groupId !== null && !data.graph.groups.some((group) => group.id === body.groupId)) {
        throw new ProblemError("NOT_FOUND");
      }
      if (body.verification !== undefined) node.verification = body.verification;
      if (body.groupId !== undefined) node.groupId = body.groupId;
      return node;
    },
    "graph.snapshots": ({ auth }) => {
      advance_scans(auth.user.data);
      return { snapshots: auth.user.data.snapshots.map((entry) => entry.summary) };
    },
    "graph.snapshots.get": ({ auth, params }) => {
      const entry = auth.user.data.snapshots.find((item) => item.summary.id === params.id);
      if (!entry) throw new ProblemError("NOT_FOUND");
      return copy_graph(entry.graph);
    },

    "actions.list": ({ auth }) => ({ actions: auth.user.data.actions }),
    "actions.start": ({ auth, body }) => {
      const action = {
        id: randomUUID(),
        fixId: body.fixId,
        kind: body.kind,
        title: body.title,
        status: "in_progress",
        estimatedDelta: body.estimatedDelta,
        createdAt: iso(now_ms()),
        updatedAt: iso(now_ms()),
      };
      auth.user.data.actions.unshift(action);
      return action;
    },
    "actions.update": ({ auth, params, body }) => {
      const action = find_action(auth.user.data, params.id);
      action.status = body.status;
      action.updatedAt = iso(now_ms());
      return action;
    },
  });

  // Verifying accounts, groups, browsers, mail findings and Canary (after the mailbox routes: the
  // connection list and removal here also know browsers).
  const identity = identity_handlers({ ProblemError, now_ms, iso, users: () => state.users.values() });
  Object.assign(handlers, identity.handlers);

  // Watch, Reborn, Mirror, Lock, Relay and route profiles.
  Object.assign(handlers, feature_handlers({ now_ms, iso, ProblemError, flags: state.flags, start_scan }));

  // ---------------------------------------------------------------- test-only routes

  function find_user_by_email(email) {
    const id = state.users_by_email.get(String(email ?? "").trim().toLowerCase());
    const user = id && state.users.get(id);
    if (!user) throw new ProblemError("NOT_FOUND");
    return user;
  }

  const test_routes = {
    "GET /__standin/outbox": () => ({ messages: state.outbox }),
    "GET /__standin/requests": () => ({ requests: state.received }),
    "GET /__standin/totp": ({ query }) => {
      const user = find_user_by_email(query.get("email"));
      if (!user.totp_secret) throw new ProblemError("NOT_FOUND");
      return { code: totp_now(user.totp_secret, now_ms()) };
    },
    // Seeds an account directly; with "twoFactor": true its second factor is already on.
    "POST /__standin/users": ({ body }) => {
      const email = contract_parse(contract.EmailAddress, body?.email);
      const user = create_user(email, String(body?.password ?? ""));
      const recoveryCodes = body?.twoFactor ? enable_two_factor(user) : [];
      if (body?.demo) {
        seed_demo_data(user);
        seed_feature_demo(user, { now_ms, iso });
        seed_identity_demo(user, { now_ms, iso });
      }
      return { id: user.id, email: user.email, totpSecret: user.totp_secret, recoveryCodes };
    },
    // What support does when a user opens a ticket: issue a reset code for the address.
    "POST /__standin/reset-token": ({ body }) => ({ token: issue_reset_token(find_user_by_email(body?.email)) }),
    // Ends every access token at once, so the next account call must refresh.
    "POST /__standin/expire-access": () => {
      for (const entry of state.access_tokens.values()) entry.expiresAt = now_ms();
      return { expired: state.access_tokens.size };
    },
    // Makes a route answer with an error code (null or "" to heal it again).
    "POST /__standin/fail-route": ({ body }) => {
      const route = String(body?.route ?? "");
      if (body?.code) state.flags.failing_routes.set(route, String(body.code));
      else state.flags.failing_routes.delete(route);
      return { failing: Object.fromEntries(state.flags.failing_routes) };
    },
    // Relay switches: the next created connection's file cannot be written; the server is offline.
    "POST /__standin/relay": ({ body }) => {
      if (body?.breakNextConfig !== undefined) state.flags.relay_break_next_config = Boolean(body.breakNextConfig);
      if (body?.serverOffline !== undefined) state.flags.relay_server_offline = Boolean(body.serverOffline);
      return { breakNextConfig: state.flags.relay_break_next_config, serverOffline: state.flags.relay_server_offline };
    },
    // A new Watch event for an account, as a scheduled scan would find it.
    "POST /__standin/watch-event": ({ body }) => {
      const user = find_user_by_email(body?.email);
      const event = {
        id: randomUUID(),
        kind: String(body?.kind ?? "new_account"),
        severity: String(body?.severity ?? "attention"),
        title: String(body?.title ?? "New account found"),
        detail: String(body?.detail ?? ""),
        estimatedImpact: null,
        discoveredAt: iso(now_ms()),
        read: false,
      };
      user.features.events.unshift(event);
      return event;
    },
    // Renames the node of an account's graph that carries `label` (labels come from public
    // profiles and may be of any length).
    "POST /__standin/node-label": ({ body }) => {
      const node = find_user_by_email(body?.email).data.graph.nodes.find((item) => item.label === body?.label);
      if (!node) throw new ProblemError("NOT_FOUND");
      node.label = String(body?.to ?? "");
      return { id: node.id, label: node.label };
    },
    "GET /__standin/relay-server": () => relay_server_identity(),
    // The account's browser extension pairs with the code the Connections screen shows.
    "POST /__standin/pair-browser": ({ body }) =>
      identity.pair_with_live_code(find_user_by_email(body?.email), String(body?.browser ?? "chrome")),
    // Mail arrives at a Canary address (the account's first when none is named).
    "POST /__standin/canary-message": ({ body }) =>
      identity.deliver(find_user_by_email(body?.email), {
        aliasId: body?.aliasId,
        senderDomain: body?.senderDomain ?? null,
        subject: String(body?.subject ?? "Hello"),
        text: String(body?.text ?? ""),
        links: Array.isArray(body?.links) ? body.links.map(String) : [],
      }),
    // Mailboxes and findings of an account as the server keeps them.
    "GET /__standin/mail": ({ query }) => {
      const mail = find_user_by_email(query.get("email")).mail ?? { mailboxes: [], findings: [] };
      return { mailboxes: mail.mailboxes, findings: mail.findings };
    },
    // The relay connections of an account as the server keeps them.
    "GET /__standin/relay-peers": ({ query }) => ({ peers: find_user_by_email(query.get("email")).features.peers }),
    // Creates the demo account with its graph, scans and fixes (once) and names its sign-in.
    "POST /__standin/demo": () => ensure_demo_user(),
    "POST /__standin/clock": ({ body }) => {
      clock_offset_ms += Number(body?.advanceSeconds ?? 0) * 1000;
      return { now: iso(now_ms()) };
    },
  };

  function contract_parse(schema, value) {
    const parsed = schema.safeParse(value);
    if (!parsed.success) throw new ProblemError("VALIDATION_FAILED", { issues: zod_issues(parsed.error) });
    return parsed.data;
  }

  // ---------------------------------------------------------------- HTTP

  let request_counter = 0;

  function problem_reply(error, request_id) {
    const row = error_table.get(error.code) ?? error_table.get("INTERNAL");
    const body = {
      type: `https://lomarin.invalid/problems/${row.code.toLowerCase().replaceAll("_", "-")}`,
      code: row.code,
      status: row.status,
      retryable: row.retryable,
      requestId: request_id,
    };
    if (error.retryAfterSeconds) body.retryAfterSeconds = error.retryAfterSeconds;
    if (error.issues?.length) body.issues = error.issues;
    const checked = contract.Problem.safeParse(body);
    if (!checked.success) {
      log({ event: "standin.problem_breaks_contract", code: row.code, issues: zod_issues(checked.error) });
    }
    return { status: row.status, body };
  }

  async function read_body(req) {
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) throw new ProblemError("PAYLOAD_TOO_LARGE");
      chunks.push(chunk);
    }
    const text = Buffer.concat(chunks).toString("utf8");
    if (text.trim() === "") return undefined;
    const type = String(req.headers["content-type"] ?? "");
    if (!/^application\/json\b/iu.test(type)) throw new ProblemError("UNSUPPORTED_MEDIA_TYPE");
    try {
      return JSON.parse(text);
    } catch {
      throw new ProblemError("MALFORMED_REQUEST");
    }
  }

  /** Answers one request: { status, body } where body undefined means an empty answer. */
  async function answer(req, url, request_id) {
    const test_handler = test_routes[`${req.method} ${url.pathname}`];
    if (test_handler) {
      const body = await read_body(req);
      return { status: 200, body: await test_handler({ body, query: url.searchParams }) };
    }

    let found = null;
    for (const entry of routes) {
      const params = entry.route.method === req.method ? entry.match(url.pathname) : null;
      if (params) {
        found = { route: entry.route, params };
        break;
      }
    }
    if (!found) throw new ProblemError("NOT_FOUND");
    const { route } = found;
    const handler = handlers[route.id];
    if (!handler) {
      log({ event: "standin.route_not_served", route: route.id });
      throw new ProblemError("NOT_FOUND");
    }

    const auth = route.auth === "access" ? authenticate(req.headers) : null;
    const raw_body = await read_body(req);
    state.received.push({ route: route.id, method: req.method, path: url.pathname, body: redact(raw_body ?? null) });

    const params = route.params ? contract_parse(route.params, found.params) : found.params;
    const query = route.query ? contract_parse(route.query, Object.fromEntries(url.searchParams)) : {};
    let body = raw_body;
    if (route.body) body = contract_parse(route.body, raw_body ?? {});

    const reply = await handler({ body, params, query, auth, headers: req.headers });
    if (route.successStatus === 204) return { status: 204, body: undefined };
    if (route.response) {
      const checked = route.response.safeParse(reply);
      if (!checked.success) {
        log({ event: "standin.reply_breaks_contract", route: route.id, issues: zod_issues(checked.error) });
        throw new ProblemError("INTERNAL");
      }
    }
    return { status: route.successStatus, body: reply };
  }

  async function handle(req, res) {
    request_counter += 1;
    const request_id = `standin-${request_counter}`;
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let reply;
    try {
      reply = await answer(req, url, request_id);
    } catch (error) {
      if (!(error instanceof ProblemError)) {
        log({ event: "standin.handler_failed", path: url.pathname, message: String(error?.stack ?? error) });
      }
      reply = problem_reply(error instanceof ProblemError ? error : new ProblemError("INTERNAL"), request_id);
      // Drain what is left of the request so the connection stays usable.
      req.resume();
    }
    res.setHeader("x-request-id", request_id);
    res.setHeader("cache-control", "no-store");
    if (reply.body === undefined || reply.status === 204) {
      res.writeHead(reply.status === 204 ? 204 : reply.status);
      res.end();
      return;
    }
    const text = JSON.stringify(reply.body);
    const type = reply.status >= 400 ? "application/problem+json" : "application/json";
    res.writeHead(reply.status, { "content-type": type, "content-length": Buffer.byteLength(text) });
    res.end(text);
  }

  return { handle, state, ensure_demo_user };
}
