import { useState } from "react";
import { RouterProvider } from "react-router/dom";
import { create_router } from "./router";

/** The signed-in part of the page: the router with the shell and its pages. */
export function RoutedShell() {
  const [router] = useState(create_router);
  return <RouterProvider router={router} />;
}
