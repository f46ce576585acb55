// The sort orders of the results list.

import type { CacheLocation, RiskLevel, SortBy } from "./types";

const collator = new Intl.Collator();

/** Locale-aware comparison in the user's language. */
export function compareLocale(a: string, b: string): number {
  return collator.compare(a, b);
}

/** Plain code-unit comparison, the same in every locale. */
export function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

const RISK_RANK: Record<RiskLevel, number> = { HIGH: 0, MEDIUM: 1, LOW: 2 };

export function riskRank(risk: RiskLevel): number {
  return RISK_RANK[risk] ?? 3;
}

type Compare = (a: CacheLocation, b: CacheLocation) => number;
type TextField = "name" | "path";

// Locale-aware comparison is by far the slowest part of sorting many
// locations. The rank of every distinct text of a list is computed once per
// list (the whole scan result, while only filters change) and sorting then
// compares numbers. Texts that compare equal share a rank, so the order is
// exactly that of the comparison itself.
const rankCache = new WeakMap<readonly CacheLocation[], Partial<Record<TextField, Map<string, number>>>>();

function localeRanks(universe: readonly CacheLocation[], field: TextField): Map<string, number> {
  let entry = rankCache.get(universe);
  if (!entry) {
    entry = {};
    rankCache.set(universe, entry);
  }
  let ranks = entry[field];
  if (!ranks) {
    const texts = [...new Set(universe.map((location) => location[field]))].sort(compareLocale);
    ranks = new Map();
    let rank = 0;
    texts.forEach((text, i) => {
      if (i > 0 && compareLocale(texts[i - 1], text) !== 0) rank = i;
      ranks!.set(text, rank);
    });
    entry[field] = ranks;
  }
  return ranks;
}

/**
 * Computes the locale-aware order of the texts of `universe` ahead of need,
 * one field per call, so that the first sort by name or path is quick.
 */
export function primeLocaleOrder(universe: readonly CacheLocation[], field: TextField): void {
  localeRanks(universe, field);
}

function sortByLocale(
  locations: readonly CacheLocation[],
  field: TextField,
  universe: readonly CacheLocation[],
): CacheLocation[] {
  const ranks = localeRanks(universe, field);
  // Each location's rank is looked up once into a typed array and the
  // positions are sorted by it: no object per location, numbers compared
  // in place. A text outside the universe falls back to the comparison.
  const n = locations.length;
  const rank = new Float64Array(n);
  let outside = false;
  for (let i = 0; i < n; i++) {
    const r = ranks.get(locations[i][field]);
    if (r === undefined) outside = true;
    rank[i] = r ?? -1;
  }
  const order = Array.from({ length: n }, (_, i) => i);
  if (outside) {
    order.sort((a, b) => {
      if (rank[a] >= 0 && rank[b] >= 0) return rank[a] - rank[b] || a - b;
      return compareLocale(locations[a][field], locations[b][field]) || a - b;
    });
  } else {
    order.sort((a, b) => rank[a] - rank[b] || a - b);
  }
  return order.map((i) => locations[i]);
}

const bySizeDesc: Compare = (a, b) => b.size - a.size;

function compareFor(sortBy: Exclude<SortBy, TextField>): Compare {
  switch (sortBy) {
    case "size-asc":
      return (a, b) => a.size - b.size;
    case "priority-desc":
      return (a, b) => riskRank(a.risk) - riskRank(b.risk) || bySizeDesc(a, b);
    case "priority-asc":
      return (a, b) => riskRank(b.risk) - riskRank(a.risk) || bySizeDesc(a, b);
    default:
      return bySizeDesc;
  }
}

/**
 * A new list in the given order; equal locations keep their previous order.
 * `universe`, a list holding the locations (such as the whole scan result),
 * lets repeated sorts of its parts share the work of the locale-aware orders.
 */
export function sortLocations(
  locations: readonly CacheLocation[],
  sortBy: SortBy,
  universe: readonly CacheLocation[] = locations,
): CacheLocation[] {
  if (sortBy === "name" || sortBy === "path") return sortByLocale(locations, sortBy, universe);
  return [...locations].sort(compareFor(sortBy));
}

/** Order of the children under an expanded row: both risk orders fall back to size. */
export function sortChildren(locations: readonly CacheLocation[], sortBy: SortBy): CacheLocation[] {
  if (sortBy === "name" || sortBy === "path") {
    const field = sortBy;
    return [...locations].sort((a, b) => compareLocale(a[field], b[field]));
  }
  return [...locations].sort(compareFor(sortBy === "size-asc" ? "size-asc" : "size-desc"));
}
