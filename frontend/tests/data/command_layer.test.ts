import { QueryClient, QueryObserver } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTH_ROUTES, GRAPH_ROUTES } from "../../src/contract/routes";
import { api_call } from "../../src/data/api";
import { CommandError, invoke_command, to_command_error } from "../../src/data/command";
import { commands } from "../../src/data/commands";
import { error_message, message_for_code, MESSAGES } from "../../src/data/messages";
import { PressEnded, take_press } from "../../src/data/press";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { create_query_client, SIGNED_OUT, sign_out_locally } from "../../src/data/query_client";

function bridge(impl: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  const invoke = vi.fn(impl);
  window.__LOMARIN__ = { invoke };
  return invoke;
}

afterEach(() => {
  delete window.__LOMARIN__;
  vi.useRealTimers();
});

describe("to_command_error", () => {
  it.each([
    ["an AppError object", { code: "RATE_LIMITED", retryable: true, retryAfterSeconds: 30 }, "RATE_LIMITED", true],
    ["a plain text", "missing field `email`", "INTERNAL", false],
    ["nothing", undefined, "INTERNAL", false],
    ["an object without a text code", { code: 5, retryable: true }, "INTERNAL", false],
    ["a script error", new TypeError("boom"), "INTERNAL", false],
  ])("turns %s into a CommandError", (_name, rejection, code, retryable) => {
    const error = to_command_error(rejection);
    expect(error).toBeInstanceOf(CommandError);
    expect(error.name).toBe("CommandError");
    expect(error.message).toBe(code);
    expect(error.code).toBe(code);
    expect(error.detail.retryable).toBe(retryable);
  });

  it("keeps the whole rejection as the detail", () => {
    const rejection = {
      code: "VALIDATION_FAILED",
      retryable: false,
      issues: [{ path: "apiBaseUrl", code: "invalid_server_address" }],
    };
    expect(to_command_error(rejection).detail).toEqual(rejection);
  });
});

describe("invoke_command and the facade", () => {
  it("passes the arguments under the command's keys and rejects with CommandError", async () => {
    const invoke = bridge(async (name) => {
      if (name === "auth_login") throw { code: "INVALID_CREDENTIALS", retryable: false };
      return null;
    });
    await expect(commands.authLogin("a@b.co", "pw")).rejects.toMatchObject({ code: "INVALID_CREDENTIALS" });
    expect(invoke).toHaveBeenCalledWith("auth_login", { email: "a@b.co", password: "pw" });
    await commands.authReset("https://x/reset?token=abc", "new password");
    expect(invoke).toHaveBeenLastCalledWith("auth_reset", {
      link: "https://x/reset?token=abc",
      password: "new password",
    });
  });

  it("fails as INTERNAL when there is no native side", async () => {
    await expect(invoke_command("app_info")).rejects.toMatchObject({ code: "INTERNAL" });
  });

  it("log never fails and sends an empty object when no fields are given", async () => {
    const invoke = bridge(async () => {
      throw "busy";
    });
    await expect(commands.log("error", "ui.page_failed")).resolves.toBeUndefined();
    expect(invoke).toHaveBeenCalledWith("log_event", { level: "error", event: "ui.page_failed", fields: {} });
  });
});

describe("messages", () => {
  it.each([
    ["RATE_LIMITED", "Too many attempts. Wait a moment, then try again."],
    ["NOT_FOUND", "That item no longer exists."],
    ["UNSUPPORTED_MEDIA_TYPE", MESSAGES.MALFORMED_REQUEST],
    ["CHALLENGE_INVALID", MESSAGES.INTERNAL],
    ["toString", MESSAGES.INTERNAL],
  ])("%s shows the right text", (code, text) => {
    expect(message_for_code(code)).toBe(text);
  });

  it("uses the typographic apostrophe and never a straight one", () => {
    for (const text of Object.values(MESSAGES)) expect(text).not.toContain("'");
    expect(MESSAGES.INTERNAL).toBe("Something went wrong on Lomarin’s side. Your data is safe — try again.");
  });
});

const NODE = {
  id: "1c1f0d0e-8a43-4e55-9a8e-0c5f6d2b8f11",
  kind: "account",
  label: "github",
  sensitivity: 0.4,
  publicity: "public",
  groupId: null,
  verification: "verified",
  provider: "github",
  url: null,
  firstSeenAt: "2025-01-02T03:04:05Z",
  lastSeenAt: "2025-01-02T03:04:05.123Z",
};

describe("api_call", () => {
  it("sends the route id with null for missing parts and drops unknown reply fields", async () => {
    const invoke = bridge(async () => ({
      nodes: [NODE],
      edges: [],
      groups: [],
      separations: [],
      lastScan: null,
      extra: 1,
    }));
    const graph = await api_call(GRAPH_ROUTES.graph);
    expect(invoke).toHaveBeenCalledWith("api_request", { route: "graph.get", params: null, query: null, body: null });
    expect(graph).not.toHaveProperty("extra");
    expect(graph.nodes[0]!.kind).toBe("account");
  });

  it("fails a reply that breaks its record with an error shown as INTERNAL", async () => {
    bridge(async () => ({
      nodes: [{ ...NODE, kind: "planet" }],
      edges: [],
      groups: [],
      separations: [],
      lastScan: null,
    }));
    const failure = await api_call(GRAPH_ROUTES.graph).catch((error: unknown) => error);
    expect(failure).not.toBeInstanceOf(CommandError);
    expect(error_message(failure)).toBe(MESSAGES.INTERNAL);
  });

  it("shows the reply to an early reader before the check, and the check still decides", async () => {
    const reply = { nodes: [{ ...NODE, kind: "planet" }], edges: [], groups: [], separations: [], lastScan: null };
    bridge(async () => reply);
    const seen: unknown[] = [];
    const failure = await api_call(GRAPH_ROUTES.graph, { on_reply: (raw) => seen.push(raw) }).catch((e: unknown) => e);
    expect(seen).toEqual([reply]);
    expect(error_message(failure)).toBe(MESSAGES.INTERNAL);

    // An early reader that fails changes nothing about the call.
    bridge(async () => ({ ...reply, nodes: [NODE] }));
    const graph = await api_call(GRAPH_ROUTES.graph, {
      on_reply: () => {
        throw new Error("early work failed");
      },
    });
    expect(graph.nodes).toHaveLength(1);
  });

  it("reads and checks a reply with an early reader each in a task of its own", async () => {
    const order: string[] = [];
    // What the page queues in the meantime (a frame, an input event) runs between them.
    const queue = (name: string) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        order.push(name);
        channel.port1.close();
      };
      channel.port2.postMessage(null);
    };
    bridge(async () => {
      queue("task queued with the reply");
      return { nodes: [NODE], edges: [], groups: [], separations: [], lastScan: null };
    });
    const schema = GRAPH_ROUTES.graph.response;
    const real = schema.parse.bind(schema);
    const check = vi.spyOn(schema, "parse").mockImplementation((value) => {
      order.push("check");
      return real(value);
    });
    const graph = await api_call(GRAPH_ROUTES.graph, {
      on_reply: () => {
        order.push("early work");
        queue("task queued by the early work");
      },
    });
    check.mockRestore();
    expect(order).toEqual(["task queued with the reply", "early work", "task queued by the early work", "check"]);
    expect(graph.nodes).toHaveLength(1);
  });

  it("returns nothing for a 204 route even when the native side sent a value", async () => {
    bridge(async () => ({ surprise: true }));
    await expect(
      api_call(AUTH_ROUTES.twoFactorDisable, { body: { password: "x", code: "123456" } }),
    ).resolves.toBeUndefined();
  });
});

describe("query cache policy", () => {
  let client: QueryClient;
  beforeEach(() => {
    client = create_query_client();
  });
  afterEach(() => client.clear());

  async function run_query(fetch: () => Promise<unknown>) {
    const observer = new QueryObserver(client, { queryKey: ["probe"], queryFn: fetch });
    const done = new Promise<void>((resolve) => {
      const stop = observer.subscribe((result) => {
        if (result.status !== "pending" && result.fetchStatus === "idle") {
          stop();
          resolve();
        }
      });
    });
    return done;
  }

  it("retries a retryable failure twice, 1 s and then 2 s later", async () => {
    vi.useFakeTimers();
    const times: number[] = [];
    const fetch = vi.fn(async () => {
      times.push(Date.now());
      throw new CommandError({ code: "RATE_LIMITED", retryable: true, retryAfterSeconds: 30 });
    });
    const done = run_query(fetch);
    await vi.advanceTimersByTimeAsync(10_000);
    await done;
    expect(fetch).toHaveBeenCalledTimes(3);
    expect([times[1]! - times[0]!, times[2]! - times[1]!]).toEqual([1000, 2000]);
    expect(error_message(client.getQueryState(["probe"])!.error)).toBe(
      "Too many attempts. Wait a moment, then try again.",
    );
  });

  it.each([
    ["a non-retryable code", () => new CommandError({ code: "NOT_FOUND", retryable: false })],
    ["a reply that broke its record", () => new Error("invalid reply")],
  ])("does not retry %s", async (_name, make) => {
    const fetch = vi.fn(async () => {
      throw make();
    });
    await run_query(fetch);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("never retries a change the user asked for", async () => {
    const change = vi.fn(async () => {
      throw new CommandError({ code: "SERVICE_UNAVAILABLE", retryable: true });
    });
    await expect(
      client.getMutationCache().build(client, { mutationFn: change }).execute(undefined),
    ).rejects.toBeInstanceOf(CommandError);
    expect(change).toHaveBeenCalledTimes(1);
  });

  it("signs the page out on UNAUTHENTICATED and drops every account query, keeping this PC's", async () => {
    client.setQueryData(QUERY_KEYS.auth, { signedIn: true, email: "a@b.co", userId: "u1" });
    client.setQueryData(QUERY_KEYS.graph, { nodes: [] });
    client.setQueryData(QUERY_KEYS.twoFactor, { enabled: true });
    client.setQueryData(QUERY_KEYS.securityActivity, { events: [] });
    client.setQueryData(QUERY_KEYS.findings, []);
    client.setQueryData(QUERY_KEYS.settings, { apiBaseUrl: "https://api.lomarin.app" });
    await run_query(async () => {
      throw new CommandError({ code: "UNAUTHENTICATED", retryable: false });
    });
    expect(client.getQueryData(QUERY_KEYS.auth)).toEqual(SIGNED_OUT);
    for (const key of [
      QUERY_KEYS.graph,
      QUERY_KEYS.twoFactor,
      QUERY_KEYS.securityActivity,
      QUERY_KEYS.findings,
      ["probe"],
    ]) {
      expect(client.getQueryData(key)).toBeUndefined();
    }
    expect(client.getQueryData(QUERY_KEYS.settings)).toEqual({ apiBaseUrl: "https://api.lomarin.app" });
  });

  it("a fetch still in flight at sign-out cannot bring the old user's data back", async () => {
    let finish: (value: unknown) => void = () => {};
    const pending = client.fetchQuery({
      queryKey: QUERY_KEYS.accounts,
      queryFn: () => new Promise((resolve) => (finish = resolve)),
    });
    sign_out_locally(client);
    finish([{ handle: "previous-user" }]);
    await pending.catch(() => undefined);
    expect(client.getQueryData(QUERY_KEYS.accounts)).toBeUndefined();
  });
});

describe("how long a press's bindings hold", () => {
  const ANA = { signedIn: true, email: "ana@example.com", userId: "u1" };
  const BO = { signedIn: true, email: "bo@example.com", userId: "u2" };
  type Step = "ends" | "Ana signs in" | "Bo signs in";
  const rows: [string, Step[], { session: boolean; until_sign_in: boolean }][] = [
    ["nothing happens", [], { session: true, until_sign_in: true }],
    ["the session ends", ["ends"], { session: false, until_sign_in: true }],
    ["the end is heard three times over", ["ends", "ends", "ends"], { session: false, until_sign_in: true }],
    ["Ana signs in again", ["ends", "Ana signs in"], { session: false, until_sign_in: false }],
    ["Bo signs in and out", ["ends", "Bo signs in", "ends"], { session: false, until_sign_in: false }],
  ];
  it.each(rows)("Ana's press, when %s", (_name, steps, holds) => {
    const client = create_query_client();
    client.setQueryData(QUERY_KEYS.auth, SIGNED_OUT);
    sign_out_locally(client);
    client.setQueryData(QUERY_KEYS.auth, ANA);
    const press = take_press(client, () => false);
    for (const step of steps) {
      if (step === "ends") sign_out_locally(client);
      else client.setQueryData(QUERY_KEYS.auth, step === "Ana signs in" ? ANA : BO);
    }
    expect({
      current: press.current(),
      session: press.session.current(),
      until_sign_in: press.until_sign_in.current(),
    }).toEqual({ current: false, ...holds });
  });

  it("a committed change's answer outlives the user moving on, but not the session", async () => {
    const client = create_query_client();
    client.setQueryData(QUERY_KEYS.auth, ANA);
    let shown = true;
    const answer = (press: ReturnType<typeof take_press>, end: () => void) =>
      press.commit(async () => {
        end();
        return "done";
      });
    await expect(
      answer(
        take_press(client, () => shown),
        () => (shown = false),
      ),
    ).resolves.toBe("done");
    shown = true;
    await expect(
      answer(
        take_press(client, () => shown),
        () => sign_out_locally(client),
      ),
    ).rejects.toBeInstanceOf(PressEnded);
    // Nothing is sent once the user has moved on.
    const send = vi.fn(async () => "sent");
    await expect(take_press(client, () => false).commit(send)).rejects.toBeInstanceOf(PressEnded);
    expect(send).not.toHaveBeenCalled();
  });
});
