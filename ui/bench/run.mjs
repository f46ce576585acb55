// Builds the bench page, serves it on 127.0.0.1 and runs it in headless
// Chromium (playwright-core, /usr/bin/chromium). Prints the figures as JSON and
// writes them to bench/out/result.json.
//   node bench/run.mjs [--locations 20000] [--runs 3]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { cpus, tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const out = join(here, "out");
const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at === -1 ? fallback : process.argv[at + 1];
};
const locations = Number(arg("locations", 20000));
const runs = Number(arg("runs", 3));

await build({ configFile: join(here, "vite.config.ts") });

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
  try {
    const body = readFileSync(join(out, path || "index.html"));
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
const version = context.browser()?.version() ?? "chromium";

const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/index.html?locations=${locations}`);
    await page.waitForFunction(() => window.__BENCH_RESULT__ !== undefined, null, { timeout: 120_000 });
    results.push(await page.evaluate(() => window.__BENCH_RESULT__));
    await page.close();
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

const summary = { cores: cpus().length, chromium: version, runs: results };
writeFileSync(join(out, "result.json"), JSON.stringify(summary, null, 2));
console.log(JSON.stringify(summary, null, 2));
