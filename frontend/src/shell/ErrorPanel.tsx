import { Button, EmptyState } from "../ui/atoms";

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
