// Pure steps of a removal: splitting the selection by command, combining the
// answers, the administrator step's candidates, and which listed locations
// the final answer accounts for.

import { isInside, normalizePath } from "./paths";
import type { CacheLocation, CleanResult, ScanResult } from "./types";

export interface ManagedBatch {
  strategy: string;
  options: string[];
}

export interface CleanPlan {
  ordinary: string[];
  managed: ManagedBatch[];
}

export const MANAGED_PREFIX = "managed://";

export function emptyCleanResult(): CleanResult {
  return { removed: [], failed: [], bytesFreed: 0 };
}

/**
 * Selected paths in selection order: a location of a tool-managed cache adds
 * its option id to its strategy's batch (strategies in order of first
 * appearance); every other path is removed as an ordinary path.
 */
export function planClean(selected: Iterable<string>, locations: readonly CacheLocation[]): CleanPlan {
  const byPath = new Map<string, CacheLocation>();
  for (const location of locations) if (!byPath.has(location.path)) byPath.set(location.path, location);
  const ordinary: string[] = [];
  const batches = new Map<string, string[]>();
  for (const path of selected) {
    const location = byPath.get(path);
    const strategy = location?.managedStrategy;
    const option = location?.managedOptionId;
    if (strategy !== undefined && option !== undefined) {
      const options = batches.get(strategy);
      if (options) options.push(option);
      else batches.set(strategy, [option]);
    } else {
      ordinary.push(path);
    }
  }
  return { ordinary, managed: [...batches].map(([strategy, options]) => ({ strategy, options })) };
}

export function appendResult(running: CleanResult, answer: CleanResult): CleanResult {
  return {
    removed: [...running.removed, ...answer.removed],
    failed: [...running.failed, ...answer.failed],
    bytesFreed: running.bytesFreed + answer.bytesFreed,
  };
}

/**
 * The result with each failed path listed once, at its first report (paths
 * compared as the back end compares them, so "/a//b/" is "/a/b"). The back
 * end may report one path under two of the requested paths, such as a file
 * inside a kept folder that is itself requested.
 */
export function withDistinctFailures(result: CleanResult): CleanResult {
  const seen = new Set<string>();
  const failed = result.failed.filter(([path]) => {
    const key = normalizePath(path);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
  return failed.length === result.failed.length ? result : { ...result, failed };
}

export function isPermissionDenied(message: string): boolean {
  return message.toLowerCase().includes("permission denied");
}

/**
 * Failed paths offered for the administrator step, in the order of `failed`.
 * Failures of tool-managed caches are not offered: the privileged removal only
 * takes file-system paths and would drop them, losing the failure.
 */
export function elevationCandidates(result: CleanResult): string[] {
  return result.failed
    .filter(([path, message]) => isPermissionDenied(message) && !path.startsWith(MANAGED_PREFIX))
    .map(([path]) => path);
}

export interface ElevationTargets {
  /** The paths handed to the privileged removal, each once, in the order of the failures. */
  paths: string[];
  /** Each offered failure (normalised) and the path asked for it. */
  askedFor: Map<string, string>;
}

/**
 * What the privileged removal is asked to remove for the offered failures. A
 * failure that is a listed location is asked for itself. A failure inside a
 * requested location whose folder is kept (its contents removed, the folder
 * itself left) is one of the files inside it: only the location's path is
 * registered for removal, so that path is asked for, and the privileged
 * removal empties it the same way. Any other failure is asked for as it is.
 */
export function elevationTargets(
  candidates: readonly string[],
  locations: readonly CacheLocation[],
  requested: readonly string[],
): ElevationTargets {
  const listed = new Set(locations.map((location) => normalizePath(location.path)));
  const wanted = new Set(requested.map(normalizePath));
  const keptRoots = locations
    .filter((location) => location.preserveRoot && wanted.has(normalizePath(location.path)))
    .map((location) => location.path);

  const paths: string[] = [];
  const asked = new Set<string>();
  const askedFor = new Map<string, string>();
  for (const failure of candidates) {
    const key = normalizePath(failure);
    let target = failure;
    if (!listed.has(key)) {
      // The deepest kept root that holds the failure.
      let best: string | undefined;
      for (const root of keptRoots) {
        if (isInside(failure, root) && (best === undefined || normalizePath(root).length > normalizePath(best).length)) {
          best = root;
        }
      }
      if (best !== undefined) target = best;
    }
    askedFor.set(key, target);
    if (!asked.has(normalizePath(target))) {
      asked.add(normalizePath(target));
      paths.push(target);
    }
  }
  return { paths, askedFor };
}

/**
 * The result after the administrator step: what it removed is added (a path
 * reported removed twice, such as a kept folder emptied in two goes, counts
 * once), and each permission failure it was asked about is replaced by its
 * outcome: the answer's entries for the path asked for it or anything inside
 * that path. A failure the privileged removal did not report on stays, so no
 * failure disappears from the result; each failed path is listed once.
 */
export function mergeElevated(
  running: CleanResult,
  askedFor: ReadonlyMap<string, string>,
  answer: CleanResult,
): CleanResult {
  const reported = [...answer.removed, ...answer.failed.map(([path]) => path)].map(normalizePath);
  const reportedOn = new Map<string, boolean>();
  const isReported = (target: string): boolean => {
    const key = normalizePath(target);
    let known = reportedOn.get(key);
    if (known === undefined) {
      known = reported.some((path) => path === key || isInside(path, key));
      reportedOn.set(key, known);
    }
    return known;
  };
  const kept = running.failed.filter(([path, message]) => {
    const target = askedFor.get(normalizePath(path));
    if (!isPermissionDenied(message) || target === undefined) return true;
    return !isReported(target);
  });
  const removed = [...running.removed];
  const seen = new Set(removed.map(normalizePath));
  for (const path of answer.removed) {
    const key = normalizePath(path);
    if (seen.has(key)) continue;
    seen.add(key);
    removed.push(path);
  }
  return withDistinctFailures({
    removed,
    failed: [...kept, ...answer.failed],
    bytesFreed: running.bytesFreed + answer.bytesFreed,
  });
}

function components(path: string): string[] {
  return normalizePath(path).split("/").filter((part) => part !== "");
}

/**
 * Paths of the listed locations that the final result shows removed.
 *
 * The back end reports the canonical form of each path it accepted, which
 * differs from the listed path when the location was scanned through a
 * symbolic link. A removed entry first matches the locations with the same
 * path (compared component by component). An entry left over is the canonical
 * form of one of the requested paths: it is paired with the unmatched
 * requested path that shares the longest run of trailing components with it
 * (the earliest on a tie, as the back end keeps request order). Each entry
 * accounts for at most one location this way; an entry that shares not even
 * its last component leaves nothing.
 *
 * Nested locations inside a removed location went with it, unless a failure
 * was reported at, above or inside them; they leave the list too.
 */
export function removedLocationPaths(
  scan: ScanResult,
  requested: readonly string[],
  result: CleanResult,
): Set<string> {
  const byNormal = new Map<string, string[]>();
  for (const location of scan.locations) {
    const key = normalizePath(location.path);
    const list = byNormal.get(key);
    if (list) list.push(location.path);
    else byNormal.set(key, [location.path]);
  }

  // Listed path -> the form the back end reported for it.
  const reportedAs = new Map<string, string>();
  const leftovers: string[] = [];
  const exact = new Set<string>();
  for (const entry of result.removed) {
    const key = normalizePath(entry);
    const listed = byNormal.get(key);
    if (listed) {
      exact.add(key);
      for (const path of listed) reportedAs.set(path, key);
    } else {
      leftovers.push(key);
    }
  }

  if (leftovers.length > 0) {
    const accounted = new Set([...exact, ...result.failed.map(([path]) => normalizePath(path))]);
    // Unmatched requests indexed by every trailing run of their components.
    const bySuffix = new Map<string, string[]>();
    const taken = new Set<string>();
    for (const path of requested) {
      const key = normalizePath(path);
      if (accounted.has(key) || !byNormal.has(key)) continue;
      const parts = components(path);
      for (let k = 1; k <= parts.length; k++) {
        const suffix = parts.slice(-k).join("/");
        const list = bySuffix.get(suffix);
        if (list) list.push(path);
        else bySuffix.set(suffix, [path]);
      }
    }
    for (const entry of leftovers) {
      const parts = components(entry);
      for (let k = parts.length; k >= 1; k--) {
        const match = bySuffix.get(parts.slice(-k).join("/"))?.find((path) => !taken.has(path));
        if (match !== undefined) {
          taken.add(match);
          for (const path of byNormal.get(normalizePath(match)) ?? []) reportedAs.set(path, entry);
          break;
        }
      }
    }
  }

  const gone = new Set(reportedAs.keys());
  const failures = result.failed.map(([path]) => normalizePath(path));
  for (const location of scan.locations) {
    if (gone.has(location.path)) continue;
    const ancestor = removedAncestor(location.path, scan.parentMap, reportedAs);
    if (ancestor === undefined) continue;
    // Where the back end would name this location: the parent's reported form
    // followed by the location's own path below the parent.
    const below = normalizePath(location.path).slice(normalizePath(ancestor).length);
    const reported = (reportedAs.get(ancestor) ?? "") + below;
    const touched = failures.some((f) => f === reported || isInside(f, reported) || isInside(reported, f));
    if (!touched) gone.add(location.path);
  }
  return gone;
}

function removedAncestor(
  path: string,
  parentMap: Record<string, string>,
  reportedAs: ReadonlyMap<string, string>,
): string | undefined {
  const seen = new Set<string>();
  let current = path;
  while (Object.hasOwn(parentMap, current) && !seen.has(current)) {
    seen.add(current);
    const parent = parentMap[current];
    if (reportedAs.has(parent) && isInside(path, parent)) return parent;
    current = parent;
  }
  return undefined;
}

/** The scan result without the given locations; the maps stay as they are. */
export function withoutLocations(scan: ScanResult, gone: ReadonlySet<string>): ScanResult {
  if (gone.size === 0) return scan;
  return { ...scan, locations: scan.locations.filter((location) => !gone.has(location.path)) };
}
