// A Dovecot IMAP server on loopback for the real-program tests: TLS only with a certificate
// authority made for the run (the program trusts it through SSL_CERT_FILE), a passwd-file of
// users and Maildir folders in a temporary directory, on a port the system picked.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer, connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sleep } from "./services.mjs";

async function free_port() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

export class Dovecot {
  // users: [{ name, password }]
  static async start(users) {
    const d = new Dovecot();
    d.dir = mkdtempSync(join(tmpdir(), "lomarin-e2e-imap-"));
    chmodSync(d.dir, 0o755);
    const p = (name) => join(d.dir, name);
    const openssl = (args) => execFileSync("openssl", args, { stdio: "ignore" });
    openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Lomarin-E2E-CA",
      "-keyout", p("ca.key"), "-out", p("ca.pem"), "-addext", "basicConstraints=critical,CA:TRUE",
      "-addext", "keyUsage=critical,keyCertSign"]);
    writeFileSync(p("leaf.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    openssl(["req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=imap", "-keyout", p("leaf.key"), "-out", p("leaf.csr")]);
    openssl(["x509", "-req", "-days", "2", "-in", p("leaf.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
      "-CAcreateserial", "-extfile", p("leaf.ext"), "-out", p("leaf.pem")]);
    for (const sub of ["run", "state", "mail"]) {
      mkdirSync(p(sub));
      chmodSync(p(sub), 0o777);
    }
    for (const u of users) {
      for (const sub of ["", "/new", "/cur", "/tmp"]) {
        mkdirSync(join(p("mail"), u.name + sub), { recursive: true });
        chmodSync(join(p("mail"), u.name + sub), 0o777);
      }
    }
    writeFileSync(p("passwd"), users.map((u) => `${u.name}:{PLAIN}${u.password}::::::\n`).join(""));
    // Dovecot runs its login processes as another user than root.
    const root = process.getuid() === 0;
    const me = execFileSync("id", ["-un"]).toString().trim();
    const group = execFileSync("id", ["-gn"]).toString().trim();
    const internal = root ? "dovecot" : me;
    const internal_group = root ? "dovecot" : group;
    d.port = await free_port();
    writeFileSync(
      p("dovecot.conf"),
      [
        "protocols = imap",
        "listen = 127.0.0.1",
        `base_dir = ${p("run")}`,
        `state_dir = ${p("state")}`,
        `log_path = ${p("dovecot.log")}`,
        "ssl = required",
        "ssl_min_protocol = TLSv1.2",
        `ssl_cert = <${p("leaf.pem")}`,
        `ssl_key = <${p("leaf.key")}`,
        `default_internal_user = ${internal}`,
        `default_internal_group = ${internal_group}`,
        `default_login_user = ${root ? "dovenull" : me}`,
        "first_valid_uid = 0",
        "auth_mechanisms = plain login xoauth2",
        `mail_location = maildir:${p("mail")}/%u`,
        `passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u ${p("passwd")}\n}`,
        `userdb {\n  driver = static\n  args = uid=${internal} gid=${internal_group} home=${p("mail")}/%u\n}`,
        `service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = ${d.port}\n    ssl = yes\n  }\n}`,
        "",
      ].join("\n"),
    );
    d.ca = p("ca.pem");
    d.child = spawn("/usr/sbin/dovecot", ["-F", "-c", p("dovecot.conf")], { stdio: "ignore" });
    for (let i = 0; i < 200 && !(await accepts(d.port)); i += 1) await sleep(50);
    d.count = 0;
    return d;
  }

  deliver(user, message) {
    this.count += 1;
    const file = join(this.dir, "mail", user, "new", `${this.count}.e2e.eml`);
    writeFileSync(file, message);
    chmodSync(file, 0o666);
  }

  stop() {
    this.child?.kill("SIGTERM");
    rmSync(this.dir, { recursive: true, force: true });
  }
}
