import { loc } from "./fixtures";
import { sortLocations } from "./sorting";
import type { SortBy } from "./types";

const locations = [
  loc("/b/zeta", { name: "zeta", size: 10, risk: "LOW" }),
  loc("/a/alpha", { name: "alpha", size: 30, risk: "HIGH" }),
  loc("/c/Beta", { name: "Beta", size: 30, risk: "LOW" }),
  loc("/d/gamma", { name: "gamma", size: 20, risk: "MEDIUM" }),
  loc("/e/eta", { name: "eta", size: 5, risk: "HIGH" }),
];

const names = (sortBy: SortBy) => sortLocations(locations, sortBy).map((l) => l.name);

describe("sortLocations", () => {
  it.each<[SortBy, string[]]>([
    ["size-desc", ["alpha", "Beta", "gamma", "zeta", "eta"]], // equal sizes keep input order
    ["size-asc", ["eta", "zeta", "gamma", "alpha", "Beta"]],
    ["priority-desc", ["alpha", "eta", "gamma", "Beta", "zeta"]],
    ["priority-asc", ["Beta", "zeta", "gamma", "alpha", "eta"]], // LOW first, larger first within a risk
    ["name", ["alpha", "Beta", "eta", "gamma", "zeta"]], // locale-aware: case does not put "Beta" first
    ["path", ["alpha", "zeta", "Beta", "gamma", "eta"]],
  ])("%s", (sortBy, expected) => {
    expect(names(sortBy)).toEqual(expected);
  });

  it("is stable and leaves its input alone", () => {
    const same = [loc("/1", { size: 7 }), loc("/2", { size: 7 }), loc("/3", { size: 7 })];
    for (const sortBy of ["size-desc", "size-asc", "priority-desc", "priority-asc"] as SortBy[]) {
      expect(sortLocations(same, sortBy).map((l) => l.path)).toEqual(["/1", "/2", "/3"]);
    }
    const before = locations.map((l) => l.path);
    sortLocations(locations, "name");
    expect(locations.map((l) => l.path)).toEqual(before);
  });
});
