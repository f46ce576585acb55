import { useCallback } from "react";
import { getSelectionState, stateOfPaths, toggleNode, togglePaths, type SelectionState } from "../lib/selection";
import type { TreeNode } from "../lib/tree";
import { useApp } from "../state/AppContext";

/** Row and group selection over the shared `selected` set. */
export function useSelection() {
  const { selected, setSelected } = useApp();

  const toggleSelection = useCallback(
    (node: TreeNode) => setSelected((previous) => toggleNode(previous, node)),
    [setSelected],
  );

  const toggleGroupPaths = useCallback(
    (paths: readonly string[]) => setSelected((previous) => togglePaths(previous, paths)),
    [setSelected],
  );

  const getNodeSelectionState = useCallback(
    (node: TreeNode): SelectionState => getSelectionState(node, selected),
    [selected],
  );

  const getPathsSelectionState = useCallback(
    (paths: readonly string[]): SelectionState => stateOfPaths(paths, selected),
    [selected],
  );

  return { selected, toggleSelection, toggleGroupPaths, getNodeSelectionState, getPathsSelectionState };
}
