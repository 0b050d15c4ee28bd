import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waiting for the page (findBy…, waitFor) is bounded by what a loaded machine needs, not by the
// library's default second; a wait ends as soon as what it waits for is there.
configure({ asyncUtilTimeout: 15_000 });

afterEach(() => {
  cleanup();
});
