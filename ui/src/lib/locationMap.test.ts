import { LocationMap } from "./locationMap";
import type { CacheLocation } from "./types";

const loc = (path: string, size = 0) => ({ path, size }) as CacheLocation;
const plain = (map: LocationMap) => [...map].map(([key, value]) => [key, value.size]);

describe("LocationMap", () => {
  it("keeps first-insertion order; a later set of a key replaces its value in place", () => {
    const map = LocationMap.from([
      ["/b", loc("/b", 1)],
      ["/a", loc("/a", 2)],
      ["/b", loc("/b", 3)],
    ]);
    expect(map.size).toBe(2);
    expect(plain(map)).toEqual([
      ["/b", 3],
      ["/a", 2],
    ]);
    expect([...map.keys()]).toEqual(["/b", "/a"]);
    expect(map.get("/missing")).toBeUndefined();
  });

  it("never changes a map that others hold, across chunk boundaries", () => {
    const entries = Array.from({ length: 200 }, (_, i): [string, CacheLocation] => [`/p${i}`, loc(`/p${i}`, i)]);
    const base = LocationMap.from(entries);
    const snapshot = plain(base);
    const grown = base.setMany([
      ["/p5", loc("/p5", 999)],
      ["/p150", loc("/p150", 998)],
      ["/new", loc("/new", 7)],
    ]);
    expect(plain(base)).toEqual(snapshot);
    expect(base.has("/new")).toBe(false);
    expect(grown.size).toBe(201);
    expect(grown.get("/p5")?.size).toBe(999);
    expect(grown.get("/p150")?.size).toBe(998);
    expect([...grown.keys()].at(-1)).toBe("/new");
  });

  it("keeps two maps grown from the same one apart", () => {
    const base = LocationMap.from([["/a", loc("/a")]]);
    const left = base.set("/left", loc("/left", 1));
    const right = base.set("/right", loc("/right", 2));
    const further = left.set("/more", loc("/more", 3));
    expect([...left.keys()]).toEqual(["/a", "/left"]);
    expect([...right.keys()]).toEqual(["/a", "/right"]);
    expect([...further.keys()]).toEqual(["/a", "/left", "/more"]);
    expect(right.has("/left")).toBe(false);
    expect(left.has("/right")).toBe(false);
    expect([...right.set("/z", loc("/z")).keys()]).toEqual(["/a", "/right", "/z"]);
    expect(base.size).toBe(1);
  });
});
