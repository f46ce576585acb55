// The sort orders of the results list.

import { SlicedSort } from "./slicedSort";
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

/** The ranks of one field's texts, worked out in steps that can stop and go on. */
class RankJob {
  private readonly sort: SlicedSort<string>;
  private sorted: string[] | null = null;
  private next = 0;
  private rank = 0;
  readonly ranks = new Map<string, number>();

  constructor(universe: readonly CacheLocation[], field: TextField) {
    this.sort = new SlicedSort([...new Set(universe.map((location) => location[field]))], compareLocale);
  }

  /** Works until `timeUp` answers true or the ranks are complete; answers whether they are. */
  run(timeUp: () => boolean = () => false): boolean {
    if (this.sorted === null) {
      if (!this.sort.run(timeUp)) return false;
      this.sorted = this.sort.result;
    }
    const texts = this.sorted;
    while (this.next < texts.length) {
      const i = this.next++;
      if (i > 0 && compareLocale(texts[i - 1], texts[i]) !== 0) this.rank = i;
      this.ranks.set(texts[i], this.rank);
      if ((this.next & 255) === 0 && this.next < texts.length && timeUp()) return false;
    }
    return true;
  }
}

const rankJobs = new WeakMap<readonly CacheLocation[], Partial<Record<TextField, RankJob>>>();

function rankJob(universe: readonly CacheLocation[], field: TextField): RankJob {
  let entry = rankJobs.get(universe);
  if (!entry) {
    entry = {};
    rankJobs.set(universe, entry);
  }
  return (entry[field] ??= new RankJob(universe, field));
}

function localeRanks(universe: readonly CacheLocation[], field: TextField): Map<string, number> {
  // A preparation still under way is finished here, keeping what it has done.
  const job = rankJob(universe, field);
  job.run();
  return job.ranks;
}

/**
 * Works out the name and path orders of `universe` ahead of need, in tasks of
 * about `sliceMs` each starting `delayMs` from now, so that the first sort by
 * either is quick and no task holds the page for long. Answers a function
 * that stops the preparation; a sort that needs the orders finishes them.
 */
export function prepareLocaleOrders(
  universe: readonly CacheLocation[],
  { delayMs = 300, sliceMs = 8 }: { delayMs?: number; sliceMs?: number } = {},
): () => void {
  const fields: TextField[] = ["name", "path"];
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;
  const step = () => {
    const until = performance.now() + sliceMs;
    const timeUp = () => performance.now() >= until;
    while (fields.length > 0) {
      if (!rankJob(universe, fields[0]).run(timeUp)) break;
      fields.shift();
      if (timeUp()) break;
    }
    if (fields.length > 0 && !stopped) timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, delayMs);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

function sortByLocale(
  locations: readonly CacheLocation[],
  field: TextField,
  universe: readonly CacheLocation[],
): CacheLocation[] {
  const ranks = localeRanks(universe, field);
  // Each location's rank is looked up once into a typed array. Ranks are
  // small whole numbers (positions in the universe's order), so when every
  // text has one the list is placed by counting, stable and in linear time;
  // a text outside the universe falls back to the comparison.
  const n = locations.length;
  const rank = new Int32Array(n);
  let outside = false;
  for (let i = 0; i < n; i++) {
    const r = ranks.get(locations[i][field]);
    if (r === undefined) outside = true;
    rank[i] = r ?? -1;
  }
  if (outside) {
    const order = Array.from({ length: n }, (_, i) => i);
    order.sort((a, b) => {
      if (rank[a] >= 0 && rank[b] >= 0) return rank[a] - rank[b] || a - b;
      return compareLocale(locations[a][field], locations[b][field]) || a - b;
    });
    return order.map((i) => locations[i]);
  }
  const starts = new Int32Array(ranks.size + 1);
  for (let i = 0; i < n; i++) starts[rank[i] + 1]++;
  for (let r = 1; r < starts.length; r++) starts[r] += starts[r - 1];
  const sorted = new Array<CacheLocation>(n);
  for (let i = 0; i < n; i++) sorted[starts[rank[i]]++] = locations[i];
  return sorted;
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
