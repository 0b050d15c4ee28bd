// Lint rules for the page's sources: the language's recommended rules and the React hooks rules.
// TypeScript is read by Babel's parser (type-aware checking is the compiler's job: npm run typecheck).
import babel_parser from "@babel/eslint-parser";
import js from "@eslint/js";
import react_hooks from "eslint-plugin-react-hooks";
import globals from "globals";

export default [
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}"],
    languageOptions: {
      parser: babel_parser,
      parserOptions: {
        requireConfigFile: false,
        babelOptions: {
          babelrc: false,
          configFile: false,
          presets: [
            ["@babel/preset-typescript", { isTSX: true, allExtensions: true }],
            ["@babel/preset-react", { runtime: "automatic" }],
          ],
        },
      },
      globals: { ...globals.browser, ...globals.node },
    },
    plugins: { "react-hooks": react_hooks },
    rules: {
      ...react_hooks.configs.recommended.rules,
      // Type names and type-only bindings are checked by the compiler.
      "no-unused-vars": "off",
      "no-undef": "off",
      "no-redeclare": "off",
    },
  },
  {
    files: ["tests/browser/**/*.{js,mjs}", "bench/**/*.mjs", "*.mjs"],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
];
