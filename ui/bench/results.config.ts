import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Builds the results-list bench page (results.html) into out/results/.
export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "./",
  plugins: [react()],
  // React's profiling build, so that <Profiler> reports render times.
  resolve: {
    alias: [{ find: /^react-dom$/, replacement: "react-dom/profiling" }],
  },
  build: {
    outDir: fileURLToPath(new URL("./out/results", import.meta.url)),
    emptyOutDir: true,
    minify: true,
    rollupOptions: { input: fileURLToPath(new URL("./results.html", import.meta.url)) },
  },
  logLevel: "warn",
});
