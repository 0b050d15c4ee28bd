import { z } from "zod";
import {
  EmailAddress,
  PairingCode,
  SiteDomain,
  ServiceDomain,
  WireGuardPublicKey,
  boolean,
  int_between,
  integer,
  number,
  text,
  timestamp,
  trimmed,
  uuid,
} from "./fields";
import { AccountProviderId } from "./records";

export const LockStepKey = z.enum([
  "review_exposure",
  "account_security",
  "active_sessions",
  "recovery_settings",
  "public_links",
  "removal_requests",
  "enhanced_monitoring",
  "relay_status",
]);
export type LockStepKey = z.output<typeof LockStepKey>;

export const IncidentStatus = z.enum(["active", "completed", "cancelled"]);
export const IncidentStepStatus = z.enum(["pending", "done", "skipped"]);
export type IncidentStepStatus = z.output<typeof IncidentStepStatus>;

export const WatchEventKind = z.enum([
  "new_account",
  "new_relationship",
  "removed_relationship",
  "score_change",
  "reappearance",
  "impersonation_signal",
  "alias_exposure",
  "removal_recheck_due",
  "mail_security_alert",
]);
export type WatchEventKind = z.output<typeof WatchEventKind>;

export const WatchEventSeverity = z.enum(["info", "attention", "exposed"]);
export type WatchEventSeverity = z.output<typeof WatchEventSeverity>;

export const OptOutMethod = z.enum(["web_form", "email", "postal", "account_required"]);

export const RemovalStatus = z.enum(["queued", "submitted", "confirmed_removed", "reappeared", "failed"]);
export type RemovalStatus = z.output<typeof RemovalStatus>;

export const LookAlikeLabel = z.enum(["possible_impersonation", "high_similarity", "review_recommended"]);
export const LookAlikeStatus = z.enum(["open", "reported", "dismissed", "confirmed_by_user"]);
export type LookAlikeStatus = z.output<typeof LookAlikeStatus>;

export const AliasStatus = z.enum(["active", "disabled"]);
export type AliasStatus = z.output<typeof AliasStatus>;
export const AliasEventKind = z.enum(["received", "unexpected_sender", "disabled"]);

export const RouteProfileKey = z.enum([
  "standard",
  "public_wifi",
  "creator",
  "low_latency",
  "private_session",
  "max_privacy",
]);
export type RouteProfileKey = z.output<typeof RouteProfileKey>;

export const RouteDns = z.enum(["filtered", "plain"]);
export const RouteTunnel = z.enum(["full", "split"]);
export const RouteIpv6 = z.enum(["block", "allow"]);
export const RelayServerLoad = z.enum(["low", "medium", "high"]);

export const BrowserId = z.enum(["chrome", "edge", "brave", "opera", "vivaldi", "chromium"]);
export type BrowserId = z.output<typeof BrowserId>;

export const MailProviderId = z.enum(["gmail", "outlook", "yahoo", "icloud", "gmx", "webde", "tonline", "imap"]);
export type MailProviderId = z.output<typeof MailProviderId>;

export const MailAuthMethod = z.enum(["app_password", "google", "microsoft"]);
export type MailAuthMethod = z.output<typeof MailAuthMethod>;

export const FindingKind = z.enum(["account", "newsletter", "security_alert", "broker"]);
export type FindingKind = z.output<typeof FindingKind>;

export const AlertCategory = z.enum(["password_reset", "new_sign_in", "security_notice"]);
export type AlertCategory = z.output<typeof AlertCategory>;

export const FindingStatus = z.enum(["open", "done", "dismissed"]);
export type FindingStatus = z.output<typeof FindingStatus>;

// Lock.

export const IncidentStep = z.object({
  key: LockStepKey,
  status: IncidentStepStatus,
  completedAt: timestamp.nullable(),
});

export const Incident = z.object({
  id: uuid,
  status: IncidentStatus,
  startedAt: timestamp,
  completedAt: timestamp.nullable(),
  monitoringBoostUntil: timestamp.nullable(),
  steps: z.array(IncidentStep),
});
export type Incident = z.output<typeof Incident>;

// Watch.

export const WatchSettings = z.object({
  enabled: boolean,
  intervalHours: integer,
  minIntervalHours: integer,
  nextRunAt: timestamp.nullable(),
  lastRunAt: timestamp.nullable(),
  boosted: boolean,
});
export type WatchSettings = z.output<typeof WatchSettings>;

export const WatchEvent = z.object({
  id: uuid,
  kind: WatchEventKind,
  severity: WatchEventSeverity,
  title: text,
  detail: text,
  estimatedImpact: integer.nullable(),
  discoveredAt: timestamp,
  read: boolean,
});
export type WatchEvent = z.output<typeof WatchEvent>;

// Reborn.

export const Broker = z.object({
  id: text,
  name: text,
  domain: text,
  optOutUrl: text,
  optOutMethod: OptOutMethod,
  jurisdictions: z.array(text),
  recheckDays: integer,
  instructions: text,
});
export type Broker = z.output<typeof Broker>;

export const Removal = z.object({
  id: uuid,
  broker: z.object({ id: text, name: text, domain: text, optOutUrl: text }).nullable(),
  label: text,
  status: RemovalStatus,
  submittedAt: timestamp.nullable(),
  removedAt: timestamp.nullable(),
  lastCheckedAt: timestamp.nullable(),
  nextCheckAt: timestamp.nullable(),
  recurrenceCount: integer,
  createdAt: timestamp,
});
export type Removal = z.output<typeof Removal>;

// Mirror.

export const MirrorCandidate = z.object({
  id: uuid,
  provider: AccountProviderId,
  handle: text,
  profileUrl: text,
  reportUrl: text,
  signals: z.record(z.string(), number),
  score: number,
  label: LookAlikeLabel,
  status: LookAlikeStatus,
  detectedAt: timestamp,
  forAccount: z.object({ id: uuid, provider: AccountProviderId, handle: text }),
});
export type MirrorCandidate = z.output<typeof MirrorCandidate>;

// Canary.

export const Alias = z.object({
  id: uuid,
  address: text,
  label: text,
  serviceDomain: text.nullable(),
  status: AliasStatus,
  createdAt: timestamp,
  received: integer,
  unexpected: integer,
  lastReceivedAt: timestamp.nullable(),
});
export type Alias = z.output<typeof Alias>;

export const AliasMessage = z.object({
  id: uuid,
  aliasId: uuid,
  senderDomain: text.nullable(),
  senderVerified: boolean,
  subject: text,
  preview: text,
  receivedAt: timestamp,
  expiresAt: timestamp,
});
export type AliasMessage = z.output<typeof AliasMessage>;

export const AliasMessageDetail = AliasMessage.extend({ text, links: z.array(text) });
export type AliasMessageDetail = z.output<typeof AliasMessageDetail>;

// Relay and route profiles.

export const RouteSettings = z.object({
  dns: RouteDns,
  tunnel: RouteTunnel,
  ipv6: RouteIpv6,
  killSwitch: boolean,
  keepalive: int_between(0, 60),
});
export type RouteSettings = z.output<typeof RouteSettings>;

export const RouteProfile = z.object({
  key: RouteProfileKey,
  name: text,
  description: text,
  settings: RouteSettings,
  customized: boolean,
});
export type RouteProfile = z.output<typeof RouteProfile>;

export const RelayServer = z.object({
  id: uuid,
  region: text,
  countryCode: text,
  city: text,
  online: boolean,
  load: RelayServerLoad,
});
export type RelayServer = z.output<typeof RelayServer>;

export const RelayPeer = z.object({
  id: uuid,
  serverId: uuid,
  label: text,
  ipv4: text,
  profile: RouteProfileKey,
  createdAt: timestamp,
});
export type RelayPeer = z.output<typeof RelayPeer>;

export const RelayConfig = z.object({
  address: text,
  dns: z.array(text),
  peer: z.object({
    publicKey: text,
    endpoint: text,
    allowedIps: z.array(text),
    persistentKeepalive: integer,
  }),
  killSwitch: boolean,
});
export type RelayConfig = z.output<typeof RelayConfig>;

// Connections.

export const BrowserConnection = z.object({
  id: uuid,
  browser: BrowserId,
  label: text,
  extensionVersion: text,
  verifiedAt: timestamp,
  lastSeenAt: timestamp.nullable(),
});
export type BrowserConnection = z.output<typeof BrowserConnection>;

export const MailboxConnection = z.object({
  id: uuid,
  address: text,
  provider: MailProviderId,
  authMethod: MailAuthMethod,
  deviceId: uuid.nullable(),
  verifiedAt: timestamp,
  lastScanAt: timestamp.nullable(),
  openFindings: integer,
});
export type MailboxConnection = z.output<typeof MailboxConnection>;

export const ConnectionFinding = z.object({
  id: uuid,
  connectionId: uuid,
  kind: FindingKind,
  domain: text,
  category: AlertCategory.nullable(),
  firstSeenAt: timestamp,
  lastSeenAt: timestamp,
  count: integer,
  status: FindingStatus,
});
export type ConnectionFinding = z.output<typeof ConnectionFinding>;

export const FindingUpload = z.object({
  kind: FindingKind,
  domain: SiteDomain,
  category: AlertCategory.nullable(),
  firstSeenAt: timestamp,
  lastSeenAt: timestamp,
  count: int_between(1, 100_000),
});
export type FindingUpload = z.output<typeof FindingUpload>;

export const ProfileSnapshot = z.object({
  displayName: z.string().trim().max(200).optional(),
  bio: z.string().trim().max(2000).optional(),
  links: z.array(z.url().max(500)).max(20).default([]),
  avatarUrl: z.url().max(1000).optional(),
});
export type ProfileSnapshot = z.output<typeof ProfileSnapshot>;

// Records of single routes.

export const LockActiveReply = z.object({ incident: Incident.nullable() });
export const LockStepParams = z.object({ id: uuid, key: LockStepKey });
export const LockStepBody = z.object({ status: IncidentStepStatus });
export const LockFinishBody = z.object({ outcome: z.enum(["completed", "cancelled"]) });

export const UpdateWatchSettingsBody = z
  .object({ enabled: boolean.optional(), intervalHours: int_between(1, 720).optional() })
  .refine((body) => body.enabled !== undefined || body.intervalHours !== undefined, {
    message: "nothing to update",
  });
export const WatchEventsQuery = z.object({
  limit: z.coerce.number().refine(Number.isInteger, "expected an integer").min(1).max(200).default(50),
});
export const WatchEventsReply = z.object({ events: z.array(WatchEvent), unread: integer });
export const MarkWatchReadBody = z.object({ ids: z.array(uuid).max(200).optional() });

export const BrokersReply = z.object({ brokers: z.array(Broker) });
export const RemovalStats = z.object({
  active: integer,
  removed: integer,
  reappeared: integer,
  dueForRecheck: integer,
});
export const RemovalsReply = z.object({ removals: z.array(Removal), stats: RemovalStats });
export const CreateRemovalBody = z.object({ brokerId: z.string().min(1).max(64).nullable(), label: trimmed(1, 160) });
export const UpdateRemovalBody = z.object({ status: RemovalStatus.exclude(["queued"]) });

export const MirrorCandidatesReply = z.object({
  candidates: z.array(MirrorCandidate),
  lastCheckedAt: timestamp.nullable(),
});
export const MirrorCheckReply = z.object({ checked: integer, found: integer });
export const UpdateMirrorCandidateBody = z.object({ status: LookAlikeStatus });

export const AliasesReply = z.object({
  aliases: z.array(Alias),
  domain: text,
  limit: integer.nullable(),
  receiving: boolean,
});
export const CreateAliasBody = z.object({ label: trimmed(1, 80), serviceDomain: ServiceDomain.nullable() });
export const UpdateAliasBody = z.object({
  label: trimmed(1, 80).optional(),
  serviceDomain: ServiceDomain.nullable().optional(),
  status: AliasStatus.optional(),
});
export const AliasMessagesQuery = z.object({ aliasId: uuid.optional() });
export const AliasMessagesReply = z.object({ messages: z.array(AliasMessage) });
export const AliasEvent = z.object({
  id: uuid,
  kind: AliasEventKind,
  senderDomain: text.nullable(),
  occurredAt: timestamp,
});
export type AliasEvent = z.output<typeof AliasEvent>;
export const AliasEventsReply = z.object({ events: z.array(AliasEvent) });

export const RelayServersReply = z.object({ servers: z.array(RelayServer) });
export const RelayPeersReply = z.object({ peers: z.array(RelayPeer), limit: integer });
export const CreateRelayPeerBody = z.object({
  serverId: uuid,
  label: trimmed(1, 40),
  clientPublicKey: WireGuardPublicKey,
  profile: RouteProfileKey,
});
export const CreateRelayPeerReply = z.object({ peer: RelayPeer, config: RelayConfig });
export type CreateRelayPeerReply = z.output<typeof CreateRelayPeerReply>;

export const RouteProfilesReply = z.object({ profiles: z.array(RouteProfile), customizable: boolean });
export const RouteProfileParams = z.object({ key: RouteProfileKey });
export const UpdateRouteProfileBody = z.object({ settings: RouteSettings.nullable() });

export const ConnectionsReply = z.object({
  browsers: z.array(BrowserConnection),
  mailboxes: z.array(MailboxConnection),
});
export const PairingCodeReply = z.object({ code: text, expiresAt: timestamp });
export const AddMailboxBody = z.object({
  address: EmailAddress,
  provider: MailProviderId,
  authMethod: MailAuthMethod,
  deviceId: uuid.nullable(),
});
export const UploadFindingsBody = z.object({ scannedAt: timestamp, findings: z.array(FindingUpload).max(2000) });
export const UploadFindingsReply = z.object({ added: integer, updated: integer, alerts: integer });
export const FindingsQuery = z.object({ kind: FindingKind.optional() });
export const FindingsReply = z.object({ findings: z.array(ConnectionFinding) });
export const UpdateFindingBody = z.object({ status: FindingStatus });

// Browser extension.

export const BrowserPairBody = z.object({
  code: PairingCode,
  browser: BrowserId,
  browserVersion: z.string().trim().max(40),
  os: z.string().trim().max(40),
  extensionVersion: z.string().trim().max(20),
});
export const BrowserPairReply = z.object({ token: text, connectionId: uuid, email: text });
export const BrowserStateReply = z.object({
  email: text,
  watchUnread: integer,
  groups: z.array(z.object({ id: uuid, name: text, kind: text })),
  identifiers: z.array(z.object({ value: text, provider: AccountProviderId, groupId: uuid.nullable() })),
});
export const BrowserCreateAliasBody = z.object({ site: SiteDomain });
export const BrowserCreateAliasReply = z.object({ address: text, label: text });
export const BrowserAddAccountBody = z.object({
  provider: AccountProviderId,
  handle: trimmed(1, 64),
  profile: ProfileSnapshot.optional(),
});
export const BrowserSnapshotBody = z.object({
  provider: AccountProviderId,
  handle: trimmed(1, 64),
  profile: ProfileSnapshot,
});
export const BrowserMessagesQuery = z.object({ site: SiteDomain });
export const BrowserMessagesReply = z.object({
  messages: z.array(
    z.object({
      id: uuid,
      subject: text,
      senderDomain: text.nullable(),
      receivedAt: timestamp,
      links: z.array(text),
    }),
  ),
});
