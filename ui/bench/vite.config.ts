import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Builds the bench page with React's profiling build, so that <Profiler>
// reports every commit in an optimised bundle.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [react()],
  resolve: {
    alias: [{ find: /^react-dom$/, replacement: "react-dom/profiling" }],
  },
  build: {
    outDir: fileURLToPath(new URL("./out", import.meta.url)),
    emptyOutDir: true,
    minify: true,
  },
  logLevel: "warn",
});
