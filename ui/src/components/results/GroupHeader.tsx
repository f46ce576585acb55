import { memo } from "react";
import { formatSize } from "../../lib/formatSize";
import type { LocationGroup } from "../../lib/grouping";
import type { SelectionState } from "../../lib/selection";
import type { RiskLevel } from "../../lib/types";
import { ExpandChevron } from "./ExpandChevron";
import { RISK_LABELS, RiskBadge } from "./RiskBadge";
import { SelectCheckbox } from "./SelectCheckbox";

export interface GroupHeaderProps {
  group: LocationGroup;
  byRisk: boolean;
  collapsed: boolean;
  selection: SelectionState;
  onToggleSelection: (group: LocationGroup) => void;
  onToggleCollapsed: (key: string) => void;
}

/** The 52 px band above a group's rows; a click outside the checkbox opens or collapses it. */
export const GroupHeader = memo(function GroupHeader({
  group,
  byRisk,
  collapsed,
  selection,
  onToggleSelection,
  onToggleCollapsed,
}: GroupHeaderProps) {
  // Named as the header reads: the risk's label when grouped by risk.
  const visibleLabel = byRisk ? (RISK_LABELS[group.key as RiskLevel] ?? group.label) : group.label;
  return (
    <div
      data-group={group.key}
      onClick={() => onToggleCollapsed(group.key)}
      className={`flex h-[52px] cursor-pointer select-none items-center gap-3 border border-gray-200 bg-gray-100 px-3 dark:border-gray-700 dark:bg-gray-800 ${
        collapsed ? "rounded-lg" : "rounded-t-lg"
      }`}
    >
      <SelectCheckbox
        state={selection}
        onChange={() => onToggleSelection(group)}
        label={`Select all in ${visibleLabel}`}
      />
      {byRisk ? (
        <RiskBadge risk={group.key as RiskLevel} />
      ) : (
        <span className="truncate text-sm font-semibold text-gray-900 dark:text-gray-100">{group.label}</span>
      )}
      <span className="shrink-0 text-sm text-gray-500 dark:text-gray-400">{group.locations.length} items</span>
      <span className="shrink-0 font-mono text-sm text-gray-700 dark:text-gray-300">{formatSize(group.totalSize)}</span>
      <button
        type="button"
        aria-expanded={!collapsed}
        aria-label={`${collapsed ? "Expand" : "Collapse"} ${visibleLabel}`}
        className="ml-auto rounded text-gray-500 dark:text-gray-400"
      >
        <ExpandChevron expanded={!collapsed} />
      </button>
    </div>
  );
});
