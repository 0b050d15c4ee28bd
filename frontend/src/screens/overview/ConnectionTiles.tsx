import { useQuery } from "@tanstack/react-query";
import { Check, X } from "lucide-react";
import { useNavigate } from "react-router";
import { useProviders } from "../../data/hooks";
import { connection_queries } from "../../data/queries";
import { Badge } from "../../ui/atoms";
import { page_href } from "../../shell/page_paths";
import { counted } from "./summary";
import { services_summary } from "./tiles";
import styles from "./Overview.module.css";

function Capability({ on, children }: { on: boolean; children: string }) {
  return (
    <li className={on ? styles.capOn : styles.capOff}>
      {on ? <Check size={14} strokeWidth={2} aria-hidden="true" /> : <X size={14} strokeWidth={2} aria-hidden="true" />}
      <span>{children}</span>
      <span className="lx-visually-hidden">{on ? " (on)" : " (off)"}</span>
    </li>
  );
}

/** Browsers, mailboxes and services found in mail; each tile leads to the Connections screen. */
export function ConnectionTiles() {
  const navigate = useNavigate();
  const connections = useQuery(connection_queries.connections());
  const findings = useQuery(connection_queries.findings());
  const providers = useProviders();
  // A failed query leaves its tile at zero.
  const browsers = connections.data?.browsers.length ?? 0;
  const mailboxes = connections.data?.mailboxes.length ?? 0;
  const { services, security } = services_summary(findings.data ?? []);
  const one_click = providers.data
    ? `One-click account verification on ${providers.data.filter((p) => p.verifyWith.includes("browser")).length} platforms`
    : "One-click account verification on supported platforms";
  const go = () => void navigate(page_href("connections"));
  return (
    <section className="lx-section" aria-labelledby="overview-connections">
      <div className="lx-section-head">
        <h2 id="overview-connections">Connections</h2>
        <button type="button" className="lx-link-button" onClick={go}>
          Manage
        </button>
      </div>
      <div className={styles.tiles}>
        <button type="button" className={styles.tile} onClick={go}>
          <span className={styles.tileCount}>{counted(browsers, "browser connected", "browsers connected")}</span>
          <ul className={styles.capabilities}>
            <Capability on={browsers > 0}>Canary addresses filled into sign-up forms</Capability>
            <Capability on={browsers > 0}>{one_click}</Capability>
            <Capability on={browsers > 0}>
              A warning before you link your identities, on supported platforms where you’re signed in
            </Capability>
            <Capability on={browsers > 0}>
              Photo data removed before uploads (off until you switch it on in the extension)
            </Capability>
          </ul>
        </button>
        <button type="button" className={styles.tile} onClick={go}>
          <span className={styles.tileCount}>{counted(mailboxes, "mailbox verified", "mailboxes verified")}</span>
          <ul className={styles.capabilities}>
            <Capability on={mailboxes > 0}>
              Account finder: services that have emailed you, read from your inbox on this PC
            </Capability>
            <Capability on={mailboxes > 0}>Alerts for password resets and sign-ins you may not expect</Capability>
            <Capability on={mailboxes > 0}>Replies from data brokers update your Reborn removals</Capability>
          </ul>
        </button>
        <button type="button" className={styles.tile} onClick={go}>
          <span className={styles.tileCount}>
            {counted(services, "service has your address", "services have your address")}
          </span>
          <span className={styles.tileNote}>
            {security > 0 ? (
              <Badge tone="exposed">
                {security} security {security === 1 ? "email" : "emails"} to check
              </Badge>
            ) : (
              <span className="lx-muted">
                {mailboxes === 0 ? "Connect a mailbox to find them." : "No security emails to check."}
              </span>
            )}
          </span>
        </button>
      </div>
    </section>
  );
}
