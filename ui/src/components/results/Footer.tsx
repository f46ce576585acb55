import { useMemo, type RefObject } from "react";
import { formatSize } from "../../lib/formatSize";
import { useCovered } from "../../hooks/useSelection";
import { selectionTotals } from "../../lib/selection";
import { useApp } from "../../state/AppContext";
import { SteadyLabel } from "../SteadyLabel";

export interface FooterProps {
  /** Opens the confirmation of a removal. */
  onClean: () => void;
  /** Lets the confirmation give the focus back to the removal button. */
  cleanButtonRef?: RefObject<HTMLButtonElement>;
}

const TOGGLE_LABELS = ["Select All", "Deselect All"];

/** Selection summary, "Select All"/"Deselect All" and the removal button. */
export function Footer({ onClean, cleanButtonRef }: FooterProps) {
  const { locations, filteredLocations, setSelected, cleaning } = useApp();
  // Counted as a removal would go: a location inside a selected one counts too.
  const covered = useCovered();
  const chosen = useMemo(() => selectionTotals(locations, covered), [locations, covered]);
  const total = useMemo(() => locations.reduce((sum, location) => sum + location.size, 0), [locations]);
  const allSelected = chosen.count === locations.length;

  const toggleLabel = allSelected ? "Deselect All" : "Select All";
  const toggleAll = () => {
    setSelected(allSelected ? new Set() : new Set(locations.map((location) => location.path)));
  };

  return (
    <footer className="flex items-center gap-4 border-t border-gray-200 bg-white px-4 py-3 dark:border-gray-800 dark:bg-gray-900">
      <button
        type="button"
        onClick={toggleAll}
        aria-label={toggleLabel}
        className="rounded px-2 py-1 text-sm font-medium text-blue-600 hover:bg-blue-50 dark:text-blue-400 dark:hover:bg-gray-800"
      >
        <SteadyLabel label={toggleLabel} labels={TOGGLE_LABELS} />
      </button>
      <span className="min-w-0 flex-1 truncate text-sm text-gray-600 dark:text-gray-300" data-testid="selection-summary">
        {`${chosen.count} selected (${formatSize(chosen.size)}) / ${filteredLocations.length} shown / ${locations.length} total (${formatSize(total)})`}
      </span>
      <button
        type="button"
        ref={cleanButtonRef}
        onClick={onClean}
        disabled={chosen.count === 0 || cleaning}
        className="rounded-md bg-red-600 px-4 py-1.5 text-sm font-medium text-white hover:bg-red-700 disabled:cursor-not-allowed disabled:opacity-50"
      >
        {cleaning ? "Cleaning..." : `Clean ${chosen.count} items`}
      </button>
    </footer>
  );
}
