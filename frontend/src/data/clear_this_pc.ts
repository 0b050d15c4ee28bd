import type { QueryClient } from "@tanstack/react-query";
import { app_queries } from "./app_queries";
import { commands } from "./commands";
import { serialised_settings } from "./serial";

/**
 * Clears this PC ("clear_this_pc"): the native side signs out, forgets the stored sign-in and the
 * mailboxes, and puts this PC's settings back to their defaults. The settings the page holds are
 * then old, so whatever the answer they are dropped and read again before the clear ends: nothing
 * shows them meanwhile (the root's motion follows what is read). The clear takes its turn in the
 * settings' chain, so a settings change asked while it runs waits for it and starts from what was
 * read again, never sending the old settings back. Rejects with the clear's error; signing out is
 * the caller's.
 */
export function clear_this_pc(client: QueryClient): Promise<void> {
  return serialised_settings(client, async () => {
    try {
      await commands.clearThisPc();
    } finally {
      await client.resetQueries({ queryKey: app_queries.settings().queryKey, exact: true });
    }
  });
}
