import { loc } from "./fixtures";
import { groupLocations } from "./grouping";
import { buildListRows, buildLocationTree, buildNodeMap, listedParents, nestedPaths, rowHeight, type ItemRow, type ListRow } from "./tree";
import type { CacheLocation, ScanResult, SortBy } from "./types";

// /root holds /root/a and /root/b (which holds /root/b/deep) and 5 uncovered
// bytes; /solo has only uncovered bytes; /plain has nothing nested.
function fixture(): ScanResult {
  return {
    locations: [
      loc("/root", { size: 100, risk: "HIGH" }),
      loc("/plain", { size: 50, risk: "LOW" }),
      loc("/root/b", { name: "b", size: 30, risk: "LOW" }),
      loc("/root/a", { name: "z-a", size: 60, risk: "LOW" }),
      loc("/solo", { size: 20, risk: "LOW" }),
      loc("/root/b/deep", { size: 10, risk: "LOW" }),
    ],
    parentMap: { "/root/b": "/root", "/root/a": "/root", "/root/b/deep": "/root/b" },
    otherSizes: { "/root": 5, "/solo": 20, "/plain": 0 },
  };
}

function describeTree(nodes: ReturnType<typeof buildLocationTree>): unknown[] {
  return nodes.map((n) =>
    n.kind === "virtual" ? `${n.location.name}@${n.parentPath}=${n.location.size}` : { [n.location.path]: describeTree(n.children) },
  );
}

describe("buildLocationTree", () => {
  it("nests children in result order with the uncovered remainder last", () => {
    expect(describeTree(buildLocationTree(fixture()))).toEqual([
      { "/root": [{ "/root/b": [{ "/root/b/deep": [] }] }, { "/root/a": [] }, "[uncategorized]@/root=5"] },
      { "/plain": [] },
      { "/solo": ["[uncategorized]@/solo=20"] },
    ]);
  });

  it("maps every node, synthetic ones included, by path", () => {
    const map = buildNodeMap(buildLocationTree(fixture()));
    expect([...map.keys()].sort()).toEqual(
      ["/plain", "/root", "/root/__uncategorized__", "/root/a", "/root/b", "/root/b/deep", "/solo", "/solo/__uncategorized__"].sort(),
    );
  });

  it("survives a cycle, and nests a location whose parent left the list under the nearest one listed", () => {
    const result: ScanResult = {
      locations: [loc("/x"), loc("/y"), loc("/orphan"), loc("/top"), loc("/top/mid/leaf")],
      parentMap: { "/x": "/y", "/y": "/x", "/orphan": "/gone", "/top/mid": "/top", "/top/mid/leaf": "/top/mid" },
      otherSizes: {},
    };
    expect(describeTree(buildLocationTree(result))).toEqual([{ "/orphan": [] }, { "/top": [{ "/top/mid/leaf": [] }] }]);
  });
});

function rowsOf(
  result: ScanResult,
  options: { sortBy?: SortBy; collapsed?: string[]; expanded?: string[]; shown?: CacheLocation[] } = {},
): ListRow[] {
  const sortBy = options.sortBy ?? "size-desc";
  const shown = options.shown ?? result.locations.filter((l) => l.size > 0);
  return buildListRows({
    groups: groupLocations(shown, "risk", sortBy, {}),
    nested: nestedPaths(listedParents(result)),
    nodeMap: buildNodeMap(buildLocationTree(result)),
    collapsed: new Set(options.collapsed ?? []),
    expanded: new Set(options.expanded ?? []),
    sortBy,
  });
}

const describeRows = (rows: ListRow[]) =>
  rows.map((r) =>
    r.type === "header"
      ? `H:${r.group.key}${r.isFirstHeader ? " first" : ""}${r.isLastInGroup ? " last" : ""}`
      : `${"  ".repeat(r.depth)}${r.location.path}${r.hasChildren ? (r.isExpanded ? " v" : " >") : ""}${r.isLastInGroup ? " last" : ""}`,
  );

describe("buildListRows", () => {
  it("shows only top-level rows while closed, and marks the frame ends", () => {
    expect(describeRows(rowsOf(fixture()))).toEqual(["H:HIGH first", "/root > last", "H:LOW", "/plain", "/solo > last"]);
  });

  it("opens expanded rows depth first with children in the chosen order", () => {
    const cases: [SortBy, string[]][] = [
      ["size-desc", ["  /root/a", "  /root/b v", "    /root/b/deep", "  /root/__uncategorized__ last"]],
      ["size-asc", ["  /root/b v", "    /root/b/deep", "  /root/a", "  /root/__uncategorized__ last"]],
      ["name", ["  /root/b v", "    /root/b/deep", "  /root/a", "  /root/__uncategorized__ last"]],
      ["path", ["  /root/a", "  /root/b v", "    /root/b/deep", "  /root/__uncategorized__ last"]],
      ["priority-asc", ["  /root/a", "  /root/b v", "    /root/b/deep", "  /root/__uncategorized__ last"]],
    ];
    for (const [sortBy, children] of cases) {
      const rows = describeRows(rowsOf(fixture(), { sortBy, expanded: ["/root", "/root/b"] }));
      const at = rows.indexOf("/root v");
      expect(rows.slice(at + 1, at + 1 + children.length)).toEqual(children);
    }
  });

  it("marks the last open row, and a collapsed group's header, as closing the frame", () => {
    expect(describeRows(rowsOf(fixture(), { expanded: ["/root"] })).slice(0, 5)).toEqual([
      "H:HIGH first",
      "/root v",
      "  /root/a",
      "  /root/b >",
      "  /root/__uncategorized__ last",
    ]);
    expect(describeRows(rowsOf(fixture(), { collapsed: ["HIGH"] }))).toEqual(["H:HIGH first last", "H:LOW", "/plain", "/solo > last"]);
  });

  it("leaves out a group whose shown locations are all nested", () => {
    const result = fixture();
    const shown = result.locations.filter((l) => l.path !== "/root" && l.risk === "LOW" && l.path.startsWith("/root"));
    expect(describeRows(rowsOf(result, { shown }))).toEqual([]);
  });

  it("shows a nested zero-size location under its parent", () => {
    const result: ScanResult = {
      locations: [loc("/p", { size: 9 }), loc("/p/empty", { size: 0 })],
      parentMap: { "/p/empty": "/p" },
      otherSizes: {},
    };
    expect(describeRows(rowsOf(result, { expanded: ["/p"] }))).toEqual(["H:LOW first", "/p v", "  /p/empty last"]);
  });

  it("gives header and item rows their fixed heights", () => {
    const rows = rowsOf(fixture());
    expect(rows.map(rowHeight)).toEqual([52, 56, 68, 56, 56]);
    const synthetic = rowsOf(fixture(), { expanded: ["/solo"] }).find(
      (r): r is ItemRow => r.type === "item" && r.kind === "virtual",
    );
    expect(synthetic?.location).toMatchObject({ path: "/solo/__uncategorized__", name: "[uncategorized]", size: 20 });
  });
});
