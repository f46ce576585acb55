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
    const tracer = await context.newCDPSession(page);
    await tracer.send("Tracing.start", {
      categories: "devtools.timeline,toplevel",
      transferMode: "ReturnAsStream",
    });
    const cdp = profiling ? await context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    await page.goto(`http://127.0.0.1:${port}/results.html?locations=${locations}${profiling ? "&pure=0" : ""}`);
    await page.waitForFunction(() => window.__BENCH_RESULT__ !== undefined, null, { timeout: 120_000 });
    const result = await page.evaluate(() => window.__BENCH_RESULT__);
    result.threadMs = await threadTimes(tracer);
    results.push(result);
    if (cdp) printProfile((await cdp.send("Profiler.stop")).profile);
    await page.close();
  }
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

// Thread (CPU) time of the task of every measured click, from a trace: the
// task holding the page's "bench:{label}" time stamp. Unlike the page's own
// clock, thread time does not grow when other programs take the cores.
async function threadTimes(tracer) {
  const done = new Promise((resolve) => tracer.once("Tracing.tracingComplete", resolve));
  await tracer.send("Tracing.end");
  const { stream } = await done;
  let text = "";
  for (;;) {
    const chunk = await tracer.send("IO.read", { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString() : chunk.data;
    if (chunk.eof) break;
  }
  await tracer.send("IO.close", { handle: stream });
  const parsed = JSON.parse(text);
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  if (process.env.BENCH_TRACE) writeFileSync(process.env.BENCH_TRACE, text);
  const stamps = events.filter((e) => e.name === "TimeStamp" && String(e.args?.data?.message).startsWith("bench:"));
  const tasks = events.filter(
    (e) => (e.name === "ThreadControllerImpl::RunTask" || e.name === "RunTask") && e.ph === "X" && e.tdur !== undefined,
  );
  const byLabel = {};
  for (const stamp of stamps) {
    const task = tasks.find(
      (t) => t.pid === stamp.pid && t.tid === stamp.tid && t.ts <= stamp.ts && stamp.ts <= t.ts + t.dur,
    );
    if (!task) continue;
    const label = stamp.args.data.message.slice("bench:".length);
    (byLabel[label] ??= []).push(task.tdur / 1000);
  }
  const summary = {};
  for (const [label, list] of Object.entries(byLabel)) {
    const sorted = [...list].sort((a, b) => a - b);
    const round = (ms) => Math.round(ms * 10) / 10;
    summary[label] = { min: round(sorted[0]), median: round(sorted[Math.floor(sorted.length / 2)]), max: round(sorted.at(-1)) };
  }
  return summary;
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
