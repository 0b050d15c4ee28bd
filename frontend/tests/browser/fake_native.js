// A stand-in for the native side's command channel, injected before the page's scripts. It keeps
// a few accounts in memory and answers the account and settings commands the way the program does
// (codes only, never texts). Every call is recorded in window.__calls for the tests.
(() => {
  const accounts = new Map([
    [
      "ana@example.com",
      { password: "correct horse violet 9", twoFactor: false, id: "1c1f0d0e-8a43-4e55-9a8e-0c5f6d2b8f11" },
    ],
    [
      "bo@example.com",
      { password: "amber glacier violin 7", twoFactor: true, id: "2b2f0d0e-8a43-4e55-9a8e-0c5f6d2b8f12" },
    ],
  ]);
  const RESET_CODE = "R".repeat(43);
  let settings = {
    apiBaseUrl: "https://api.lomarin.app",
    motion: "system",
    keepInTray: false,
    notifications: { watch: true, canary: true, mailSecurity: true },
  };
  let session = null;
  let pending = null;
  const calls = [];
  window.__calls = calls;
  const fail = (code, extra = {}) => Promise.reject({ code, retryable: false, ...extra });
  const status = (email, id) => ({ signedIn: true, email, userId: id, twoFactorRequired: false });
  const signed_out = { signedIn: false, email: null, userId: null, twoFactorRequired: false };
  const delay = (value) => new Promise((resolve) => setTimeout(() => resolve(value), 150));

  const handlers = {
    app_ready: () => null,
    app_info: () => ({ version: "0.1.0" }),
    log_event: () => null,
    settings_get: () => settings,
    settings_update: ({ settings: next }) => {
      if (!/^https:\/\/[^\s/]+|^http:\/\/(127\.0\.0\.1|localhost)(:\d+)?/.test(next.apiBaseUrl)) {
        return fail("VALIDATION_FAILED", { issues: [{ path: "apiBaseUrl", code: "invalid_server_address" }] });
      }
      settings = next;
      return settings;
    },
    auth_status: () => (session ? status(session.email, session.id) : signed_out),
    auth_login: ({ email, password }) => {
      const account = accounts.get(email.trim().toLowerCase());
      if (!account || account.password !== password) return fail("INVALID_CREDENTIALS");
      if (account.twoFactor) {
        pending = email.trim().toLowerCase();
        return { signedIn: false, email: null, userId: null, twoFactorRequired: true };
      }
      session = { email: email.trim().toLowerCase(), id: account.id };
      return delay(status(session.email, session.id));
    },
    auth_login_2fa: ({ code }) => {
      if (!pending) return fail("CHALLENGE_INVALID");
      if (code.replace(/[\s-]/g, "") !== "123456") return fail("TWO_FACTOR_INVALID");
      const account = accounts.get(pending);
      session = { email: pending, id: account.id };
      pending = null;
      return status(session.email, session.id);
    },
    auth_register: ({ email, password }) => {
      const address = email.trim().toLowerCase();
      if (accounts.has(address)) return fail("EMAIL_TAKEN");
      const id = "3c3f0d0e-8a43-4e55-9a8e-0c5f6d2b8f13";
      accounts.set(address, { password, twoFactor: false, id });
      session = { email: address, id };
      return status(address, id);
    },
    auth_reset: ({ link, password }) => {
      if (link.trim() !== RESET_CODE) return fail("TOKEN_INVALID");
      accounts.get("ana@example.com").password = password;
      return null;
    },
    auth_logout: () => {
      session = null;
      return null;
    },
    api_request: ({ route, params, query, body }) => {
      if (!session) return fail("UNAUTHENTICATED");
      // Screen tests pass the calls on to the stand-in service, signed in as its demo account.
      if (typeof window.__standin_api === "function") {
        // A reply may come as JSON text, parsed here as the program's bridge parses the native side's.
        return window
          .__standin_api(route, params, query, body)
          .then((reply) =>
            reply.error ? Promise.reject(reply.error) : "json" in reply ? JSON.parse(reply.json) : reply.body,
          );
      }
      if (route === "scans.latest") return { scan: null };
      if (route === "watch.settings.get") {
        return {
          enabled: true,
          intervalHours: 24,
          minIntervalHours: 6,
          nextRunAt: null,
          lastRunAt: null,
          boosted: false,
        };
      }
      if (route === "relay.peers.list") return { peers: [], limit: 5 };
      return fail("NOT_FOUND");
    },
  };

  window.__LOMARIN__ = {
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (name.startsWith("plugin:window|") || name.startsWith("plugin:opener|")) return Promise.resolve(null);
      const handler = handlers[name];
      if (!handler) return Promise.reject(`command ${name} not found`);
      try {
        return Promise.resolve(handler(args ?? {}));
      } catch (error) {
        return Promise.reject(String(error));
      }
    },
  };
})();
