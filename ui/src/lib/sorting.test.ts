import { loc } from "./fixtures";
import { compareLocale, prepareLocaleOrders, sortLocations } from "./sorting";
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

describe("prepareLocaleOrders", () => {
  afterEach(() => vi.useRealTimers());

  it("gives the same orders whether a sort finds the preparation done, half done or not begun", () => {
    vi.useFakeTimers();
    const many = Array.from({ length: 3000 }, (_, i) =>
      loc(`/p/${(i * 7919) % 3000}/${i % 3 ? "Cache" : "cache"}`, { name: `n${(i * 31) % 500}`, size: i }),
    );
    // A plain stable sort with the comparison itself: equal texts keep their order.
    const expected = (field: "name" | "path") =>
      [...many].sort((a, b) => compareLocale(a[field], b[field])).map((l) => l.path);
    const byName = expected("name");
    const byPath = expected("path");
    expect(sortLocations([...many], "name").map((l) => l.path)).toEqual(byName);

    const universe = [...many];
    const stop = prepareLocaleOrders(universe, { delayMs: 10, sliceMs: 0 });
    vi.advanceTimersByTime(10); // the first slice only
    expect(sortLocations(universe, "path", universe).map((l) => l.path)).toEqual(byPath);
    vi.runAllTimers();
    stop();
    expect(sortLocations(universe, "name", universe).map((l) => l.path)).toEqual(byName);

    const stopped = [...many];
    prepareLocaleOrders(stopped, { delayMs: 0, sliceMs: 0 })();
    vi.runAllTimers();
    expect(sortLocations(stopped, "name", stopped).map((l) => l.path)).toEqual(byName);
  });
});
