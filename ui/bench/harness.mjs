// What the bench runners share: the command line, the build of the page, a
// static server for it on 127.0.0.1, headless Chromium (playwright-core,
// /usr/bin/chromium or CHROMIUM=) and the summary of the runs.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { cpus, tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

export const here = fileURLToPath(new URL(".", import.meta.url));

/** The value after `--{name}` on the command line, or `fallback`. */
export const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at === -1 ? fallback : process.argv[at + 1];
};

/**
 * Builds the page with the vite config `configFile` (in bench/) into `out`,
 * serves `out` (`page` at the root) and starts Chromium with a fresh profile.
 * `url(query)` is the page's address; `close()` stops all of it.
 */
export async function startBench({ configFile, out, page }) {
  await build({ configFile: join(here, configFile) });

  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
    try {
      const body = readFileSync(join(out, path || page));
      res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;

  const profile = mkdtempSync(join(tmpdir(), "kestrune-bench-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
    viewport: { width: 1200, height: 800 },
  });
  return {
    context,
    version: context.browser()?.version() ?? "chromium",
    url: (query) => `http://127.0.0.1:${port}/${page}?${query}`,
    async close() {
      await context.close();
      server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Opens `url` in `page` and answers the figures the page leaves in window.__BENCH_RESULT__. */
export async function benchResult(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => window.__BENCH_RESULT__ !== undefined, null, { timeout: 120_000 });
  return page.evaluate(() => window.__BENCH_RESULT__);
}

/** Prints the figures of all runs as JSON and writes them to `out`/result.json. */
export function writeSummary(out, version, results) {
  const summary = { cores: cpus().length, chromium: version, runs: results };
  writeFileSync(join(out, "result.json"), JSON.stringify(summary, null, 2));
  console.log(JSON.stringify(summary, null, 2));
}
