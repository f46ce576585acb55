import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getCategoryMetadata, initRules } from "../lib/commands";
import { filterLocations } from "../lib/filter";
import { applyScanEvent, applyScanEvents, initialScanState } from "../lib/scanState";
import { loadProjectDirectories, saveProjectDirectories } from "../lib/settings";
import type { CacheLocation, CategoryMetadata, FilterState, ScanEvent, ScanResult, ScanState } from "../lib/types";

export function emptyScanResult(): ScanResult {
  return { locations: [], parentMap: {}, otherSizes: {} };
}

export function defaultFilterState(): FilterState {
  return {
    groupBy: "risk",
    sortBy: "size-desc",
    riskLevels: new Set(["LOW", "MEDIUM", "HIGH"]),
    categories: new Set(),
    minSize: 0,
  };
}

type SetState<T> = (value: T | ((previous: T) => T)) => void;

export interface AppContextValue {
  scanResult: ScanResult;
  locations: CacheLocation[];
  selected: Set<string>;
  scanning: boolean;
  cleaning: boolean;
  initialized: boolean;
  error: string | null;
  projectDirectories: string[];
  filterState: FilterState;
  filteredLocations: CacheLocation[];
  categoryMetadata: Record<string, CategoryMetadata>;
  availableCategories: Set<string>;
  scanState: ScanState;

  setScanResult: SetState<ScanResult>;
  setSelected: SetState<Set<string>>;
  setScanning: SetState<boolean>;
  setCleaning: SetState<boolean>;
  setError: SetState<string | null>;
  setFilterState: SetState<FilterState>;
  addProjectDirectory: (path: string) => Promise<void>;
  removeProjectDirectory: (path: string) => Promise<void>;
  dispatchScanEvent: (event: ScanEvent) => void;
  /** Applies a frame's worth of messages in one state change. */
  dispatchScanEvents: (events: ScanEvent[]) => void;
  resetScanState: () => void;
}

const AppContext = createContext<AppContextValue | null>(null);

export function AppProvider({ children }: { children: ReactNode }) {
  const [scanResult, setScanResult] = useState<ScanResult>(emptyScanResult);
  const [selected, setSelected] = useState<Set<string>>(() => new Set());
  const [scanning, setScanning] = useState(false);
  const [cleaning, setCleaning] = useState(false);
  const [initialized, setInitialized] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [projectDirectories, setProjectDirectories] = useState<string[]>([]);
  const [filterState, setFilterState] = useState<FilterState>(defaultFilterState);
  const [categoryMetadata, setCategoryMetadata] = useState<Record<string, CategoryMetadata>>({});
  const [availableCategories, setAvailableCategories] = useState<Set<string>>(() => new Set());
  const [scanState, setScanState] = useState<ScanState>(initialScanState);

  // The list as requested by the latest change, ahead of the stored and shown
  // one, so that changes made in quick succession build on each other.
  const requestedDirectories = useRef<string[]>([]);

  const locations = scanResult.locations;
  const filteredLocations = useMemo(() => filterLocations(locations, filterState), [locations, filterState]);

  const startedUp = useRef(false);
  useEffect(() => {
    if (startedUp.current) return;
    startedUp.current = true;
    void (async () => {
      const failures: string[] = [];
      const rules = initRules().then(
        () => true,
        (reason: unknown) => {
          failures.push(String(reason));
          return false;
        },
      );
      const stored = loadProjectDirectories().then(
        (list) => {
          requestedDirectories.current = list;
          setProjectDirectories(list);
          return true;
        },
        (reason: unknown) => {
          failures.push(String(reason));
          return false;
        },
      );
      const [rulesLoaded, listLoaded] = await Promise.all([rules, stored]);
      if (rulesLoaded && listLoaded) {
        try {
          const metadata = await getCategoryMetadata();
          const ids = new Set(Object.keys(metadata));
          setCategoryMetadata(metadata);
          setAvailableCategories(ids);
          setFilterState((previous) => ({ ...previous, categories: new Set(ids) }));
        } catch (reason) {
          failures.push(String(reason));
        }
      }
      if (failures.length > 0) setError(failures[0]);
      setInitialized(true);
    })();
  }, []);

  const addProjectDirectory = useCallback(async (path: string) => {
    if (requestedDirectories.current.includes(path)) return;
    const next = [...requestedDirectories.current, path];
    requestedDirectories.current = next;
    setProjectDirectories(next);
    await saveProjectDirectories(next);
  }, []);

  const removeProjectDirectory = useCallback(async (path: string) => {
    const previous = requestedDirectories.current;
    const next = previous.filter((entry) => entry !== path);
    requestedDirectories.current = next;
    try {
      await saveProjectDirectories(next);
    } catch (reason) {
      // Not stored: the directory stays, unless a later change replaced the list.
      if (requestedDirectories.current === next) requestedDirectories.current = previous;
      throw reason;
    }
    setProjectDirectories(next);
  }, []);

  const dispatchScanEvent = useCallback((event: ScanEvent) => {
    setScanState((previous) => applyScanEvent(previous, event));
  }, []);

  const dispatchScanEvents = useCallback((events: ScanEvent[]) => {
    setScanState((previous) => applyScanEvents(previous, events));
  }, []);

  const resetScanState = useCallback(() => setScanState(initialScanState()), []);

  const value = useMemo<AppContextValue>(
    () => ({
      scanResult,
      locations,
      selected,
      scanning,
      cleaning,
      initialized,
      error,
      projectDirectories,
      filterState,
      filteredLocations,
      categoryMetadata,
      availableCategories,
      scanState,
      setScanResult,
      setSelected,
      setScanning,
      setCleaning,
      setError,
      setFilterState,
      addProjectDirectory,
      removeProjectDirectory,
      dispatchScanEvent,
      dispatchScanEvents,
      resetScanState,
    }),
    [
      scanResult,
      locations,
      selected,
      scanning,
      cleaning,
      initialized,
      error,
      projectDirectories,
      filterState,
      filteredLocations,
      categoryMetadata,
      availableCategories,
      scanState,
      addProjectDirectory,
      removeProjectDirectory,
      dispatchScanEvent,
      dispatchScanEvents,
      resetScanState,
    ],
  );

  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (value === null) {
    throw new Error("useApp must be used within AppProvider");
  }
  return value;
}
