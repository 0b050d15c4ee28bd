// A small IMAP server over TLS on the loopback interface for the real program's mailbox tests:
// one mailbox with one password, an INBOX of given header blocks, read-only. Its certificate is
// made for 127.0.0.1 at start; the program trusts it through SSL_CERT_FILE.
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:tls";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const execFileP = promisify(execFile);

/** An RFC 5322 header block (CRLF line ends, blank line at the end). */
export function header_block({ from, subject, date, extra = [] }) {
  return [`From: ${from}`, `To: ana@mail.test`, `Subject: ${subject}`, `Date: ${date}`, ...extra, "", ""].join("\r\n");
}

function unquote(text) {
  const match = /^"((?:[^"\\]|\\.)*)"$/u.exec(text);
  return match ? match[1].replace(/\\(.)/gu, "$1") : text;
}

export async function start_imap_server({ user, password, headers }) {
  const folder = mkdtempSync(join(tmpdir(), "lomarin-imap-"));
  const key = join(folder, "key.pem");
  const cert = join(folder, "cert.pem");
  await execFileP("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
  ]);
  const seen = { logins: [], commands: [] };
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (socket) => {
    let signed_in = false;
    let buffer = "";
    socket.write("* OK [CAPABILITY IMAP4rev1] stand-in IMAP ready\r\n");
    socket.on("data", (chunk) => {
      buffer += chunk.toString("latin1");
      let end;
      while ((end = buffer.indexOf("\r\n")) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const [tag, ...words] = line.split(" ");
        const command = words.join(" ");
        const verb = command.toUpperCase();
        seen.commands.push(verb.startsWith("LOGIN") ? "LOGIN" : command);
        if (verb.startsWith("LOGIN ")) {
          const match = /^LOGIN ("(?:[^"\\]|\\.)*"|\S+) ("(?:[^"\\]|\\.)*"|\S+)$/iu.exec(command);
          const given = match ? [unquote(match[1]), unquote(match[2])] : ["", ""];
          seen.logins.push({ user: given[0], password: given[1] });
          signed_in = given[0] === user && given[1] === password;
          socket.write(signed_in ? `${tag} OK LOGIN completed\r\n` : `${tag} NO [AUTHENTICATIONFAILED] Invalid credentials\r\n`);
        } else if (verb.startsWith("EXAMINE") && signed_in) {
          socket.write(`* ${headers.length} EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n${tag} OK [READ-ONLY] EXAMINE completed\r\n`);
        } else if (verb.startsWith("UID SEARCH") && signed_in) {
          socket.write(`* SEARCH ${headers.map((_, i) => i + 1).join(" ")}\r\n${tag} OK SEARCH completed\r\n`);
        } else if (verb.startsWith("UID FETCH") && signed_in) {
          const wanted = /^UID FETCH (\S+)/iu.exec(command)[1].split(",").flatMap((part) => {
            const [a, b] = part.split(":");
            if (b === undefined) return [Number(a)];
            const last = b === "*" ? headers.length : Number(b);
            return Array.from({ length: Math.max(0, last - Number(a) + 1) }, (_, i) => Number(a) + i);
          });
          let out = "";
          for (const uid of wanted) {
            const block = headers[uid - 1];
            if (block === undefined) continue;
            out += `* ${uid} FETCH (UID ${uid} RFC822.HEADER {${Buffer.byteLength(block, "latin1")}}\r\n${block})\r\n`;
          }
          socket.write(`${out}${tag} OK FETCH completed\r\n`, "latin1");
        } else if (verb === "LOGOUT") {
          socket.end(`* BYE logging out\r\n${tag} OK LOGOUT completed\r\n`);
        } else {
          socket.write(`${tag} BAD unknown command\r\n`);
        }
      }
    });
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    cert_file: cert,
    seen,
    async stop() {
      await new Promise((resolve) => server.close(resolve));
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
