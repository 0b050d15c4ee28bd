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
import type { QueryClient } from "@tanstack/react-query";
import { lazy, type ComponentType, type ReactNode } from "react";
import {
  no_query,
  read_canary_query,
  read_fixes_query,
  read_settings_query,
  type CanaryQuery,
  type FixesQuery,
  type PagePath,
  type PageProps,
  type QueryReader,
  type SettingsQuery,
} from "./page_paths";
import { warm_graph, warm_overview } from "./page_warm";

export interface PageEntry {
  readonly path: PagePath;
  readonly label: string;
  readonly icon: LucideIcon;
  /** The rail group the link sits in; the last group is pushed to the bottom of the rail. */
  readonly group: 1 | 2 | 3 | 4;
  /** The page with what its reader made of the query string; its module loads on first visit. */
  readonly render: (search: URLSearchParams) => ReactNode;
  /** Asks for the page's data while its module loads (see `page_warm.ts`). */
  readonly warm?: (client: QueryClient) => void;
}

/** A page whose module is loaded when it is first shown. */
function page<Q>(
  path: PagePath,
  label: string,
  icon: LucideIcon,
  group: PageEntry["group"],
  load: () => Promise<{ default: ComponentType<PageProps<Q>> }>,
  read_query: QueryReader<Q>,
  warm?: PageEntry["warm"],
): PageEntry {
  const Component = lazy(load);
  return { path, label, icon, group, render: (search) => <Component query={read_query(search)} />, warm };
}

/**
 * Every page of the signed-in shell, in the rail's order. The router's routes and the rail's links
 * are both made from this one list, so a page exists exactly when it is listed here.
 */
export const PAGES: readonly PageEntry[] = [
  page("", "Overview", LayoutDashboard, 1, () => import("../screens/overview/OverviewPage"), no_query, warm_overview),
  page("graph", "Identity graph", Network, 1, () => import("../screens/graph/GraphPage"), no_query, warm_graph),
  page("paths", "Exposure paths", Route, 1, () => import("../screens/fixes/PathsPage"), no_query, warm_graph),
  page<FixesQuery>(
    "fixes",
    "Fixes and simulator",
    Wrench,
    1,
    () => import("../screens/fixes/FixesPage"),
    read_fixes_query,
    warm_graph,
  ),
  page("accounts", "Verified accounts", BadgeCheck, 2, () => import("../screens/accounts/AccountsPage"), no_query),
  page("connections", "Connections", Plug, 2, () => import("../screens/connections/ConnectionsPage"), no_query),
  page("split", "Split", Split, 2, () => import("../screens/split/SplitPage"), no_query),
  page("post", "Post", ImageUp, 2, () => import("../screens/post/PostPage"), no_query),
  page<CanaryQuery>("canary", "Canary", Bird, 2, () => import("../screens/canary/CanaryPage"), read_canary_query),
  page("watch", "Watch", Radar, 3, () => import("../screens/watch/WatchPage"), no_query),
  page("reborn", "Reborn", Eraser, 3, () => import("../screens/reborn/RebornPage"), no_query),
  page("mirror", "Mirror", FlipHorizontal2, 3, () => import("../screens/mirror/MirrorPage"), no_query),
  page("lock", "Lock", ShieldAlert, 3, () => import("../screens/lock/LockPage"), no_query),
  page("relay", "Relay and routes", Waypoints, 3, () => import("../screens/relay/RelayPage"), no_query),
  page("ledger", "Ledger", ScrollText, 4, () => import("../screens/ledger/LedgerPage"), no_query),
  page<SettingsQuery>(
    "settings",
    "Settings",
    Settings,
    4,
    () => import("../screens/settings/SettingsPage"),
    read_settings_query,
  ),
];

/** The page that a location's path names, or null. */
export function page_for_pathname(pathname: string): PageEntry | null {
  const path = pathname.replace(/^\/+|\/+$/gu, "");
  return PAGES.find((entry) => entry.path === path) ?? null;
}
