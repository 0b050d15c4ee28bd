import { createHashRouter, type RouteObject } from "react-router";
import { ErrorPage } from "./ErrorPage";
import { PAGES } from "./pages";
import { Shell } from "./Shell";

/** The paths of the shell, in the rail's order of pages. */
export const PAGE_PATHS = [
  "graph",
  "paths",
  "fixes",
  "accounts",
  "connections",
  "split",
  "ledger",
  "settings",
  "post",
  "canary",
  "watch",
  "reborn",
  "mirror",
  "lock",
  "relay",
] as const;

function Page({ name }: { name: string }) {
  const render = PAGES[name];
  return <>{render ? render() : null}</>;
}

export const ROUTE_TABLE: RouteObject[] = [
  {
    path: "/",
    element: <Shell />,
    errorElement: <ErrorPage />,
    children: [
      {
        // A page that fails shows the error page inside the shell, with the rail.
        errorElement: <ErrorPage />,
        children: [
          { index: true, element: <Page name="overview" /> },
          ...PAGE_PATHS.map((path) => ({ path, element: <Page name={path} /> })),
        ],
      },
    ],
  },
];

/** The hash router: the page path lives in the URL fragment, so a reload keeps the page. */
export function create_router() {
  return createHashRouter(ROUTE_TABLE);
}
