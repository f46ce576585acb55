// Records exchanged with the back end, in their JSON form.
import type { LocationMap } from "./locationMap";

export type RiskLevel = "LOW" | "MEDIUM" | "HIGH";

export interface CacheLocation {
  path: string;
  name: string;
  risk: RiskLevel;
  description: string;
  size: number;
  exists: boolean;
  platforms?: string[];
  requiresElevation: boolean;
  preserveRoot: boolean;
  pattern?: string;
  globPattern: boolean;
  canRegenerate?: string;
  indicators?: string[];
  projectRoot?: string;
  category: string;
  managedStrategy?: string;
  managedOptionId?: string;
}

export interface CategoryMetadata {
  name: string;
  description?: string;
}

export interface ScanResult {
  locations: CacheLocation[];
  parentMap: Record<string, string>;
  otherSizes: Record<string, number>;
}

export interface CleanResult {
  removed: string[];
  failed: [string, string][];
  bytesFreed: number;
}

export type ScanEvent =
  | { type: "started"; totalPaths: number }
  | { type: "searching"; path: string; pathsScanned: number }
  | { type: "found"; location: CacheLocation }
  | { type: "sizeCalculated"; path: string; size: number }
  | { type: "completed" }
  | { type: "error"; path: string | null; message: string };

export type CleanEvent =
  | { type: "started"; totalItems: number }
  | { type: "removing"; path: string; index: number }
  | { type: "removed"; path: string; bytesFreed: number }
  | { type: "failed"; path: string; error: string }
  | { type: "completed"; totalFreed: number }
  | { type: "elevationRequired"; paths: string[] };

export type GroupBy = "risk" | "category" | "name";
export type SortBy = "size-desc" | "size-asc" | "priority-desc" | "priority-asc" | "name" | "path";

export interface FilterState {
  groupBy: GroupBy;
  sortBy: SortBy;
  riskLevels: Set<RiskLevel>;
  categories: Set<string>;
  minSize: number;
}

export type ScanStatus = "idle" | "scanning" | "sizing" | "complete";

export interface ScanError {
  message: string;
  path?: string;
}

export interface ScanState {
  status: ScanStatus;
  currentPath: string | null;
  /** Path to location, in the order of first insertion; immutable. */
  locations: LocationMap;
  totalSizeFound: number;
  sizesCalculated: number;
  errors: ScanError[];
}
