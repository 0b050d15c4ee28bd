import { useMemo, useState } from "react";
import { Link } from "react-router";
import { useGraphModel } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { describe_path } from "../../model/linkability";
import type { ExposurePath, LensName } from "../../model/types";
import { page_href } from "../../shell/pages";
import { Badge, EmptyState, InlineError, Skeleton, cx } from "../../ui/atoms";
import { SegmentedControl } from "../../ui/controls";
import { LENS_OPTIONS, SEVERITY_TONE, SEVERITY_WORD } from "../shared/lens";
import { PathRibbon } from "../shared/PathRibbon";
import styles from "./Fixes.module.css";
import { breaking_fixes, path_key, type BreakingFix } from "./logic";

export function path_heading(path: ExposurePath, groups: readonly { id: string; name: string }[]): string {
  if (path.kind === "cross_group" && path.groupPair) {
    const name = (id: string) => groups.find((group) => group.id === id)?.name ?? "Unknown";
    return `${name(path.groupPair[0])} to ${name(path.groupPair[1])}`;
  }
  return "Sensitive detail reachable";
}

export default function PathsPage() {
  const [lens, set_lens] = useState<LensName>("persistent");
  const graph = useGraphModel(lens);
  const model = graph.model;
  const breakers = useMemo(
    () => (model ? breaking_fixes(model.identity, model.fixes, lens) : new Map<string, BreakingFix[]>()),
    [model, lens],
  );

  const header = (
    <header className="lx-page-header">
      <div>
        <h1>Exposure paths</h1>
        <p>
          Chains of public signals that could connect your identities, strongest first. Each shows how it forms and
          which fixes would break it.
        </p>
      </div>
      <SegmentedControl label="Observer lens" options={LENS_OPTIONS} value={lens} onChange={set_lens} />
    </header>
  );

  if (graph.isError || graph.modelError) {
    return (
      <div className="lx-page">
        <h1 className="lx-visually-hidden">Exposure paths</h1>
        <InlineError>{error_message(graph.error ?? graph.modelError)}</InlineError>
      </div>
    );
  }
  if (!model) {
    return (
      <div className="lx-page" aria-busy="true">
        {header}
        <Skeleton width="100%" height={400} />
      </div>
    );
  }

  const paths = model.breakdown.paths;
  return (
    <div className="lx-page">
      {header}
      {paths.length === 0 ? (
        <div className="lx-panel">
          <EmptyState
            title="No exposure paths under this lens"
            description="Public signals don’t currently connect your identity groups or reach sensitive details for this kind of observer."
          />
        </div>
      ) : (
        <ol className={styles.pathList}>
          {paths.map((path, index) => {
            const description = describe_path(model.identity, path);
            const fixes = (breakers.get(path_key(path)) ?? []).slice(0, 3);
            return (
              <li key={`${index}:${path.id}`} className={cx("lx-panel", styles.pathEntry)}>
                <div className={styles.pathHead}>
                  <Badge tone={SEVERITY_TONE[path.severity]}>{SEVERITY_WORD[path.severity]}</Badge>
                  <h2 className={styles.pathTitle}>{path_heading(path, model.graph.groups)}</h2>
                  <span className={styles.strength}>
                    Strength <span className="lx-engraved">{Math.round(path.strength * 100)}</span>
                  </span>
                </div>
                <p className="lx-muted">{description.summary}</p>
                {description.steps.length > 0 && (
                  <PathRibbon label={description.summary} steps={description.steps} severity={path.severity} />
                )}
                {fixes.length > 0 && (
                  <div className={styles.breaks}>
                    <span className="lx-muted">Breaks with:</span>
                    <ul className={styles.chips}>
                      {fixes.map((fix) => (
                        <li key={fix.id}>
                          <Link className={styles.chip} to={page_href("fixes", { select: fix.id })}>
                            {fix.title} {"\u2212"}
                            {fix.delta}
                          </Link>
                        </li>
                      ))}
                    </ul>
                  </div>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
