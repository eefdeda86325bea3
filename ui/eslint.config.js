// Lint rules of the front end. Besides the usual checks they keep the layers apart: lib/ (the service layer)
// uses nothing above it, components/ (the UI kit) uses lib/ alone, the pages use lib/ and components/ but
// never the shell, a feature (a folder under pages/) and the shell reach another feature only through its
// index.ts, and no module imports itself back through others. Another folder is named from src/, as
// "@/lib/api", never by climbing ("../").
import { readdirSync } from "node:fs";
import path from "node:path";
import js from "@eslint/js";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

const here = import.meta.dirname;
const FEATURES = readdirSync(path.join(here, "src/pages"), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);
const INDEXES = FEATURES.map((feature) => `./${feature}/index.ts`);

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "import-x": importX, "react-hooks": reactHooks },
    settings: {
      "import-x/extensions": [".ts", ".tsx", ".js"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      // The resolver reads "@/" from tsconfig.json, as tsc does.
      "import-x/resolver-next": [
        createNodeResolver({
          extensions: [".ts", ".tsx", ".js"],
          tsconfig: { configFile: path.join(here, "tsconfig.json") },
        }),
      ],
    },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      // An import that the resolver misses would pass the zones below unchecked.
      "import-x/no-unresolved": "error",
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            { regex: "^\\.\\./", message: "Name another folder from src/ as @/...; ./ stays for this folder." },
          ],
        },
      ],
      "import-x/no-restricted-paths": [
        "error",
        {
          basePath: here,
          zones: [
            {
              target: "./src/lib",
              from: ["./src/components", "./src/pages", "./src/shell"],
              message: "The service layer uses nothing above it.",
            },
            {
              target: "./src/components",
              from: ["./src/pages", "./src/shell"],
              message: "The UI kit uses the service layer alone.",
            },
            { target: "./src/pages", from: "./src/shell", message: "Pages never use the shell." },
            ...FEATURES.map((feature) => ({
              target: `./src/pages/${feature}`,
              from: "./src/pages",
              except: [`./${feature}`, ...INDEXES],
              message: "Another feature is used through its index.ts alone.",
            })),
            {
              target: "./src/shell",
              from: "./src/pages",
              except: INDEXES,
              message: "The shell uses a feature through its index.ts alone.",
            },
          ],
        },
      ],
    },
  },
  // The browser tests and benchmarks hand some of their functions to the page, where the browser's globals hold.
  { files: ["e2e/**/*.mjs", "bench/**/*.mjs"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
  { files: ["*.config.{js,ts}"], languageOptions: { globals: globals.node } },
);
