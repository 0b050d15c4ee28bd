import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it } from "vitest";

import type { GraphRecord } from "../../src/contract/records";
import { QUERY_KEYS } from "../../src/data/query_keys";
import { useGraphModel } from "../../src/data/hooks";
import { build_graph_model } from "../../src/model";
import type { LensName } from "../../src/model/types";
import { generate_record } from "../model/fixtures";

describe("useGraphModel", () => {
  it("keeps the last model, marked stale, until the model of the new lens or data is ready", async () => {
    const record = generate_record(60, 7);
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
    client.setQueryData(QUERY_KEYS.graph, record);
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    );
    // Every render's answer, to see what the screen would have drawn in between.
    const seen: ReturnType<typeof useGraphModel>[] = [];
    const { result, rerender } = renderHook(
      ({ lens }: { lens: LensName }) => {
        const answer = useGraphModel(lens);
        seen.push(answer);
        return answer;
      },
      {
        wrapper,
        initialProps: { lens: "persistent" as LensName },
      },
    );
    // Nothing to keep before the first model.
    expect(result.current.model).toBeNull();
    expect(result.current.modelPending).toBe(true);
    expect(result.current.modelStale).toBe(false);
    await waitFor(() => expect(result.current.modelPending).toBe(false));
    const first = result.current.model;
    expect(first).toEqual(build_graph_model(record, "persistent"));
    expect(result.current.modelLens).toBe("persistent");

    rerender({ lens: "casual" as LensName });
    // The earlier lens's model stays on screen, said to be stale and of its own lens.
    expect(result.current.model).toBe(first);
    expect(result.current.modelLens).toBe("persistent");
    expect(result.current.modelPending).toBe(true);
    expect(result.current.modelStale).toBe(true);
    await waitFor(() => expect(result.current.modelPending).toBe(false));
    expect(result.current.model).toEqual(build_graph_model(record, "casual"));
    expect(result.current.modelLens).toBe("casual");
    expect(result.current.modelStale).toBe(false);

    // New graph data (a background refetch) keeps the model shown until its own is built.
    const casual = result.current.model;
    const refreshed: GraphRecord = { ...record, nodes: record.nodes.slice(0, 40) };
    seen.length = 0;
    client.setQueryData(QUERY_KEYS.graph, refreshed);
    await waitFor(() => expect(result.current.modelStale).toBe(false));
    await waitFor(() => expect(result.current.model).toEqual(build_graph_model(refreshed, "casual")));
    const with_new_data = seen.filter((answer) => answer.data?.nodes.length === 40);
    expect(with_new_data.length).toBeGreaterThan(0);
    for (const answer of with_new_data) expect(answer.model).not.toBeNull();
    expect(with_new_data[0]!.model).toBe(casual);
    expect(with_new_data[0]!.modelStale).toBe(true);
  });
});
