import { formatSize } from "../lib/formatSize";
import type { ScanStatus } from "../lib/types";

export interface ScanProgressProps {
  status: ScanStatus;
  currentPath: string | null;
  totalSizeFound: number;
  itemCount: number;
  sizesCalculated: number;
}

/** Whole per cent of sizes known, halves going up; 0 while nothing was found. */
export function progressPercent(sizesCalculated: number, itemCount: number): number {
  if (itemCount === 0) return 0;
  // In whole numbers, so that an exact half such as 23 of 40 (57.5) goes up.
  return Math.floor((200 * sizesCalculated + itemCount) / (2 * itemCount));
}

export function ScanProgress({ status, currentPath, totalSizeFound, itemCount, sizesCalculated }: ScanProgressProps) {
  const percent = progressPercent(sizesCalculated, itemCount);
  return (
    <div className="mx-auto flex w-full max-w-md flex-col gap-3 px-4" data-testid="scan-progress">
      <p className="text-center text-sm text-gray-700 dark:text-gray-300">
        Found <strong>{formatSize(totalSizeFound)}</strong> across <strong>{itemCount}</strong>{" "}
        {itemCount === 1 ? "item" : "items"}
      </p>
      <div
        role="progressbar"
        aria-label="Scan progress"
        aria-valuemin={0}
        aria-valuemax={itemCount}
        aria-valuenow={sizesCalculated}
        className="h-2 w-full overflow-hidden rounded-full bg-gray-200 dark:bg-gray-700"
      >
        <div
          className="h-full rounded-full bg-blue-600 transition-[width] duration-300 dark:bg-blue-500"
          style={{ width: `${Math.min(percent, 100)}%` }}
          data-percent={percent}
        />
      </div>
      <p className="text-center text-sm text-gray-500 dark:text-gray-400">
        {status === "idle" || status === "scanning"
          ? "Discovering cache files..."
          : itemCount > 0
            ? `Calculating sizes... ${sizesCalculated} of ${itemCount}`
            : "Calculating sizes..."}
      </p>
      {status === "scanning" && currentPath != null && (
        <p className="truncate text-center text-xs text-gray-400 dark:text-gray-500" title={currentPath}>
          Searching: {currentPath}
        </p>
      )}
    </div>
  );
}
