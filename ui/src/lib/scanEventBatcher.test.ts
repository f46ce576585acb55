import { ScanEventBatcher, type FrameScheduler } from "./scanEventBatcher";
import type { ScanEvent } from "./types";

class FakeFrames implements FrameScheduler {
  private callbacks = new Map<number, () => void>();
  private next = 1;
  request(callback: () => void): number {
    const handle = this.next++;
    this.callbacks.set(handle, callback);
    return handle;
  }
  cancel(handle: number): void {
    this.callbacks.delete(handle);
  }
  get pending(): number {
    return this.callbacks.size;
  }
  tick(): void {
    const due = [...this.callbacks.values()];
    this.callbacks.clear();
    due.forEach((callback) => callback());
  }
}

const searching = (path: string): ScanEvent => ({ type: "searching", path, pathsScanned: 1 });
const found = (path: string): ScanEvent => ({
  type: "found",
  location: {
    path,
    name: path,
    risk: "LOW",
    description: "",
    size: 0,
    exists: true,
    requiresElevation: false,
    preserveRoot: false,
    globPattern: false,
    category: "dev",
  },
});
const sized = (path: string): ScanEvent => ({ type: "sizeCalculated", path, size: 1 });

function label(event: ScanEvent): string {
  switch (event.type) {
    case "found":
      return `found ${event.location.path}`;
    case "sizeCalculated":
    case "searching":
      return `${event.type} ${event.path}`;
    default:
      return event.type;
  }
}

function setUp(batched = false) {
  const frames = new FakeFrames();
  const applied: string[] = [];
  const steps: string[][] = [];
  const apply = (event: ScanEvent) => applied.push(label(event));
  const applyMany = (events: ScanEvent[]) => {
    steps.push(events.map(label));
    events.forEach(apply);
  };
  const batcher = new ScanEventBatcher(apply, batched ? applyMany : undefined, frames);
  return { frames, applied, steps, batcher };
}

describe("ScanEventBatcher", () => {
  it("applies held messages once per frame: found, then sizes, then the latest searching", () => {
    const { frames, applied, batcher } = setUp();
    [searching("/1"), sized("/a"), found("/a"), searching("/2"), found("/b"), sized("/b")].forEach(batcher.push);
    expect(applied).toEqual([]);
    expect(frames.pending).toBe(1);
    frames.tick();
    expect(applied).toEqual(["found /a", "found /b", "sizeCalculated /a", "sizeCalculated /b", "searching /2"]);
    frames.tick();
    expect(applied).toHaveLength(5);
  });

  it("hands a frame's messages over in one step when given a batch function", () => {
    const { frames, steps, batcher } = setUp(true);
    [found("/a"), sized("/a"), searching("/s")].forEach(batcher.push);
    frames.tick();
    expect(steps).toEqual([["found /a", "sizeCalculated /a", "searching /s"]]);
  });

  it("applies other messages at once, after everything held", () => {
    const { frames, applied, batcher } = setUp();
    batcher.push({ type: "started", totalPaths: 1 });
    expect(applied).toEqual(["started"]);
    [found("/a"), sized("/a")].forEach(batcher.push);
    batcher.push({ type: "completed" });
    expect(applied).toEqual(["started", "found /a", "sizeCalculated /a", "completed"]);
    expect(frames.pending).toBe(0);
  });

  it("flush applies what is held; cancel withdraws the frame but keeps the messages", () => {
    const { frames, applied, batcher } = setUp();
    batcher.push(found("/a"));
    batcher.cancel();
    expect(frames.pending).toBe(0);
    frames.tick();
    expect(applied).toEqual([]);
    batcher.flush();
    expect(applied).toEqual(["found /a"]);
    // A late message after the answer still reaches the next frame.
    batcher.push(searching("/late"));
    expect(frames.pending).toBe(1);
    frames.tick();
    expect(applied).toEqual(["found /a", "searching /late"]);
  });
});
