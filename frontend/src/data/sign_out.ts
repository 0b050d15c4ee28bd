import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { forget_email } from "../signin/email";
import { commands } from "./commands";
import { sign_out_locally } from "./query_client";

export interface SignOutOptions {
  /** Also end the session on the server ("auth_logout"); false when the native side already did. */
  server?: boolean;
}

/**
 * The one sign-out of the page, used by every screen that signs out (Settings' sign-out, clearing
 * this PC, deleting the account): the server session ends (a failure there still signs out here),
 * the remembered address is forgotten and the page's account data is dropped, so the gate shows
 * the sign-in screen.
 */
export async function sign_out(client: QueryClient, { server = true }: SignOutOptions = {}): Promise<void> {
  if (server) {
    try {
      await commands.authLogout();
    } catch {
      // The local session ends whatever the server answered.
    }
  }
  forget_email();
  sign_out_locally(client);
}

export function useSignOut() {
  const client = useQueryClient();
  return useCallback((options?: SignOutOptions) => sign_out(client, options), [client]);
}
