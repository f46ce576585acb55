// Selection rules of the results list. The selection is an insertion-ordered
// set of location paths; every change builds a new set.

import { standardChildren, type TreeNode } from "./tree";

export type SelectionState = "none" | "partial" | "all";

/**
 * The paths that a row's checkbox selects. A parent with nested locations
 * stands for its children; a parent whose only child is the uncovered
 * remainder stands for itself, so that it can be selected from its own row.
 */
export function getLeafPaths(node: TreeNode): string[] {
  if (node.kind === "virtual") return [];
  const children = standardChildren(node);
  if (children.length === 0) return [node.location.path];
  return children.flatMap(getLeafPaths);
}

export function stateOfPaths(paths: readonly string[], selected: ReadonlySet<string>): SelectionState {
  if (paths.length === 0) return "none";
  let count = 0;
  for (const path of paths) if (selected.has(path)) count++;
  return count === 0 ? "none" : count === paths.length ? "all" : "partial";
}

export function getSelectionState(node: TreeNode, selected: ReadonlySet<string>): SelectionState {
  return stateOfPaths(getLeafPaths(node), selected);
}

/** All of the paths leave when all were selected; otherwise all join, in order. */
export function togglePaths(selected: ReadonlySet<string>, paths: readonly string[]): Set<string> {
  const next = new Set(selected);
  if (stateOfPaths(paths, selected) === "all") {
    for (const path of paths) next.delete(path);
  } else {
    for (const path of paths) next.add(path);
  }
  return next;
}

export function toggleNode(selected: ReadonlySet<string>, node: TreeNode): Set<string> {
  return togglePaths(selected, getLeafPaths(node));
}

export interface SelectionTotals {
  count: number;
  size: number;
}

/** Number of selected paths and the bytes of the locations they name, nested ones included. */
export function selectionTotals(locations: readonly { path: string; size: number }[], selected: ReadonlySet<string>): SelectionTotals {
  let size = 0;
  for (const location of locations) if (selected.has(location.path)) size += location.size;
  return { count: selected.size, size };
}
