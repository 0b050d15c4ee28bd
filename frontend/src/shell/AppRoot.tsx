import { QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { Gate } from "../data/Gate";
import { app_queries } from "../data/queries";
import { create_query_client } from "../data/query_client";
import { SignInScreen } from "../signin/SignInScreen";
import styles from "./AppRoot.module.css";
import { ErrorPanel } from "./ErrorPage";
import { FaultBoundary } from "./FaultBoundary";
import { MotionSync } from "./MotionSync";
import { RoutedShell } from "./RoutedShell";
import { TitleBar } from "./TitleBar";

/**
 * The root of the page: the query cache, the motion preference and the window frame. The settings
 * are asked for as the cache is made, before the first frame, and arrive alongside it.
 */
export function AppRoot() {
  const [client] = useState(() => {
    const made = create_query_client();
    void made.prefetchQuery(app_queries.settings());
    return made;
  });
  return (
    <QueryClientProvider client={client}>
      <FaultBoundary fallback={() => null}>
        <MotionSync />
      </FaultBoundary>
      <div className={styles.frame}>
        <FaultBoundary fallback={() => <TitleBar bare />}>
          <TitleBar />
        </FaultBoundary>
        <div className={styles.body}>
          <FaultBoundary
            fallback={(retry) => (
              <ErrorPanel
                on_home={() => {
                  window.location.hash = "#/";
                  retry();
                }}
              />
            )}
          >
            <Gate signed_in={<RoutedShell />} signed_out={<SignInScreen />} />
          </FaultBoundary>
        </div>
      </div>
    </QueryClientProvider>
  );
}
