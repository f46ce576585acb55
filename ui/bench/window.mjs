// Real-window bench: the built kestrune under Xvfb, driven over WebKitWebDriver,
// scanning a generated home of 20,000 projects (20,010 locations). Measures in
// the page itself: main-thread gaps (a 10 ms heartbeat) and progress repaints
// during the scan, then each list change from the click to the next painted
// frame, and the frame times while scrolling. Prints the figures as JSON and
// writes them to bench/out/window.json.
//
//   npm run bench:window -- [--projects 20000] [--rounds 5] [--keep]
//   (or: xvfb-run -a -s "-screen 0 1280x1024x24" node bench/window.mjs ...)
//
// KESTRUNE_BIN names the program (default: ../build/bin/kestrune, a build
// configured with -DKESTRUNE_AUTOMATION=ON).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { homeEnv, ready } from "../../tests/e2e/lib/run.mjs";
import { Session, startDriver } from "../../tests/e2e/lib/webdriver.mjs";
import { makeHome } from "./windowHome.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const projects = Number(arg("projects", 20000));
const rounds = Number(arg("rounds", 5));
const keep = process.argv.includes("--keep");
const binary = resolve(process.env.KESTRUNE_BIN ?? join(here, "../../build/bin/kestrune"));

if (!existsSync(binary)) {
  console.error(`no program at ${binary}: build it first, or set KESTRUNE_BIN`);
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('needs an X display: run under xvfb-run -a -s "-screen 0 1280x1024x24" (npm run bench:window)');
  process.exit(2);
}

const machine = () => ({ cores: cpus().length, loadAverage: loadavg().map((v) => Math.round(v * 100) / 100) });
const webkit = (() => {
  try {
    return execFileSync("pkg-config", ["--modversion", "webkit2gtk-4.1"], { encoding: "utf8" }).trim();
  } catch {
    return "unknown";
  }
})();

const home = mkdtempSync(join(tmpdir(), "kestrune-bench-home-"));
const started = Date.now();
makeHome(home, projects);
console.error(`home with ${projects} projects in ${home} (${Date.now() - started} ms)`);

const probes = readFileSync(join(here, "windowProbes.js"), "utf8");
const driver = await startDriver(homeEnv(home));
let session = null;
const report = { webkit, projects, rounds, before: machine() };
try {
  session = await Session.create(driver, binary, join(here, "out"));
  await ready(session);
  await session.execute(`${probes}\nreturn true;`);

  // 1. The scan.
  await session.execute("return window.__bench.watchScan();");
  await session.clickButton("Scan");
  // The list, or the error banner's text (a program without its rules, say).
  const shown = await session.waitFor(
    `if (document.querySelector('[data-testid="location-list"]') !== null && window.__bench.scan.listPaintedAt !== null) return "list";
     const banner = [...document.querySelectorAll("div")].find((d) => d.className.includes("bg-red-50"));
     return banner && !document.querySelector("header button[disabled]") ? "error: " + banner.textContent : null;`,
    [],
    "the results list",
    300_000,
  );
  if (shown !== "list") throw new Error(`the scan did not show a list: ${shown}`);
  // The heartbeat keeps running a moment past the list's first frame.
  await session.executeAsync("setTimeout(arguments[0], 500);");
  report.scan = await session.execute("return window.__bench.scanReport();");
  report.scan.summary = await session.execute(
    'return document.querySelector(\'[data-testid="selection-summary"]\')?.textContent ?? null;',
  );
  console.error("scan:", JSON.stringify(report.scan));

  // 2. List changes, each from the click to the next painted frame.
  const names = await session.execute("return Object.keys(window.__bench.steps);");
  const samples = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = 0; r < rounds; r++) {
    for (const name of names) {
      const timing = await session.executeAsync(
        "window.__bench.step(arguments[0]).then(arguments[1], (e) => arguments[1]({ error: String(e) }));",
        [name],
        60_000,
      );
      if (timing.error) throw new Error(`${name}: ${timing.error}`);
      samples[name].push(timing);
    }
  }
  const round = (v) => Math.round(v * 10) / 10;
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  report.changes = Object.fromEntries(
    names.map((name) => {
      const list = samples[name];
      const paint = list.map((t) => t.paintMs);
      return [
        name,
        {
          firstPaintMs: round(paint[0]),
          medianPaintMs: round(median(paint)),
          maxPaintMs: round(Math.max(...paint)),
          medianHandlerMs: round(median(list.map((t) => t.handlerMs))),
          medianFrameMs: round(median(list.map((t) => t.frameMs))),
          ...(Object.keys(list[0].marks ?? {}).length ? { marks: list.map((t) => t.marks) } : {}),
        },
      ];
    }),
  );
  console.error("changes:");
  for (const [name, c] of Object.entries(report.changes)) {
    console.error(
      `  ${name.padEnd(32)} first ${String(c.firstPaintMs).padStart(7)}  median ${String(c.medianPaintMs).padStart(7)}  max ${String(c.maxPaintMs).padStart(7)} ms  (handler ${c.medianHandlerMs})`,
    );
  }

  // 3. Scrolling: 20 px and 200 px per frame, 180 frames each.
  report.scroll = {};
  for (const step of [20, 200]) {
    report.scroll[`${step}px/frame`] = await session.executeAsync(
      "window.__bench.scroll(180, arguments[0]).then(arguments[1]);",
      [step],
      60_000,
    );
  }
  console.error("scroll:", JSON.stringify(report.scroll));
} finally {
  if (session) await session.close();
  driver.stop();
  if (!keep) rmSync(home, { recursive: true, force: true });
}

report.after = machine();
mkdirSync(join(here, "out"), { recursive: true });
writeFileSync(join(here, "out", "window.json"), JSON.stringify(report, null, 2));
console.log(JSON.stringify(report, null, 2));
