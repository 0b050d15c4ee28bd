import type { CreateRelayPeerReply, RouteProfileKey } from "../../contract/feature_records";
import { FEATURE_ROUTES } from "../../contract/routes";
import { api_call } from "../../data/api";
import { invoke_command } from "../../data/command";
import { commands } from "../../data/commands";
import type { Press } from "../../data/press";
import type { RelayKey } from "../../data/types";
import { relay_file_name } from "./relay_rules";

/** The steps a new connection goes through; tests give their own. */
export interface RelaySteps {
  choose_path(suggested: string): Promise<string | null>;
  prepare_key(): Promise<RelayKey>;
  create_peer(body: {
    serverId: string;
    label: string;
    clientPublicKey: string;
    profile: RouteProfileKey;
  }): Promise<CreateRelayPeerReply>;
  write_config(request_id: string, config: CreateRelayPeerReply["config"], destination: string): Promise<void>;
  revoke_peer(id: string): Promise<void>;
}

export const NATIVE_RELAY_STEPS: RelaySteps = {
  choose_path: (suggested) =>
    invoke_command<string | null>("plugin:dialog|save", {
      options: { defaultPath: suggested, filters: [{ name: "WireGuard configuration", extensions: ["conf"] }] },
    }),
  prepare_key: () => commands.relayPrepareKey(),
  create_peer: (body) => api_call(FEATURE_ROUTES.createRelayPeer, { body }),
  write_config: async (request_id, config, destination) => {
    await commands.relayWriteConfig(request_id, config, destination);
  },
  revoke_peer: (id) => api_call(FEATURE_ROUTES.revokeRelayPeer, { params: { id } }),
};

export type RelayOutcome = { kind: "cancelled" } | { kind: "saved"; path: string; peerId: string };

/**
 * Creates a connection: the save dialog, a key pair on this PC, the connection on the server, the
 * file. When the file cannot be written the new connection is revoked again (its own failure
 * ignored), so the server keeps no connection whose key nobody has, and the write error is thrown.
 * Each step is one of the press: once the session it was asked in has ended, no further step is
 * taken (no connection is made in the next account's name, no file written) and the flow fails
 * with `PressEnded`.
 */
export async function create_relay_connection(
  press: Press,
  steps: RelaySteps,
  input: { serverId: string; label: string; profile: RouteProfileKey },
): Promise<RelayOutcome> {
  const path = await press.step(() => steps.choose_path(relay_file_name(input.label)));
  if (path === null || path === undefined || path === "") return { kind: "cancelled" };
  const key = await press.step(() => steps.prepare_key());
  const created = await press.step(() =>
    steps.create_peer({
      serverId: input.serverId,
      label: input.label,
      clientPublicKey: key.publicKey,
      profile: input.profile,
    }),
  );
  try {
    await press.step(() => steps.write_config(key.requestId, created.config, path));
  } catch (error) {
    try {
      await press.step(() => steps.revoke_peer(created.peer.id));
    } catch {
      // The write error is what the user needs to hear about.
    }
    throw error;
  }
  return { kind: "saved", path, peerId: created.peer.id };
}
