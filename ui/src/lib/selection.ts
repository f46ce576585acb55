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

/**
 * Every path that removing the node removes: its own and those of all the
 * locations nested below it, synthetic remainders left out.
 */
export function getSubtreePaths(node: TreeNode): string[] {
  if (node.kind === "virtual") return [];
  return [node.location.path, ...standardChildren(node).flatMap(getSubtreePaths)];
}

/**
 * "all" when every leaf is selected. Otherwise "partial" when any path of the
 * node is selected, its own or a nested parent's included: removing a parent
 * removes what lies inside it, so such a selection must never look empty.
 */
export function getSelectionState(node: TreeNode, selected: ReadonlySet<string>): SelectionState {
  const leaves = getLeafPaths(node);
  const state = stateOfPaths(leaves, selected);
  if (state !== "none" || leaves.length === 0) return state;
  return getSubtreePaths(node).some((path) => selected.has(path)) ? "partial" : "none";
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

/**
 * Ticking a row adds its leaves only; unticking a fully ticked row takes out
 * its own path and every nested one with its leaves, so nothing stays
 * selected that the row no longer shows.
 */
export function toggleNode(selected: ReadonlySet<string>, node: TreeNode): Set<string> {
  const next = new Set(selected);
  if (getSelectionState(node, selected) === "all") {
    for (const path of getSubtreePaths(node)) next.delete(path);
  } else {
    for (const path of getLeafPaths(node)) next.add(path);
  }
  return next;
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
