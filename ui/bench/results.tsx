// Results-list bench page: the real App over a fake shell whose scan answers
// 20,000 locations at once (a tenth of them nested inside recursive roots).
// It then changes each filter, the grouping and the sort order through the
// real filter bar, timing the script work of each change (a click in React
// is handled and committed synchronously, so the time around the click is
// the whole update), and scrolls the list, counting the rows drawn against
// the rows in view. Figures are left in window.__BENCH_RESULT__.
import { Profiler } from "react";
import { createRoot } from "react-dom/client";
import { App } from "../src/App";
import { filterLocations } from "../src/lib/filter";
import { groupLocations } from "../src/lib/grouping";
import { buildListRows, buildLocationTree, buildNodeMap, listedParents, nestedPaths } from "../src/lib/tree";
import { defaultFilterState } from "../src/state/AppContext";
import type { CacheLocation, ScanResult } from "../src/lib/types";
import "../src/index.css";
import { installFakeShell } from "./fakeShell";

const params = new URLSearchParams(location.search);
const LOCATIONS = Number(params.get("locations") ?? 20000);
const ROUNDS = Number(params.get("rounds") ?? 5);
const RISKS = ["LOW", "MEDIUM", "HIGH"] as const;
const CATEGORIES = ["dev", "project", "browser_caches", "system", "package_caches"];
const WORDS = ["node_modules", "target", "Caches", "DerivedData", "npm", "pip", "gradle", "émoji", "Zeta", "alpha"];

function makeResult(): ScanResult {
  const locations: CacheLocation[] = [];
  const parentMap: Record<string, string> = {};
  const otherSizes: Record<string, number> = {};
  for (let i = 0; i < LOCATIONS; i++) {
    // Every 20th location is a recursive root holding the next two.
    const rootIndex = i - (i % 20);
    const nested = i % 20 === 1 || i % 20 === 2;
    const base = nested ? `/Users/bench/root${rootIndex}` : `/Users/bench/projects/p${Math.floor(i / 10)}`;
    const name = `${WORDS[i % WORDS.length]} ${i % 997}`;
    const path = nested ? `${base}/child${i}` : i % 20 === 0 ? base : `${base}/${WORDS[i % WORDS.length]}${i}`;
    locations.push({
      path,
      name,
      risk: RISKS[i % 3],
      description: "Regenerable cache",
      size: ((i * 7919) % 5000) * 1024 * 1024 + i,
      exists: true,
      requiresElevation: i % 50 === 0,
      preserveRoot: i % 20 === 0,
      globPattern: false,
      category: CATEGORIES[i % CATEGORIES.length],
    });
    if (nested) parentMap[path] = `/Users/bench/root${rootIndex}`;
    if (i % 20 === 0) otherSizes[path] = 4096;
  }
  locations.sort((a, b) => b.size - a.size);
  return { locations, parentMap, otherSizes };
}

const result = makeResult();

installFakeShell(Object.fromEntries(CATEGORIES.map((id) => [id, { name: id.toUpperCase() }])), () => result);

// Render time of every commit, from React's profiler.
let renderMs = 0;
const onRender = (_id: string, _phase: string, actualDuration: number) => {
  renderMs += actualDuration;
};

/** Resolves on the next task, after React has flushed what the click scheduled. */
const nextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });

interface Timing {
  /** From the click to the next task: handler, render and commit. */
  scriptMs: number;
  /** React's own render time of the commits it caused. */
  renderMs: number;
}

let measuring = "";

async function timeClick(target: HTMLElement): Promise<Timing> {
  renderMs = 0;
  // Marks the task of this click for the runner's trace (thread time).
  console.timeStamp(`bench:${measuring}`);
  const start = performance.now();
  target.click();
  await nextTask();
  return { scriptMs: performance.now() - start, renderMs };
}

const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

async function waitFor<T>(probe: () => T | null | undefined, what: string): Promise<T> {
  const until = performance.now() + 30_000;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (performance.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const button = (name: string | RegExp) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) =>
    typeof name === "string"
      ? b.textContent === name || b.getAttribute("aria-label") === name
      : name.test(b.getAttribute("aria-label") ?? b.textContent ?? ""),
  );

/** Opens a dropdown, then times one click on the entry inside its panel. */
async function timeEntry(trigger: RegExp, entry: string): Promise<Timing> {
  (await waitFor(() => button(trigger), String(trigger))).click();
  await frame();
  const target = await waitFor(
    () =>
      [...document.querySelectorAll<HTMLElement>("[data-radix-popper-content-wrapper] button")].find(
        (b) => b.textContent === entry || b.getAttribute("aria-label") === entry,
      ),
    entry,
  );
  const timing = await timeClick(target);
  await frame();
  if (document.querySelector("[data-radix-popper-content-wrapper]")) {
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await frame();
  }
  return timing;
}

async function timeButton(name: string): Promise<Timing> {
  const target = await waitFor(() => button(name), name);
  const timing = await timeClick(target);
  await frame();
  return timing;
}

async function run() {
  createRoot(document.getElementById("root")!).render(
    <Profiler id="app" onRender={onRender}>
      <App />
    </Profiler>,
  );
  (await waitFor(() => button("Scan"), "Scan")).click();
  const list = await waitFor(() => document.querySelector<HTMLElement>('[data-testid="location-list"]'), "list");
  await frame();

  const round = (ms: number) => Math.round(ms * 10) / 10;
  // Each change is made ROUNDS times (the list of steps ends where it
  // started); the machine may be shared, so the minimum and the median of
  // each are reported.
  const steps: [string, () => Promise<Timing>][] = [
    ["group: risk -> category", () => timeEntry(/^Group:/, "Category")],
    ["group: category -> name", () => timeEntry(/^Group:/, "Name")],
    ["group: name -> risk", () => timeEntry(/^Group:/, "Risk")],
    ["sort: size -> name (locale)", () => timeEntry(/^Sort:/, "Name (A-Z)")],
    ["sort: name -> path (locale)", () => timeEntry(/^Sort:/, "Path (A-Z)")],
    ["sort: path -> risk (low first)", () => timeEntry(/^Sort:/, "Risk (low first)")],
    ["risk: drop Low Risk", () => timeEntry(/^Risk:/, "Low Risk")],
    ["category: drop one", () => timeEntry(/^Category:/, "DEV")],
    ["minimum size: 1 GB", () => timeEntry(/^Minimum size:/, "1 GB")],
    ["Reset All", () => timeButton("Reset All")],
    ["Select All", () => timeButton("Select All")],
    ["Deselect All", () => timeButton("Deselect All")],
  ];
  const samples = new Map<string, Timing[]>();
  for (let r = 0; r < ROUNDS; r++) {
    for (const [label, step] of steps) {
      measuring = label;
      const list = samples.get(label) ?? [];
      list.push(await step());
      samples.set(label, list);
    }
  }
  const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const changes: Record<string, { scriptMsMin: number; scriptMsMedian: number; renderMsMedian: number; first: number }> =
    {};
  for (const [label, list] of samples) {
    changes[label] = {
      first: round(list[0].scriptMs),
      scriptMsMin: round(Math.min(...list.map((t) => t.scriptMs))),
      scriptMsMedian: round(median(list.map((t) => t.scriptMs))),
      renderMsMedian: round(median(list.map((t) => t.renderMs))),
    };
  }

  // Scrolling: rows drawn against rows in view, at several offsets.
  const view = list.clientHeight;
  const total = list.scrollHeight;
  const scrolls: { offset: number; drawn: number; inView: number; renderMs: number }[] = [];
  for (const fraction of [0, 0.1, 0.37, 0.5, 0.81, 1]) {
    const offset = Math.round((total - view) * fraction);
    renderMs = 0;
    list.scrollTop = offset;
    list.dispatchEvent(new Event("scroll"));
    await frame();
    await frame();
    const drawn = list.firstElementChild!.children.length;
    // Rows overlapping the view: all item rows are 56 px, headers 52 or 68.
    const inView = [...list.firstElementChild!.children].filter((row) => {
      const r = row.getBoundingClientRect();
      const l = list.getBoundingClientRect();
      return r.bottom > l.top && r.top < l.bottom;
    }).length;
    scrolls.push({ offset, drawn, inView, renderMs: round(renderMs) });
  }

  // The pure steps alone, on the same data.
  const filter = { ...defaultFilterState(), categories: new Set(CATEGORIES) };
  const time = (fn: () => unknown) => {
    const start = performance.now();
    fn();
    return round(performance.now() - start);
  };
  const filtered = filterLocations(result.locations, filter);
  const tree = buildLocationTree(result);
  const nodeMap = buildNodeMap(tree);
  const steps2: Record<string, number> = {};
  if (params.get("pure") !== "0") Object.assign(steps2, {
    filter: time(() => filterLocations(result.locations, filter)),
    "tree + node map": time(() => buildNodeMap(buildLocationTree(result))),
  });
  if (params.get("pure") !== "0") for (const groupBy of ["risk", "category", "name"] as const) {
    for (const sortBy of ["size-desc", "priority-asc", "name", "path"] as const) {
      steps2[`group ${groupBy} / sort ${sortBy}`] = time(() => {
        const groups = groupLocations(filtered, groupBy, sortBy, {}, result.locations);
        buildListRows({ groups, nested: nestedPaths(listedParents(result)), nodeMap, collapsed: new Set(), expanded: new Set(), sortBy });
      });
    }
  }

  window.__BENCH_RESULT__ = {
    locations: LOCATIONS,
    pureMs: steps2,
    viewportPx: view,
    contentPx: total,
    changeMs: changes,
    maxChangeScriptMsMedian: Math.max(...Object.values(changes).map((c) => c.scriptMsMedian)),
    scrolls,
    maxDrawnBeyondView: Math.max(...scrolls.map((s) => s.drawn - s.inView)),
  };
}

declare global {
  interface Window {
    __BENCH_RESULT__?: unknown;
  }
}

run().catch((error: unknown) => {
  window.__BENCH_RESULT__ = { error: String(error) };
});
