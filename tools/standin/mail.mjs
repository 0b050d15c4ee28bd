// The stand-in service's mailbox routes: the mailboxes an account registered, the findings that the
// desktop program's mailbox checks upload, and the list the Connections screen reads. Each user
// carries a `mail` record (made by `new_mail_state`).
import { randomUUID } from "node:crypto";

export function new_mail_state() {
  return { mailboxes: [], findings: [] };
}

/** Route handlers by route id. `ProblemError`, `now_ms` and `iso` come from the service. */
export function mail_handlers({ ProblemError, now_ms, iso }) {
  const mail_of = (user) => {
    if (!user.mail) user.mail = new_mail_state();
    return user.mail;
  };
  const open_count = (mail, id) =>
    mail.findings.filter((f) => f.connectionId === id && f.status === "open").length;
  const find_mailbox = (mail, id) => {
    const mailbox = mail.mailboxes.find((m) => m.id === id);
    if (!mailbox) throw new ProblemError("NOT_FOUND");
    return mailbox;
  };

  return {
    "connections.list": ({ auth }) => {
      const mail = mail_of(auth.user);
      return {
        browsers: [],
        mailboxes: mail.mailboxes.map((m) => ({ ...m, openFindings: open_count(mail, m.id) })),
      };
    },

    "connections.mailboxes.add": ({ auth, body }) => {
      const mail = mail_of(auth.user);
      if (mail.mailboxes.some((m) => m.address === body.address)) throw new ProblemError("CONFLICT");
      const mailbox = {
        id: randomUUID(),
        address: body.address,
        provider: body.provider,
        authMethod: body.authMethod,
        deviceId: body.deviceId,
        verifiedAt: iso(now_ms()),
        lastScanAt: null,
        openFindings: 0,
      };
      mail.mailboxes.push(mailbox);
      return mailbox;
    },

    // Findings of one mailbox are kept per domain, kind and category; a repeated upload adds to the
    // counts. "alerts" counts the security e-mails of this upload.
    "connections.mailboxes.findings": ({ auth, params, body }) => {
      const mail = mail_of(auth.user);
      const mailbox = find_mailbox(mail, params.id);
      let added = 0;
      let updated = 0;
      let alerts = 0;
      for (const f of body.findings) {
        if (f.kind === "security_alert") alerts += f.count;
        const same = mail.findings.find(
          (g) => g.connectionId === mailbox.id && g.domain === f.domain && g.kind === f.kind && g.category === f.category,
        );
        if (same) {
          same.count += f.count;
          if (f.firstSeenAt < same.firstSeenAt) same.firstSeenAt = f.firstSeenAt;
          if (f.lastSeenAt > same.lastSeenAt) same.lastSeenAt = f.lastSeenAt;
          updated += 1;
        } else {
          mail.findings.push({ id: randomUUID(), connectionId: mailbox.id, status: "open", ...f });
          added += 1;
        }
      }
      mailbox.lastScanAt = body.scannedAt;
      return { added, updated, alerts };
    },

    "connections.findings.list": ({ auth, query }) => ({
      findings: mail_of(auth.user)
        .findings.filter((f) => !query.kind || f.kind === query.kind)
        .map(({ id, connectionId, kind, domain, category, firstSeenAt, lastSeenAt, count, status }) => ({
          id,
          connectionId,
          kind,
          domain,
          category,
          firstSeenAt,
          lastSeenAt,
          count,
          status,
        })),
    }),

    "connections.remove": ({ auth, params }) => {
      const mail = mail_of(auth.user);
      find_mailbox(mail, params.id);
      mail.mailboxes = mail.mailboxes.filter((m) => m.id !== params.id);
      mail.findings = mail.findings.filter((f) => f.connectionId !== params.id);
    },
  };
}
