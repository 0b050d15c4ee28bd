import { queryOptions } from "@tanstack/react-query";
import { commands } from "../../data/commands";
import { QUERY_KEYS } from "../../data/query_keys";

/** This PC's own mailbox records, the presets and the installed browsers (the last two never change). */
export const local_queries = {
  local_mail: () =>
    queryOptions({ queryKey: QUERY_KEYS.localMail, queryFn: async () => (await commands.mailLocal()).mailboxes }),
  presets: () =>
    queryOptions({ queryKey: ["mailPresets"] as const, queryFn: commands.mailPresets, staleTime: Infinity }),
  installed_browsers: () =>
    queryOptions({
      queryKey: ["installedBrowsers"] as const,
      queryFn: commands.installedBrowsers,
      staleTime: Infinity,
    }),
};
