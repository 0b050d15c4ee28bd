import { Construction } from "lucide-react";
import { EmptyState } from "../ui/atoms";
import styles from "./NotAvailable.module.css";

/** The honest placeholder for a page that this version of Lomarin does not have yet. */
export function NotAvailable({ title }: { title: string }) {
  return (
    <div className="lx-page">
      <header className="lx-page-header">
        <div>
          <h1>{title}</h1>
        </div>
      </header>
      <div className="lx-panel">
        <EmptyState
          illustration={<Construction className={styles.icon} size={28} strokeWidth={1.5} aria-hidden="true" />}
          title="Not available yet"
          description={`${title} isn’t part of this version of Lomarin yet. Nothing here is simulated; it will appear in an update.`}
        />
      </div>
    </div>
  );
}
