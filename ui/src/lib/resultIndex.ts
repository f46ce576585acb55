// The tree of a scan result and its lookups, built once per result. The scan
// flow builds them in a task of their own before the result is shown, so
// that the first drawing of a large result does not do it all at once.
import { buildLocationTree, buildNodeMap, nestedPaths, type TreeNode } from "./tree";
import type { ScanResult } from "./types";

export interface ResultIndex {
  tree: TreeNode[];
  /** Every node by its path, synthetic nodes included. */
  nodeMap: Map<string, TreeNode>;
  /** The paths that lie inside a recursive root. */
  nested: Set<string>;
}

const indexes = new WeakMap<ScanResult, ResultIndex>();

export function resultIndex(result: ScanResult): ResultIndex {
  let index = indexes.get(result);
  if (!index) {
    const tree = buildLocationTree(result);
    index = { tree, nodeMap: buildNodeMap(tree), nested: nestedPaths(result.parentMap) };
    indexes.set(result, index);
  }
  return index;
}
