// Removal through the real application: a high-risk location ticked and then
// hidden by a risk filter, grouping by category, two groups selected (one of
// them the preserved root ~/.cache, which takes its nested rows with it), one
// nested row unticked again, the confirmation naming the hidden location, a
// location the user may not remove leading to the administrator dialog,
// "Skip", the result dialog, and then the disk: exactly what the rows showed
// ticked is gone, the unticked folder and the preserved root stay.
//
// The protected location needs a user whom the file system refuses: when run
// as root, the application runs as "nobody" and the protected folder belongs
// to root; otherwise the folder above it is made read-only.
//
//   KESTRUNE_BIN=<build>/bin/kestrune KESTRUNE_E2E_OUT=<folder> xvfb-run -a node page_clean.e2e.mjs
import assert from "node:assert/strict";
import { chmodSync, chownSync, copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fill, finish, homeEnv, inSession, ready, requireApp, scanAndWait } from "./lib/run.mjs";
import { startDriver } from "./lib/webdriver.mjs";

const { binary, outDir } = requireApp("kestrune-e2e-clean");

const asRoot = process.getuid?.() === 0;
const NOBODY = 65534;

// --- the home folder ---
const home = mkdtempSync(join(tmpdir(), "kestrune-e2e-clean-home-"));
chmodSync(home, 0o755);
const at = (...parts) => join(home, ...parts);
fill(at(".cache/pip/wheels"), 40, 8192); // nested in the preserved root ~/.cache
fill(at(".cache/go-build/aa"), 30, 4096);
fill(at(".cache/thumbnails/normal"), 10, 2048);
fill(at(".cache/some-app"), 5, 4096); // uncovered remainder of ~/.cache
fill(at(".npm/_cacache/content"), 20, 4096);
fill(at(".gradle/caches/modules"), 20, 4096);
fill(at(".m2/repository/org"), 10, 4096); // HIGH risk: selected, then filtered out
fill(at(".cargo/registry/cache/index"), 10, 4096); // the protected location
const protectedPath = at(".cargo/registry/cache");

const runtimeDir = mkdtempSync(join(tmpdir(), "kestrune-e2e-run-"));
const env = homeEnv(home, { XDG_RUNTIME_DIR: runtimeDir });

function chownTree(path, uid) {
  chownSync(path, uid, uid);
  if (statSync(path).isDirectory()) for (const name of readdirSync(path)) chownTree(join(path, name), uid);
}

if (asRoot) {
  // Everything belongs to the test user but the protected folder and the one above it.
  chownTree(home, NOBODY);
  chownTree(runtimeDir, NOBODY);
  chownTree(dirname(protectedPath), 0);
  if (process.env.XAUTHORITY && existsSync(process.env.XAUTHORITY)) {
    const auth = join(runtimeDir, "Xauthority");
    copyFileSync(process.env.XAUTHORITY, auth);
    chownSync(auth, NOBODY, NOBODY);
    env.XAUTHORITY = auth;
  }
} else {
  chmodSync(dirname(protectedPath), 0o555);
}

// --- WebKitWebDriver, as the test user ---
const driver = await startDriver(
  env,
  asRoot ? home : undefined,
  asRoot ? ["setpriv", `--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups", "--"] : [],
);

// The text of the open dialog whose text holds arguments[0], or null.
const dialogText = () =>
  `const d = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.innerText.includes(arguments[0]));
   return d ? d.innerText : null;`;

const row = (path) => `[data-path="${path}"]`;
/** data-state of the checkbox in the element matching arguments[0]. */
const checkboxState = `return document.querySelector(arguments[0] + ' button[role="checkbox"]')?.getAttribute("data-state") ?? null;`;

async function clickCheckbox(session, scope) {
  await session.waitFor(
    `const e = document.querySelector(arguments[0]); if (!e) return false; e.scrollIntoView({ block: "center" }); return true;`,
    [scope],
    scope,
  );
  await session.afterFrames(); // the virtual list draws the rows now in view
  const [id] = await session.find(`${scope} button[role="checkbox"]`);
  assert.ok(id, `a checkbox in ${scope}`);
  await session.click(id);
}

/** Brings a button of the scrolling results list into view, then clicks it. */
async function clickInList(session, name) {
  await session.waitFor(
    `const b = [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === arguments[0]);
     if (!b) return false;
     b.scrollIntoView({ block: "center" });
     return true;`,
    [name],
    `button "${name}" in the list`,
  );
  await session.afterFrames(); // the virtual list draws the rows now in view
  await session.clickButton(name);
}

const passed = await inSession(driver, binary, outDir, "failure", async (session) => {
  await ready(session);

  // 1. Scan.
  await scanAndWait(session);
  let text = await session.bodyText();
  assert.match(text, /0 selected \(0\.00 B\) \/ \d+ shown \/ \d+ total/);

  // 2. Tick the high-risk Maven repository, then filter high risk out and group by category.
  const maven = at(".m2/repository");
  await clickCheckbox(session, row(maven));
  await session.clickButton("Risk: All");
  await session.clickButton("High Risk");
  await session.clickButton("Risk: 2 selected");
  await session.clickButton("Group: Risk");
  await session.clickButton("Category");
  await session.waitFor(
    `return document.querySelector('[data-group="developer_tool_caches"]') !== null;`,
    [],
    "the category groups",
  );
  text = await session.bodyText();
  assert.ok(!text.includes(maven), "the high-risk location is filtered out");
  await session.screenshot("1-filtered-by-category");

  // 3. Select two groups: the developer tools and the user caches (the
  //    preserved root ~/.cache with its own path). Every row nested in
  //    ~/.cache shows ticked; unticking pip keeps the others ticked.
  await clickInList(session, "Select all in Developer Tools");
  await clickInList(session, "Select all in User Caches (Linux)");
  await clickInList(session, "Expand User cache folder");
  const pip = at(".cache/pip");
  for (const nested of [pip, at(".cache/go-build"), at(".cache/thumbnails")]) {
    assert.equal(await session.execute(checkboxState, [row(nested)]), "checked", `${nested} shows ticked`);
  }
  await clickCheckbox(session, row(pip));
  assert.equal(await session.execute(checkboxState, [row(pip)]), "unchecked");
  assert.equal(await session.execute(checkboxState, [row(at(".cache/go-build"))]), "checked");
  assert.equal(await session.execute(checkboxState, [row(at(".cache"))]), "indeterminate");
  const summary = await session.execute(`return document.querySelector('[data-testid="selection-summary"]').textContent;`);
  const count = Number(/^(\d+) selected/.exec(summary)?.[1]);
  assert.ok(count >= 5, `selection: ${summary}`);
  await session.screenshot("2-selected");

  // 4. Confirm and remove.
  await session.clickButton(`Clean ${count} items`);
  const confirm = await session.waitFor(dialogText(), ["Confirm Deletion"], "the confirmation");
  assert.match(confirm, new RegExp(`Are you sure you want to delete ${count} cache locations\\?`));
  assert.match(confirm, /This action cannot be undone\./);
  // The location the filter hides is named, first.
  assert.match(confirm, /Not shown in the list: 1 hidden by the current filters\./, confirm);
  const first = await session.execute(`return document.querySelector("[data-removal-path]")?.getAttribute("data-removal-path");`);
  assert.equal(first, maven);
  assert.ok(confirm.includes("hidden by filters"), confirm);
  await session.screenshot("2b-confirmation");
  await session.clickButton("Delete");

  // 5. The protected location asks for administrator access; skip it.
  const elevation = await session.waitFor(dialogText(), ["Administrator access needed"], "the administrator dialog", 60_000);
  assert.match(elevation, /1 item couldn't be deleted due to insufficient permissions\. Grant administrator access to retry\?/);
  assert.ok(elevation.includes(protectedPath), elevation);
  await session.screenshot("3-administrator-dialog");
  await session.clickButton("Skip");

  // 6. The result.
  const result = await session.waitFor(dialogText(), ["Cleaning Complete"], "the result dialog", 60_000);
  assert.match(result, /Successfully removed \d+ items, freed \d+\.\d\d [KMG]?B/);
  assert.match(result, /Failed to remove 1 items:/);
  assert.ok(result.includes(`${protectedPath}: Permission denied (os error 13)`), result);
  // At any dialog width each failure is one line whose path keeps its end in
  // view (shortened in the middle when it does not fit).
  const lineLayout = `const li = [...document.querySelectorAll('[role="dialog"] [role="listitem"]')]
       .find((l) => l.textContent.startsWith(arguments[0]));
     if (!li) return null;
     const box = li.getBoundingClientRect();
     const line = li.firstElementChild;
     const path = line.querySelector("[title]");
     const tail = path.lastChild;
     const range = document.createRange();
     range.selectNodeContents(tail);
     const end = range.getBoundingClientRect();
     return { lines: line.scrollHeight <= line.clientHeight + 1 ? 1 : 2, tail: tail.textContent, endVisible: end.right <= box.right + 1 && end.width > 0 };`;
  for (let width = 360; width <= 520; width += 8) {
    await session.cmd("POST", "/window/rect", { width, height: 600 });
    await session.waitFor("return innerWidth === arguments[0];", [width], `a window ${width} px wide`);
    const layout = await session.execute(lineLayout, [protectedPath]);
    assert.deepEqual(layout, { lines: 1, tail: `/${basename(protectedPath)}`, endVisible: true }, `the failure's line at ${width} px`);
  }
  await session.cmd("POST", "/window/rect", { width: 800, height: 600 });
  await session.screenshot("4-result");
  await session.clickButton("OK");

  // 7. The disk: exactly what showed ticked is gone; the unticked pip and the
  //    uncovered rest of ~/.cache, which could only go with ~/.cache itself, stay.
  for (const gone of [".npm/_cacache", ".gradle/caches", ".cache/go-build", ".cache/thumbnails", ".m2/repository"]) {
    assert.ok(!existsSync(at(gone)), `${gone} was removed`);
  }
  assert.ok(statSync(at(".cache")).isDirectory(), "the preserved root ~/.cache still exists");
  // (the window's own cache folder, which WebKit makes there meanwhile, aside)
  const left = readdirSync(at(".cache")).filter((name) => name !== "kestrune").sort();
  assert.deepEqual(left, ["pip", "some-app"], "holding what was not ticked");
  for (const kept of [".cache/pip/wheels/f0.bin", ".cargo/registry/cache/index/f0.bin", ".npm", ".gradle", ".m2"]) {
    assert.ok(existsSync(at(kept)), `${kept} is still there`);
  }

  // 8. The list: removed locations left it, the protected one is still listed.
  text = await session.bodyText();
  assert.ok(!text.includes(at(".npm/_cacache")), "npm cache left the list");
  assert.ok(text.includes("Cargo registry downloads"), "the protected location is still listed");
  assert.match(text, /\b0 selected \(/);
  await session.screenshot("5-after");
});

driver.stop();
if (!asRoot) chmodSync(dirname(protectedPath), 0o755);
rmSync(home, { recursive: true, force: true });
rmSync(runtimeDir, { recursive: true, force: true });
finish(!passed, outDir);
