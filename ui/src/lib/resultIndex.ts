// The tree of a scan result and its lookups, built once per result. The scan
// flow builds them in a task of their own before the result is shown, so
// that the first drawing of a large result does not do it all at once.
import { buildLocationTree, buildNodeMap, listedParents, nestedPaths, type TreeNode } from "./tree";
import type { ScanResult } from "./types";

export interface ResultIndex {
  tree: TreeNode[];
  /** Every node by its path, synthetic nodes included. */
  nodeMap: Map<string, TreeNode>;
  /** The paths that lie inside a listed location. */
  nested: Set<string>;
  /** The listed parent of each nested location. */
  parents: Map<string, string>;
}

const indexes = new WeakMap<ScanResult, ResultIndex>();

export function resultIndex(result: ScanResult): ResultIndex {
  let index = indexes.get(result);
  if (!index) {
    const parents = listedParents(result);
    const tree = buildLocationTree(result, parents);
    index = { tree, nodeMap: buildNodeMap(tree), nested: nestedPaths(parents), parents };
    indexes.set(result, index);
  }
  return index;
}
