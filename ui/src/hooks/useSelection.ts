import { useCallback, useMemo } from "react";
import { resultIndex } from "../lib/resultIndex";
import {
  coverageOf,
  getSelectionState,
  groupSelectionState,
  toggleGroup,
  toggleNode,
  type SelectionState,
} from "../lib/selection";
import type { TreeNode } from "../lib/tree";
import { useApp } from "../state/AppContext";

/** The locations a removal of the current selection removes. */
export function useCovered(): Set<string> {
  const { selected, scanResult } = useApp();
  return coverageOf(resultIndex(scanResult), scanResult.locations, selected);
}

/** Row and group selection over the shared `selected` set. */
export function useSelection() {
  const { selected, setSelected, scanResult } = useApp();
  const index = resultIndex(scanResult);
  const covered = useMemo(() => coverageOf(index, scanResult.locations, selected), [index, scanResult, selected]);

  const toggleSelection = useCallback(
    (node: TreeNode) => setSelected((previous) => toggleNode(previous, node, index)),
    [setSelected, index],
  );

  const toggleGroupPaths = useCallback(
    (paths: readonly string[]) =>
      setSelected((previous) =>
        toggleGroup(previous, paths, index, coverageOf(index, scanResult.locations, previous)),
      ),
    [setSelected, index, scanResult],
  );

  const getNodeSelectionState = useCallback(
    (node: TreeNode): SelectionState => getSelectionState(node, covered),
    [covered],
  );

  const getPathsSelectionState = useCallback(
    (paths: readonly string[]): SelectionState => groupSelectionState(paths, covered),
    [covered],
  );

  return { selected, covered, toggleSelection, toggleGroupPaths, getNodeSelectionState, getPathsSelectionState };
}
