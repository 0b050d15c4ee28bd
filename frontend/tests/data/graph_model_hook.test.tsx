import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";

import { QUERY_KEYS } from "../../src/data/query_keys";
import { useGraphModel } from "../../src/data/hooks";
import { build_graph_model } from "../../src/model";
import type { LensName } from "../../src/model/types";
import { generate_record } from "../model/fixtures";

describe("useGraphModel", () => {
  it("hands out the model of the current data and lens, never one of an earlier lens", async () => {
    const record = generate_record(60, 7);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
    client.setQueryData(QUERY_KEYS.graph, record);
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    );
    const { result, rerender } = renderHook(({ lens }: { lens: LensName }) => useGraphModel(lens), {
      wrapper,
      initialProps: { lens: "persistent" as LensName },
    });
    expect(result.current.modelPending).toBe(true);
    await waitFor(() => expect(result.current.modelPending).toBe(false));
    expect(result.current.model).toEqual(build_graph_model(record, "persistent"));

    rerender({ lens: "casual" as LensName });
    // The earlier lens's model is withdrawn at once, not shown under the new lens.
    expect(result.current.model).toBeNull();
    expect(result.current.modelPending).toBe(true);
    await waitFor(() => expect(result.current.modelPending).toBe(false));
    expect(result.current.model).toEqual(build_graph_model(record, "casual"));
  });
});
