import type { QueryClient } from "@tanstack/react-query";
import { session_check, until_sign_in_check } from "./query_client";

/**
 * The quiet outcome of a press whose time has passed: its session ended (perhaps someone else
 * signed in) or the user moved on (went back, cancelled, picked another item). Never shown.
 */
export class PressEnded extends Error {
  override readonly name = "PressEnded";

  constructor() {
    super("ENDED");
  }
}

export function is_press_ended(error: unknown): error is PressEnded {
  return error instanceof PressEnded;
}

/**
 * One press of a button and the work it starts. Everything the press does after the moment it was
 * made goes through it: each command or API call is a `step` (or a `commit`), each cache write,
 * state change or dialog an `apply`. Once the press is no longer current, no further step is sent,
 * an answer to a `step` still under way is dropped (the step fails with `PressEnded`) and nothing
 * is applied. An answer to a `commit` reports what the server has already done: it is dropped only
 * once the press's session has ended, not when the user moves on.
 */
export interface Press {
  /** The session the press was made in has not ended and the user has not moved on from it. */
  current(): boolean;
  /**
   * Sends the next step only while the press is current and hands its answer on only while it
   * still is; otherwise fails with `PressEnded` (a failure of an ended press is `PressEnded` too).
   */
  step<T>(work: () => T | Promise<T>): Promise<T>;
  /**
   * Sends a change only while the press is current, as `step` does; once it has gone out, its
   * answer belongs to `keeper` (the press's `session` unless given) and is handed on while that
   * holds, so the user moving on meanwhile never drops what the server did.
   */
  commit<T>(work: () => T | Promise<T>, keeper?: Press): Promise<T>;
  /** Runs `effect` (a cache write, a state change) at once if the press is current; says whether it ran. */
  apply(effect: () => void): boolean;
  /**
   * The same press, bound only to its session: for work that belongs to the account rather than to
   * what the screen shows (a change already asked for, its cache write), which goes on when the
   * user moves on and stops when the session ends.
   */
  readonly session: Press;
  /**
   * The same press, bound only to nobody having signed in since: it holds while its session does
   * and, once that session has ended, for as long as the page stays signed out. For what an ended
   * account still leaves on this PC (clearing it after the account's deletion), which a read that
   * found the account gone must not stop, and which must never touch the next account's session.
   */
  readonly until_sign_in: Press;
}

interface Bounds {
  session: Press;
  until_sign_in: Press;
}

function press_of(current: () => boolean, bounds: () => Bounds): Press {
  const press: Press = {
    current,
    async step<T>(work: () => T | Promise<T>): Promise<T> {
      if (!current()) throw new PressEnded();
      let result: T;
      try {
        result = await work();
      } catch (error) {
        throw current() ? error : new PressEnded();
      }
      if (!current()) throw new PressEnded();
      return result;
    },
    async commit<T>(work: () => T | Promise<T>, keeper: Press = bounds().session): Promise<T> {
      if (!current()) throw new PressEnded();
      return keeper.step(work);
    },
    apply(effect: () => void): boolean {
      if (!current()) return false;
      effect();
      return true;
    },
    get session() {
      return bounds().session;
    },
    get until_sign_in() {
      return bounds().until_sign_in;
    },
  };
  return press;
}

/**
 * Takes a press now, in the query cache's current session. `still` is what else must hold for it
 * to stay current: the screen still on the mode, site, node or server it was made for.
 */
export function take_press(cache: QueryClient, still?: () => boolean): Press {
  const in_session = session_check(cache);
  const no_sign_in = until_sign_in_check(cache);
  const bounds: Bounds = {} as Bounds;
  bounds.session = press_of(in_session, () => bounds);
  bounds.until_sign_in = press_of(no_sign_in, () => bounds);
  return still === undefined
    ? bounds.session
    : press_of(
        () => in_session() && still(),
        () => bounds,
      );
}
