import { loc } from "./fixtures";
import { coveredPaths, getLeafPaths, getSelectionState, groupSelectionState, toggleGroup, toggleNode } from "./selection";
import { resultIndex } from "./resultIndex";
import type { ScanResult } from "./types";

// /root holds /root/a, /root/b (which holds /root/b/deep) and 10 uncovered
// bytes; /solo has only uncovered bytes; /plain has nothing nested.
const result: ScanResult = {
  locations: [
    loc("/root", { size: 100 }),
    loc("/root/a", { size: 60 }),
    loc("/root/b", { size: 30 }),
    loc("/root/b/deep", { size: 10 }),
    loc("/solo", { size: 20 }),
    loc("/plain", { size: 10 }),
  ],
  parentMap: { "/root/a": "/root", "/root/b": "/root", "/root/b/deep": "/root/b" },
  otherSizes: { "/root": 10, "/solo": 20 },
};
const index = resultIndex(result);
const node = (path: string) => index.nodeMap.get(path)!;
const stateOf = (path: string, selected: string[]) =>
  getSelectionState(node(path), coveredPaths(index, result.locations, new Set(selected)));
const toggle = (path: string, selected: string[]) => [...toggleNode(new Set(selected), node(path), index)];

describe("getLeafPaths", () => {
  it.each([
    ["parent stands for its children, not itself nor its remainder", "/root", ["/root/a", "/root/b/deep"]],
    ["parent whose only child is the remainder stands for itself", "/solo", ["/solo"]],
    ["plain location is its own leaf", "/plain", ["/plain"]],
    ["synthetic node has none", "/root/__uncategorized__", []],
  ])("%s", (_, path, expected) => {
    expect(getLeafPaths(node(path))).toEqual(expected);
  });
});

describe("what a row shows is what a removal does", () => {
  it.each<[string, string[], string]>([
    ["/root", [], "none"],
    ["/root", ["/root/a"], "partial"],
    ["/root", ["/root/a", "/root/b/deep"], "all"],
    ["/root", ["/root/a", "/root/b"], "all"], // /root/b takes /root/b/deep with it
    ["/root", ["/root"], "all"], // removing the parent removes everything inside it
    ["/root/a", ["/root"], "all"],
    ["/root/b/deep", ["/root"], "all"],
    ["/root/b", ["/root/a"], "none"],
    ["/solo", ["/solo"], "all"],
    ["/solo/__uncategorized__", ["/solo"], "none"],
  ])("%s with %j is %s", (path, selected, expected) => {
    expect(stateOf(path, selected)).toBe(expected);
  });

  it("covers every location below a selected one, and only those", () => {
    expect([...coveredPaths(index, result.locations, new Set(["/root/b", "/plain"]))].sort()).toEqual([
      "/plain",
      "/root/b",
      "/root/b/deep",
    ]);
  });
});

describe("toggling a row", () => {
  it("adds the leaves unless the row shows ticked, then takes out everything below it", () => {
    const ticked = toggle("/root", ["/plain", "/root/a"]);
    expect(ticked).toEqual(["/plain", "/root/a", "/root/b/deep"]);
    expect(toggle("/root", ticked)).toEqual(["/plain"]);
    expect(toggle("/root", ["/root", "/plain"])).toEqual(["/plain"]);
  });

  it("unticking a row covered by a selected ancestor selects the ancestor's other nested locations instead", () => {
    const next = toggle("/root/a", ["/root", "/plain"]);
    expect(next.sort()).toEqual(["/plain", "/root/b"]);
    const covered = coveredPaths(index, result.locations, new Set(next));
    expect(covered.has("/root/a")).toBe(false);
    expect(covered.has("/root/b/deep")).toBe(true);
    expect(getSelectionState(node("/root"), covered)).toBe("partial");
  });

  it("splits every selected ancestor on the way down to a deep row", () => {
    expect(toggle("/root/b/deep", ["/root"]).sort()).toEqual(["/root/a"]);
    expect(toggle("/root/b/deep", ["/root", "/root/b"]).sort()).toEqual(["/root/a"]);
  });

  it("toggling a synthetic row changes nothing", () => {
    expect(toggle("/solo/__uncategorized__", ["/plain"])).toEqual(["/plain"]);
  });
});

describe("toggling a group", () => {
  const group = ["/root/a", "/root/b"];
  it("ticks all its paths, and unticking takes them out of a selected ancestor too", () => {
    const covered = (selected: Set<string>) => coveredPaths(index, result.locations, selected);
    const some = toggleGroup(new Set(["/root/a"]), group, index, covered(new Set(["/root/a"])));
    expect([...some]).toEqual(["/root/a", "/root/b"]);
    expect(groupSelectionState(group, covered(new Set(["/root"])))).toBe("all");
    const split = toggleGroup(new Set(["/root"]), group, index, covered(new Set(["/root"])));
    expect([...split]).toEqual([]);
    expect(groupSelectionState(group, covered(split))).toBe("none");
  });
});
