import {
  BadgeCheck,
  Bird,
  Eraser,
  FlipHorizontal2,
  ImageUp,
  LayoutDashboard,
  Network,
  Plug,
  Radar,
  Route,
  ScrollText,
  Settings,
  ShieldAlert,
  Split,
  Waypoints,
  Wrench,
  type LucideIcon,
} from "lucide-react";
import { NavLink } from "react-router";
import { cx } from "../ui/atoms";
import styles from "./Rail.module.css";

export interface RailLink {
  label: string;
  path: string;
  icon: LucideIcon;
}

export const RAIL_GROUPS: readonly (readonly RailLink[])[] = [
  [
    { label: "Overview", path: "/", icon: LayoutDashboard },
    { label: "Identity graph", path: "/graph", icon: Network },
    { label: "Exposure paths", path: "/paths", icon: Route },
    { label: "Fixes and simulator", path: "/fixes", icon: Wrench },
  ],
  [
    { label: "Verified accounts", path: "/accounts", icon: BadgeCheck },
    { label: "Connections", path: "/connections", icon: Plug },
    { label: "Split", path: "/split", icon: Split },
    { label: "Post", path: "/post", icon: ImageUp },
    { label: "Canary", path: "/canary", icon: Bird },
  ],
  [
    { label: "Watch", path: "/watch", icon: Radar },
    { label: "Reborn", path: "/reborn", icon: Eraser },
    { label: "Mirror", path: "/mirror", icon: FlipHorizontal2 },
    { label: "Lock", path: "/lock", icon: ShieldAlert },
    { label: "Relay and routes", path: "/relay", icon: Waypoints },
  ],
  [
    { label: "Ledger", path: "/ledger", icon: ScrollText },
    { label: "Settings", path: "/settings", icon: Settings },
  ],
];

export function Rail() {
  return (
    <nav className={styles.rail} aria-label="Main">
      {RAIL_GROUPS.map((group, index) => (
        <ul key={index} className={cx(styles.group, index === RAIL_GROUPS.length - 1 && styles.bottom)}>
          {group.map(({ label, path, icon: Icon }) => (
            <li key={path}>
              <NavLink
                to={path}
                end={path === "/"}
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
