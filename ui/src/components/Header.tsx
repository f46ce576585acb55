import { Settings } from "lucide-react";
import { PRODUCT_NAME, VERSION } from "../lib/constants";
import type { RefObject } from "react";
import type { ScanStatus } from "../lib/types";

export interface HeaderProps {
  status: ScanStatus;
  itemCount: number;
  scanning: boolean;
  cleaning: boolean;
  onScan: () => void;
  onOpenSettings: () => void;
  /** Let dialogs give the focus back to these buttons. */
  settingsButtonRef?: RefObject<HTMLButtonElement>;
  scanButtonRef?: RefObject<HTMLButtonElement>;
}

export function Header({
  status,
  itemCount,
  scanning,
  cleaning,
  onScan,
  onOpenSettings,
  settingsButtonRef,
  scanButtonRef,
}: HeaderProps) {
  const live = status !== "idle" && status !== "complete";
  return (
    <header className="flex items-center justify-between border-b border-gray-200 bg-white px-4 py-3 dark:border-gray-800 dark:bg-gray-900">
      <div className="flex items-center gap-2">
        <h1 className="text-lg font-semibold text-gray-900 dark:text-gray-100">{PRODUCT_NAME}</h1>
        <span className="text-xs text-gray-500 dark:text-gray-400">v{VERSION}</span>
        <button
          type="button"
          ref={settingsButtonRef}
          aria-label="Open settings"
          onClick={onOpenSettings}
          className="rounded p-1 text-gray-500 hover:bg-gray-100 hover:text-gray-800 dark:text-gray-400 dark:hover:bg-gray-800 dark:hover:text-gray-100"
        >
          <Settings className="h-4 w-4" aria-hidden="true" />
        </button>
      </div>
      <div className="flex items-center gap-3">
        {live && <span className="text-sm text-gray-500 dark:text-gray-400">Scanning: {itemCount} items found</span>}
        <button
          type="button"
          ref={scanButtonRef}
          onClick={onScan}
          disabled={scanning || cleaning}
          className="rounded-md bg-blue-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
        >
          {scanning ? "Scanning..." : "Scan"}
        </button>
      </div>
    </header>
  );
}
