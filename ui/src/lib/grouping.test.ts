import { loc } from "./fixtures";
import { groupLocations } from "./grouping";
import type { GroupBy, SortBy } from "./types";

const locations = [
  loc("/1", { name: "npm", size: 40, risk: "LOW", category: "package_caches" }),
  loc("/2", { name: "DerivedData", size: 30, risk: "HIGH", category: "xcode_cache" }),
  loc("/3", { name: "npm", size: 20, risk: "MEDIUM", category: "package_caches" }),
  loc("/4", { name: "cargo", size: 10, risk: "LOW", category: "Zed" }),
];
const metadata = { package_caches: { name: "Package Managers" } };

const summary = (groupBy: GroupBy, sortBy: SortBy = "size-desc") =>
  groupLocations(locations, groupBy, sortBy, metadata).map((g) => [
    g.key,
    g.label,
    g.locations.map((l) => l.path).join(","),
    g.totalSize,
  ]);

describe("groupLocations", () => {
  it("by risk runs HIGH, MEDIUM, LOW and leaves out empty groups", () => {
    expect(summary("risk")).toEqual([
      ["HIGH", "HIGH", "/2", 30],
      ["MEDIUM", "MEDIUM", "/3", 20],
      ["LOW", "LOW", "/1,/4", 50],
    ]);
    expect(groupLocations(locations.slice(0, 1), "risk", "size-desc", {}).map((g) => g.key)).toEqual(["LOW"]);
  });

  it("by risk with priority-asc runs LOW first, larger first inside", () => {
    expect(summary("risk", "priority-asc").map((g) => [g[0], g[2]])).toEqual([
      ["LOW", "/1,/4"],
      ["MEDIUM", "/3"],
      ["HIGH", "/2"],
    ]);
  });

  it("by category orders ids by code units and labels them from metadata or the id", () => {
    expect(summary("category", "size-asc")).toEqual([
      ["Zed", "Zed", "/4", 10], // capital Z sorts before lower case letters
      ["package_caches", "Package Managers", "/3,/1", 60],
      ["xcode_cache", "Xcode", "/2", 30],
    ]);
  });

  it("by name groups equal names, in code-unit order", () => {
    expect(summary("name").map((g) => [g[1], g[2]])).toEqual([
      ["DerivedData", "/2"],
      ["cargo", "/4"],
      ["npm", "/1,/3"],
    ]);
  });

  it("does not read inherited names as category metadata", () => {
    const odd = [loc("/x", { category: "constructor" })];
    expect(groupLocations(odd, "category", "size-desc", {})[0].label).toBe("Constructor");
  });
});
