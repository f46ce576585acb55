// Builds the bench page, serves it on 127.0.0.1 and runs it in headless
// Chromium (playwright-core, /usr/bin/chromium). Prints the figures as JSON and
// writes them to bench/out/result.json.
//   node bench/run.mjs [--locations 20000] [--runs 3]
import { join } from "node:path";
import { arg, benchResult, here, startBench, writeSummary } from "./harness.mjs";

const out = join(here, "out");
const locations = Number(arg("locations", 20000));
const runs = Number(arg("runs", 3));

const bench = await startBench({ configFile: "vite.config.ts", out, page: "index.html" });

const results = [];
try {
  for (let i = 0; i < runs; i++) {
    const page = await bench.context.newPage();
    results.push(await benchResult(page, bench.url(`locations=${locations}`)));
    await page.close();
  }
} finally {
  await bench.close();
}

writeSummary(out, bench.version, results);
