// The page through the real application: start-up, a scan with visible
// progress, the hint and then the results, a project directory added in the
// settings dialog (through the real folder picker) and found again after a
// restart. Run under an X server (xvfb-run -a); screenshots of each step go to
// the output folder.
//
//   KESTRUNE_BIN=<build>/bin/kestrune KESTRUNE_E2E_OUT=<folder> xvfb-run -a node page_scan_settings.e2e.mjs
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fill, finish, homeEnv, inSession, ready, requireApp } from "./lib/run.mjs";
import { startDriver } from "./lib/webdriver.mjs";

const { binary, outDir } = requireApp("kestrune-e2e-page");

// A home folder with real caches and one project.
const home = mkdtempSync(join(tmpdir(), "kestrune-e2e-home-"));
fill(join(home, ".cache/pip/wheels"), 400, 8192);
fill(join(home, ".cache/go-build/aa"), 300, 4096);
fill(join(home, ".cache/thumbnails/normal"), 50, 2048);
const projects = join(home, "projects");
fill(join(projects, "webapp/node_modules/left-pad"), 20, 4096);
writeFileSync(join(projects, "webapp/package.json"), "{}\n");

// The folder picker opens in the working directory (the projects folder), so
// accepting it picks that folder: GTK reads its start-up mode from a settings
// key file of this home.
mkdirSync(join(home, ".config/glib-2.0/settings"), { recursive: true });
writeFileSync(
  join(home, ".config/glib-2.0/settings/keyfile"),
  "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n",
);
const env = homeEnv(home, { GSETTINGS_BACKEND: "keyfile" });

const driver = await startDriver(env, projects);

// Records every text the progress view showed, so that a fast scan's
// progress is still seen.
const watchProgress = `
  window.__seen = { progressbar: false, texts: new Set() };
  new MutationObserver(() => {
    const bar = document.querySelector('[role="progressbar"]');
    if (bar) window.__seen.progressbar = true;
    const view = document.querySelector('[data-testid="scan-progress"]');
    if (view) window.__seen.texts.add(view.innerText);
    const header = document.querySelector("header");
    if (header && header.innerText.includes("Scanning:")) window.__seen.texts.add(header.innerText);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });
  return true;`;

/** Waits until the settings dialog lists the folder `path`. */
function waitForListedFolder(session, path, what) {
  return session.waitFor(
    `return [...document.querySelectorAll('[role="dialog"] li')].some((li) => li.textContent === arguments[0]);`,
    [path],
    what,
  );
}

/** A screenshot of the whole X screen (the native dialog is outside the page). */
function screen(name) {
  execFileSync("import", ["-window", "root", join(outDir, `${name}.png`)], { env });
}

/** Waits until `check()` holds, polling; fails with `what` after `timeoutMs`. */
async function until(check, what, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Drives the GTK folder chooser: it opens in the projects folder, and Alt+S selects that folder. */
async function pickFolder() {
  const xdo = (...args) => execFileSync("xdotool", args, { env, stdio: ["ignore", "pipe", "ignore"] }).toString();
  const pickerWindow = () => {
    try {
      return xdo("search", "--onlyvisible", "--name", "Choose a folder").trim().split("\n")[0] || null;
    } catch {
      return null; // xdotool fails when nothing matches
    }
  };
  await until(() => pickerWindow() !== null, "the folder picker to open");
  screen("picker-open");
  // The chooser takes keys once it has the input focus; a key sent before that is
  // lost, so it is sent again until the chooser has closed.
  const deadline = Date.now() + 15_000;
  while (pickerWindow() !== null) {
    if (Date.now() > deadline) throw new Error("the folder picker did not take the folder");
    xdo("key", "alt+s");
    await until(() => pickerWindow() === null, "the folder picker to close", 2_000).catch(() => {});
  }
}

// 1. Start-up.
let passed = await inSession(driver, binary, outDir, "failure", async (session) => {
  await ready(session);
  let text = await session.bodyText();
  assert.match(text, /Kestrune/);
  assert.match(text, /v0\.1\.0/);
  assert.match(text, /Click "Scan" to find cache files/);
  assert.equal((await session.find('[role="alert"]')).length, 0, "no error banner at start-up");
  await session.screenshot("1-start-up");

  // 2. A scan with visible progress, then the results.
  await session.execute(watchProgress);
  await session.clickButton("Scan");
  await session.waitFor(
    `const b = [...document.querySelectorAll("button")].find((b) => /^Scan/.test(b.textContent.trim()));
     return b && b.textContent.trim() === "Scan" && !b.disabled;`,
    [],
    "the scan to end",
    120_000,
  );
  const seen = await session.execute("return { bar: window.__seen.progressbar, texts: [...window.__seen.texts] };");
  assert.ok(seen.bar, "the progress bar showed");
  assert.ok(
    seen.texts.some((t) => /Found .* across \d+ items?/.test(t)),
    `progress texts: ${JSON.stringify(seen.texts)}`,
  );
  text = await session.bodyText();
  assert.doesNotMatch(text, /Click "Scan" to find cache files/);
  // ~/.cache is a recursive root: pip and go-build lie nested (closed) below it.
  assert.match(text, /User cache folder/);
  assert.ok(text.includes(join(home, ".cache")), "the home's cache folder is listed");
  assert.doesNotMatch(text, /node_modules/, "no project directory configured yet");
  assert.equal((await session.find('[role="alert"]')).length, 0, "no error after the scan");
  await session.screenshot("2-scan-results");

  // 3. Add the projects folder in the settings dialog.
  await session.clickButton("Open settings");
  await session.waitForText("No search paths configured");
  await session.screenshot("3-settings-empty");
  await session.clickButton("Add Folder");
  await pickFolder();
  await waitForListedFolder(session, projects, "the added folder in the list");
  await session.screenshot("4-settings-added");
  await session.clickButton("Done");
  const settings = JSON.parse(readFileSync(join(home, ".local/share/com.kestrune.app/settings.json"), "utf8"));
  assert.deepEqual(settings.projectDirectories, [projects]);
});

// 4. After a restart the folder is listed again and scanned.
if (passed) {
  passed = await inSession(driver, binary, outDir, "failure-after-restart", async (session) => {
    await ready(session);
    await session.clickButton("Open settings");
    await waitForListedFolder(session, projects, "the stored folder after the restart");
    await session.screenshot("5-restart-settings");
    await session.clickButton("Done");
    await session.clickButton("Scan");
    await session.waitForText("node_modules", 120_000);
    await session.screenshot("6-restart-scan");
  });
}

driver.stop();
rmSync(home, { recursive: true, force: true });
finish(!passed, outDir);
