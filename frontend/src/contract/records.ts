import { z } from "zod";
import {
  ClientKind,
  CurrentPassword,
  EmailAddress,
  NewPassword,
  OpaqueToken,
  OtpCode,
  boolean,
  int_between,
  integer,
  text,
  timestamp,
  trimmed,
  unit,
  uuid,
} from "./fields";

// Wire vocabulary: the values and their order are part of the contract.

export const AccountProviderId = z.enum([
  "github",
  "gitlab",
  "reddit",
  "devto",
  "hackernews",
  "instagram",
  "tiktok",
  "x",
  "youtube",
  "twitch",
  "pinterest",
  "steam",
]);
export type AccountProviderId = z.output<typeof AccountProviderId>;

export const NodeKind = z.enum([
  "account",
  "username",
  "email",
  "avatar",
  "profile_link",
  "broker_record",
  "public_reference",
  "alias",
  "content",
  "real_name",
  "location",
  "phone",
]);
export type NodeKind = z.output<typeof NodeKind>;

export const Publicity = z.enum(["public", "semi_public", "private"]);
export type Publicity = z.output<typeof Publicity>;

export const Verification = z.enum(["verified", "discovered", "confirmed_by_user", "dismissed"]);
export type Verification = z.output<typeof Verification>;

export const Relation = z.enum([
  "links_to",
  "same_email",
  "alias_of",
  "belongs_to",
  "same_username",
  "broker_lists",
  "same_avatar",
  "bio_mentions",
  "content_reuse",
  "similar_username",
]);
export type Relation = z.output<typeof Relation>;

export const GroupKind = z.enum(["personal", "gaming", "creator", "shopping", "work", "custom"]);
export type GroupKind = z.output<typeof GroupKind>;

export const ScanStatus = z.enum(["queued", "running", "completed", "failed"]);
export type ScanStatus = z.output<typeof ScanStatus>;

export const ScanTrigger = z.enum(["manual", "scheduled", "lock", "onboarding"]);
export type ScanTrigger = z.output<typeof ScanTrigger>;

export const SeparationIntent = z.enum(["keep_separate", "linking_ok"]);
export type SeparationIntent = z.output<typeof SeparationIntent>;

export const AccountVerificationMethod = z.enum(["bio_code", "browser"]);
export type AccountVerificationMethod = z.output<typeof AccountVerificationMethod>;

export const ActionStatus = z.enum(["in_progress", "completed", "verified", "dismissed"]);
export type ActionStatus = z.output<typeof ActionStatus>;

export const SecurityEventSeverity = z.enum(["info", "warn", "high", "critical"]);
export type SecurityEventSeverity = z.output<typeof SecurityEventSeverity>;

// Sign-in and account security.

export const TokenGrant = z.object({
  accessToken: text,
  accessTokenExpiresAt: timestamp,
  refreshToken: text.optional(),
  sessionId: uuid,
});
export type TokenGrant = z.output<typeof TokenGrant>;

export const TwoFactorChallenge = z.object({
  twoFactorRequired: z.literal(true),
  challenge: OpaqueToken,
  expiresAt: timestamp,
});
export type TwoFactorChallenge = z.output<typeof TwoFactorChallenge>;

/** A sign-in reply is a grant when it fits one, else a second-factor challenge. */
export const LoginReply = z.union([TokenGrant, TwoFactorChallenge]);
export type LoginReply = z.output<typeof LoginReply>;

export const CheckEmailReply = z.object({ status: z.literal("check_email") });
export type CheckEmailReply = z.output<typeof CheckEmailReply>;

export const RecoveryCodes = z.object({ recoveryCodes: z.array(text) });
export type RecoveryCodes = z.output<typeof RecoveryCodes>;

export const SessionInfo = z.object({
  id: uuid,
  clientKind: ClientKind,
  userAgentSummary: text,
  approximateNetwork: text.nullable(),
  createdAt: timestamp,
  lastUsedAt: timestamp,
  current: boolean,
});
export type SessionInfo = z.output<typeof SessionInfo>;

export const UserProfile = z.object({
  id: uuid,
  email: text,
  displayName: text.nullable(),
  createdAt: timestamp,
});
export type UserProfile = z.output<typeof UserProfile>;

// The identity graph.

export const GraphNode = z.object({
  id: uuid,
  kind: NodeKind,
  label: text,
  sensitivity: unit,
  publicity: Publicity,
  groupId: uuid.nullable(),
  verification: Verification,
  provider: text.nullable(),
  url: text.nullable(),
  firstSeenAt: timestamp,
  lastSeenAt: timestamp,
});
export type GraphNode = z.output<typeof GraphNode>;

export const GraphEdge = z.object({
  id: uuid,
  from: uuid,
  to: uuid,
  relation: Relation,
  confidence: unit,
  firstSeenAt: timestamp,
});
export type GraphEdge = z.output<typeof GraphEdge>;

export const IdentityGroup = z.object({ id: uuid, name: text, kind: GroupKind });
export type IdentityGroup = z.output<typeof IdentityGroup>;

export const Separation = z.object({ a: uuid, b: uuid, intent: SeparationIntent });
export type Separation = z.output<typeof Separation>;

export const Scan = z.object({
  id: uuid,
  status: ScanStatus,
  trigger: ScanTrigger,
  startedAt: timestamp.nullable(),
  finishedAt: timestamp.nullable(),
  score: integer.nullable(),
  errorCode: text.nullable(),
});
export type Scan = z.output<typeof Scan>;

export const GraphRecord = z.object({
  nodes: z.array(GraphNode),
  edges: z.array(GraphEdge),
  groups: z.array(IdentityGroup),
  separations: z.array(Separation),
  lastScan: Scan.nullable(),
});
export type GraphRecord = z.output<typeof GraphRecord>;

/** A stored snapshot of the graph: the graph record without its last scan. */
export const GraphSnapshotRecord = GraphRecord.omit({ lastScan: true });
export type GraphSnapshotRecord = z.output<typeof GraphSnapshotRecord>;

export const AccountProvider = z.object({
  id: AccountProviderId,
  name: text,
  category: GroupKind,
  handleHint: text,
  bioField: text,
  available: boolean,
  verifyWith: z.array(z.enum(["bio", "browser"])),
  scannedBy: z.enum(["lomarin", "browser"]),
});
export type AccountProvider = z.output<typeof AccountProvider>;

export const VerifiedAccount = z.object({
  id: uuid,
  provider: AccountProviderId,
  handle: text,
  profileUrl: text,
  groupId: uuid.nullable(),
  verifiedAt: timestamp,
  verificationMethod: AccountVerificationMethod,
});
export type VerifiedAccount = z.output<typeof VerifiedAccount>;

export const Action = z.object({
  id: uuid,
  fixId: text,
  kind: text,
  title: text,
  status: ActionStatus,
  estimatedDelta: integer,
  createdAt: timestamp,
  updatedAt: timestamp,
});
export type Action = z.output<typeof Action>;

// Records of single routes.

export const HealthLiveReply = z.object({ status: z.literal("ok") });
export const HealthReadyReply = z.object({
  status: z.literal("ready"),
  components: z.record(z.string(), z.literal("up")),
});

export const RegisterBody = z.object({ email: EmailAddress, password: NewPassword, client: ClientKind });
export const LoginBody = z.object({ email: EmailAddress, password: CurrentPassword, client: ClientKind });
export const LoginTwoFactorBody = z.object({ challenge: OpaqueToken, code: OtpCode, client: ClientKind });

export const TwoFactorStatusReply = z.object({
  enabled: boolean,
  enabledAt: timestamp.nullable(),
  recoveryCodesLeft: integer,
});
export type TwoFactorStatusReply = z.output<typeof TwoFactorStatusReply>;

export const TwoFactorSetupBody = z.object({ password: CurrentPassword });
export const TwoFactorSetupReply = z.object({ secret: text, otpauthUri: text });
export type TwoFactorSetupReply = z.output<typeof TwoFactorSetupReply>;
export const TwoFactorEnableBody = z.object({ code: OtpCode });
export const TwoFactorDisableBody = z.object({ password: CurrentPassword, code: OtpCode });
export const TwoFactorRecoveryCodesBody = z.object({ password: CurrentPassword, code: OtpCode });
export const RefreshBody = z.object({ refreshToken: OpaqueToken.optional() });
export const ForgotPasswordBody = z.object({ email: EmailAddress });
export const ResetPasswordBody = z.object({ token: OpaqueToken, password: NewPassword });
export const ChangePasswordBody = z.object({ currentPassword: CurrentPassword, newPassword: NewPassword });

export const SessionsReply = z.object({ sessions: z.array(SessionInfo) });

export const SecurityEvent = z.object({
  kind: text,
  severity: SecurityEventSeverity,
  createdAt: timestamp,
  network: text.nullable(),
});
export type SecurityEvent = z.output<typeof SecurityEvent>;
export const SecurityEventsReply = z.object({ events: z.array(SecurityEvent) });

export const DeleteAccountBody = z.object({ password: CurrentPassword, code: OtpCode.optional() });

export const ProvidersReply = z.object({ providers: z.array(AccountProvider) });
export const AccountsReply = z.object({ accounts: z.array(VerifiedAccount) });

export const StartBioCodeBody = z.object({ provider: AccountProviderId, handle: trimmed(1, 64) });
export const StartBioCodeReply = z.object({
  challengeId: uuid,
  code: text,
  profileUrl: text,
  expiresAt: timestamp,
});
export type StartBioCodeReply = z.output<typeof StartBioCodeReply>;

export const UpdateAccountBody = z.object({ groupId: uuid.nullable() });

export const LatestScanReply = z.object({ scan: Scan.nullable() });

export const UpdateNodeBody = z
  .object({
    verification: z.enum(["confirmed_by_user", "dismissed"]).optional(),
    groupId: uuid.nullable().optional(),
    sensitivity: unit.optional(),
  })
  .refine((body) => body.verification !== undefined || body.groupId !== undefined || body.sensitivity !== undefined, {
    message: "nothing to update",
  });

export const LensScores = z.object({ casual: integer, persistent: integer, aggregator: integer });
export const GraphSnapshotSummary = z.object({
  id: uuid,
  createdAt: timestamp,
  score: integer,
  lensScores: LensScores,
});
export type GraphSnapshotSummary = z.output<typeof GraphSnapshotSummary>;
export const SnapshotsReply = z.object({ snapshots: z.array(GraphSnapshotSummary) });

export const GroupsReply = z.object({ groups: z.array(IdentityGroup), separations: z.array(Separation) });
export const CreateGroupBody = z.object({ name: trimmed(1, 40), kind: GroupKind });
export const UpdateGroupBody = z.object({ name: trimmed(1, 40) });
export const SetSeparationsBody = z.object({ rules: z.array(Separation).max(100) });
export const SetSeparationsReply = z.object({ separations: z.array(Separation) });

export const ActionsReply = z.object({ actions: z.array(Action) });
export const StartActionBody = z.object({
  fixId: z.string().min(1).max(200),
  kind: z.string().min(1).max(40),
  title: z.string().min(1).max(200),
  estimatedDelta: int_between(0, 100),
});
export const UpdateActionBody = z.object({ status: z.enum(["in_progress", "completed", "dismissed"]) });
