import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback } from "react";
import { forget_email } from "../signin/email";
import { commands } from "./commands";
import { is_press_ended, take_press, type Press } from "./press";
import { sign_out_locally } from "./query_client";

export interface SignOutOptions {
  /** Also end the session on the server ("auth_logout"); false when the native side already did. */
  server?: boolean;
  /**
   * The press the sign-out is a step of (taken now when not given): a sign-out asked in a session
   * that has ended since, perhaps with someone else signed in, signs nobody out.
   */
  press?: Press;
}

/**
 * The one sign-out of the page, used by every screen that signs out (Settings' sign-out, clearing
 * this PC, deleting the account): the server session ends (a failure there still signs out here),
 * the remembered address is forgotten and the page's account data is dropped, so the gate shows
 * the sign-in screen.
 */
export async function sign_out(
  client: QueryClient,
  { server = true, press = take_press(client) }: SignOutOptions = {},
): Promise<void> {
  if (server) {
    try {
      await press.step(() => commands.authLogout());
    } catch (error) {
      // The local session ends whatever the server answered, unless it ended already.
      if (is_press_ended(error)) return;
    }
  }
  press.apply(() => {
    forget_email();
    sign_out_locally(client);
  });
}

export function useSignOut() {
  const client = useQueryClient();
  return useCallback((options?: SignOutOptions) => sign_out(client, options), [client]);
}
