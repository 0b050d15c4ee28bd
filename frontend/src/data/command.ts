import type { Issue } from "../contract/errors";

/** The error object the native side rejects a command with. */
export interface CommandErrorDetail {
  code: string;
  retryable: boolean;
  retryAfterSeconds?: number;
  issues?: Issue[];
}

/** The one error type of the page for failed commands and API calls; its message is the error code. */
export class CommandError extends Error {
  override readonly name = "CommandError";
  readonly detail: CommandErrorDetail;

  constructor(detail: CommandErrorDetail) {
    super(detail.code);
    this.detail = detail;
  }

  get code(): string {
    return this.detail.code;
  }
}

const INTERNAL_DETAIL: CommandErrorDetail = { code: "INTERNAL", retryable: false };

/**
 * Turns whatever a command rejected with into a `CommandError`: an object with a text `code` is
 * kept as the detail; anything else (a framework failure, a plain text, nothing) is "INTERNAL".
 */
export function to_command_error(rejection: unknown): CommandError {
  if (rejection instanceof CommandError) return rejection;
  if (
    rejection !== null &&
    typeof rejection === "object" &&
    typeof (rejection as { code?: unknown }).code === "string" &&
    !(rejection instanceof Error)
  ) {
    return new CommandError(rejection as CommandErrorDetail);
  }
  return new CommandError({ ...INTERNAL_DETAIL });
}

/** Invokes a native command by name; a rejection always arrives as a `CommandError`. */
export async function invoke_command<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = typeof window === "undefined" ? undefined : window.__LOMARIN__;
  if (!bridge || typeof bridge.invoke !== "function") {
    throw new CommandError({ ...INTERNAL_DETAIL });
  }
  try {
    return (await bridge.invoke(name, args)) as T;
  } catch (rejection) {
    throw to_command_error(rejection);
  }
}
