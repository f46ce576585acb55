// Probes that the real-window bench installs in the page (plain script, run
// through WebDriver's execute). Everything is timed with the page's own clock.
(() => {
  const now = () => performance.now();
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  // A task after the current one (and after the frame's rendering when posted from rAF).
  const nextTask = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    });

  const summary = (values) => {
    if (values.length === 0) return { n: 0 };
    const sorted = [...values].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const round = (v) => Math.round(v * 10) / 10;
    return {
      n: values.length,
      median: round(at(0.5)),
      p95: round(at(0.95)),
      max: round(sorted[sorted.length - 1]),
      mean: round(values.reduce((s, v) => s + v, 0) / values.length),
    };
  };

  const bench = {};

  /** Starts the heartbeat, the frame clock and the progress-paint watch. */
  bench.watchScan = () => {
    const w = { beats: [], frames: [], progressPaints: [], dirty: false, listPaintedAt: null, stop: false };
    bench.scan = w;
    const beat = () => {
      w.beats.push(now());
      if (!w.stop) setTimeout(beat, 10);
    };
    beat();
    const onFrame = (t) => {
      w.frames.push(now());
      if (w.dirty) {
        w.dirty = false;
        w.progressPaints.push(now());
      }
      if (w.listPaintedAt === null && document.querySelector('[data-testid="location-list"]')) w.listPaintedAt = now();
      if (!w.stop) requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
    // Where the time goes: every channel batch the shell hands over, and every
    // frame callback the page itself requests (the progress batcher's step).
    w.batches = [];
    w.frameSteps = [];
    const deliver = window.__KESTRUNE_CHANNEL__;
    if (deliver) {
      window.__KESTRUNE_CHANNEL__ = (batch, ...rest) => {
        const start = now();
        deliver(batch, ...rest);
        const ms = now() - start;
        // The message count of a batch, read cheaply from its text.
        const n = typeof batch === "string" ? (batch.match(/\[\d+,/g) ?? []).length : Array.isArray(batch) ? batch.length : 1;
        w.batches.push({ at: start, ms, n });
      };
    }
    const nativeFrame = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) =>
      nativeFrame((t) => {
        const start = now();
        callback(t);
        if (!w.stop) w.frameSteps.push({ at: start, ms: now() - start });
      });
    // Large JSON texts parsed (the scan's answer, big batches) and idle-time work.
    w.parses = [];
    w.idle = [];
    const nativeParse = JSON.parse;
    JSON.parse = (text, ...rest) => {
      const start = now();
      const value = nativeParse(text, ...rest);
      if (!w.stop && typeof text === "string" && text.length > 100_000) w.parses.push({ at: start, ms: now() - start, length: text.length });
      return value;
    };
    if (typeof window.requestIdleCallback === "function") {
      const nativeIdle = window.requestIdleCallback.bind(window);
      window.requestIdleCallback = (callback, options) =>
        nativeIdle((deadline) => {
          const start = now();
          callback(deadline);
          if (!w.stop) w.idle.push({ at: start, ms: now() - start });
        }, options);
    }
    new MutationObserver(() => {
      if (document.querySelector('[data-testid="scan-progress"]')) w.dirty = true;
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    w.startedAt = now();
    return true;
  };

  bench.scanReport = () => {
    const w = bench.scan;
    w.stop = true;
    const end = w.listPaintedAt ?? now();
    const gapsIn = (from, to) => {
      const gaps = [];
      for (let i = 1; i < w.beats.length; i++) {
        if (w.beats[i] >= from && w.beats[i] <= to) gaps.push(w.beats[i] - w.beats[i - 1]);
      }
      return gaps;
    };
    const progressEnd = w.progressPaints.length ? w.progressPaints[w.progressPaints.length - 1] : end;
    const intervals = [];
    const longRepaints = [];
    for (let i = 1; i < w.progressPaints.length; i++) {
      const from = w.progressPaints[i - 1];
      const to = w.progressPaints[i];
      intervals.push(to - from);
      if (to - from > 100) {
        const b = w.batches.filter((e) => e.at >= from && e.at < to);
        longRepaints.push({
          interval: Math.round(to - from),
          at: Math.round(from - w.startedAt),
          batches: b.length,
          messages: b.reduce((s, e) => s + e.n, 0),
        });
      }
    }
    const gaps = gapsIn(w.startedAt, progressEnd);
    // Frames drawn while the progress view is up, whether or not it changed: a
    // long repaint interval with frames coming is a stretch with nothing new to show.
    const progressStart = w.progressPaints.length ? w.progressPaints[0] : end;
    const progressFrames = w.frames.filter((t) => t >= progressStart && t <= progressEnd);
    const frameIntervals = progressFrames.slice(1).map((t, i) => t - progressFrames[i]);
    // From each channel batch to the first frame after it: how late news is drawn.
    const batchToFrame = w.batches
      .filter((e) => e.at >= progressStart && e.at <= progressEnd)
      .map((e) => {
        const next = w.frames.find((t) => t > e.at);
        return next === undefined ? 0 : next - e.at;
      });
    const allGaps = gapsIn(w.startedAt, end + 200);
    const worst = [...allGaps].sort((a, b) => b - a).slice(0, 5).map((g) => Math.round(g));
    // What ran inside the five longest gaps.
    const inside = [];
    for (let i = 1; i < w.beats.length; i++) {
      const from = w.beats[i - 1];
      const to = w.beats[i];
      if (to - from < 100) continue;
      const within = (list) => list.filter((e) => e.at >= from && e.at < to);
      const b = within(w.batches);
      const f = within(w.frameSteps);
      const p = within(w.parses);
      const idle = within(w.idle);
      inside.push({
        gap: Math.round(to - from),
        at: Math.round(from - w.startedAt),
        batches: b.length,
        messages: b.reduce((s, e) => s + e.n, 0),
        batchMs: Math.round(b.reduce((s, e) => s + e.ms, 0)),
        frameSteps: f.length,
        frameStepMs: Math.round(f.reduce((s, e) => s + e.ms, 0)),
        parses: p.map((e) => ({ ms: Math.round(e.ms), length: e.length })),
        idleMs: Math.round(idle.reduce((s, e) => s + e.ms, 0)),
      });
    }
    inside.sort((a, b) => b.gap - a.gap);
    return {
      channelBatches: w.batches.length,
      channelMessages: w.batches.reduce((s, e) => s + e.n, 0),
      channelBatchMs: summary(w.batches.map((e) => e.ms)),
      frameStepMs: summary(w.frameSteps.map((e) => e.ms)),
      longGaps: inside.slice(0, 6),
      longRepaintIntervals: longRepaints,
      // Channel messages received in each second of the scan.
      messagesPerSecond: w.batches.reduce((acc, e) => {
        const second = Math.floor((e.at - w.startedAt) / 1000);
        acc[second] = (acc[second] ?? 0) + e.n;
        return acc;
      }, []),
      batchesPerSecond: w.batches.reduce((acc, e) => {
        const second = Math.floor((e.at - w.startedAt) / 1000);
        acc[second] = (acc[second] ?? 0) + 1;
        return acc;
      }, []),
      scanToListMs: Math.round(end - w.startedAt),
      perfScan: (window.__perfScan ?? []).map(([l, t]) => [l, Math.round(t - w.startedAt)]),
      largeParses: w.parses.map((e) => ({ at: Math.round(e.at - w.startedAt), ms: Math.round(e.ms), length: e.length })),
      idleTasks: w.idle.map((e) => ({ at: Math.round(e.at - w.startedAt), ms: Math.round(e.ms) })),
      progressPhaseMs: Math.round(progressEnd - w.startedAt),
      framesDuringProgress: w.frames.filter((t) => t <= progressEnd).length,
      heartbeatGapDuringProgress: summary(gaps),
      heartbeatGapsOver100ms: gaps.filter((g) => g > 100).length,
      heartbeatGapUntilListPainted: summary(allGaps),
      worstGapsUntilListPainted: worst,
      progressRepaints: w.progressPaints.length,
      progressRepaintInterval: summary(intervals),
      progressRepaintIntervalsOver100ms: intervals.filter((g) => g > 100).length,
      frameIntervalDuringProgress: summary(frameIntervals),
      batchToFrameDuringProgress: summary(batchToFrame),
    };
  };

  const buttonNamed = (name, root = document) =>
    [...root.querySelectorAll("button")].find(
      (b) =>
        b.textContent.trim() === name ||
        b.getAttribute("aria-label") === name ||
        (name instanceof RegExp && name.test(b.getAttribute("aria-label") ?? b.textContent ?? "")),
    );

  async function waitFor(probe, what, ms = 10_000) {
    const until = now() + ms;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (now() > until) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  }

  /**
   * Clicks `target` and times: the click's own task (handler, React render
   * and commit), the next animation frame, and the task after that frame
   * (its style, layout and paint done).
   */
  async function timeClick(target) {
    await frame();
    await nextTask();
    const start = now();
    target.click();
    const handled = now();
    await frame();
    const framed = now();
    await nextTask();
    const painted = now();
    return { handlerMs: handled - start, frameMs: framed - start, paintMs: painted - start };
  }

  async function closePopover() {
    if (document.querySelector("[data-radix-popper-content-wrapper]")) {
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      await frame();
      await frame();
    }
  }

  async function entry(trigger, label) {
    await closePopover();
    (await waitFor(() => buttonNamed(trigger), String(trigger))).click();
    await frame();
    await frame();
    const target = await waitFor(
      () =>
        [...document.querySelectorAll("[data-radix-popper-content-wrapper] button")].find(
          (b) => b.textContent.trim() === label || b.getAttribute("aria-label") === label,
        ),
      label,
    );
    const timing = await timeClick(target);
    await closePopover();
    return timing;
  }

  async function plainButton(name) {
    await closePopover();
    return timeClick(await waitFor(() => buttonNamed(name), name));
  }

  async function rowCheckbox() {
    await closePopover();
    const box = await waitFor(
      () => document.querySelector('[data-testid="location-list"] [data-path] button[role="checkbox"]'),
      "a row checkbox",
    );
    return timeClick(box);
  }

  bench.steps = {
    "group: risk -> category": () => entry(/^Group:/, "Category"),
    "group: category -> name": () => entry(/^Group:/, "Name"),
    "group: name -> risk": () => entry(/^Group:/, "Risk"),
    "sort: size -> name": () => entry(/^Sort:/, "Name (A-Z)"),
    "sort: name -> path": () => entry(/^Sort:/, "Path (A-Z)"),
    "sort: path -> risk (low first)": () => entry(/^Sort:/, "Risk (low first)"),
    "sort: risk -> size": () => entry(/^Sort:/, "Size (largest)"),
    "filter: drop Low Risk": () => entry(/^Risk:/, "Low Risk"),
    "filter: Reset All": () => plainButton("Reset All"),
    "Select All": () => plainButton("Select All"),
    "Deselect All": () => plainButton("Deselect All"),
    "row checkbox: tick": () => rowCheckbox(),
    "row checkbox: untick": () => rowCheckbox(),
  };

  bench.step = async (name) => {
    // A build with timing marks leaves [label, ms] pairs in window.__perf.
    window.__perf = [];
    const timing = await bench.steps[name]();
    await frame();
    const marks = {};
    for (const [label, ms] of window.__perf) marks[label] = Math.round(((marks[label] ?? 0) + ms) * 10) / 10;
    return { ...timing, marks };
  };

  /** Scrolls the list by `step` px per frame for `frames` frames; answers the frame intervals. */
  bench.scroll = async (frames, step) => {
    const list = document.querySelector('[data-testid="location-list"]');
    list.scrollTop = 0;
    await frame();
    await frame();
    window.__perf = [];
    const stamps = [];
    let last = now();
    for (let i = 0; i < frames; i++) {
      list.scrollTop += step;
      await frame();
      const t = now();
      stamps.push(t - last);
      last = t;
    }
    const intervals = stamps.slice(1);
    const perf = (window.__perf ?? []).filter(([l]) => l === "listRenderToMicrotask").map(([, ms]) => ms);
    const mean = intervals.reduce((s, v) => s + v, 0) / intervals.length;
    return {
      frameInterval: summary(intervals),
      fps: Math.round(10_000 / mean) / 10,
      framesOver33ms: intervals.filter((v) => v > 33.4).length,
      scrolledPx: list.scrollTop,
      ...(perf.length ? { listRenders: perf.length, listRenderMs: summary(perf) } : {}),
    };
  };

  window.__bench = bench;
  return true;
})();
