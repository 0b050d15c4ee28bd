import { Component, type ErrorInfo, type ReactNode } from "react";
import { commands } from "../data/commands";
import { failure_kind } from "./failure";

interface Props {
  /** What stands in for the part that failed; it gets a way to try the part again. */
  fallback: (retry: () => void) => ReactNode;
  children: ReactNode;
}

interface State {
  failed: boolean;
}

/**
 * Keeps a fault while rendering one part of the page inside that part: the part is replaced by its
 * fallback, the fault is relayed once as "ui.page_failed", and everything around it stays usable.
 */
export class FaultBoundary extends Component<Props, State> {
  override state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, _info: ErrorInfo): void {
    void commands.log("error", "ui.page_failed", { kind: failure_kind(error) });
  }

  override render(): ReactNode {
    if (this.state.failed) return this.props.fallback(() => this.setState({ failed: false }));
    return this.props.children;
  }
}
