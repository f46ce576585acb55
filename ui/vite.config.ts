/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync } from "node:fs";

// The version is kept in the file VERSION at the top of the tree alone; the build hands
// it to the page as it hands it to the programs.
const version = readFileSync(new URL("../VERSION", import.meta.url), "utf8").trim();

export default defineConfig({
  base: "./",
  define: { __KESTRUNE_VERSION__: JSON.stringify(version) },
  plugins: [react()],
  clearScreen: false,
  server: {
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    css: false,
    // The first render of a file (jsdom, Radix) is slow on a loaded machine.
    testTimeout: 20_000,
  },
});
