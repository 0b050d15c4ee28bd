export * from "./constants";
export * from "./types";
export * from "./linkability";
export { build_graph_model_async, run_model_job } from "./async";
export { path_key, type BreakingEntry, type SimulationSummary } from "./jobs";
