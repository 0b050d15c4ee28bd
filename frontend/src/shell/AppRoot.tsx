import { QueryClientProvider } from "@tanstack/react-query";
import { useState } from "react";
import { Gate } from "../data/Gate";
import { create_query_client } from "../data/query_client";
import { SignInScreen } from "../signin/SignInScreen";
import styles from "./AppRoot.module.css";
import { MotionSync } from "./MotionSync";
import { RoutedShell } from "./RoutedShell";
import { TitleBar } from "./TitleBar";

/** The root of the page: the query cache, the motion preference and the window frame. */
export function AppRoot() {
  const [client] = useState(create_query_client);
  return (
    <QueryClientProvider client={client}>
      <MotionSync />
      <div className={styles.frame}>
        <TitleBar />
        <div className={styles.body}>
          <Gate signed_in={<RoutedShell />} signed_out={<SignInScreen />} />
        </div>
      </div>
    </QueryClientProvider>
  );
}
