import { QueryClientProvider } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useState } from "react";
import { app_queries } from "../data/app_queries";
import { Gate, GateWaiting } from "../data/Gate";
import { create_query_client } from "../data/query_client";
import styles from "./AppRoot.module.css";
import { ErrorPanel } from "./ErrorPanel";
import { FaultBoundary } from "./FaultBoundary";
import { MotionSync } from "./MotionSync";
import { TitleBar } from "./TitleBar";

// The first frame loads only the frame, the gate and what they read. The screen behind the gate
// loads once the gate has chosen it: the signed-in shell brings the router, the pages, the API
// contract and the graph model; the sign-in screen its forms.
const load_shell = () => import("./RoutedShell");
const RoutedShell = lazy(() => load_shell().then((module) => ({ default: module.RoutedShell })));
const SignInScreen = lazy(() => import("../signin/SignInScreen").then((module) => ({ default: module.SignInScreen })));

/** Someone typing into the sign-in screen is about to need the shell: its module loads meanwhile. */
function useShellLoadsOnInput() {
  useEffect(() => {
    const early = () => {
      document.removeEventListener("input", early, true);
      load_shell().catch(() => undefined);
    };
    document.addEventListener("input", early, true);
    return () => document.removeEventListener("input", early, true);
  }, []);
}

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
  useShellLoadsOnInput();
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
            <Suspense fallback={<GateWaiting />}>
              <Gate signed_in={<RoutedShell />} signed_out={<SignInScreen />} />
            </Suspense>
          </FaultBoundary>
        </div>
      </div>
    </QueryClientProvider>
  );
}
