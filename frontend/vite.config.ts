import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page runs under a content-security policy that forbids inline scripts
// and injected styles, so every asset is a separate hashed file and the
// module-preload polyfill (an inline script) is left out.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2022",
    // The password dictionaries are large but load only when a password is rated.
    chunkSizeWarningLimit: 1600,
    sourcemap: false,
    rollupOptions: {
      output: {
        // The one style sheet is named after the page, like its script.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  css: {
    modules: { localsConvention: "camelCaseOnly" },
  },
  test: {
    environment: "jsdom",
    // A loaded machine (every core busy, other builds running) runs a test many times slower than
    // an idle one: the model's largest graphs took over 60 s at a load of 47 on 8 cores. One limit
    // for every test and hook leaves room for that, so only a test that hangs fails on time.
    testTimeout: 180_000,
    hookTimeout: 180_000,
    setupFiles: ["./vitest.setup.ts"],
    include: ["tests/**/*.test.{ts,tsx}", "src/**/*.test.{ts,tsx}"],
    css: { modules: { classNameStrategy: "non-scoped" } },
  },
});
