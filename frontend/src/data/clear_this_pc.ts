import type { QueryClient } from "@tanstack/react-query";
import { app_queries } from "./app_queries";
import { commands } from "./commands";
import type { Press } from "./press";
import { serialised_settings } from "./serial";
import { sign_out } from "./sign_out";

/**
 * Clears this PC ("clear_this_pc") as a step of `press`: the native side signs out, forgets the
 * stored sign-in and the mailboxes, and puts this PC's settings back to their defaults. The
 * settings the page holds are then old, so whatever the answer they are dropped and read again
 * before the clear ends: nothing shows them meanwhile (the root's motion follows what is read).
 * A clear that succeeded ends the page's session too, while the press is current, so what the
 * clear wiped can't be shown or sent by the session that asked for it.
 *
 * The clear takes its turn in the settings' chain, sign-out included: a settings change asked
 * while it runs waits for it and then finds its session ended (nothing is sent), or, when the
 * clear failed and the session goes on, starts from the settings read again, never sending the
 * old ones back. Rejects with the clear's error (`PressEnded` once the press is over).
 */
export function clear_this_pc(client: QueryClient, press: Press): Promise<void> {
  return serialised_settings(client, async () => {
    try {
      await press.step(() => commands.clearThisPc());
    } finally {
      await client.resetQueries({ queryKey: app_queries.settings().queryKey, exact: true });
    }
    await sign_out(client, { server: false, press });
  });
}
