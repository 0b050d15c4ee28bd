import { Link } from "react-router";
import { Badge } from "../../ui/atoms";
import shared from "../feature.module.css";
import { LEDGER_ROWS } from "./ledger_rows";
import styles from "./LedgerPage.module.css";

export default function LedgerPage() {
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>Ledger</h1>
          <p>Everything Lomarin itself stores about you: where it lives, how it’s protected, and how long it’s kept.</p>
        </div>
      </header>
      <div className="lx-panel">
        <table className={shared.table}>
          <thead>
            <tr>
              <th scope="col">Data</th>
              <th scope="col">Where</th>
              <th scope="col">Protection</th>
              <th scope="col">Why</th>
              <th scope="col">Kept</th>
            </tr>
          </thead>
          <tbody>
            {LEDGER_ROWS.map((row) => (
              <tr key={row.data}>
                <th scope="row" className={styles.data}>
                  {row.data}
                </th>
                <td>
                  <Badge tone={row.where === "Lomarin server" ? "neutral" : "protected"}>{row.where}</Badge>
                  {row.place && <div className={styles.place}>{row.place}</div>}
                </td>
                <td>{row.protection}</td>
                <td className="lx-muted">{row.why}</td>
                <td className="lx-muted">{row.kept}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p className="lx-muted">
        Lomarin never stores the contents of your emails, passwords for your other accounts or Relay private keys.
        Signing out removes your sign-in from this PC. To download everything the server keeps, or to delete your
        account, go to <Link to="/settings?tab=account">Settings → Account</Link>.
      </p>
    </div>
  );
}
