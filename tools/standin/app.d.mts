// Types of the stand-in service's module, for the TypeScript tests that drive it.
import type { IncomingMessage, ServerResponse } from "node:http";

export declare class ProblemError extends Error {
  constructor(code: string, options?: { issues?: { path: string; code: string }[]; retryAfterSeconds?: number });
  code: string;
}

export interface Standin {
  handle(req: IncomingMessage | object, res: ServerResponse | object): Promise<void>;
  state: Record<string, unknown>;
}

export declare function create_standin(options: { contract: unknown; log?: (record: { event: string }) => void }): Standin;
