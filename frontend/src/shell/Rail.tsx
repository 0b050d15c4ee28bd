import { NavLink } from "react-router";
import { cx } from "../ui/atoms";
import { page_href } from "./page_paths";
import { PAGES, type PageEntry } from "./pages";
import styles from "./Rail.module.css";

/** The rail's groups of links, made from the page registry in its order. */
export function rail_groups(pages: readonly PageEntry[] = PAGES): PageEntry[][] {
  const groups = new Map<number, PageEntry[]>();
  for (const entry of pages) groups.set(entry.group, [...(groups.get(entry.group) ?? []), entry]);
  return [...groups.entries()].sort(([a], [b]) => a - b).map(([, entries]) => entries);
}

const GROUPS = rail_groups();

export function Rail() {
  return (
    <nav className={styles.rail} aria-label="Main">
      {GROUPS.map((group, index) => (
        <ul key={index} className={cx(styles.group, index === GROUPS.length - 1 && styles.bottom)}>
          {group.map(({ label, path, icon: Icon }) => (
            <li key={path}>
              <NavLink
                to={page_href(path)}
                end={path === ""}
                aria-label={label}
                title={label}
                className={({ isActive }) => cx(styles.link, isActive && styles.active)}
              >
                <Icon size={19} strokeWidth={1.5} aria-hidden="true" />
              </NavLink>
            </li>
          ))}
        </ul>
      ))}
    </nav>
  );
}
