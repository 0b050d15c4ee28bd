import { NotAvailable } from "../../shell/NotAvailable";

export default function Page() {
  return <NotAvailable title="Identity graph" />;
}
