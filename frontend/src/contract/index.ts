export * from "./errors";
export * from "./fields";
export * from "./records";
export * from "./feature_records";
export * from "./route";
export * from "./routes";
export * from "./picture_records";
