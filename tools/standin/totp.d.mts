// Types of the stand-in service's one-time-code module, for the TypeScript tests.
export declare function new_totp_secret(): string;
export declare function totp_now(secret: string, now_ms?: number): string;
export declare function totp_matches(secret: string, code: string, now_ms?: number): boolean;
