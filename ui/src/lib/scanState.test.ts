import { applyScanEvent, applyScanEvents, initialScanState } from "./scanState";
import { loc } from "./fixtures";
import type { ScanEvent, ScanState } from "./types";

const found = (path: string, size = 0): ScanEvent => ({ type: "found", location: loc(path, { name: path, size, category: "dev" }) });
const sized = (path: string, size: number): ScanEvent => ({ type: "sizeCalculated", path, size });

function run(events: ScanEvent[], from: ScanState = initialScanState()): ScanState {
  return events.reduce(applyScanEvent, from);
}

describe("applyScanEvent", () => {
  it("walks a scan through its statuses", () => {
    const started = run([{ type: "started", totalPaths: 3 }]);
    expect(started.status).toBe("scanning");
    const searching = applyScanEvent(started, { type: "searching", path: "/a", pathsScanned: 1 });
    expect(searching.currentPath).toBe("/a");
    const sizing = run([found("/a"), sized("/a", 10)], searching);
    expect(sizing.status).toBe("sizing");
    const done = applyScanEvent(sizing, { type: "completed" });
    expect(done).toMatchObject({ status: "complete", currentPath: null, totalSizeFound: 10, sizesCalculated: 1 });
  });

  it("counts distinct found paths but every size message", () => {
    const state = run([found("/a", 1), found("/a", 2), found("/b"), sized("/a", 5), sized("/gone", 7)]);
    expect([...state.locations.keys()]).toEqual(["/a", "/b"]);
    expect(state.locations.get("/a")?.size).toBe(5);
    expect(state.sizesCalculated).toBe(2);
    expect(state.totalSizeFound).toBe(12);
  });

  it("starts over on a started message", () => {
    const before = run([found("/a"), sized("/a", 4), { type: "error", path: null, message: "x" }]);
    const after = applyScanEvent(before, { type: "started", totalPaths: 1 });
    expect({ ...after, locations: after.locations.size }).toEqual({
      ...initialScanState(),
      locations: 0,
      status: "scanning",
    });
  });

  it("keeps errors with their path only when one was given", () => {
    const state = run([
      { type: "error", path: "/p", message: "Permission denied (os error 13)" },
      { type: "error", path: null, message: "other" },
    ]);
    expect(state.errors).toEqual([{ path: "/p", message: "Permission denied (os error 13)" }, { message: "other" }]);
    expect("path" in state.errors[1]).toBe(false);
  });

  it("never changes the state it was given", () => {
    const before = run([found("/a", 1)]);
    const map = before.locations;
    const entry = map.get("/a");
    const after = run([found("/b"), sized("/a", 9)], before);
    expect(before.locations).toBe(map);
    expect([...map.keys()]).toEqual(["/a"]);
    expect(entry?.size).toBe(1);
    expect(after.locations).not.toBe(map);
  });

  it("ignores an unknown message type", () => {
    const state = initialScanState();
    expect(applyScanEvent(state, { type: "bogus" } as unknown as ScanEvent)).toBe(state);
  });
});

describe("applyScanEvents", () => {
  it("gives the same state as applying each message in turn, leaving the input alone", () => {
    const before = run([{ type: "started", totalPaths: 1 }, found("/a", 1)]);
    const events: ScanEvent[] = [
      found("/b"),
      sized("/a", 3),
      sized("/missing", 2),
      { type: "searching", path: "/x", pathsScanned: 2 },
      found("/a", 0),
      { type: "completed" },
      { type: "started", totalPaths: 2 },
      found("/c"),
      sized("/c", 4),
    ];
    const plain = (state: ScanState) => ({ ...state, locations: [...state.locations] });
    const batched = applyScanEvents(before, events);
    expect(plain(batched)).toEqual(plain(run(events, before)));
    expect([...before.locations.keys()]).toEqual(["/a"]);
    expect(before.locations.get("/a")?.size).toBe(1);
  });
});
