// Grouping of the filtered locations by risk, category or name.

import { formatCategoryName } from "./paths";
import { compareCodeUnits, sortLocations } from "./sorting";
import type { CacheLocation, CategoryMetadata, GroupBy, RiskLevel, SortBy } from "./types";

export interface LocationGroup {
  key: string;
  label: string;
  locations: CacheLocation[];
  totalSize: number;
}

const RISKS_HIGH_FIRST: RiskLevel[] = ["HIGH", "MEDIUM", "LOW"];

function keyOf(location: CacheLocation, groupBy: GroupBy): string {
  switch (groupBy) {
    case "category":
      return location.category;
    case "name":
      return location.name;
    default:
      return location.risk;
  }
}

/**
 * Groups in display order, each with its locations in `sortBy` order.
 * `universe` is handed to `sortLocations` (see there).
 */
export function groupLocations(
  locations: readonly CacheLocation[],
  groupBy: GroupBy,
  sortBy: SortBy,
  categoryMetadata: Record<string, CategoryMetadata>,
  universe: readonly CacheLocation[] = locations,
): LocationGroup[] {
  const byKey = new Map<string, CacheLocation[]>();
  for (const location of sortLocations(locations, sortBy, universe)) {
    const key = keyOf(location, groupBy);
    const members = byKey.get(key);
    if (members) members.push(location);
    else byKey.set(key, [location]);
  }

  let keys: string[];
  if (groupBy === "risk") {
    const order = sortBy === "priority-asc" ? [...RISKS_HIGH_FIRST].reverse() : RISKS_HIGH_FIRST;
    keys = order.filter((risk) => byKey.has(risk));
  } else {
    keys = [...byKey.keys()].sort(compareCodeUnits);
  }

  const labelOf = (key: string): string => {
    if (groupBy !== "category") return key;
    const meta = Object.hasOwn(categoryMetadata, key) ? categoryMetadata[key] : undefined;
    return meta?.name || formatCategoryName(key);
  };

  return keys.map((key) => {
    const members = byKey.get(key) ?? [];
    return {
      key,
      label: labelOf(key),
      locations: members,
      totalSize: members.reduce((sum, location) => sum + location.size, 0),
    };
  });
}
