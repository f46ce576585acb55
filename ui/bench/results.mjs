// Builds the results-list bench page, serves it on 127.0.0.1 and runs it in
// headless Chromium (playwright-core, /usr/bin/chromium). Prints the figures as JSON and
// writes them to bench/out/results/result.json.
//   node bench/results.mjs [--locations 20000] [--runs 3]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { cpus, tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));
const out = join(here, "out", "results");
const arg = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at === -1 ? fallback : process.argv[at + 1];
};
const locations = Number(arg("locations", 20000));
const runs = Number(arg("runs", 3));
// --profile: also print the functions that took the most script time.
const profiling = process.argv.includes("--profile");

await build({ configFile: join(here, "results.config.ts") });

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^\/+/, "");
  try {
    const body = readFileSync(join(out, path || "results.html"));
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
    const cdp = profiling ? await context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    await page.goto(`http://127.0.0.1:${port}/results.html?locations=${locations}`);
    await page.waitForFunction(() => window.__BENCH_RESULT__ !== undefined, null, { timeout: 120_000 });
    results.push(await page.evaluate(() => window.__BENCH_RESULT__));
    if (cdp) printProfile((await cdp.send("Profiler.stop")).profile);
    await page.close();
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

function printProfile(profile) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  for (const id of profile.samples) {
    const { functionName, url, lineNumber, columnNumber } = byId.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}:${columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + 1);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 20);
  console.error(top.map(([key, samples]) => `${samples}\t${key}`).join("\n"));
}

const summary = { cores: cpus().length, chromium: version, runs: results };
writeFileSync(join(out, "result.json"), JSON.stringify(summary, null, 2));
console.log(JSON.stringify(summary, null, 2));
