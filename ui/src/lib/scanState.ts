import { LocationMap, type LocationMapEditor } from "./locationMap";
import type { ScanEvent, ScanState } from "./types";

export function initialScanState(): ScanState {
  return {
    status: "idle",
    currentPath: null,
    locations: LocationMap.empty(),
    totalSizeFound: 0,
    sizesCalculated: 0,
    errors: [],
  };
}

/** Applies one progress message, giving a new state value; `state` is never changed. */
export function applyScanEvent(state: ScanState, event: ScanEvent): ScanState {
  switch (event.type) {
    case "started":
      return { ...initialScanState(), status: "scanning" };
    case "searching":
      return { ...state, currentPath: event.path };
    case "found":
      return { ...state, locations: state.locations.set(event.location.path, event.location) };
    case "sizeCalculated": {
      const entry = state.locations.get(event.path);
      return {
        ...state,
        locations: entry ? state.locations.set(event.path, { ...entry, size: event.size }) : state.locations,
        status: "sizing",
        totalSizeFound: state.totalSizeFound + event.size,
        sizesCalculated: state.sizesCalculated + 1,
      };
    }
    case "completed":
      return { ...state, status: "complete", currentPath: null };
    case "error": {
      const entry = event.path == null ? { message: event.message } : { message: event.message, path: event.path };
      return { ...state, errors: [...state.errors, entry] };
    }
    default:
      return state;
  }
}

/**
 * Applies several messages in order, as `applyScanEvent` one after another
 * would, building one new location map for the whole batch.
 */
export function applyScanEvents(state: ScanState, events: readonly ScanEvent[]): ScanState {
  let next = state;
  let editor: LocationMapEditor | null = null;
  const settle = () => {
    if (editor) {
      next = { ...next, locations: editor.done() };
      editor = null;
    }
  };
  for (const event of events) {
    if (event.type === "found") {
      editor ??= next.locations.edit();
      editor.set(event.location.path, event.location);
    } else if (event.type === "sizeCalculated") {
      editor ??= next.locations.edit();
      const entry = editor.get(event.path);
      if (entry) editor.set(event.path, { ...entry, size: event.size });
      next = {
        ...next,
        status: "sizing",
        totalSizeFound: next.totalSizeFound + event.size,
        sizesCalculated: next.sizesCalculated + 1,
      };
    } else {
      settle();
      next = applyScanEvent(next, event);
    }
  }
  settle();
  return next;
}
