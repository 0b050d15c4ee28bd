import type { ConnectionFinding } from "../../contract/feature_records";

/** Distinct domains among open findings, and how many open findings are security e-mails. */
export function services_summary(findings: readonly Pick<ConnectionFinding, "status" | "domain" | "kind">[]) {
  const open = findings.filter((finding) => finding.status === "open");
  return {
    services: new Set(open.map((finding) => finding.domain)).size,
    security: open.filter((finding) => finding.kind === "security_alert").length,
  };
}
