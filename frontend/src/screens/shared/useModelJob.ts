import { useEffect, useState } from "react";
import { run_model_job } from "../../model/async";
import type { JobResult, ModelJob } from "../../model/jobs";

/**
 * The result of a graph job run off the page's thread. `job` should be memoised: a new job object
 * starts a new run, and only the newest run's result is kept. Until it arrives the previous result
 * (or null) stays, with `pending` true.
 */
export function useModelJob<J extends ModelJob>(
  job: J | null,
): { result: JobResult<J> | null; pending: boolean; failed: boolean } {
  const [done, set_done] = useState<{ job: J; result: JobResult<J> | null; failed: boolean } | null>(null);
  useEffect(() => {
    if (!job) return;
    let current = true;
    run_model_job(job).then(
      (result) => current && set_done({ job, result, failed: false }),
      () => current && set_done({ job, result: null, failed: true }),
    );
    return () => {
      current = false;
    };
  }, [job]);
  if (!job) return { result: null, pending: false, failed: false };
  return { result: done?.result ?? null, pending: done?.job !== job, failed: done?.job === job && done.failed };
}
