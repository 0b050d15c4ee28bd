import { useEffect, useState } from "react";
import { run_model_job } from "../../model/async";
import type { JobResult, ModelJob } from "../../model/jobs";

/**
 * The result of a graph job run off the page's thread. `job` should be memoised: a new job object
 * starts a new run, and only the newest run's result is kept. `result` always belongs to the
 * current job: while it runs `pending` is true and `result` is null (never an earlier job's
 * answer shown as this one's), and a run that fails gives `failed` with its `error`.
 */
export function useModelJob<J extends ModelJob>(
  job: J | null,
): { result: JobResult<J> | null; pending: boolean; failed: boolean; error: unknown } {
  const [done, set_done] = useState<{ job: J; result: JobResult<J> | null; error: unknown } | null>(null);
  useEffect(() => {
    if (!job) return;
    let current = true;
    run_model_job(job).then(
      (result) => current && set_done({ job, result, error: null }),
      (error: unknown) => current && set_done({ job, result: null, error: error ?? new Error("job failed") }),
    );
    return () => {
      current = false;
    };
  }, [job]);
  if (!job) return { result: null, pending: false, failed: false, error: null };
  if (done?.job !== job) return { result: null, pending: true, failed: false, error: null };
  return { result: done.result, pending: false, failed: done.error !== null, error: done.error };
}
