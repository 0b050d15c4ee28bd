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
  let local_mail = [];
  let analysis = null;

  // A picture drawn in the page stands in for the decoded photo.
  const picture_analysis = () => {
    const canvas = document.createElement("canvas");
    canvas.width = 1600;
    canvas.height = 1067;
    const g = canvas.getContext("2d");
    g.scale(4 / 3, 4 / 3);
    const sky = g.createLinearGradient(0, 0, 0, 800);
    sky.addColorStop(0, "#6d8fb3");
    sky.addColorStop(1, "#d9c9a8");
    g.fillStyle = sky;
    g.fillRect(0, 0, 1200, 800);
    g.fillStyle = "#3d5a3a";
    g.fillRect(0, 560, 1200, 240);
    g.fillStyle = "#e8c39e";
    g.beginPath();
    g.arc(760, 330, 90, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = "#fff";
    g.fillRect(120, 120, 180, 180);
    g.fillStyle = "#111";
    for (let i = 0; i < 6; i += 1)
      for (let j = 0; j < 6; j += 1) if ((i + j) % 2 === 0) g.fillRect(130 + i * 28, 130 + j * 28, 26, 26);
    g.font = "bold 34px sans-serif";
    g.fillText("mira.sails@mailbox.example", 380, 660);
    return {
      width: 4000,
      height: 2667,
      format: "jpeg",
      preview: canvas.toDataURL("image/jpeg", 0.75),
      findings: [
        {
          id: "f0",
          kind: "gps",
          label: "Location: 51.91770, 4.48670",
          detail: "The exact place this photo was taken. Anyone who downloads it can find it on a map.",
          severity: "exposed",
          region: null,
        },
        {
          id: "f1",
          kind: "device",
          label: "Camera: Fujifilm X-T4",
          detail: "Links this picture to your other photos from the same device.",
          severity: "attention",
          region: null,
        },
        {
          id: "f2",
          kind: "qr",
          label: "QR code: https://tickets.example/r/8812",
          detail: "Anyone can scan it. It may lead to a private link, ticket or account.",
          severity: "attention",
          region: { x: 0.1, y: 0.15, w: 0.15, h: 0.225 },
        },
        {
          id: "f3",
          kind: "email",
          label: "Email address: mira.sails@mailbox.example",
          detail: "Readable text in the picture.",
          severity: "exposed",
          region: { x: 0.31, y: 0.78, w: 0.5, h: 0.07 },
        },
        {
          id: "f4",
          kind: "face",
          label: "Face",
          detail: "Faces can be matched to your other photos.",
          severity: "attention",
          region: { x: 0.555, y: 0.3, w: 0.16, h: 0.24 },
        },
      ],
      textScanned: true,
      facesScanned: true,
      qrScanned: true,
      qrStoppedEarly: false,
      textStoppedEarly: false,
      facesStoppedEarly: false,
    };
  };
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
      signed_in
        ? { signedIn: true, email: user.email, userId: user.id }
        : { signedIn: false, email: null, userId: null },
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
    // This PC's mail side: the mailboxes connected here live in the page for the test's life.
    mail_presets: () => ({
      oauth: { google: false, microsoft: false },
      presets: [
        {
          appPasswordUrl: "https://myaccount.google.com/apppasswords",
          id: "gmail",
          methods: ["google", "app_password"],
          name: "Gmail",
          note: "App passwords need 2-Step Verification on your Google account.",
        },
        {
          appPasswordUrl: null,
          id: "outlook",
          methods: ["microsoft"],
          name: "Outlook, Hotmail, Live",
          note: "Microsoft lets apps read Outlook.com mail only after you sign in with Microsoft.",
        },
        {
          appPasswordUrl: null,
          id: "imap",
          methods: ["app_password"],
          name: "Other (IMAP)",
          note: "Use your provider's IMAP server with SSL/TLS, usually on port 993.",
        },
      ],
    }),
    mail_local: () => ({ mailboxes: local_mail }),
    mail_forget: ({ mailboxId }) => {
      local_mail = local_mail.filter((m) => m.id !== mailboxId);
      return null;
    },
    mail_connect: async ({ input }) => {
      const reply = await window.__standin("connections.mailboxes.add", null, null, {
        address: input.address.trim().toLowerCase(),
        provider: input.provider,
        authMethod: input.method,
        deviceId: null,
      });
      if (reply.error) throw reply.error;
      local_mail.push({ id: reply.value.id, lastScanAt: null, lastError: null });
      return reply.value;
    },
    mail_scan: async ({ mailboxId }) => {
      const at = new Date(Date.now() - 86_400_000).toISOString().replace(/\.\d+Z$/u, "Z");
      const findings = [
        { kind: "account", domain: "pizzaplace.example", category: null, firstSeenAt: at, lastSeenAt: at, count: 3 },
        {
          kind: "security_alert",
          domain: "bank.example",
          category: "new_sign_in",
          firstSeenAt: at,
          lastSeenAt: at,
          count: 1,
        },
      ];
      const reply = await window.__standin("connections.mailboxes.findings", { id: mailboxId }, null, {
        scannedAt: new Date().toISOString().replace(/\.\d+Z$/u, "Z"),
        findings,
      });
      if (reply.error) throw reply.error;
      return { messages: 42, findings: findings.length, alerts: reply.value.alerts };
    },
    installed_browsers: () => ["chrome", "edge"],
    open_browser_extensions: () => null,
    reveal_extension_folder: () => "/usr/share/lomarin/browser-extension",
    "plugin:dialog|open": () => "/home/demo/Pictures/IMG_2041.JPG",
    // The reply of a 12-megapixel photo: a 1600-pixel preview; window.__post_delay_ms stands in
    // for the native analysis time.
    post_analyze: async () => {
      const reply = (analysis ??= picture_analysis());
      await new Promise((resolve) => setTimeout(resolve, window.__post_delay_ms ?? 0));
      return reply;
    },
    post_export: () => null,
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
