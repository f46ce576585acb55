// Location records for tests and benchmarks.

import type { CacheLocation, FilterState } from "./types";

export function loc(path: string, fields: Partial<CacheLocation> = {}): CacheLocation {
  return {
    path,
    name: path.split("/").pop() || path,
    risk: "LOW",
    description: "",
    size: 1,
    exists: true,
    requiresElevation: false,
    preserveRoot: false,
    globPattern: false,
    category: "user_caches",
    ...fields,
  };
}

export function filterOf(fields: Partial<FilterState> = {}): FilterState {
  return {
    groupBy: "risk",
    sortBy: "size-desc",
    riskLevels: new Set(["LOW", "MEDIUM", "HIGH"]),
    categories: new Set(["user_caches", "dev"]),
    minSize: 0,
    ...fields,
  };
}
