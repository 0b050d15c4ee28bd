import { memo, useMemo, useState } from "react";
import { Link } from "react-router";
import { useGraphModel } from "../../data/hooks";
import { error_message } from "../../data/messages";
import { describe_path } from "../../model/linkability";
import type { ExposurePath, IdentityGraph, LensName } from "../../model/types";
import { page_href } from "../../shell/page_paths";
import { Badge, EmptyState, InlineError, Skeleton, cx } from "../../ui/atoms";
import { SegmentedControl } from "../../ui/controls";
import { LENS_OPTIONS, SEVERITY_TONE, SEVERITY_WORD } from "../shared/lens";
import { RefreshNotice, Updating } from "../shared/ModelStatus";
import { PathRibbon } from "../shared/PathRibbon";
import styles from "./Fixes.module.css";
import { BREAKING_FIX_LIMIT, path_key, type BreakingFix } from "./logic";
import { useModelJob } from "../shared/useModelJob";
import { useProgressiveCount } from "../shared/useProgressiveCount";

export function path_heading(path: ExposurePath, groups: readonly { id: string; name: string }[]): string {
  if (path.kind === "cross_group" && path.groupPair) {
    const name = (id: string) => groups.find((group) => group.id === id)?.name ?? "Unknown";
    return `${name(path.groupPair[0])} to ${name(path.groupPair[1])}`;
  }
  return "Sensitive detail reachable";
}

/** A path no simulated fix breaks: one shared empty list, so such rows keep their props. */
const NO_BREAKERS: readonly BreakingFix[] = [];

/**
 * One path with the fixes that break it. A row redraws only when its own path, the model or its own
 * breaking fixes change, so a long list growing a batch per frame describes each path once, and the
 * chips arriving redraw only the rows that get some.
 */
const PathEntry = memo(function PathEntry({
  path,
  identity,
  groups,
  breakers,
}: {
  path: ExposurePath;
  identity: IdentityGraph;
  groups: readonly { id: string; name: string }[];
  breakers: readonly BreakingFix[];
}) {
  const description = describe_path(identity, path);
  const fixes = breakers.slice(0, 3);
  return (
    <li className={cx("lx-panel", styles.pathEntry)}>
      <div className={styles.pathHead}>
        <Badge tone={SEVERITY_TONE[path.severity]}>{SEVERITY_WORD[path.severity]}</Badge>
        <h2 className={styles.pathTitle}>{path_heading(path, groups)}</h2>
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
});

export default function PathsPage() {
  const [lens, set_lens] = useState<LensName>("persistent");
  const graph = useGraphModel(lens);
  const model = graph.model;
  const model_lens = graph.modelLens;
  // Simulating the top fixes runs off the page's thread, under the lens of the model shown; the
  // chips appear when it is done.
  const job = useMemo(
    () =>
      model && model_lens
        ? {
            kind: "breaking" as const,
            record: model.graph,
            lens: model_lens,
            fixes: model.fixes
              .slice(0, BREAKING_FIX_LIMIT)
              .map(({ id, title, delta, actions }) => ({ id, title, delta, actions })),
          }
        : null,
    [model, model_lens],
  );
  const breaking = useModelJob(job);
  const breakers = useMemo(
    () => new Map<string, BreakingFix[]>((breaking.result ?? []).map((entry) => [entry.pathKey, entry.fixes])),
    [breaking.result],
  );
  // Each path's key, worked out once per model rather than on every batch of rows.
  const path_keys = useMemo(() => model?.breakdown.paths.map(path_key) ?? [], [model]);

  // A new lens or model keeps the entries already shown (the list does not shrink under the
  // reader's scroll); only more entries than before come in batches.
  const shown_count = useProgressiveCount(model?.breakdown.paths.length ?? 0, model === null);
  // A new lens or graph, or the chips of the paths shown still being worked out.
  const updating = graph.modelStale || (breaking.pending && (model?.breakdown.paths.length ?? 0) > 0);

  const header = (
    <header className="lx-page-header">
      <div>
        <h1>Exposure paths</h1>
        <p>
          Chains of public signals that could connect your identities, strongest first. Each shows how it forms and
          which fixes would break it.
        </p>
      </div>
      <div className="lx-row">
        <Updating active={updating} />
        <SegmentedControl label="Observer lens" options={LENS_OPTIONS} value={lens} onChange={set_lens} />
      </div>
    </header>
  );

  // A failed refresh of a graph already shown keeps it on screen, with a notice.
  if ((graph.isError && graph.data === undefined) || graph.modelError) {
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
  const shown = paths.slice(0, shown_count);
  return (
    <div className="lx-page" aria-busy={updating || undefined}>
      {header}
      {graph.isError && <RefreshNotice error={graph.error} onRetry={() => void graph.refetch()} />}
      {breaking.failed && <InlineError>{error_message(breaking.error)}</InlineError>}
      {paths.length === 0 ? (
        <div className="lx-panel">
          <EmptyState
            title="No exposure paths under this lens"
            description="Public signals don’t currently connect your identity groups or reach sensitive details for this kind of observer."
          />
        </div>
      ) : (
        <ol className={styles.pathList}>
          {shown.map((path, index) => (
            <PathEntry
              key={`${index}:${path.id}`}
              path={path}
              identity={model.identity}
              groups={model.graph.groups}
              breakers={breakers.get(path_keys[index]!) ?? NO_BREAKERS}
            />
          ))}
        </ol>
      )}
    </div>
  );
}
