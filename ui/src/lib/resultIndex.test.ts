import { resultIndex } from "./resultIndex";
import { buildLocationTree } from "./tree";
import type { CacheLocation, ScanResult } from "./types";

const location = (path: string): CacheLocation => ({
  path,
  name: path,
  risk: "LOW",
  description: "",
  size: 10,
  exists: true,
  requiresElevation: false,
  preserveRoot: false,
  globPattern: false,
  category: "dev",
});

describe("resultIndex", () => {
  it("builds the tree and its lookups once per result, again for a new one", () => {
    const result: ScanResult = {
      locations: [location("/c"), location("/c/pip")],
      parentMap: { "/c/pip": "/c" },
      otherSizes: { "/c": 4 },
    };
    const index = resultIndex(result);
    expect(index.tree).toEqual(buildLocationTree(result));
    expect([...index.nodeMap.keys()].sort()).toEqual(["/c", "/c/__uncategorized__", "/c/pip"]);
    expect([...index.nested]).toEqual(["/c/pip"]);
    expect(resultIndex(result)).toBe(index);
    expect(resultIndex({ ...result })).not.toBe(index);
  });
});
