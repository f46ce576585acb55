// Builds the results-list bench page, serves it on 127.0.0.1 and runs it in
// headless Chromium (playwright-core, /usr/bin/chromium). Prints the figures as JSON and
// writes them to bench/out/results/result.json.
//   node bench/results.mjs [--locations 20000] [--runs 3]
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { arg, benchResult, here, startBench, writeSummary } from "./harness.mjs";

const out = join(here, "out", "results");
const locations = Number(arg("locations", 20000));
const runs = Number(arg("runs", 3));
// --profile: also print the functions that took the most script time.
const profiling = process.argv.includes("--profile");

const bench = await startBench({ configFile: "results.config.ts", out, page: "results.html" });

const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const page = await bench.context.newPage();
    const tracer = await bench.context.newCDPSession(page);
    await tracer.send("Tracing.start", {
      categories: "devtools.timeline,toplevel",
      transferMode: "ReturnAsStream",
    });
    const cdp = profiling ? await bench.context.newCDPSession(page) : null;
    if (cdp) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
      await cdp.send("Profiler.start");
    }
    const result = await benchResult(page, bench.url(`locations=${locations}${profiling ? "&pure=0" : ""}`));
    result.threadMs = await threadTimes(tracer);
    results.push(result);
    if (cdp) printProfile((await cdp.send("Profiler.stop")).profile);
    await page.close();
  }
} finally {
  await bench.close();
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

writeSummary(out, bench.version, results);
