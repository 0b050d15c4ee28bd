import type { QueryClient } from "@tanstack/react-query";
import { graph_model_for } from "../data/graph_model";
import { account_queries, connection_queries, graph_queries } from "../data/queries";
import { DEFAULT_LENS } from "../model/constants";
import { warm_model_worker } from "../model/async";
import { lay_out_ahead, lay_out_unchecked, warm_layout_worker } from "../screens/graph/layout_async";

// What a page asks for while its module is still loading, so that its data, the graph's model and
// the drawing's layout are under way by the time the page first renders. The page's own queries
// then find the fetches in flight (or done) and share them.

/** The graph, its model under the lens every graph page opens with, and its drawing's layout. */
export function warm_graph(client: QueryClient): void {
  warm_model_worker();
  warm_layout_worker();
  // The drawing's layout takes longest, so it starts from the reply before the reply is checked,
  // and again (found by topology, or begun if the checked graph differs) before the model.
  client.fetchQuery(graph_queries.graph(lay_out_unchecked)).then(
    (record) => {
      lay_out_ahead(record);
      graph_model_for(record, DEFAULT_LENS).catch(() => undefined);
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
