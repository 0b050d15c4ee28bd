import { ShieldCheck } from "lucide-react";
import { useAppInfo } from "../data/hooks";
import { Mark } from "../ui/atoms";
import styles from "./SignIn.module.css";
import { SignInFilm } from "./SignInFilm";

/** The left column of the sign-in screen: what Lomarin is, with the film. */
export function BrandPanel() {
  const info = useAppInfo();
  return (
    <aside className={styles.brand}>
      <div className={styles.brandBody}>
        <div className={styles.brandName}>
          <Mark size={44} decorative />
          <span>Lomarin</span>
        </div>
        <h2 className={styles.headline}>Know what connects you.</h2>
        <p className={styles.lead}>
          Lomarin maps how your own accounts link together and shows the fix before you make it.
        </p>
        <SignInFilm />
      </div>
      <footer className={styles.brandFooter}>
        <span className={styles.selfScan}>
          <ShieldCheck size={15} strokeWidth={1.6} aria-hidden="true" />
          Self-scan only. Lomarin never searches for other people.
        </span>
        {info.data && <span className={styles.version}>Version {info.data.version}</span>}
      </footer>
    </aside>
  );
}
