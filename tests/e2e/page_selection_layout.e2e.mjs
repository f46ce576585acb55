// Selection and layout in the real window: every row that a removal would take
// shows ticked and counts, the settings dialog keeps its buttons on screen with
// many folders, dialogs give the focus back, the filter bar keeps its trigger
// widths and shows its divider exactly when it fits on one line, and dialogs
// keep an edge in dark mode. Run under an X server (xvfb-run -a).
//
//   KESTRUNE_BIN=<build>/bin/kestrune KESTRUNE_E2E_OUT=<folder> xvfb-run -a node page_selection_layout.e2e.mjs
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fill, finish, homeEnv, inSession, ready, requireApp, scanAndWait } from "./lib/run.mjs";
import { startDriver } from "./lib/webdriver.mjs";

const { binary, outDir } = requireApp("kestrune-e2e-selection-layout");

// ~/.cache is a recursive root holding pip and go-build (developer tools) and
// thumbnails (its own category); 30 stored project folders.
const home = mkdtempSync(join(tmpdir(), "kestrune-e2e-layout-home-"));
const cache = join(home, ".cache");
fill(join(cache, "pip/wheels"), 20, 8192);
fill(join(cache, "go-build/aa"), 20, 4096);
fill(join(cache, "thumbnails/normal"), 10, 2048);
fill(join(cache, "some-app"), 5, 4096);
fill(join(home, ".npm/_cacache/content"), 10, 4096);
const folders = Array.from({ length: 30 }, (_, i) => join(home, "projects", `project-${String(i).padStart(2, "0")}`));
for (const folder of folders) mkdirSync(folder, { recursive: true });
const store = join(home, ".local/share/com.kestrune.app");
mkdirSync(store, { recursive: true });
// A folder picked in an earlier run that is gone since: the settings mark it "Missing".
const gone = join(home, "projects", "project-gone");
writeFileSync(join(store, "settings.json"), JSON.stringify({ projectDirectories: [...folders, gone] }));

async function resize(session, width, height) {
  await session.cmd("POST", "/window/rect", { width, height });
  await session.waitFor("return innerWidth === arguments[0] && innerHeight === arguments[1];", [width, height], `a ${width}x${height} window`);
  await session.afterFrames(); // the layout observers run after the resize
}

/** The accessible name or text of the focused element. */
const focused = () =>
  `const e = document.activeElement;
   return e && e !== document.body ? (e.getAttribute("aria-label") ?? e.textContent.trim()) : null;`;

/** data-state of the checkbox in the element matching arguments[0]. */
const checkboxState = `return document.querySelector(arguments[0] + ' button[role="checkbox"]')?.getAttribute("data-state") ?? null;`;

async function clickCheckbox(session, scope) {
  const [id] = await session.find(`${scope} button[role="checkbox"]`);
  assert.ok(id, `a checkbox in ${scope}`);
  await session.click(id);
}

const summary = (session) =>
  session.execute(`return document.querySelector('[data-testid="selection-summary"]').textContent;`);

/** Left edge and width of each filter trigger. */
const triggerBoxes = `return [...document.querySelectorAll('[data-testid="filter-bar"] button[aria-haspopup]')]
  .map((b) => { const r = b.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.width)]; });`;

/**
 * Whether the filter bar lies on one line, whether its divider shows, and the
 * room left on the line (the width of one more gap and the divider is needed
 * to show the divider).
 */
const barLayout = `const bar = document.querySelector('[data-testid="filter-bar"]');
  const style = getComputedStyle(bar);
  const shown = [...bar.children].filter((c) => getComputedStyle(c).display !== "none");
  const lines = new Set(shown.map((c) => { const r = c.getBoundingClientRect(); return Math.round(r.top + r.height / 2); }));
  const used = shown.reduce((sum, c) => sum + c.getBoundingClientRect().width, 0) + parseFloat(style.columnGap) * (shown.length - 1);
  const divider = bar.querySelector('[data-testid="filter-divider"]');
  return { oneLine: lines.size === 1, divider: getComputedStyle(divider).display !== "none",
           room: bar.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - used,
           needed: parseFloat(style.columnGap) + 1 };`;

/** The border of the open dialog and its background. */
const dialogEdge = `const s = getComputedStyle(document.querySelector('[role="dialog"]'));
  return { width: parseFloat(s.borderTopWidth), color: s.borderTopColor, background: s.backgroundColor };`;

const row = (path) => `[data-path="${path}"]`;
const userCaches = '[data-group="linux_user_caches"]';

let driver = await startDriver(homeEnv(home));

let passed = await inSession(driver, binary, outDir, "failure", async (session) => {
  await ready(session);

  // 1. Thirty folders in an 800 x 600 window: title, "Add Folder" and "Done" stay on screen, the list scrolls.
  await resize(session, 800, 600);
  await session.clickButton("Open settings");
  await session.waitForText("project-29");
  const fit = await session.execute(`
    const dialog = document.querySelector('[role="dialog"]');
    const inView = (e) => { const r = e.getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; };
    const button = (t) => [...dialog.querySelectorAll("button")].find((b) => b.textContent.trim() === t);
    const list = dialog.querySelector('[data-testid="project-directories"]');
    return { title: inView(dialog.querySelector("h2")), add: inView(button("Add Folder")), done: inView(button("Done")),
             dialog: inView(dialog), scrolls: list.scrollHeight > list.clientHeight };`);
  assert.deepEqual(fit, { title: true, add: true, done: true, dialog: true, scrolls: true });
  await session.screenshot("1-settings-many-folders");
  const goneRow = await session.waitFor(
    `const row = [...document.querySelectorAll('[data-testid="project-directories"] li')].find((li) => li.textContent.includes(arguments[0]));
     return row && row.textContent.includes("Missing") ? row.textContent : null;`,
    [gone],
    "the gone folder marked Missing",
  );
  assert.ok(goneRow.includes("project-gone"));
  const marked = await session.execute(
    `return [...document.querySelectorAll('[data-testid="project-directories"] li')].filter((li) => li.textContent.includes("Missing")).length;`,
  );
  assert.equal(marked, 1, "only the gone folder is marked");
  await session.clickButton("Done");
  assert.equal(await session.waitFor(focused()), "Open settings", "focus back on the settings button");

  // 2. Scan; the triggers' places before any label changes.
  await resize(session, 1280, 800);
  await scanAndWait(session);
  const boxes = await session.execute(triggerBoxes);
  assert.equal(boxes.length, 5);

  // 3. What a row shows is what a removal does. Ticking the user caches group
  //    selects ~/.cache's own path and thumbnails; pip and go-build lie inside
  //    ~/.cache (in another group) and show ticked and count too.
  await session.clickButton("Group: Risk");
  await session.clickButton("Category");
  await session.waitFor(`return document.querySelector(arguments[0]) !== null;`, [userCaches], "the user caches group");
  await clickCheckbox(session, userCaches);
  assert.match(await summary(session), /^4 selected/);
  assert.equal(await session.execute(checkboxState, [row(cache)]), "checked");
  await session.clickButton("Expand User cache folder");
  for (const name of ["pip", "go-build", "thumbnails"]) {
    assert.equal(await session.execute(checkboxState, [row(join(cache, name))]), "checked", `${name} shows ticked`);
  }
  // Unticking pip takes ~/.cache's own path out and keeps its other nested rows.
  await clickCheckbox(session, row(join(cache, "pip")));
  assert.equal(await session.execute(checkboxState, [row(join(cache, "pip"))]), "unchecked");
  assert.equal(await session.execute(checkboxState, [row(join(cache, "go-build"))]), "checked");
  assert.equal(await session.execute(checkboxState, [row(cache)]), "indeterminate");
  assert.match(await summary(session), /^2 selected/);
  await session.screenshot("2-nested-untick");
  // The row ticks its children, then unticks everything.
  await clickCheckbox(session, row(cache));
  assert.equal(await session.execute(checkboxState, [row(cache)]), "checked");
  await clickCheckbox(session, row(cache));
  assert.equal(await session.execute(checkboxState, [row(cache)]), "unchecked");
  assert.equal(await session.execute(checkboxState, [userCaches]), "unchecked");
  assert.match(await summary(session), /^0 selected \(0\.00 B\)/);

  // Every row's checkbox is named with its path; a group's with the label it shows.
  const names = await session.execute(
    `return [...document.querySelectorAll('[data-path] button[role="checkbox"], [data-group] button[role="checkbox"]')].map((b) => b.getAttribute("aria-label"));`,
  );
  assert.ok(names.includes(`Select pip cache (${join(cache, "pip")})`), JSON.stringify(names));
  assert.ok(names.includes("Select all in User Caches (Linux)"), JSON.stringify(names));
  await session.clickButton("Collapse User cache folder");

  // 4. Trigger widths stay when every label changes.
  await session.clickButton("Sort: Size (largest)");
  await session.clickButton("Risk (high first)");
  await session.clickButton("Risk: All");
  await session.clickButton("High Risk");
  await session.clickButton("Risk: 2 selected");
  await session.clickButton("Category: All");
  await session.clickButton("Developer Tools");
  await session.execute(`document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  await session.clickButton("Minimum size: All");
  await session.clickButton("1 GB");
  await session.execute(`document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);
  const labels = await session.execute(
    `return [...document.querySelectorAll('[data-testid="filter-bar"] button[aria-haspopup]')].map((b) => b.getAttribute("aria-label"));`,
  );
  assert.deepEqual(labels.slice(0, 3), ["Group: Category", "Sort: Risk (high first)", "Risk: 2 selected"]);
  assert.match(labels[3], /^Category: \d+ selected$/);
  assert.equal(labels[4], "Minimum size: 1024 MB");
  assert.deepEqual(await session.execute(triggerBoxes), boxes, "every trigger keeps its place and width");
  await session.screenshot("3-filters-changed");
  await session.clickButton("Reset All");

  // 5. The divider shows exactly when the bar fits on one line with it.
  const layouts = [];
  for (const width of [800, 960, 1024, 1100, 1110, 1280]) {
    await resize(session, width, 700);
    layouts.push({ width, ...(await session.execute(barLayout)) });
  }
  for (const layout of layouts) {
    const fitsWithDivider = layout.oneLine && (layout.divider || layout.room >= layout.needed);
    assert.equal(layout.divider, fitsWithDivider, JSON.stringify(layout));
  }
  assert.ok(layouts.some((l) => l.divider) && layouts.some((l) => !l.oneLine), JSON.stringify(layouts));
  await resize(session, 1280, 800);
  await session.screenshot("4-filter-bar-one-line");

  // 6. The footer's toggle keeps its width when its label changes, and the
  // confirmation gives the focus back to the removal button.
  const toggle = () =>
    session.execute(`const b = document.querySelector("footer button");
      return { label: b.getAttribute("aria-label") ?? b.textContent, width: b.getBoundingClientRect().width };`);
  const before = await toggle();
  await session.clickButton("Select All");
  const after = await toggle();
  assert.deepEqual([before.label, after.label], ["Select All", "Deselect All"]);
  assert.equal(after.width, before.width, "the footer toggle keeps its width");
  const clean = await session.execute(
    `return [...document.querySelectorAll("button")].find((b) => /^Clean \\d+ items$/.test(b.textContent)).textContent;`,
  );
  await session.clickButton(clean);
  await session.waitForText("Confirm Deletion");
  await session.clickButton("Cancel");
  assert.equal(await session.waitFor(focused()), clean, "focus back on the removal button");
});

// 7. Dark mode: dialogs keep a visible edge against the dimmed page.
driver.stop();
if (passed) {
  driver = await startDriver(homeEnv(home, { GTK_THEME: "Adwaita:dark" }));
  passed = await inSession(driver, binary, outDir, "failure-dark", async (session) => {
    await ready(session);
    assert.ok(await session.execute("return matchMedia('(prefers-color-scheme: dark)').matches;"), "dark appearance");
    await resize(session, 800, 600);
    await session.clickButton("Open settings");
    await session.waitForText("project-29");
    const edge = await session.execute(dialogEdge);
    assert.ok(edge.width >= 1 && edge.color !== edge.background, JSON.stringify(edge));
    await session.screenshot("5-dark-settings");
    await session.clickButton("Done");

    await session.clickButton("Scan");
    await session.clickButton("Select All");
    const clean = await session.execute(
      `return [...document.querySelectorAll("button")].find((b) => /^Clean \\d+ items$/.test(b.textContent)).textContent;`,
    );
    await session.clickButton(clean);
    await session.waitForText("Confirm Deletion");
    const confirmEdge = await session.execute(dialogEdge);
    assert.ok(confirmEdge.width >= 1 && confirmEdge.color !== confirmEdge.background, JSON.stringify(confirmEdge));
    await session.screenshot("6-dark-confirm");
    await session.clickButton("Cancel");
  });
}

driver.stop();
rmSync(home, { recursive: true, force: true });
finish(!passed, outDir);
