import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { z } from "zod";
import {
  AUTH_ROUTES,
  GRAPH_ROUTES,
  IdParams,
  ROUTES,
  build_route_list,
  define_route,
  path_parameters,
  type Route,
} from "../../src/contract";
import nativeTable from "../fixtures/native-route-table.json";

const repo = path.resolve(__dirname, "..", "..", "..");

function generate(): { id: string; method: string; path: string; auth: string; uiCallable: boolean }[] {
  const dir = mkdtempSync(path.join(tmpdir(), "routes-test-"));
  try {
    const out = path.join(dir, "nested", "routes.json");
    execFileSync(process.execPath, [path.join(repo, "tools", "gen-routes.mjs"), out], { stdio: "pipe" });
    const text = readFileSync(out, "utf8");
    expect(text.endsWith("]\n")).toBe(true);
    expect(text.split("\n")[2]).toMatch(/^ {4}"id": /);
    return JSON.parse(text);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("route list and native route table", () => {
  const generated = generate();

  it("the generated table agrees with the page's list in ids, methods, paths, auth kinds and order", () => {
    expect(generated.map((r) => [r.id, r.method, r.path, r.auth])).toEqual(
      ROUTES.map((r) => [r.id, r.method, r.path, r.auth]),
    );
    for (const row of generated) expect(Object.keys(row)).toEqual(["id", "method", "path", "auth", "uiCallable"]);
  });

  it("matches the native side's table row for row, including which routes the page may call", () => {
    expect(generated.map((r) => [r.id, r.method, r.path, r.auth, r.uiCallable])).toEqual(nativeTable);
  });

  it("every route with placeholders declares its params record and a 204 route has no reply record", () => {
    for (const route of ROUTES) {
      if (path_parameters(route.path).length > 0) expect(route.params, route.id).toBeDefined();
      if (route.successStatus === 204) expect(route.response, route.id).toBeUndefined();
    }
  });

  it("routes are frozen", () => {
    const route = GRAPH_ROUTES.updateNode as { id: string };
    expect(() => {
      route.id = "x";
    }).toThrow(TypeError);
    expect(Object.isFrozen(ROUTES)).toBe(true);
    expect(Object.isFrozen(AUTH_ROUTES.login.errors)).toBe(true);
  });
});

describe("load checks", () => {
  const base = {
    method: "GET",
    auth: "access",
    rateLimit: "default.authenticated",
    successStatus: 200,
    errors: [],
  } as const;

  it.each([
    [":id", ["id"]],
    [":key", ["key"]],
    [":a1", ["a1"]],
    [":1", []],
    [":", []],
    [":_x", []],
    ["x:id", []],
  ])("segment %s gives parameters %j", (segment, names) => {
    expect(path_parameters(`/v1/things/${segment}`)).toEqual(names);
  });

  it("refuses a path with parameters but no params record, naming the route", () => {
    expect(() => define_route({ ...base, id: "graph.nodes.update", path: "/v1/graph/nodes/:id" })).toThrow(
      new Error("Route graph.nodes.update has path parameters but no params schema"),
    );
    expect(() => define_route({ ...base, id: "t.digits", path: "/v1/things/:1" })).not.toThrow();
  });

  it("refuses a 204 route with a reply record and accepts one without", () => {
    expect(() =>
      define_route({ ...base, id: "t.gone", path: "/v1/gone", successStatus: 204, response: z.object({}) }),
    ).toThrow(new Error("Route t.gone returns 204 and must not declare a response schema"));
    const gone: Route = define_route({ ...base, id: "t.gone", path: "/v1/gone", successStatus: 204 });
    expect(gone.response).toBeUndefined();
  });

  it("refuses duplicate ids before duplicate method and path, and allows one path under two methods", () => {
    const a = define_route({ ...base, id: "r.list", path: "/v1/removals" });
    const b = define_route({ ...base, id: "r.create", method: "POST", path: "/v1/removals" });
    const sameId = define_route({ ...base, id: "r.list", method: "POST", path: "/v1/removals" });
    const sameKey = define_route({ ...base, id: "r.other", path: "/v1/removals" });
    expect(build_route_list({ a, b }).map((r) => r.id)).toEqual(["r.list", "r.create"]);
    expect(() => build_route_list({ a }, { sameId })).toThrow(new Error("Duplicate route id r.list"));
    expect(() => build_route_list({ a, sameKey })).toThrow(new Error("Duplicate route GET /v1/removals"));
    // Same id and same key: the id check wins.
    expect(() => build_route_list({ a }, { again: a })).toThrow(new Error("Duplicate route id r.list"));
  });

  it("keeps group order, then name order within each group", () => {
    const r = (id: string, p: string) =>
      define_route({ ...base, id, path: p, params: p.includes(":") ? IdParams : undefined });
    const list = build_route_list({ z: r("g1.z", "/z"), a: r("g1.a", "/a") }, { m: r("g2.m", "/m/:id") });
    expect(list.map((x) => x.id)).toEqual(["g1.z", "g1.a", "g2.m"]);
  });
});
