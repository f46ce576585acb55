// Scans repeated in a wide window over a home with many projects: after each
// scan has ended (results listed, Scan enabled again) the header stops saying
// that it scans, as it does once the last progress messages, "completed"
// among them, have been applied, also those that arrive after the answer.
//
//   KESTRUNE_BIN=<build>/bin/kestrune KESTRUNE_E2E_OUT=<folder> xvfb-run -a -s "-screen 0 2560x1080x24" node page_scan_repeat.e2e.mjs
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fill, finish, homeEnv, inSession, ready, requireApp } from "./lib/run.mjs";
import { startDriver } from "./lib/webdriver.mjs";

const { binary, outDir } = requireApp("kestrune-e2e-scan-repeat");

const SCANS = 10;
const PROJECTS = 2000;
const [WIDTH, HEIGHT] = [2560, 980];

const home = mkdtempSync(join(tmpdir(), "kestrune-e2e-repeat-home-"));
fill(join(home, ".cache/pip/wheels"), 50, 4096);
fill(join(home, ".cache/go-build/aa"), 50, 4096);
const projects = join(home, "projects");
for (let i = 0; i < PROJECTS; i++) {
  const project = join(projects, `p${String(i).padStart(4, "0")}`);
  fill(join(project, "node_modules/dep"), 1, 512);
  writeFileSync(join(project, "package.json"), "{}\n");
}
const store = join(home, ".local/share/com.kestrune.app");
mkdirSync(store, { recursive: true });
writeFileSync(join(store, "settings.json"), JSON.stringify({ projectDirectories: [projects] }));

const driver = await startDriver(homeEnv(home));

const headerText = `return document.querySelector("header")?.innerText ?? "";`;
const scanEnded = `const b = [...document.querySelectorAll("header button")].find((b) => /^Scan/.test(b.textContent.trim()));
  return b !== undefined && b.textContent.trim() === "Scan" && !b.disabled
    && [...document.querySelectorAll("button")].some((b) => /^Clean \\d+ items$/.test(b.textContent));`;

const passed = await inSession(driver, binary, outDir, "failure", async (session) => {
  await ready(session);
  await session.cmd("POST", "/window/rect", { width: WIDTH, height: HEIGHT });
  await session.waitFor("return innerWidth === arguments[0];", [WIDTH], `a window ${WIDTH} px wide`);
  for (let scan = 1; scan <= SCANS; scan++) {
    await session.clickButton("Scan");
    await session.waitFor(scanEnded, [], `the end of scan ${scan}`, 120_000);
    // Messages still on their way when the answer came are applied within a few frames.
    await session
      .waitFor(`return !document.querySelector("header").innerText.includes("Scanning:");`, [], "", 5_000)
      .catch(async () => {
        await session.screenshot(`scan-${scan}-header`);
        assert.fail(`after scan ${scan} the header still reads ${JSON.stringify(await session.execute(headerText))}`);
      });
    const text = await session.bodyText();
    assert.match(text, /node_modules/, `scan ${scan} lists the projects' folders`);
    const total = Number(/\/ (\d+) total/.exec(text)?.[1] ?? 0);
    assert.ok(total > PROJECTS, `scan ${scan} lists ${total} locations, not every project's`);
  }
  await session.screenshot("after-scans");
});

driver.stop();
rmSync(home, { recursive: true, force: true });
finish(!passed, outDir);
