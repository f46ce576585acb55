import { Lock } from "lucide-react";
import { memo } from "react";
import { revealItemInDir } from "../../lib/commands";
import { formatSize } from "../../lib/formatSize";
import { truncatePath, visiblePath } from "../../lib/paths";
import type { TreeNode } from "../../lib/tree";
import type { CacheLocation } from "../../lib/types";
import { CopyPathButton } from "./CopyPathButton";
import { ExpandChevron } from "./ExpandChevron";
import { RiskBadge } from "./RiskBadge";
import { SelectCheckbox } from "./SelectCheckbox";

export const ELEVATION_HINT = "Requires administrator access to delete";

export interface LocationRowProps {
  location: CacheLocation;
  node: TreeNode;
  selected: boolean;
  indeterminate: boolean;
  onToggle: (node: TreeNode) => void;
  depth: number;
  hasChildren: boolean;
  isExpanded: boolean;
  onToggleExpand: (path: string) => void;
  kind: TreeNode["kind"];
  showRiskBadge: boolean;
}

function reveal(path: string): void {
  // A file manager that cannot be opened changes nothing on screen.
  revealItemInDir(path).catch(() => {});
}

/** One item row of the results list, 56 px high. */
export const LocationRow = memo(function LocationRow({
  location,
  node,
  selected,
  indeterminate,
  onToggle,
  depth,
  hasChildren,
  isExpanded,
  onToggleExpand,
  kind,
  showRiskBadge,
}: LocationRowProps) {
  const synthetic = kind === "virtual";
  const managed = location.managedStrategy !== undefined;
  const state = selected ? "all" : indeterminate ? "partial" : "none";
  const revealName = `Reveal ${visiblePath(location.path)}`;

  return (
    <div
      className="flex h-14 items-center gap-2 pr-3 hover:bg-gray-50 dark:hover:bg-gray-800/60"
      style={{ paddingLeft: 12 + 24 * depth }}
      data-path={location.path}
    >
      {(depth > 0 || hasChildren) && (
        <div className="flex w-5 shrink-0 justify-center">
          {hasChildren && (
            <button
              type="button"
              aria-label={isExpanded ? `Collapse ${location.name}` : `Expand ${location.name}`}
              aria-expanded={isExpanded}
              onClick={() => onToggleExpand(location.path)}
              className="rounded text-gray-500 hover:text-gray-900 dark:text-gray-400 dark:hover:text-gray-100"
            >
              <ExpandChevron expanded={isExpanded} />
            </button>
          )}
        </div>
      )}
      {!synthetic && <SelectCheckbox state={state} onChange={() => onToggle(node)} label={`Select ${location.name} (${location.path})`} />}
      <div className="flex min-w-0 flex-1 flex-col justify-center">
        <div className="flex min-w-0 items-center gap-2">
          <span
            className={
              synthetic
                ? "truncate text-xs italic text-gray-500 dark:text-gray-400"
                : "truncate text-sm font-medium text-gray-900 dark:text-gray-100"
            }
          >
            {location.name}
          </span>
          {!synthetic && showRiskBadge && <RiskBadge risk={location.risk} />}
          {!synthetic && location.requiresElevation && (
            <span title={ELEVATION_HINT} aria-label={ELEVATION_HINT} role="img" className="shrink-0">
              <Lock className="h-3.5 w-3.5 text-amber-500" aria-hidden="true" />
            </span>
          )}
          {location.projectRoot !== undefined && (
            <span className="truncate text-xs text-gray-500 dark:text-gray-400">({location.projectRoot})</span>
          )}
        </div>
        {!synthetic && !managed && (
          <div className="group/path flex min-w-0 items-center gap-1">
            <button
              type="button"
              title={revealName}
              aria-label={revealName}
              onClick={() => reveal(location.path)}
              className="min-w-0 truncate whitespace-pre text-left font-mono text-xs text-gray-500 hover:text-blue-600 hover:underline dark:text-gray-400 dark:hover:text-blue-400"
            >
              {visiblePath(truncatePath(location.path))}
            </button>
            <CopyPathButton path={location.path} />
          </div>
        )}
      </div>
      <div className="flex max-w-[40%] shrink-0 flex-col items-end justify-center">
        <span className="font-mono text-sm text-gray-900 dark:text-gray-100">{formatSize(location.size)}</span>
        {!synthetic && location.description !== "" && (
          <span className="max-w-full truncate text-xs text-gray-500 dark:text-gray-400" title={location.description}>
            {location.description}
          </span>
        )}
      </div>
    </div>
  );
});
