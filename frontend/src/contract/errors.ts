import { z } from "zod";

/** Every error code the server may answer with, its status and whether a retry may help. */
export const ERROR_TABLE = [
  { code: "VALIDATION_FAILED", status: 400, retryable: false },
  { code: "MALFORMED_REQUEST", status: 400, retryable: false },
  { code: "TOKEN_INVALID", status: 400, retryable: false },
  { code: "UNAUTHENTICATED", status: 401, retryable: false },
  { code: "INVALID_CREDENTIALS", status: 401, retryable: false },
  { code: "TWO_FACTOR_INVALID", status: 401, retryable: false },
  { code: "ACCOUNT_LOCKED", status: 403, retryable: false },
  { code: "CSRF_FAILED", status: 403, retryable: false },
  { code: "FORBIDDEN", status: 403, retryable: false },
  { code: "NOT_FOUND", status: 404, retryable: false },
  { code: "CONFLICT", status: 409, retryable: false },
  { code: "EMAIL_TAKEN", status: 409, retryable: false },
  { code: "LIMIT_REACHED", status: 409, retryable: false },
  { code: "PAYLOAD_TOO_LARGE", status: 413, retryable: false },
  { code: "UNSUPPORTED_MEDIA_TYPE", status: 415, retryable: false },
  { code: "PASSWORD_TOO_WEAK", status: 422, retryable: false },
  { code: "CHALLENGE_INVALID", status: 400, retryable: false },
  { code: "SEED_NOT_VERIFIED", status: 403, retryable: false },
  { code: "SCAN_IN_PROGRESS", status: 409, retryable: true },
  { code: "VERIFICATION_FAILED", status: 422, retryable: true },
  { code: "PROVIDER_NOT_CONFIGURED", status: 501, retryable: false },
  { code: "UPSTREAM_UNAVAILABLE", status: 502, retryable: true },
  { code: "RATE_LIMITED", status: 429, retryable: true },
  { code: "INTERNAL", status: 500, retryable: true },
  { code: "SERVICE_UNAVAILABLE", status: 503, retryable: true },
] as const satisfies readonly { code: string; status: number; retryable: boolean }[];

export type ErrorCode = (typeof ERROR_TABLE)[number]["code"];

export const ERROR_CODES = ERROR_TABLE.map((row) => row.code) as unknown as readonly [ErrorCode, ...ErrorCode[]];

/** One problem with an input: which input and what is wrong with it. */
export const Issue = z.object({
  path: z.string(),
  code: z.string(),
});
export type Issue = z.output<typeof Issue>;

/** The server's error body. */
export const Problem = z.object({
  type: z.string(),
  code: z.enum(ERROR_CODES),
  status: z.number().refine(Number.isInteger, "expected an integer"),
  retryable: z.boolean(),
  requestId: z.string(),
  retryAfterSeconds: z
    .number()
    .refine(Number.isInteger, "expected an integer")
    .refine((n) => n > 0, "expected a value greater than 0")
    .optional(),
  issues: z.array(Issue).optional(),
});
export type Problem = z.output<typeof Problem>;
