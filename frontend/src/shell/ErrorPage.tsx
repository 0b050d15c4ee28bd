import { useEffect } from "react";
import { useNavigate, useRouteError } from "react-router";
import { commands } from "../data/commands";
import { Button, EmptyState } from "../ui/atoms";
import { failure_kind } from "./failure";

export { failure_kind } from "./failure";

/** The error page's panel; `on_home` takes the user back to the overview. */
export function ErrorPanel({ on_home }: { on_home: () => void }) {
  return (
    <div className="lx-page">
      <EmptyState
        title="This page couldn’t be shown"
        description="Something on it didn’t load the way Lomarin expected. Your data is safe. Reload the page, or go back to the overview."
        action={
          <>
            <Button variant="primary" onClick={() => window.location.reload()}>
              Reload
            </Button>
            <Button variant="ghost" onClick={on_home}>
              Go to overview
            </Button>
          </>
        }
      />
    </div>
  );
}

/** Shown for a page that failed while rendering and for a path that does not exist. */
export function ErrorPage() {
  const error = useRouteError();
  const navigate = useNavigate();
  useEffect(() => {
    void commands.log("error", "ui.page_failed", { kind: failure_kind(error) });
  }, [error]);
  return <ErrorPanel on_home={() => void navigate("/")} />;
}
