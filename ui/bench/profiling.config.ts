import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

const bench = (path: string) => fileURLToPath(new URL(path, import.meta.url));
const version = readFileSync(new URL("../../VERSION", import.meta.url), "utf8").trim();

/**
 * The build of a bench page into `outDir` (below bench/), with React's
 * profiling build, so that <Profiler> reports every commit and its render
 * time in an optimised bundle. `input` names the page when it is not
 * index.html.
 */
export function profilingBuild(outDir: string, input?: string) {
  return defineConfig({
    root: bench("."),
    base: "./",
    define: { __KESTRUNE_VERSION__: JSON.stringify(version) },
    plugins: [react()],
    resolve: {
      alias: [{ find: /^react-dom$/, replacement: "react-dom/profiling" }],
    },
    build: {
      outDir: bench(outDir),
      emptyOutDir: true,
      minify: true,
      ...(input === undefined ? {} : { rollupOptions: { input: bench(input) } }),
    },
    logLevel: "warn",
  });
}
