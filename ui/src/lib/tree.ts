// The tree of locations nested inside recursive roots, and the flattened rows
// that the virtual list draws.

import type { LocationGroup } from "./grouping";
import { sortChildren } from "./sorting";
import type { CacheLocation, ScanResult, SortBy } from "./types";

export const UNCATEGORIZED_SUFFIX = "/__uncategorized__";
export const UNCATEGORIZED_NAME = "[uncategorized]";

export interface StandardNode {
  kind: "standard";
  location: CacheLocation;
  children: TreeNode[];
}

export interface VirtualNode {
  kind: "virtual";
  location: CacheLocation;
  parentPath: string;
}

export type TreeNode = StandardNode | VirtualNode;

export interface HeaderRow {
  type: "header";
  group: LocationGroup;
  isLastInGroup: boolean;
  isFirstHeader: boolean;
}

export interface ItemRow {
  readonly type: "item";
  readonly location: CacheLocation;
  readonly groupKey: string;
  isLastInGroup: boolean;
  readonly depth: number;
  readonly hasChildren: boolean;
  readonly isExpanded: boolean;
  readonly node: TreeNode;
  readonly kind: TreeNode["kind"];
}

export type ListRow = HeaderRow | ItemRow;

function has(record: Record<string, unknown>, key: string): boolean {
  return Object.hasOwn(record, key);
}

/** The uncovered remainder of a recursive root, shown as its last child. */
export function syntheticLocation(parent: CacheLocation, size: number): CacheLocation {
  return {
    path: parent.path + UNCATEGORIZED_SUFFIX,
    name: UNCATEGORIZED_NAME,
    risk: parent.risk,
    description: "",
    size,
    exists: parent.exists,
    requiresElevation: parent.requiresElevation,
    preserveRoot: false,
    globPattern: false,
    category: parent.category,
  };
}

/**
 * The listed parent of each nested location: its entry in the parent map, or,
 * when that location has left the list, the nearest listed one further up.
 * A location with no listed parent is missing from the answer.
 */
export function listedParents(result: ScanResult): Map<string, string> {
  const { locations, parentMap } = result;
  const listed = new Set<string>();
  for (const location of locations) listed.add(location.path);
  const parents = new Map<string, string>();
  for (const location of locations) {
    const seen = new Set<string>([location.path]);
    let current = location.path;
    while (has(parentMap, current)) {
      const parent = parentMap[current];
      if (seen.has(parent)) break;
      if (listed.has(parent)) {
        parents.set(location.path, parent);
        break;
      }
      seen.add(parent);
      current = parent;
    }
  }
  return parents;
}

/**
 * The root nodes, each holding its nested locations, in result order. A
 * location whose parent left the list hangs under the nearest listed
 * location above it, or is a root of its own.
 */
export function buildLocationTree(result: ScanResult, parents = listedParents(result)): TreeNode[] {
  const { locations, otherSizes } = result;
  const childrenOf = new Map<string, CacheLocation[]>();
  for (const location of locations) {
    const parent = parents.get(location.path);
    if (parent === undefined) continue;
    const list = childrenOf.get(parent);
    if (list) list.push(location);
    else childrenOf.set(parent, [location]);
  }

  // A location is built once even if the map were to name it twice or in a
  // cycle; a cycle is simply never reached from a root.
  const built = new Set<string>();
  const build = (location: CacheLocation): StandardNode => {
    built.add(location.path);
    const children: TreeNode[] = [];
    for (const child of childrenOf.get(location.path) ?? []) {
      if (!built.has(child.path)) children.push(build(child));
    }
    const other = has(otherSizes, location.path) ? otherSizes[location.path] : 0;
    if (other > 0) {
      children.push({ kind: "virtual", location: syntheticLocation(location, other), parentPath: location.path });
    }
    return { kind: "standard", location, children };
  };

  const roots: TreeNode[] = [];
  for (const location of locations) {
    if (!parents.has(location.path) && !built.has(location.path)) roots.push(build(location));
  }
  return roots;
}

/** Every node of the tree by its path, synthetic nodes included. */
export function buildNodeMap(roots: readonly TreeNode[]): Map<string, TreeNode> {
  const map = new Map<string, TreeNode>();
  const stack = [...roots];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (!map.has(node.location.path)) map.set(node.location.path, node);
    if (node.kind === "standard") stack.push(...node.children);
  }
  return map;
}

export function standardChildren(node: TreeNode): StandardNode[] {
  return node.kind === "standard" ? node.children.filter((c): c is StandardNode => c.kind === "standard") : [];
}

function orderedChildren(node: StandardNode, sortBy: SortBy): TreeNode[] {
  const standard = standardChildren(node);
  const byPath = new Map(standard.map((child) => [child.location.path, child]));
  const sorted = sortChildren(
    standard.map((child) => child.location),
    sortBy,
  ).map((location) => byPath.get(location.path)!);
  const virtual = node.children.filter((child) => child.kind === "virtual");
  return [...sorted, ...virtual];
}

/** The paths that lie inside a listed location: those with a listed parent. */
export function nestedPaths(parents: ReadonlyMap<string, string>): Set<string> {
  return new Set(parents.keys());
}

export interface RowInputs {
  groups: readonly LocationGroup[];
  /** `nestedPaths` of the scan result's listed parents. */
  nested: ReadonlySet<string>;
  nodeMap: ReadonlyMap<string, TreeNode>;
  collapsed: ReadonlySet<string>;
  expanded: ReadonlySet<string>;
  sortBy: SortBy;
}

/**
 * A group's top-level row. The list is rebuilt on every sort, grouping and
 * filter change and can hold every location, but only the few rows on screen
 * ever need their tree node, so it is looked up when first asked for.
 */
class TopLevelRow implements ItemRow {
  readonly type = "item";
  readonly depth = 0;
  isLastInGroup = false;
  private resolved: TreeNode | undefined;

  constructor(
    readonly location: CacheLocation,
    readonly groupKey: string,
    private readonly nodeMap: ReadonlyMap<string, TreeNode>,
    private readonly expandedPaths: ReadonlySet<string>,
  ) {}

  get node(): TreeNode {
    return (this.resolved ??= this.nodeMap.get(this.location.path) ?? {
      kind: "standard",
      location: this.location,
      children: [],
    });
  }

  get kind(): TreeNode["kind"] {
    return this.node.kind;
  }

  get hasChildren(): boolean {
    const node = this.node;
    return node.kind === "standard" && node.children.length > 0;
  }

  get isExpanded(): boolean {
    return this.expandedPaths.size > 0 && this.hasChildren && this.expandedPaths.has(this.location.path);
  }
}

/** The flattened rows: a header per group, then its open rows depth first. */
export function buildListRows({ groups, nested, nodeMap, collapsed, expanded, sortBy }: RowInputs): ListRow[] {
  const rows: ListRow[] = [];
  let firstHeader = true;

  const visitChildren = (node: StandardNode, groupKey: string, depth: number): void => {
    for (const child of orderedChildren(node, sortBy)) {
      const hasChildren = child.kind === "standard" && child.children.length > 0;
      const isExpanded = hasChildren && expanded.has(child.location.path);
      rows.push({
        type: "item",
        location: child.location,
        groupKey,
        isLastInGroup: false,
        depth,
        hasChildren,
        isExpanded,
        node: child,
        kind: child.kind,
      });
      if (isExpanded && child.kind === "standard") visitChildren(child, groupKey, depth + 1);
    }
  };

  for (const group of groups) {
    // Only top-level locations start rows; a group without any is left out.
    const members = group.locations;
    let first = 0;
    while (first < members.length && nested.has(members[first].path)) first++;
    if (first === members.length) continue;

    const isCollapsed = collapsed.has(group.key);
    rows.push({ type: "header", group, isLastInGroup: isCollapsed, isFirstHeader: firstHeader });
    firstHeader = false;
    if (isCollapsed) continue;

    for (let i = first; i < members.length; i++) {
      const location = members[i];
      if (nested.has(location.path)) continue;
      const row = new TopLevelRow(location, group.key, nodeMap, expanded);
      rows.push(row);
      if (row.isExpanded) visitChildren(row.node as StandardNode, group.key, 1);
    }
    const last = rows[rows.length - 1];
    if (last.type === "item") last.isLastInGroup = true;
  }
  return rows;
}

export const FIRST_HEADER_HEIGHT = 52;
export const HEADER_HEIGHT = 68;
export const ITEM_HEIGHT = 56;

/** A stable key of a row: item rows by path (a location has one row), headers by group. */
export function rowKey(row: ListRow): string {
  return row.type === "item" ? row.location.path : `\u0000${row.group.key}`;
}

export function rowHeight(row: ListRow): number {
  if (row.type === "item") return ITEM_HEIGHT;
  return row.isFirstHeader ? FIRST_HEADER_HEIGHT : HEADER_HEIGHT;
}
