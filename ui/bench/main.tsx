// Scan-progress bench page: the real App over a fake shell that streams a
// large scan (20,000 locations: one "found" and one "sizeCalculated" each, plus
// "searching" messages every 50 ms) and then answers the result. It counts
// React commits, the commits that land in one display frame, the render time
// of each commit and the time between display frames, and leaves the figures
// in window.__BENCH_RESULT__.
import { Profiler, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "../src/App";
import type { CacheLocation, ScanEvent, ScanResult } from "../src/lib/types";
import "../src/index.css";
import { installFakeShell } from "./fakeShell";

const params = new URLSearchParams(location.search);
const LOCATIONS = Number(params.get("locations") ?? 20000);
const PER_TASK = Number(params.get("perTask") ?? 100);

function makeLocation(i: number): CacheLocation {
  return {
    path: `/Users/bench/projects/p${Math.floor(i / 10)}/node_modules/pkg${i}`,
    name: `pkg${i}`,
    risk: (["LOW", "MEDIUM", "HIGH"] as const)[i % 3],
    description: "Dependencies",
    size: 1024 * (i + 1),
    exists: true,
    requiresElevation: false,
    preserveRoot: false,
    globPattern: false,
    category: i % 2 ? "dev" : "project",
  };
}

const locations = Array.from({ length: LOCATIONS }, (_, i) => makeLocation(i));

function scanMessages(): ScanEvent[] {
  const out: ScanEvent[] = [{ type: "started", totalPaths: 10 }];
  locations.forEach((location, i) => {
    if (i % 500 === 0) out.push({ type: "searching", path: location.path, pathsScanned: i / 500 + 1 });
    out.push({ type: "found", location });
  });
  locations.forEach((location) => out.push({ type: "sizeCalculated", path: location.path, size: location.size }));
  out.push({ type: "completed" });
  return out;
}

const result: ScanResult = { locations: [...locations].reverse(), parentMap: {}, otherSizes: {} };

// --- measurement ---
const commits: { at: number; duration: number; phase: string; sent: number }[] = [];
const frames: number[] = [];
let measuring = false;
let messagesSent = 0;
// When the scan's answer was handed to the page: later commits draw the result.
let answeredAt = Infinity;

const nativeFrame = window.requestAnimationFrame.bind(window);
function frameLoop(now: number) {
  if (measuring) frames.push(now);
  nativeFrame(frameLoop);
}
nativeFrame(frameLoop);

// Time every frame callback the page itself requests (the batcher's step).
const steps: { at: number; ms: number; end: number }[] = [];
window.requestAnimationFrame = (callback) =>
  nativeFrame((now) => {
    const start = performance.now();
    callback(now);
    const end = performance.now();
    if (measuring) steps.push({ at: start, ms: end - start, end });
  });

// --- fake shell ---
function deliverAll(channelId: number, messages: ScanEvent[]): Promise<void> {
  return new Promise((resolve) => {
    let next = 0;
    const task = () => {
      const end = Math.min(next + PER_TASK, messages.length);
      const batch: [number, unknown][] = [];
      for (; next < end; next++) batch.push([channelId, messages[next]]);
      window.__KESTRUNE_CHANNEL__!(JSON.stringify(batch));
      messagesSent += batch.length;
      if (next < messages.length) setTimeout(task, 0);
      else resolve();
    };
    setTimeout(task, 0);
  });
}

let scanDone: () => void = () => {};
const scanFinished = new Promise<void>((resolve) => (scanDone = resolve));

installFakeShell({ dev: { name: "Developer Tools" }, project: { name: "Project" } }, async (args) => {
  const channel = (args.onEvent as { __channel__: number }).__channel__;
  measuring = true;
  await deliverAll(channel, scanMessages());
  setTimeout(() => scanDone(), 0);
  answeredAt = performance.now();
  return result;
});

async function run() {
  const root = document.getElementById("root")!;
  createRoot(root).render(
    <StrictMode>
      <Profiler
        id="app"
        onRender={(_id, phase, actualDuration, _base, _start, commitTime) => {
          if (measuring) commits.push({ at: commitTime, duration: actualDuration, phase, sent: messagesSent });
        }}
      >
        <App />
      </Profiler>
    </StrictMode>,
  );
  const scanButton = await waitFor(() =>
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Scan"),
  );
  const started = performance.now();
  scanButton.click();
  await scanFinished;
  // Let the answer's commit and a couple of frames land.
  await new Promise((resolve) => setTimeout(resolve, 300));
  measuring = false;
  const elapsed = performance.now() - started;

  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  // Commits per display frame: bucket commit times by the frame that follows.
  // The display frame during which something happened: the last frame start at or before it.
  const frameOf = (at: number) => {
    const index = frames.findIndex((t) => t > at);
    return (index === -1 ? frames.length : index) - 1;
  };
  const perFrame = new Map<number, number>();
  const workPerFrame = new Map<number, number>();
  const progressCommitList = commits.filter((c) => c.at < answeredAt);
  const resultCommits = commits.filter((c) => c.at >= answeredAt);
  const progressFrames = frames.filter((t) => t < answeredAt);
  const progressGaps = progressFrames.slice(1).map((t, i) => t - progressFrames[i]);
  for (const commit of progressCommitList) {
    const frame = frameOf(commit.at);
    perFrame.set(frame, (perFrame.get(frame) ?? 0) + 1);
    // A commit drawn inside a frame step is already counted in the step's time.
    if (!steps.some((step) => commit.at >= step.at && commit.at <= step.end)) {
      workPerFrame.set(frame, (workPerFrame.get(frame) ?? 0) + commit.duration);
    }
  }
  for (const step of steps.filter((s) => s.at < answeredAt)) {
    const frame = frameOf(step.at);
    workPerFrame.set(frame, (workPerFrame.get(frame) ?? 0) + step.ms);
  }
  const sorted = [...gaps].sort((a, b) => a - b);
  const durations = progressCommitList.map((c) => c.duration).sort((a, b) => a - b);
  const round = (ms: number) => Math.round(ms * 10) / 10;
  const pct = (list: number[], p: number) => list[Math.min(list.length - 1, Math.floor(list.length * p))] ?? 0;
  window.__BENCH_RESULT__ = {
    locations: LOCATIONS,
    messages: messagesSent,
    elapsedMs: Math.round(elapsed),
    progress: {
      frames: progressFrames.length,
      commits: progressCommitList.length,
      maxCommitsPerFrame: Math.max(0, ...perFrame.values()),
      frameGapMs: {
        median: round(pct([...progressGaps].sort((a, b) => a - b), 0.5)),
        max: round(Math.max(0, ...progressGaps)),
      },
      // A gap above 1.5 display intervals means a frame missed its deadline.
      framesOverBudget: progressGaps.filter((g) => g > 25).length,
      commitRenderMs: { median: round(pct(durations, 0.5)), p95: round(pct(durations, 0.95)), max: round(durations.at(-1) ?? 0) },
      maxFrameWorkMs: round(Math.max(0, ...workPerFrame.values())),
      framesWithWorkOver16ms: [...workPerFrame.values()].filter((ms) => ms > 16).length,
    },
    result: {
      commits: resultCommits.length,
      renderMs: round(resultCommits.reduce((sum, c) => sum + c.duration, 0)),
      maxFrameGapMs: round(Math.max(0, ...gaps)),
    },
    framesWithTwoCommits: [...perFrame.entries()].filter(([, n]) => n > 1).map(([frame]) =>
      progressCommitList.filter((c) => frameOf(c.at) === frame).map((c) => c.sent),
    ),
    slowest: [...progressCommitList].sort((a, b) => b.duration - a.duration).slice(0, 5),
  };
}

async function waitFor<T>(probe: () => T | undefined): Promise<T> {
  for (;;) {
    const value = probe();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

declare global {
  interface Window {
    __BENCH_RESULT__?: unknown;
  }
}

void run();
