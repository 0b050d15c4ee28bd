import { useEffect } from "react";
import { useNavigate, useRouteError } from "react-router";
import { commands } from "../data/commands";
import { Button, EmptyState } from "../ui/atoms";

/** The class name of an exception, "unknown" for anything else (a missing page, a thrown value). */
export function failure_kind(error: unknown): string {
  if (error instanceof Error) return error.constructor?.name || error.name || "Error";
  return "unknown";
}

/** Shown for a page that failed while rendering and for a path that does not exist. */
export function ErrorPage() {
  const error = useRouteError();
  const navigate = useNavigate();
  useEffect(() => {
    void commands.log("error", "ui.page_failed", { kind: failure_kind(error) });
  }, [error]);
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
            <Button variant="ghost" onClick={() => void navigate("/")}>
              Go to overview
            </Button>
          </>
        }
      />
    </div>
  );
}
