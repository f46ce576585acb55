// What a removal of the current selection takes, as the confirmation lists
// it: every covered location, and whether the list shows it.

import type { ResultIndex } from "./resultIndex";
import type { CacheLocation } from "./types";

/** "shown": it has a row (perhaps inside a closed group or parent); "filtered": the filters hide it; "no-row": it never has one. */
export type Visibility = "shown" | "filtered" | "no-row";

export interface RemovalEntry {
  location: CacheLocation;
  visibility: Visibility;
}

export interface RemovalPreview {
  /** Hidden entries first, each part in result order. */
  entries: RemovalEntry[];
  filtered: number;
  noRow: number;
}

/** The top of the tree above `path`: the location whose row it is drawn under. */
function rootOf(path: string, parents: ReadonlyMap<string, string>): string | null {
  const seen = new Set<string>([path]);
  let current = path;
  for (let parent = parents.get(current); parent !== undefined; parent = parents.get(current)) {
    if (seen.has(parent)) return null; // a cycle never reaches a row
    seen.add(parent);
    current = parent;
  }
  return current;
}

export function removalPreview(
  locations: readonly CacheLocation[],
  covered: ReadonlySet<string>,
  filteredLocations: readonly CacheLocation[],
  index: Pick<ResultIndex, "parents">,
): RemovalPreview {
  const passing = new Set<string>();
  for (const location of filteredLocations) passing.add(location.path);
  const sizeOf = new Map<string, number>();
  for (const location of locations) sizeOf.set(location.path, location.size);

  const hidden: RemovalEntry[] = [];
  const shown: RemovalEntry[] = [];
  let filtered = 0;
  let noRow = 0;
  for (const location of locations) {
    if (!covered.has(location.path)) continue;
    const root = rootOf(location.path, index.parents);
    let visibility: Visibility;
    if (root === null || (sizeOf.get(root) ?? 0) <= 0) visibility = "no-row";
    else if (!passing.has(root)) visibility = "filtered";
    else visibility = "shown";
    if (visibility === "shown") {
      shown.push({ location, visibility });
    } else {
      hidden.push({ location, visibility });
      if (visibility === "filtered") filtered++;
      else noRow++;
    }
  }
  return { entries: [...hidden, ...shown], filtered, noRow };
}
