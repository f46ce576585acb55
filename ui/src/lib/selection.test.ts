import { loc } from "./fixtures";
import { getLeafPaths, getSelectionState, toggleNode, togglePaths } from "./selection";
import { buildLocationTree, buildNodeMap } from "./tree";
import type { ScanResult } from "./types";

const result: ScanResult = {
  locations: [
    loc("/root", { size: 100 }),
    loc("/root/a", { size: 60 }),
    loc("/root/b", { size: 30 }),
    loc("/solo", { size: 20 }),
    loc("/plain", { size: 10 }),
  ],
  parentMap: { "/root/a": "/root", "/root/b": "/root" },
  otherSizes: { "/root": 10, "/solo": 20 },
};
const nodes = buildNodeMap(buildLocationTree(result));
const node = (path: string) => nodes.get(path)!;

describe("getLeafPaths", () => {
  it.each([
    ["parent stands for its children, not itself nor its remainder", "/root", ["/root/a", "/root/b"]],
    ["parent whose only child is the remainder stands for itself", "/solo", ["/solo"]],
    ["plain location is its own leaf", "/plain", ["/plain"]],
    ["synthetic node has none", "/root/__uncategorized__", []],
  ])("%s", (_, path, expected) => {
    expect(getLeafPaths(node(path))).toEqual(expected);
  });
});

describe("selection state and toggling", () => {
  it.each<[string, string[], string]>([
    ["/root", [], "none"],
    ["/root", ["/root/a"], "partial"],
    ["/root", ["/root/a", "/root/b"], "all"],
    ["/root", ["/root"], "partial"], // not a leaf, but removing it removes the children
    ["/root", ["/root", "/root/a", "/root/b"], "all"],
    ["/solo", ["/solo"], "all"],
    ["/solo/__uncategorized__", ["/solo"], "none"],
  ])("%s with %j is %s", (path, selected, expected) => {
    expect(getSelectionState(node(path), new Set(selected))).toBe(expected);
  });

  it("adds all leaves unless all are selected, then removes them", () => {
    const partial = toggleNode(new Set(["/plain", "/root/b"]), node("/root"));
    expect([...partial]).toEqual(["/plain", "/root/b", "/root/a"]);
    expect([...toggleNode(partial, node("/root"))]).toEqual(["/plain"]);
  });

  it("after selecting everything, unticking a parent takes its own path out with its children", () => {
    const everything = new Set(result.locations.map((l) => l.path));
    expect([...toggleNode(everything, node("/root"))]).toEqual(["/solo", "/plain"]);
  });

  it("a parent selected only by its own path ticks its children, then clears entirely", () => {
    const ticked = toggleNode(new Set(["/root"]), node("/root"));
    expect([...ticked]).toEqual(["/root", "/root/a", "/root/b"]);
    expect(getSelectionState(node("/root"), ticked)).toBe("all");
    expect([...toggleNode(ticked, node("/root"))]).toEqual([]);
  });

  it("a nested parent's own path shows on every row above it and leaves with them", () => {
    const deep = buildNodeMap(
      buildLocationTree({
        locations: [loc("/top"), loc("/top/mid"), loc("/top/mid/leaf"), loc("/top/side")],
        parentMap: { "/top/mid": "/top", "/top/mid/leaf": "/top/mid", "/top/side": "/top" },
        otherSizes: {},
      }),
    );
    const top = deep.get("/top")!;
    expect(getSelectionState(top, new Set(["/top/mid"]))).toBe("partial");
    const all = toggleNode(new Set(["/top/mid"]), top);
    expect([...all]).toEqual(["/top/mid", "/top/mid/leaf", "/top/side"]);
    expect([...toggleNode(all, top)]).toEqual([]);
  });

  it("toggling a synthetic row changes nothing", () => {
    const selected = new Set(["/plain"]);
    expect([...toggleNode(selected, node("/solo/__uncategorized__"))]).toEqual(["/plain"]);
  });

  it("group toggling works on every path given, parents included", () => {
    const group = ["/root", "/root/a", "/root/b"];
    const some = togglePaths(new Set(["/root/a"]), group);
    expect([...some]).toEqual(["/root/a", "/root", "/root/b"]);
    expect([...togglePaths(some, group)]).toEqual([]);
  });
});
