import type { ReactNode } from "react";
import { NotAvailable } from "./NotAvailable";

/**
 * The page shown for each path of the shell. A page that this version does not have yet shows
 * the "not available yet" panel; each screen replaces its entry when it lands.
 */
export const PAGES: Record<string, () => ReactNode> = {
  overview: () => <NotAvailable title="Overview" />,
  graph: () => <NotAvailable title="Identity graph" />,
  paths: () => <NotAvailable title="Exposure paths" />,
  fixes: () => <NotAvailable title="Fixes and simulator" />,
  accounts: () => <NotAvailable title="Verified accounts" />,
  connections: () => <NotAvailable title="Connections" />,
  split: () => <NotAvailable title="Split" />,
  ledger: () => <NotAvailable title="Ledger" />,
  settings: () => <NotAvailable title="Settings" />,
  post: () => <NotAvailable title="Post" />,
  canary: () => <NotAvailable title="Canary" />,
  watch: () => <NotAvailable title="Watch" />,
  reborn: () => <NotAvailable title="Reborn" />,
  mirror: () => <NotAvailable title="Mirror" />,
  lock: () => <NotAvailable title="Lock" />,
  relay: () => <NotAvailable title="Relay and routes" />,
};
