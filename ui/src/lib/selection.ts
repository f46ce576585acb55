// Selection rules of the results list. The selection is an insertion-ordered
// set of location paths; every change builds a new set.
//
// A removal of a selected location removes everything nested inside it, so a
// location counts as selected ("covered") when its own path or the path of
// any listed location above it is selected. Rows, group headers, the footer
// and the confirmation all show the covered locations, never less.

import type { ResultIndex } from "./resultIndex";
import { standardChildren, type TreeNode } from "./tree";

export type SelectionState = "none" | "partial" | "all";

/** The parts of a result index the selection rules use. */
export type SelectionIndex = Pick<ResultIndex, "tree" | "nodeMap" | "parents">;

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

export function stateOfPaths(paths: readonly string[], selected: Pick<ReadonlySet<string>, "has">): SelectionState {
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
 * The listed locations that a removal of `selected` removes: each selected
 * one and every location nested below one.
 */
export function coveredPaths(
  index: Pick<ResultIndex, "tree">,
  locations: readonly { path: string }[],
  selected: ReadonlySet<string>,
): Set<string> {
  const covered = new Set<string>();
  if (selected.size === 0) return covered;
  const stack: [TreeNode, boolean][] = index.tree.map((root) => [root, false]);
  while (stack.length > 0) {
    const [node, above] = stack.pop()!;
    if (node.kind === "virtual") continue;
    const path = node.location.path;
    const isCovered = above || selected.has(path);
    if (isCovered) covered.add(path);
    for (const child of node.children) stack.push([child, isCovered]);
  }
  // A location the tree cannot reach (a cycle in the parent map) still counts by its own path.
  for (const location of locations) if (selected.has(location.path)) covered.add(location.path);
  return covered;
}

/**
 * "all" when the row's own location is covered or every leaf of it is,
 * "partial" when some leaf is, "none" otherwise (and for a synthetic row).
 */
export function getSelectionState(node: TreeNode, covered: Pick<ReadonlySet<string>, "has">): SelectionState {
  if (node.kind === "virtual") return "none";
  if (covered.has(node.location.path)) return "all";
  return stateOfPaths(getLeafPaths(node), covered);
}

/** A group header's state: all, some or none of the group's locations covered. */
export function groupSelectionState(paths: readonly string[], covered: ReadonlySet<string>): SelectionState {
  return stateOfPaths(paths, covered);
}

/** The listed locations from the tree's root down to `path`, `path` last. */
function chainTo(path: string, parents: ReadonlyMap<string, string>): string[] {
  const chain = [path];
  const seen = new Set(chain);
  for (let parent = parents.get(path); parent !== undefined && !seen.has(parent); parent = parents.get(parent)) {
    chain.push(parent);
    seen.add(parent);
  }
  return chain.reverse();
}

/**
 * Takes each path out of `next` and out of every selected location above it:
 * such an ancestor leaves the selection and its other nested locations take
 * its place, so that all but the path stays selected (the ancestor's
 * uncovered remainder can only go with the ancestor itself).
 */
function uncover(next: Set<string>, paths: readonly string[], index: SelectionIndex): void {
  for (const path of paths) {
    next.delete(path);
    const chain = chainTo(path, index.parents);
    const top = chain.findIndex((ancestor) => next.has(ancestor));
    if (top === -1) continue;
    for (let i = top; i < chain.length - 1; i++) {
      next.delete(chain[i]);
      const below = chain[i + 1];
      const node = index.nodeMap.get(chain[i]);
      if (node === undefined) continue;
      for (const child of standardChildren(node)) if (child.location.path !== below) next.add(child.location.path);
    }
  }
}

/**
 * Ticking a row adds its leaves. Unticking a row that shows ticked takes out
 * its own path and every nested one, and splits any selected location above
 * it, so that the row and everything below it is no longer removed.
 */
export function toggleNode(selected: ReadonlySet<string>, node: TreeNode, index: SelectionIndex): Set<string> {
  const next = new Set(selected);
  if (node.kind === "virtual") return next;
  // Only this row's paths are asked about: each is looked up the tree, not the whole tree walked.
  const covered = { has: (path: string) => chainTo(path, index.parents).some((p) => selected.has(p)) };
  if (getSelectionState(node, covered) === "all") {
    const subtree = getSubtreePaths(node);
    for (const path of subtree) next.delete(path);
    uncover(next, [node.location.path], index);
  } else {
    for (const path of getLeafPaths(node)) next.add(path);
  }
  return next;
}

/**
 * A group's checkbox: when every one of its locations is covered they all
 * stop being so (selected ancestors are split as for a row); otherwise all
 * of their paths join the selection, in order.
 */
export function toggleGroup(
  selected: ReadonlySet<string>,
  paths: readonly string[],
  index: SelectionIndex,
  covered: ReadonlySet<string>,
): Set<string> {
  const next = new Set(selected);
  if (groupSelectionState(paths, covered) === "all") uncover(next, paths, index);
  else for (const path of paths) next.add(path);
  return next;
}

export interface SelectionTotals {
  count: number;
  size: number;
}

/** Number of covered locations and their bytes, nested ones counted besides their parents. */
export function selectionTotals(
  locations: readonly { path: string; size: number }[],
  covered: ReadonlySet<string>,
): SelectionTotals {
  let size = 0;
  let count = 0;
  for (const location of locations) {
    if (!covered.has(location.path)) continue;
    count++;
    size += location.size;
  }
  return { count, size };
}

const coverage = new WeakMap<ReadonlySet<string>, { index: ResultIndex; covered: Set<string> }>();

/**
 * `coveredPaths` for a selection and the index of the result it belongs to,
 * worked out once per selection: the list, the footer and the dialogs all ask.
 */
export function coverageOf(
  index: ResultIndex,
  locations: readonly { path: string }[],
  selected: ReadonlySet<string>,
): Set<string> {
  const known = coverage.get(selected);
  if (known && known.index === index) return known.covered;
  const covered = coveredPaths(index, locations, selected);
  coverage.set(selected, { index, covered });
  return covered;
}
