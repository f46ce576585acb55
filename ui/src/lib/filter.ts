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
