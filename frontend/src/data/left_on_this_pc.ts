import { skipToken, useQuery, type QueryClient } from "@tanstack/react-query";
import { QUERY_KEYS } from "./query_keys";

/** What the user can do about what an account deletion could not clear from this PC. */
export const LEFT_ON_THIS_PC_ADVICE =
  "Your settings, the mail progress and any mailbox passwords Lomarin kept may still be on this PC. To remove them, quit Lomarin and start it once with “lomarin --forget-this-pc”.";

/** An account deletion whose clearing of this PC failed after its session had already ended. */
export interface LeftOnThisPc {
  error: unknown;
}

/**
 * Keeps, for the sign-in screen, what a deleted account left on this PC once its session ended
 * before the deletion was answered: nothing else shows it then. It stays across sessions, as the
 * other entries about this PC do, until someone signs in.
 */
export function tell_left_on_this_pc(client: QueryClient, left: LeftOnThisPc): void {
  client.setQueryData<LeftOnThisPc>(QUERY_KEYS.leftOnThisPc, left);
}

export function forget_left_on_this_pc(client: QueryClient): void {
  client.removeQueries({ queryKey: QUERY_KEYS.leftOnThisPc, exact: true });
}

export function useLeftOnThisPc(): LeftOnThisPc | undefined {
  return useQuery<LeftOnThisPc>({ queryKey: QUERY_KEYS.leftOnThisPc, queryFn: skipToken, staleTime: Infinity }).data;
}
