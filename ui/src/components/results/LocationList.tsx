import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { groupLocations, type LocationGroup } from "../../lib/grouping";
import { prepareLocaleOrders } from "../../lib/sorting";
import { resultIndex } from "../../lib/resultIndex";
import { buildListRows, rowHeight, rowKey } from "../../lib/tree";
import { useSelection } from "../../hooks/useSelection";
import type { SelectionState } from "../../lib/selection";
import { useApp } from "../../state/AppContext";
import { GroupHeader } from "./GroupHeader";
import { LocationRow } from "./LocationRow";

export const OVERSCAN_ROWS = 5;
const INNER_MARGIN = 16;

// The paths of a group's locations, made once per group: a header's checkbox
// reads them on every drawing of the list, and a group can hold every location.
const groupPaths = new WeakMap<LocationGroup, string[]>();

function pathsOf(group: LocationGroup): string[] {
  let paths = groupPaths.get(group);
  if (!paths) {
    paths = group.locations.map((location) => location.path);
    groupPaths.set(group, paths);
  }
  return paths;
}

// The size of a list that has not been measured yet: no list is taller or
// wider than the window, so the first frame holds every row it can show.
const windowRect = () => ({ width: window.innerWidth, height: window.innerHeight });

function toggled(set: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(set);
  if (!next.delete(key)) next.add(key);
  return next;
}

/** The grouped, nested results, drawn as a virtual list of fixed-height rows. */
export function LocationList() {
  const { filteredLocations, filterState, scanResult, categoryMetadata } = useApp();
  const { toggleSelection, toggleGroupPaths, getNodeSelectionState, getPathsSelectionState } =
    useSelection();
  const { groupBy, sortBy } = filterState;

  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());

  const { nodeMap, nested } = resultIndex(scanResult);
  const groups = useMemo(
    () => groupLocations(filteredLocations, groupBy, sortBy, categoryMetadata, scanResult.locations),
    [filteredLocations, groupBy, sortBy, categoryMetadata, scanResult.locations],
  );
  const rows = useMemo(
    () => buildListRows({ groups, nested, nodeMap, collapsed, expanded, sortBy }),
    [groups, nested, nodeMap, collapsed, expanded, sortBy],
  );

  // The name and path orders of a new result are prepared in short tasks
  // after it is drawn, so that choosing either sort order later does not wait.
  useEffect(() => {
    if (scanResult.locations.length === 0) return;
    return prepareLocaleOrders(scanResult.locations);
  }, [scanResult.locations]);

  const toggleCollapsed = useCallback((key: string) => setCollapsed((previous) => toggled(previous, key)), []);
  const toggleExpanded = useCallback((path: string) => setExpanded((previous) => toggled(previous, path)), []);
  const toggleGroup = useCallback((group: LocationGroup) => toggleGroupPaths(pathsOf(group)), [toggleGroupPaths]);

  // A header's state is worked out once per group and selection, not again on
  // every scroll step that draws the header.
  const headerStates = useMemo(
    () => new Map<LocationGroup, SelectionState>(),
    [groups, getPathsSelectionState],
  );
  const headerState = (group: LocationGroup): SelectionState => {
    let state = headerStates.get(group);
    if (state === undefined) {
      state = getPathsSelectionState(pathsOf(group));
      headerStates.set(group, state);
    }
    return state;
  };

  // Stable while the rows are, so that scrolling does not lay out every row again.
  const estimateSize = useCallback((index: number) => rowHeight(rows[index]), [rows]);
  const getItemKey = useCallback((index: number) => rowKey(rows[index]), [rows]);
  // The virtualizer measures its scroll box as soon as it has one, which
  // forces a layout of the whole new page inside the task that draws it. The
  // box is handed over in the next animation frame instead, where that layout
  // is due anyway; until then the rows come from the window's size.
  const scrollRef = useRef<HTMLDivElement>(null);
  const attached = useRef(false);
  const getScrollElement = useCallback(() => (attached.current ? scrollRef.current : null), []);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN_ROWS,
    initialRect: windowRect(),
    paddingStart: INNER_MARGIN,
    paddingEnd: INNER_MARGIN,
  });

  useEffect(() => {
    if (attached.current) return;
    const frame = requestAnimationFrame(() => {
      attached.current = true;
      // What the virtualizer's hook runs after every render: it finds the
      // scroll box now, measures it and redraws only if the rows differ.
      virtualizer._willUpdate();
    });
    return () => cancelAnimationFrame(frame);
  }, [virtualizer]);

  if (filteredLocations.length === 0) {
    return (
      <div className="flex h-full items-center justify-center text-gray-500 dark:text-gray-400">
        No items match the current filters
      </div>
    );
  }

  return (
    <div ref={scrollRef} className="absolute inset-0 overflow-auto px-4" data-testid="location-list">
      <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = rows[item.index];
          const style = { height: item.size, transform: `translateY(${item.start}px)` };
          if (row.type === "header") {
            return (
              <div
                key={item.key}
                className={`absolute left-0 top-0 w-full ${row.isFirstHeader ? "" : "pt-4"}`}
                style={style}
              >
                <GroupHeader
                  group={row.group}
                  byRisk={groupBy === "risk"}
                  collapsed={row.isLastInGroup}
                  selection={headerState(row.group)}
                  onToggleSelection={toggleGroup}
                  onToggleCollapsed={toggleCollapsed}
                />
              </div>
            );
          }
          const state = getNodeSelectionState(row.node);
          return (
            <div
              key={item.key}
              className={`absolute left-0 top-0 w-full overflow-hidden border-x border-gray-200 bg-white dark:border-gray-700 dark:bg-gray-900 ${
                row.isLastInGroup ? "rounded-b-lg border-b" : "border-b border-b-gray-100 dark:border-b-gray-800"
              }`}
              style={style}
            >
              <LocationRow
                location={row.location}
                node={row.node}
                selected={state === "all"}
                indeterminate={state === "partial"}
                onToggle={toggleSelection}
                depth={row.depth}
                hasChildren={row.hasChildren}
                isExpanded={row.isExpanded}
                onToggleExpand={toggleExpanded}
                kind={row.kind}
                showRiskBadge={groupBy !== "risk"}
              />
            </div>
          );
        })}
      </div>
    </div>
  );
}
