export * from "./constants";
export * from "./types";
export * from "./linkability";
export { build_graph_model_async } from "./async";
