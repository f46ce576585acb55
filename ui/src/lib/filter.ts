// Which locations the results list admits.

import type { CacheLocation, FilterState } from "./types";

export function passesFilter(location: CacheLocation, filter: FilterState): boolean {
  return (
    location.size > 0 &&
    filter.riskLevels.has(location.risk) &&
    filter.categories.has(location.category) &&
    location.size >= filter.minSize
  );
}

/** The locations that pass, in their original order. */
export function filterLocations(locations: readonly CacheLocation[], filter: FilterState): CacheLocation[] {
  return locations.filter((location) => passesFilter(location, filter));
}

export const MIB = 1048576;

/**
 * The minimum size in bytes for a typed number of megabytes: its whole MiB, or
 * null when the text is empty, negative, unreadable or names more bytes than
 * a number holds exactly.
 */
export function parseCustomMegabytes(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  if (!Number.isFinite(value) || value < 0) return null;
  const bytes = Math.floor(value) * MIB;
  return Number.isSafeInteger(bytes) ? bytes : null;
}

/** The largest minimum size, in whole MiB, that a number holds exactly in bytes. */
export const MAX_CUSTOM_MEGABYTES = Math.floor(Number.MAX_SAFE_INTEGER / MIB);

/**
 * A typed number of megabytes that names more bytes than a number holds
 * exactly: the box is set to the largest one instead, so that it and the
 * trigger agree. Null for any other text.
 */
export function oversizedMegabytes(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  if (Number.isNaN(value) || value < 0) return null;
  return Math.floor(value) > MAX_CUSTOM_MEGABYTES ? MAX_CUSTOM_MEGABYTES : null;
}
