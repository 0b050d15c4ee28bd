// A fake native side whose "api_request" goes to the stand-in vendor service through a binding
// the test exposes (window.__standin); the desktop commands answer the way the program does.
// Every call is recorded in window.__calls, every notification shown in window.__notices.
(() => {
  const calls = [];
  const notices = [];
  window.__calls = calls;
  window.__notices = notices;
  let settings = {
    apiBaseUrl: "http://127.0.0.1:1",
    motion: "system",
    keepInTray: true,
    notifications: { watch: true, canary: true, mailSecurity: true },
  };
  let autostart = false;
  let signed_in = true;
  const user = window.__standin_user;
  const key = () => {
    const bytes = new Uint8Array(32);
    crypto.getRandomValues(bytes);
    return btoa(String.fromCharCode(...bytes));
  };

  // The program shows page notifications on the desktop; here they are only recorded.
  window.Notification = class {
    static permission = "granted";
    static requestPermission() {
      return Promise.resolve("granted");
    }
    constructor(title, options) {
      notices.push({ title, body: options?.body ?? "" });
    }
  };

  const handlers = {
    app_ready: () => null,
    app_info: () => ({ version: "0.1.0" }),
    log_event: () => null,
    settings_get: () => settings,
    settings_update: ({ settings: next }) => (settings = next),
    auth_status: () =>
      signed_in ? { signedIn: true, email: user.email, userId: user.id } : { signedIn: false, email: null, userId: null },
    auth_logout: () => {
      signed_in = false;
      return null;
    },
    clear_this_pc: () => {
      signed_in = false;
      return null;
    },
    open_log_folder: () => null,
    save_text: ({ kind }) => `/home/demo/lomarin-${kind}.txt`,
    relay_prepare_key: () => ({ requestId: "r-1", publicKey: key() }),
    relay_write_config: () => null,
    relay_wireguard_installed: () => false,
    "plugin:autostart|is_enabled": () => autostart,
    "plugin:autostart|enable": () => ((autostart = true), null),
    "plugin:autostart|disable": () => ((autostart = false), null),
    "plugin:dialog|save": ({ options }) => `/home/demo/${options.defaultPath}`,
    "plugin:notification|is_permission_granted": () => true,
    "plugin:opener|open_url": () => null,
    "plugin:opener|reveal_item_in_dir": () => null,
    api_request: async ({ route, params, query, body }) => {
      const answer = await window.__standin(route, params, query, body);
      if (answer.error) throw answer.error;
      return answer.value;
    },
  };

  window.__LOMARIN__ = {
    invoke(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      if (name.startsWith("plugin:window|")) return Promise.resolve(null);
      const handler = handlers[name];
      if (!handler) return Promise.reject(`command ${name} not found`);
      try {
        return Promise.resolve(handler(args ?? {}));
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
})();
