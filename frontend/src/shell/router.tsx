import { useQueryClient } from "@tanstack/react-query";
import { Suspense, useState } from "react";
import { createHashRouter, useSearchParams, type RouteObject } from "react-router";
import { ErrorPage } from "./ErrorPage";
import { PageFrame } from "./PageFrame";
import { PAGES, type PageEntry } from "./pages";
import { Shell } from "./Shell";

/** One page: its module loads on the first visit, then it renders with what its reader made of the query. */
function PageRoute({ entry }: { entry: PageEntry }) {
  const [search] = useSearchParams();
  const client = useQueryClient();
  // Once per visit, before the page's module has loaded.
  useState(() => entry.warm?.(client));
  return (
    <Suspense fallback={<PageFrame.Loading />}>
      <PageFrame entry={entry}>{entry.render(search)}</PageFrame>
    </Suspense>
  );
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
        children: PAGES.map((entry) =>
          entry.path === ""
            ? { index: true, element: <PageRoute entry={entry} /> }
            : { path: entry.path, element: <PageRoute entry={entry} /> },
        ),
      },
    ],
  },
];

/** The hash router: the page path lives in the URL fragment, so a reload keeps the page. */
export function create_router() {
  return createHashRouter(ROUTE_TABLE);
}
