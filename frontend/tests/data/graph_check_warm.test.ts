import { describe, expect, it, vi } from "vitest";
import { GRAPH_ROUTES } from "../../src/contract/routes";
import { made_up_graph_reply, warm_graph_check } from "../../src/data/graph_check_warm";

describe("warming the graph's check", () => {
  it("checks a made-up reply that passes, so the warm-up runs the check's whole way", () => {
    const result = GRAPH_ROUTES.graph.response.safeParse(made_up_graph_reply());
    expect(result.error?.issues).toBeUndefined();
    expect(result.data?.nodes).toHaveLength(50);
    expect(result.data?.edges).toHaveLength(150);
  });

  it("checks in tasks of their own, once per page", async () => {
    const check = vi.spyOn(GRAPH_ROUTES.graph.response, "safeParse");
    const first = warm_graph_check();
    // Nothing runs in the caller's task.
    expect(check).not.toHaveBeenCalled();
    await first;
    expect(check).toHaveBeenCalledTimes(3);
    await warm_graph_check();
    expect(check).toHaveBeenCalledTimes(3);
    check.mockRestore();
  });
});
