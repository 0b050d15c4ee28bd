/** The class name of an exception, "unknown" for anything else (a missing page, a thrown value). */
export function failure_kind(error: unknown): string {
  if (error instanceof Error) return error.constructor?.name || error.name || "Error";
  return "unknown";
}
