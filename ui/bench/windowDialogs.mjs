// Real-window bench of the removal dialogs with thousands of failed paths:
// the built kestrune under Xvfb, run as "nobody" over WebKitWebDriver, removes
// ~/.cache of a generated home in which `--failures` folders belong to root,
// so each of them fails with "Permission denied". Measured in the page with a
// 10 ms heartbeat (its longest gap is the longest task): from "Delete" to the
// administrator dialog painted, and from "Skip" to the result dialog painted.
// Needs root (to hand the folders to root and run the window as "nobody").
//
//   sudo xvfb-run -a -s "-screen 0 1280x1024x24" node bench/windowDialogs.mjs [--failures 2000] [--rounds 3]
//
// KESTRUNE_BIN names the program (default: ../build/bin/kestrune); several
// programs separated by ":" are run in turn, round by round, side by side.
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { homeEnv, ready } from "../../tests/e2e/lib/run.mjs";
import { Session, startDriver } from "../../tests/e2e/lib/webdriver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const failures = Number(arg("failures", 2000));
const rounds = Number(arg("rounds", 3));
const binaries = (process.env.KESTRUNE_BIN ?? join(here, "../../build/bin/kestrune")).split(":").map((b) => resolve(b));
const NOBODY = 65534;

if (process.getuid?.() !== 0) {
  console.error("needs root: the window runs as nobody and the failing folders belong to root");
  process.exit(2);
}
for (const binary of binaries) {
  if (!existsSync(binary)) {
    console.error(`no program at ${binary}`);
    process.exit(2);
  }
}

function chownTree(path, uid) {
  chownSync(path, uid, uid);
  if (statSync(path).isDirectory()) for (const name of readdirSync(path)) chownTree(join(path, name), uid);
}

/** A home whose ~/.cache holds `count` folders of root's, each with one file. */
function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "kestrune-bench-dialogs-"));
  chmodSync(home, 0o755);
  const cache = join(home, ".cache");
  mkdirSync(cache, { recursive: true });
  writeFileSync(join(cache, "own.bin"), Buffer.alloc(4096, 1));
  chownTree(home, NOBODY);
  for (let i = 0; i < failures; i++) {
    const folder = join(cache, `locked-with-a-longer-name-${String(i).padStart(5, "0")}`);
    mkdirSync(folder);
    writeFileSync(join(folder, "data.bin"), Buffer.alloc(512, 2));
  }
  return { home, cache };
}

// The heartbeat: every 10 ms a timer notes the gap since the last one.
const HEARTBEAT = `
  if (!window.__beat) {
    window.__beat = { last: performance.now(), max: 0 };
    const tick = () => {
      const now = performance.now();
      window.__beat.max = Math.max(window.__beat.max, now - window.__beat.last);
      window.__beat.last = now;
      setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
  }
  return true;`;
const RESET = "window.__beat.max = 0; window.__beat.last = performance.now(); return true;";
// Answers once the dialog holding arguments[0] is on screen and two frames have been painted.
const PAINTED = `const done = arguments[arguments.length - 1];
  const wait = () => {
    // textContent, which needs no layout, so that polling adds no work of its own.
    const d = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent.includes(arguments[0]));
    if (!d) return setTimeout(wait, 5);
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(window.__beat.max), 0)));
  };
  wait();`;

async function oneRound(binary) {
  const { home, cache } = makeHome();
  const runtimeDir = mkdtempSync(join(tmpdir(), "kestrune-bench-run-"));
  const env = homeEnv(home, { XDG_RUNTIME_DIR: runtimeDir });
  chownTree(runtimeDir, NOBODY);
  if (process.env.XAUTHORITY && existsSync(process.env.XAUTHORITY)) {
    const auth = join(runtimeDir, "Xauthority");
    copyFileSync(process.env.XAUTHORITY, auth);
    chownSync(auth, NOBODY, NOBODY);
    env.XAUTHORITY = auth;
  }
  const driver = await startDriver(env, home, ["setpriv", `--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups", "--"]);
  let session = null;
  try {
    session = await Session.create(driver, binary, join(here, "out"));
    await ready(session);
    await session.execute(HEARTBEAT);
    await session.clickButton("Scan");
    await session.waitFor(`return document.querySelector(arguments[0]) !== null;`, [`[data-path="${cache}"]`], "~/.cache listed", 120_000);
    const [box] = await session.find(`[data-path="${cache}"] button[role="checkbox"]`);
    await session.click(box);
    await session.clickButton("Clean 1 items");
    await session.waitForText("Confirm Deletion");
    await session.execute(RESET);
    await session.clickButton("Delete");
    const elevationMs = await session.executeAsync(PAINTED, ["Administrator access needed"], 120_000);
    const offered = await session.execute(
      `return /(\\d+) items? couldn't/.exec(document.querySelector('[role="dialog"]').textContent)?.[1] ?? null;`,
    );
    await session.execute(RESET);
    await session.clickButton("Skip");
    const resultMs = await session.executeAsync(PAINTED, ["Cleaning Complete"], 120_000);
    return { offered: Number(offered), longestGapElevationMs: Math.round(elevationMs), longestGapResultMs: Math.round(resultMs) };
  } finally {
    if (session) await session.close();
    driver.stop();
    rmSync(home, { recursive: true, force: true });
    rmSync(runtimeDir, { recursive: true, force: true });
  }
}

const report = { failures, rounds, cores: cpus().length, loadBefore: loadavg().map((v) => Math.round(v * 100) / 100), runs: {} };
for (const binary of binaries) report.runs[binary] = [];
for (let r = 0; r < rounds; r++) {
  for (const binary of binaries) {
    const figures = await oneRound(binary);
    console.error(binary, JSON.stringify(figures));
    report.runs[binary].push(figures);
  }
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
report.medians = Object.fromEntries(
  Object.entries(report.runs).map(([binary, list]) => [
    binary,
    {
      longestGapElevationMs: median(list.map((f) => f.longestGapElevationMs)),
      longestGapResultMs: median(list.map((f) => f.longestGapResultMs)),
    },
  ]),
);
report.loadAfter = loadavg().map((v) => Math.round(v * 100) / 100);
mkdirSync(join(here, "out"), { recursive: true });
writeFileSync(join(here, "out", "window-dialogs.json"), JSON.stringify(report, null, 2));
console.log(JSON.stringify(report, null, 2));
