import { z } from "zod";

// Value rules shared by every record. Where zod's own formats differ from
// what the server accepts (its UUID and ISO date-time rules are stricter or
// looser in places), the patterns are written out here.

const UUID_PATTERN =
  /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}|0{8}-0{4}-0{4}-0{4}-0{12}|f{8}-f{4}-f{4}-f{4}-f{12})$/i;

/** Date, "T", time with seconds, optional fraction of any length, then "Z". */
const TIMESTAMP_PATTERN = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z$/;

/** Local part in dot-separated runs not ending in an apostrophe, "@", dot-terminated labels, top label. */
const EMAIL_PATTERN = /^[a-z0-9_'+-]+(?:\.[a-z0-9_'+-]+)*(?<!')@(?:[a-z0-9][a-z0-9-]*\.)+[a-z]{2,}$/;

const OPAQUE_TOKEN_PATTERN = /^[A-Za-z0-9_-]{32,128}$/;

const SERVICE_DOMAIN_PATTERN = /^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/;

const SITE_DOMAIN_PATTERN = /^(?!-)[a-z0-9-]{1,63}(?:\.[a-z0-9-]{1,63})+$/;

/** Standard Base64 of exactly 32 bytes: the last character before "=" carries only 4 bits. */
const WIREGUARD_KEY_PATTERN = /^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$/;

const PAIRING_CODE_PATTERN = /^[0-9A-Z]{4}-?[0-9A-Z]{4}$/;

export const text = z.string();

export const integer = z.number().refine(Number.isInteger, "expected an integer");

export const number = z.number();

export const boolean = z.boolean();

export const uuid = z.string().regex(UUID_PATTERN, "invalid_uuid");

export const timestamp = z.string().regex(TIMESTAMP_PATTERN, "invalid_timestamp");

/** A number from 0 to 1 inclusive. */
export const unit = z.number().min(0).max(1);

/** An integer within [min, max]. */
export function int_between(min: number, max: number) {
  return z.number().refine(Number.isInteger, "expected an integer").min(min).max(max);
}

/** Text trimmed before its length is checked. */
export function trimmed(min: number, max: number) {
  return z.string().trim().min(min).max(max);
}

export const EmailAddress = z.string().trim().toLowerCase().max(254).regex(EMAIL_PATTERN, "invalid_email");

/** The length is checked on the text as typed; only then is it normalised. */
export const NewPassword = z
  .string()
  .min(12)
  .max(256)
  .transform((value) => value.normalize("NFKC"));

export const CurrentPassword = z
  .string()
  .min(1)
  .max(256)
  .transform((value) => value.normalize("NFKC"));

export const OpaqueToken = z.string().regex(OPAQUE_TOKEN_PATTERN, "invalid_token");

export const OtpCode = z.string().trim().min(6).max(16);

export const ClientKind = z.enum(["web", "desktop"]);

export const IdParams = z.object({ id: uuid });

export const ServiceDomain = z
  .string()
  .trim()
  .toLowerCase()
  .min(3)
  .max(253)
  .regex(SERVICE_DOMAIN_PATTERN, "invalid_domain");

export const SiteDomain = z.string().trim().toLowerCase().min(3).max(253).regex(SITE_DOMAIN_PATTERN, "invalid_domain");

export const WireGuardPublicKey = z.string().regex(WIREGUARD_KEY_PATTERN, "invalid_public_key");

export const PairingCode = z.string().trim().toUpperCase().regex(PAIRING_CODE_PATTERN, "invalid_pairing_code");
