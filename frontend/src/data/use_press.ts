import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useCallback, useLayoutEffect, useRef } from "react";
import { is_press_ended, PressEnded, take_press, type Press } from "./press";

/** What a press is about besides its session: the mode, site, node or server it was made for. */
export type PressKey = string | number | boolean | null;

export interface PressSpec<V, T> {
  /** A new key abandons the press under way: its answer then applies nothing and shows nothing. */
  key?: PressKey;
  /**
   * The work of the press; every call after the press goes through `press.step`, or `press.commit`
   * for a change whose answer says what the server did (it then reaches `kept`).
   */
  run: (press: Press, variables: V) => Promise<T>;
  /**
   * Applies what a success did for the account and this PC (a status read again, what the server
   * offers only once, a session it opened): runs while the press's session holds, also once the
   * user has moved on (`reset`, a new key, the screen gone), before `done`.
   */
  kept?: (result: T, variables: V) => void;
  /** Applies a success to what the screen shows, only while the press is current. */
  done?: (result: T, variables: V) => void;
  /** Hears a failure, only while the press is current. */
  failed?: (error: unknown, variables: V) => void;
}

/** What one call of `mutate` adds; each runs only while its press is current. */
export interface PressCallbacks<V, T> {
  onSuccess?: (result: T, variables: V) => void;
  onError?: (error: unknown, variables: V) => void;
}

interface Pressed<V> {
  press: Press;
  key: PressKey;
  variables: V;
}

export interface PressState<V, T> {
  /** Presses the button: takes a press now, in this session and for this key, and runs the work. */
  mutate: (variables: V, callbacks?: PressCallbacks<V, T>) => void;
  /** The same, answered: the result, or the failure (`PressEnded` once the press is no longer current). */
  mutateAsync: (variables: V) => Promise<T>;
  /** Abandons the press under way (the user went back or cancelled) and shows nothing of it. */
  reset: () => void;
  isPending: boolean;
  isError: boolean;
  isSuccess: boolean;
  error: Error | null;
  data: T | undefined;
  variables: V | undefined;
}

/**
 * The one way a screen runs what a button starts, whether a single change or a flow of several
 * steps. The press is taken when the user presses: in the session current then, for the key
 * given (the mode, site, node or server). The work's later steps, its success and its failure
 * count only while that press is current: after the session ended, `reset`, or a new key, no
 * further step is sent and nothing is shown, and the state reads idle again, so the next item's
 * buttons are not busy with the last one's work. A change already sent is not undone by the user
 * moving on: its answer (through `press.commit`) still reaches `kept` while the session holds.
 */
export function usePress<V = void, T = unknown>(spec: PressSpec<V, T>): PressState<V, T> {
  const client = useQueryClient();
  const key = spec.key ?? null;
  // Moves on with each abandoned press; a press stays current only while its turn does.
  const slot = useRef({ key, turn: 0 });
  const mutation = useMutation({
    mutationFn: async ({ press, variables }: Pressed<V>): Promise<T> => {
      let result: T;
      try {
        result = await spec.run(press, variables);
      } catch (error) {
        const failure = is_press_ended(error) || !press.current() ? new PressEnded() : error;
        if (!is_press_ended(failure)) spec.failed?.(failure, variables);
        throw failure;
      }
      press.session.apply(() => spec.kept?.(result, variables));
      if (!press.apply(() => spec.done?.(result, variables))) throw new PressEnded();
      return result;
    },
  });
  const { mutate: start, mutateAsync: run_now, reset: clear } = mutation;
  useLayoutEffect(() => {
    if (Object.is(slot.current.key, key)) return;
    slot.current = { key, turn: slot.current.turn + 1 };
    clear();
  }, [key, clear]);
  const press_now = useCallback(() => {
    const turn = slot.current.turn;
    return take_press(client, () => slot.current.turn === turn);
  }, [client]);
  const mutate = useCallback(
    (variables: V, callbacks?: PressCallbacks<V, T>) => {
      const press = press_now();
      start(
        { press, key, variables },
        callbacks && {
          onSuccess: (result) => void press.apply(() => callbacks.onSuccess?.(result, variables)),
          onError: (error) => {
            if (!is_press_ended(error)) press.apply(() => callbacks.onError?.(error, variables));
          },
        },
      );
    },
    [press_now, key, start],
  );
  const mutateAsync = useCallback(
    (variables: V) => run_now({ press: press_now(), key, variables }),
    [press_now, key, run_now],
  );
  const reset = useCallback(() => {
    slot.current = { ...slot.current, turn: slot.current.turn + 1 };
    clear();
  }, [clear]);
  const shown =
    mutation.variables !== undefined && Object.is(mutation.variables.key, key) && !is_press_ended(mutation.error);
  return {
    mutate,
    mutateAsync,
    reset,
    isPending: shown && mutation.isPending,
    isError: shown && mutation.isError,
    isSuccess: shown && mutation.isSuccess,
    error: shown ? mutation.error : null,
    data: shown ? mutation.data : undefined,
    variables: shown ? mutation.variables?.variables : undefined,
  };
}
