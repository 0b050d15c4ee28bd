import type { GraphRecord } from "../contract/records";
import { build_graph_model_async } from "../model";
import type { GraphModel, LensName } from "../model/types";

interface Entry {
  promise: Promise<GraphModel>;
  model?: GraphModel;
  failed?: unknown;
}

/**
 * One model per graph data and lens for the whole page: every component that asks for the model of
 * the same data under the same lens shares one worker job and one result. Held weakly by the data,
 * so a graph that was replaced takes its models with it.
 */
const models = new WeakMap<GraphRecord, Map<LensName, Entry>>();

function entry_for(record: GraphRecord, lens: LensName): Entry {
  let by_lens = models.get(record);
  if (!by_lens) {
    by_lens = new Map();
    models.set(record, by_lens);
  }
  let entry = by_lens.get(lens);
  if (!entry) {
    const made: Entry = { promise: build_graph_model_async(record, lens) };
    made.promise.then(
      (model) => {
        made.model = model;
      },
      (error: unknown) => {
        made.failed = error ?? new Error("model failed");
      },
    );
    entry = made;
    by_lens.set(lens, entry);
  }
  return entry;
}

/** The model of this data under this lens, once (shared by every caller). */
export function graph_model_for(record: GraphRecord, lens: LensName): Promise<GraphModel> {
  return entry_for(record, lens).promise;
}

/** The model when it is already built, so a component mounting later shows it at once. */
export function ready_graph_model(record: GraphRecord, lens: LensName): GraphModel | undefined {
  return models.get(record)?.get(lens)?.model;
}

/**
 * Forgets a model that could not be built, so the next ask builds it again ("Try again"). A model
 * that was built, or one still being built, stays shared.
 */
export function forget_failed_model(record: GraphRecord, lens: LensName): void {
  const by_lens = models.get(record);
  if (by_lens?.get(lens)?.failed !== undefined) by_lens.delete(lens);
}
