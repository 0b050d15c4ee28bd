import { useEffect } from "react";
import { useNavigate, useRouteError } from "react-router";
import { commands } from "../data/commands";
import { ErrorPanel } from "./ErrorPanel";
import { failure_kind } from "./failure";

export { failure_kind } from "./failure";
export { ErrorPanel } from "./ErrorPanel";

/** Shown for a page that failed while rendering and for a path that does not exist. */
export function ErrorPage() {
  const error = useRouteError();
  const navigate = useNavigate();
  useEffect(() => {
    void commands.log("error", "ui.page_failed", { kind: failure_kind(error) });
  }, [error]);
  return <ErrorPanel on_home={() => void navigate("/")} />;
}
