import type { QueryClient } from "@tanstack/react-query";
import { graph_model_for } from "../data/graph_model";
import { account_queries, connection_queries, graph_queries } from "../data/queries";
import { DEFAULT_LENS } from "../model/constants";
import { warm_model_worker } from "../model/async";
import { lay_out_ahead, warm_layout_worker } from "../screens/graph/layout_async";

// What a page asks for while its module is still loading, so that its data, the graph's model and
// the drawing's layout are under way by the time the page first renders. The page's own queries
// then find the fetches in flight (or done) and share them.

/** The graph, its model under the lens every graph page opens with, and its drawing's layout. */
export function warm_graph(client: QueryClient): void {
  warm_model_worker();
  warm_layout_worker();
  client.fetchQuery(graph_queries.graph()).then(
    (record) => {
      graph_model_for(record, DEFAULT_LENS).catch(() => undefined);
      lay_out_ahead(record);
    },
    () => undefined,
  );
}

/** The Overview's data: the graph and everything its sections read. */
export function warm_overview(client: QueryClient): void {
  warm_graph(client);
  void client.prefetchQuery(account_queries.accounts());
  void client.prefetchQuery(graph_queries.actions());
  void client.prefetchQuery(graph_queries.latest_scan(client));
  void client.prefetchQuery(connection_queries.connections());
  void client.prefetchQuery(connection_queries.findings());
  void client.prefetchQuery(account_queries.providers());
}
